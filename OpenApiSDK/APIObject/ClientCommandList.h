#pragma once

// The command list of a client manager and the consumer thread that runs it:
// commands are executed one at a time, in push order, outside the list lock,
// and deleted right after. A null command ends the consumer.
//
// Threads: push from any thread; consumeOne only on the consumer thread,
// which the list checks (a command run elsewhere would break push order).

#include <deque>
#include <exception>
#include <string>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"
#include "basekit/thread/Thread.h"

template <typename Command>
class ClientCommandList {
public:
    class ConsumeThread : public Thread {
    public:
        ConsumeThread(const char* name, ClientCommandList* list)
            : Thread(name, Thread::PolicyNormal, Thread::PriorityNormal), _list(list) {}
        ~ConsumeThread() override = default;

        void run() override {
            _list->_consumer.bindToCurrentThread();
            while (_list->consumeOne()) {
            }
        }

    private:
        ClientCommandList* _list;
    };

    explicit ClientCommandList(const char* threadName) : _threadName(threadName), _condition(&_mutex) {}

    // Commands still listed (never executed) are deleted.
    ~ClientCommandList() {
        stop();
        LocalMutex lock(_mutex);
        for (Command* command : _commands) {
            delete command;
        }
        _commands.clear();
    }

    ClientCommandList(const ClientCommandList&) = delete;
    ClientCommandList& operator=(const ClientCommandList&) = delete;

    // Creates and starts the consumer thread; nothing when it runs already.
    void start() {
        if (_thread != nullptr) {
            return;
        }
        _thread = new ConsumeThread(_threadName.c_str(), this);
        try {
            _thread->start();
        } catch (...) {
            delete _thread;
            _thread = nullptr;
            throw;
        }
    }

    // Queues the stop command behind everything already listed, waits for the
    // consumer to run them and end, and deletes the thread object.
    void stop() {
        if (_thread == nullptr) {
            return;
        }
        push(nullptr);
        _thread->join();
        delete _thread;
        _thread = nullptr;
    }

    // Appends a command; the list owns it until the consumer takes it.
    void push(Command* command) {
        LocalMutex lock(_mutex);
        _commands.push_back(command);
        _condition.signal();
    }

    // One turn of the consumer: waits for a command and runs it. False when
    // the stop command was taken.
    bool consumeOne() {
        assertOnConsumer("a client command list's consumer");
        Command* command = nullptr;
        {
            LocalMutex lock(_mutex);
            while (_commands.empty()) {
                _condition.wait();
            }
            command = _commands.front();
            _commands.pop_front();
        }
        if (command == nullptr) {
            return false;
        }
        // A failing command must not stop the list: report it and go on.
        try {
            command->execute();
        } catch (const Exception& e) {
            debugTrace("%s: command failed: %s", _threadName.c_str(), e.message());
        } catch (const std::exception& e) {
            debugTrace("%s: command failed: %s", _threadName.c_str(), e.what());
        } catch (...) {
            debugTrace("%s: command failed", _threadName.c_str());
        }
        delete command;
        return true;
    }

    // Commands waiting in the list (diagnostics and tests).
    size_t pending() {
        LocalMutex lock(_mutex);
        return _commands.size();
    }

    // Aborts unless called on the consumer thread (what names the caller).
    void assertOnConsumer(const char* what) const ASSERT_CAPABILITY(_consumer) { _consumer.assertOnThread(what); }

    const char* threadName() const { return _threadName.c_str(); }
    bool isStarted() const { return _thread != nullptr; }

private:
    std::string _threadName;
    Mutex _mutex;
    Condition _condition;
    std::deque<Command*> _commands GUARDED_BY(_mutex);
    ConsumeThread* _thread = nullptr;
    OwnerThread _consumer;  // bound by the consumer thread when it starts
};
