#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "basekit/thread/Deadline.h"
#include "basekit/thread/LoopingThread.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"
#include "networkkit/session/SessionContextImpl.h"
#include "networkkit/socket/SocketChannel.h"

// Owns a fixed set of connection slots and moves the bytes of all of them.
class Dispatcher {
public:
    explicit Dispatcher(int connections);
    virtual ~Dispatcher();

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Binds the session to a free slot with a freshly opened channel and
    // hands it the context. No free slot is an AssertionFailException.
    void registerSession(Session* session);
    void start();
    // Stops the worker (open connections end with 201) and resets every
    // slot. Never called on the worker thread.
    void stop();

    // The slots, for tests that look into every connection's buffers.
    int connectionCountForTest() const { return _connections; }
    SessionContextImpl* contextAtForTest(int index) { return &_contexts[index]; }

protected:
    virtual SocketChannel* allocateSocketChannel() = 0;
    virtual void implStart() = 0;
    virtual void implStop() = 0;

public:
    // A context asks the worker to write, read, connect or close.
    virtual void sendRequested(SessionContextImpl* context) = 0;
    virtual void receiveRequested(SessionContextImpl* context) = 0;
    virtual void connectRequested(SessionContextImpl* context, const SocketAddress* address) = 0;
    virtual void closeRequested(SessionContextImpl* context) = 0;
    // The caller runs on the worker thread.
    virtual bool isWorkerThread() const = 0;

protected:
    // The slots' receive queues become the calling thread's: the worker's
    // when it starts, the stopping thread's once the worker has been joined.
    void bindReceiveQueues();

    std::atomic<bool> _started;
    int _connections;
    std::unique_ptr<SessionContextImpl[]> _contexts;
    // Serialises a registration with the resets of the slots (each context
    // guards its own state). Taken before a context's mutexes.
    Mutex _mutex;
};

// Wakes the dispatcher's worker out of its wait: one end of a connected
// local socket pair is watched, the other written. At most one wake byte
// is in flight however many requests arrive between two passes.
class SelectStopper {
public:
    static constexpr char WAKE_BYTE = 'X';

    SelectStopper();
    ~SelectStopper();

    SelectStopper(const SelectStopper&) = delete;
    SelectStopper& operator=(const SelectStopper&) = delete;

    void open();
    void close();
    void wakeUp();
    void notifyWakeUp();
    int sockfd() const { return _readFd; }
    bool isOpen() const { return _readFd >= 0; }
    // Wake bytes written since open; for tests of the one-byte rule.
    uint64_t wakeBytesWrittenForTest() const { return _written.load(); }

private:
    Mutex _mutex;
    int _readFd;
    int _writeFd;
    bool _pending GUARDED_BY(_mutex);
    std::atomic<uint64_t> _written;
};

// The dispatcher of the Legacy clients: one worker thread waits in poll over
// every connection of its slots and runs every session callback. poll, not
// select: the ready rules are the same, and a descriptor number above
// FD_SETSIZE is no fault.
class SelectDispatcher : public Dispatcher {
public:
    SelectDispatcher(int connections, const char* threadName, Thread::Policy policy, Thread::Priority priority);
    ~SelectDispatcher() override;

    // The connect time limit in whole seconds, as the clients set it; 0 =
    // none. Counted on a monotonic clock from the moment connect was
    // requested.
    void setConnectTimeout(int seconds) { _connectTimeoutMillis.store(static_cast<int64_t>(seconds) * 1000); }
    // A limit that is not whole seconds (a client's limit set in
    // milliseconds); 0 = none.
    void setConnectTimeoutMillis(int64_t millis) { _connectTimeoutMillis.store(millis); }
    // The limit in force in seconds, a finer one rounded up (so it never
    // reads as none).
    int connectTimeout() const {
        const int64_t millis = _connectTimeoutMillis.load();
        return static_cast<int>(millis > 0 ? (millis + 999) / 1000 : 0);
    }

    void sendRequested(SessionContextImpl* context) override;
    void receiveRequested(SessionContextImpl* context) override;
    void connectRequested(SessionContextImpl* context, const SocketAddress* address) override;
    void closeRequested(SessionContextImpl* context) override;
    bool isWorkerThread() const override;

    // What the owner has to do on the worker once a moment has come (an
    // answer its DVR owes that is overdue): the hook runs in the first pass
    // after the earliest deadline asked for with wakeBy has passed, before
    // that pass's reads, once; the hook asks again for what it still waits
    // for. Nothing is asked, nothing wakes the worker: an idle dispatcher
    // still sleeps until a connection stirs. Set before the start.
    void setDeadlineHook(std::function<void()> hook);
    void wakeBy(const Deadline& deadline);

protected:
    SocketChannel* allocateSocketChannel() override;
    void implStart() override;
    void implStop() override;

private:
    class WorkerThread : public LoopingThread {
    public:
        WorkerThread(SelectDispatcher* owner, int connections, const char* name, Thread::Policy policy,
                     Thread::Priority priority);
        void onStart() override {
            _thread.bindToCurrentThread();
            _owner->bindReceiveQueues();
        }
        // One pass: the descriptor sets prepared, the wait, then the ready
        // connections served.
        void runOnce() override;
        void onStop() override { _owner->closeAll(IDisconnectionReason::DISPATCHER_ERROR); }

    private:
        // The first half of a pass: the poll list of the stopper and of every
        // connection that waits, the closes asked for carried out and the
        // connects asked for started on the way. Returns the wait's bound in
        // milliseconds, -1 for none.
        int prepareFdSets() REQUIRES(_thread);
        // The second half: each connection the wait found ready is served.
        void processReadyOps() REQUIRES(_thread);

        SelectDispatcher* _owner;
        // The worker of the current run, bound as it starts: the poll list is
        // its alone.
        OwnerThread _thread;
        std::vector<pollfd> _pollFds GUARDED_BY(_thread);
        std::vector<int> _pollIndex GUARDED_BY(_thread);
    };

    // A connect's time limit, from the moment it was asked for.
    static Deadline connectDeadline(const SessionContextImpl* context, int64_t limitMillis);

    // One connection's part of prepareFdSets: the events the worker waits
    // for on it, none when it is not watched this pass (it ended, or its
    // socket is not connecting or connected); a connect's time limit bounds
    // *timeout.
    std::optional<short> prepareContext(SessionContextImpl* context, int* timeout);
    void startConnect(SessionContextImpl* context);
    // One connection's part of processReadyOps.
    void processReadyContext(SessionContextImpl* context, short revents);
    void checkConnectTimeout();
    // The owner's hook, when its deadline has passed.
    void runDeadlineHook();
    void closeContext(SessionContextImpl* context, int reason);
    void failConnect(SessionContextImpl* context, int reason);
    // A failure while serving one connection ends that connection only.
    void failContext(SessionContextImpl* context);
    void closeAll(int reason);

    std::unique_ptr<NonBlockingSocketChannel[]> _channels;
    SelectStopper _stopper;
    std::atomic<int64_t> _connectTimeoutMillis;
    WorkerThread _worker;
    // The owner's deadline and hook; taken alone, never while the hook runs.
    Mutex _wakeMutex;
    Deadline _wakeBy GUARDED_BY(_wakeMutex) = Deadline::None();
    std::function<void()> _deadlineHook GUARDED_BY(_wakeMutex);
};
