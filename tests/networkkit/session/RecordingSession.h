#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "networkkit/session/CommonSession.h"

// A common session that records what the transport reports and every frame
// it is handed; a test may add behaviour to the frame hook.
class RecordingSession : public CommonSession {
public:
    struct Frame {
        int type;
        std::string payload;
    };

    explicit RecordingSession(int maxPayload = 0x100000) : CommonSession(nullptr, maxPayload) {}

    void connectCompleted() override {
        setConnectionState(ConnectionState::CONNECTED);
        note([&] { ++connected; });
    }
    void connectFailed(IDisconnectionReason* reason) override {
        setConnectionState(ConnectionState::CLOSED);
        note([&] { failures.push_back(reason->code()); });
    }
    void connectionClosed(IDisconnectionReason* reason) override {
        setConnectionState(ConnectionState::CLOSED);
        note([&] { closes.push_back(reason->code()); });
    }
    void sendCompleted() override {
        note([&] { ++sent; });
        if (onSendCompleted) {
            onSendCompleted();
        }
    }
    void packetReceiveCompleted(Packet* packet) override {
        const int type = packet->messageType();
        Packet* body = packet->payload();
        std::string payload(body->buffer(), static_cast<size_t>(body->remaining()));
        note([&] {
            ++frameTotal;
            if (keepFrames) {
                frames.push_back(Frame{type, payload});
            }
        });
        if (onFrame) {
            onFrame(type, payload);
        }
    }

    // Bounded wait for a condition on the recorded values.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    bool waitEnded(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return waitFor([&] { return !closes.empty() || !failures.empty(); }, timeout);
    }
    std::vector<int> closeReasons() {
        std::lock_guard<std::mutex> lock(mutex);
        return closes;
    }
    size_t frameCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int connected = 0;
    int sent = 0;
    std::vector<int> failures;
    std::vector<int> closes;
    std::vector<Frame> frames;
    size_t frameTotal = 0;
    bool keepFrames = true;                                // set before connecting
    std::function<void(int, const std::string&)> onFrame;  // worker thread
    std::function<void()> onSendCompleted;                 // worker thread

private:
    template <typename F>
    void note(F f) {
        // Notified under the lock: a waiter may destroy the session as soon
        // as it sees the change.
        std::lock_guard<std::mutex> lock(mutex);
        f();
        changed.notify_all();
    }
};
