#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "networkkit/socket/SocketSelectorThread.h"
#include "tests/support/Recorder.h"

// Records every callback of a selector thread, in order, and lets a test
// decide the answers.
class RecordingSelectorListener : public ISocketSelectorThreadListener {
public:
    enum Kind { WillRegister, DidUnregister, WillSelect, Selected };
    struct Event {
        Kind kind;
        AbstractSocket* socket;
        int ops;
        void* attachment;
    };

    // Hooks run on the selector thread, outside the recorder's lock.
    std::function<bool(AbstractSocket*, int*, void**)> onWillRegister = [](AbstractSocket*, int* ops, void**) {
        *ops = SelectOperationRead;
        return true;
    };
    std::function<void(AbstractSocket*, int*)> onWillSelect = [](AbstractSocket*, int*) {};
    std::function<void(AbstractSocket*, int, void*)> onSelected = [](AbstractSocket*, int, void*) {};
    std::function<void(AbstractSocket*, void*)> onDidUnregister = [](AbstractSocket*, void*) {};

    bool socketWillRegister(AbstractSocket* socket, int* interestOps, void** attachment) override {
        const bool answer = onWillRegister(socket, interestOps, attachment);
        record({WillRegister, socket, *interestOps, *attachment});
        return answer;
    }
    void socketDidUnregister(AbstractSocket* socket, void* attachment) override {
        record({DidUnregister, socket, 0, attachment});
        onDidUnregister(socket, attachment);
    }
    void socketWillSelect(AbstractSocket* socket, int* interestOps) override {
        onWillSelect(socket, interestOps);
        record({WillSelect, socket, *interestOps, nullptr});
    }
    void socketSelected(AbstractSocket* socket, int readyOps, void* attachment) override {
        record({Selected, socket, readyOps, attachment});
        onSelected(socket, readyOps, attachment);
    }

    std::vector<Event> events() const { return _events.all(); }

    size_t count(Kind kind, AbstractSocket* socket) const { return _events.count(Matching{kind, socket}); }

    // Waits (bounded) until at least n events of the kind for the socket.
    bool waitFor(Kind kind, AbstractSocket* socket, size_t n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        return _events.waitForCount(n, Matching{kind, socket}, timeout);
    }

private:
    void record(const Event& event) { _events.add(event); }
    // Events of the kind, for the socket or (nullptr) for any.
    struct Matching {
        Kind kind;
        AbstractSocket* socket;
        bool operator()(const Event& e) const { return e.kind == kind && (socket == nullptr || e.socket == socket); }
    };

    test_support::Recorder<Event> _events;
};
