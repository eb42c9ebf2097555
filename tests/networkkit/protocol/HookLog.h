#pragma once

// The hooks a recording facade saw, one line each, for tests that wait for
// them from another thread.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class HookLog {
public:
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(line);
        _changed.notify_all();
    }
    // Every line so far; the log is then empty.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::string> out;
        out.swap(_lines);
        return out;
    }
    bool waitCount(const std::string& prefix, size_t count,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return matchingLocked(prefix).size() >= count; });
    }
    std::vector<std::string> matching(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(_mutex);
        return matchingLocked(prefix);
    }

private:
    std::vector<std::string> matchingLocked(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : _lines) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _lines;
};

#include "networkkit/protocol/ClientFacade.h"

// Where the simulated DVR listens, as its default script's user.
inline ConnectionInfo simulatedDvr(uint16_t port) { return ConnectionInfo("127.0.0.1", port, "admin", "1234"); }

// A facade of one message set that logs the hooks every facade has; the
// message set's own hooks are added by a subclass.
template <class Facade, class Analyzer>
class RecordingFacade : public Facade {
public:
    explicit RecordingFacade(Dispatcher* dispatcher) : Facade(2, dispatcher) {}
    ~RecordingFacade() override { this->shutdown(); }

    void connected(int, void*) override {}
    void loginSucceeded(int, const LoginResponse*) override { note("login"); }
    void loginFailed(int, const LoginResponse*) override { note("loginFailed"); }
    void finReceived(int, const FinOption*) override { note("fin"); }
    void disconnected(int, IDisconnectionReason* reason, void*) override {
        note("disconnected " + std::to_string(reason->code()));
    }
    ClientPacketAnalyzer* packetAnalyzer() override { return &analyzer; }
    // After the base: the handle is unmapped.
    void sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) override {
        Facade::sessionDisconnected(session, reason);
        note("released");
    }
    void unknownPacketReceived(int handle, Packet* packet) override {
        note("unknown " + std::to_string(packet->messageType()));
        Facade::unknownPacketReceived(handle, packet);
    }

    HookLog log;
    Analyzer analyzer;

protected:
    void note(const std::string& line) { log.note(line); }
};
