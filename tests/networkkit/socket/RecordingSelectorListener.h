#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "networkkit/socket/SocketSelectorThread.h"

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

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

    size_t count(Kind kind, AbstractSocket* socket) const {
        std::lock_guard<std::mutex> lock(_mutex);
        return countLocked(kind, socket);
    }

    // Waits (bounded) until at least n events of the kind for the socket.
    bool waitFor(Kind kind, AbstractSocket* socket, size_t n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, timeout, [&] { return countLocked(kind, socket) >= n; });
    }

private:
    void record(const Event& event) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _events.push_back(event);
        }
        _changed.notify_all();
    }
    size_t countLocked(Kind kind, AbstractSocket* socket) const {
        size_t n = 0;
        for (const Event& e : _events) {
            n += (e.kind == kind && (socket == nullptr || e.socket == socket)) ? 1 : 0;
        }
        return n;
    }

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Event> _events;
};
