#pragma once

// The thread that serves one connection of a back-end, run after run. Start
// sets the connection's state to running and starts the thread; a thread the
// system cannot make is traced and leaves the state idle. Each run binds the
// connection's OwnerThread (what only the run touches) and runs the family's
// body. Join waits for the run; the previous run is joined before the next
// starts, and the destructor joins.
//
// The stop request: Stop marks the connection stopped, so that no socket is
// opened for it again until Rearm. The family wakes its own socket, which
// only it knows how to, and sets and reads the request under its socket lock,
// so that an open and a stop cannot pass each other.
//
// Threads: Start, Join and Rearm come from the back-end's callers, never from
// the run (Join would wait for itself; OnThread tells); Stop from any thread.

#include <atomic>
#include <functional>

#include "basekit/thread/OwnerThread.h"
#include "basekit/thread/Thread.h"

class ConnectionThread {
public:
    ConnectionThread(const char* name, OwnerThread& owner, std::function<void()> body);
    ~ConnectionThread();
    ConnectionThread(const ConnectionThread&) = delete;
    ConnectionThread& operator=(const ConnectionThread&) = delete;

    // Starts a run with state set to running (idle again, and traced under
    // label, when the thread cannot start); false then.
    bool Start(std::atomic<int>& state, int running, int idle, const char* label);
    // Waits for the run under way, if any.
    void Join();
    // True on the run's thread.
    bool OnThread() const;

    void Stop() { m_stopped.store(true); }
    void Rearm() { m_stopped.store(false); }
    bool Stopped() const { return m_stopped.load(); }

private:
    class Runner : public Thread {
    public:
        Runner(const char* name, ConnectionThread* owner);
        void run() override;

    private:
        ConnectionThread* m_pOwner;
    };

    OwnerThread& m_owner;
    const std::function<void()> m_body;
    std::atomic<bool> m_stopped{false};
    Runner m_runner;
};
