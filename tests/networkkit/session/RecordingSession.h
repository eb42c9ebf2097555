/*
 * Stores what the transport reports in one watched Reports value, which the worker's callbacks
 * update and the test thread reads or waits on. Each callback first records, then calls the test's
 * hook if there is one. Counts and lists only grow, so one session is best used for one
 * connection.
 */
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "networkkit/session/CommonSession.h"
#include "tests/support/Recorder.h"

// A common session that records what the transport reports and every frame
// it is handed; a test may add behaviour to the frame hook.
class RecordingSession : public CommonSession {
public:
    struct Frame {
        int type;
        std::string payload;
    };
    // Everything reported so far.
    struct Reports {
        int connected = 0;
        int sent = 0;
        std::vector<int> failures;
        std::vector<int> closes;
        std::vector<Frame> frames;  // while keepFrames
        size_t frameTotal = 0;
    };

    explicit RecordingSession(int maxPayload = 0x100000) : CommonSession(nullptr, maxPayload) {}

    void connectCompleted() override {
        // The state is set before the report is stored, so a test woken by the report already sees
        // the new state. The two callbacks below keep the same order.
        setConnectionState(ConnectionState::CONNECTED);
        _reports.update([](Reports& r) { ++r.connected; });
    }
    void connectFailed(IDisconnectionReason* reason) override {
        setConnectionState(ConnectionState::CLOSED);
        _reports.update([&](Reports& r) { r.failures.push_back(reason->code()); });
    }
    void connectionClosed(IDisconnectionReason* reason) override {
        setConnectionState(ConnectionState::CLOSED);
        _reports.update([&](Reports& r) { r.closes.push_back(reason->code()); });
    }
    void sendCompleted() override {
        _reports.update([](Reports& r) { ++r.sent; });
        if (onSendCompleted) {
            onSendCompleted();
        }
    }
    void packetReceiveCompleted(Packet* packet) override {
        const int type = packet->messageType();
        Packet* body = packet->payload();
        // The payload is copied out with its padding, so "hello" is recorded as 8 bytes.
        std::string payload(body->buffer(), static_cast<size_t>(body->remaining()));
        _reports.update([&](Reports& r) {
            ++r.frameTotal;
            if (keepFrames) {
                r.frames.push_back(Frame{type, payload});
            }
        });
        // Called after the frame is stored, so a hook that throws or closes still leaves its frame
        // in the reports.
        if (onFrame) {
            onFrame(type, payload);
        }
    }

    // Bounded wait for a condition on the reports.
    bool waitFor(const std::function<bool(const Reports&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return _reports.waitFor(done, timeout);
    }
    // Either ending counts: a close, or a connect that failed. False means the time ran out.
    bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitFor([](const Reports& r) { return !r.closes.empty() || !r.failures.empty(); }, timeout);
    }
    int sent() const {
        return _reports.read([](const Reports& r) { return r.sent; });
    }
    std::vector<int> failures() const {
        return _reports.read([](const Reports& r) { return r.failures; });
    }
    std::vector<int> closes() const {
        return _reports.read([](const Reports& r) { return r.closes; });
    }
    // Returns a copy, which later frames do not change.
    std::vector<Frame> frames() const {
        return _reports.read([](const Reports& r) { return r.frames; });
    }

    // When false, frames still raise frameTotal but their payloads are not kept.
    bool keepFrames = true;                                // set before connecting
    std::function<void(int, const std::string&)> onFrame;  // worker thread
    std::function<void()> onSendCompleted;                 // worker thread

private:
    test_support::Watched<Reports> _reports;
};
