#pragma once

// The hooks a recording facade saw, one line each, for tests that wait for
// them from another thread.

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/Recorder.h"

class HookLog {
public:
    void note(const std::string& line) { _lines.add(line); }
    // Every line so far; the log is then empty.
    std::vector<std::string> take() { return _lines.take(); }
    bool waitCount(const std::string& prefix, size_t count,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return _lines.waitForCount(count, StartsWith{prefix}, timeout);
    }
    std::vector<std::string> matching(const std::string& prefix) { return _lines.matching(StartsWith{prefix}); }

private:
    struct StartsWith {
        const std::string& prefix;
        bool operator()(const std::string& line) const { return line.compare(0, prefix.size(), prefix) == 0; }
    };

    test_support::Recorder<std::string> _lines;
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
