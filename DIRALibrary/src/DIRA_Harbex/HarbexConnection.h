#pragma once

// One TCP connection of a Harbex back-end with the thread that serves it.
// The descriptor is opened and connected on that thread; Stop wakes whoever is
// blocked on it (shutdown) and refuses any later open; Join waits for the
// thread and only then closes the descriptor, so its number cannot be reused
// under a reader. The thread's start, stop request and join are a
// ConnectionThread's.
//
// What only the connection's thread touches is guarded by its OwnerThread,
// which each run binds when it starts; a caller takes it over (TakeOverIdle)
// to prepare a run while none is live.

#include <atomic>
#include <cstdint>
#include <string>

#include "DIRALibrary/src/DIRAFramework/ConnectionThread.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

namespace Harbex {

class HarbexConnection {
public:
    explicit HarbexConnection(const char* threadName);
    virtual ~HarbexConnection();
    HarbexConnection(const HarbexConnection&) = delete;
    HarbexConnection& operator=(const HarbexConnection&) = delete;

    // Wakes a blocked reader or writer; no socket is opened afterwards.
    virtual void Stop();
    // Waits for the thread, then closes the descriptor. Never called on the
    // connection's own thread, nor by two threads at once.
    virtual void Join();
    // True on the connection's own thread.
    bool OnThread() const { return m_thread.OnThread(); }
    // The thread of the current run, bound when it starts.
    const OwnerThread& OwnThread() const RETURN_CAPABILITY(m_ownThread) { return m_ownThread; }
    const CHarbexSock& Socket() const { return m_sock; }
    // Why the last OpenAndConnect failed (unknown after one that connected);
    // read on the connection's thread.
    eDIRAConnectFailure ConnectFailure() const REQUIRES(m_ownThread) { return m_connectFailure; }

protected:
    // Starts a run of the thread towards host and port, with state set to
    // connecting (idle again when the thread cannot start); the previous run
    // has been joined.
    bool StartThread(const std::string& host, uint16_t port, std::atomic<int>& state, int connecting, int idle);
    // The caller becomes the connection's thread while no run is live (none
    // was started, or the last one has been joined), to prepare the next.
    void TakeOverIdle() ASSERT_CAPABILITY(m_ownThread);
    virtual void Run() REQUIRES(m_ownThread) = 0;
    // Lets a connection whose run was stopped and joined open again.
    void Rearm();
    // Opens and connects the socket within the connect time-out, and within
    // the deadline the connect is a step of; with replyTimeout, reads and
    // writes fail after the reply time-out. label names the step in the trace
    // of a failure.
    bool OpenAndConnect(bool replyTimeout, const char* label, const Deadline& within = Deadline::None())
        REQUIRES(m_ownThread);
    // Opens and connects as OpenAndConnect, then writes the session id back as the two bytes it came in; trace names a
    // failed write.
    bool ConnectWithSessionId(uint16_t sessionId, bool replyTimeout, const char* label, const char* trace)
        REQUIRES(m_ownThread);
    void JoinThread();
    void CloseSocket();
    // Bounds each read and write on the socket by ms (at least 1). The
    // descriptor must not be closed meanwhile.
    void LimitReadsAndWrites(uint32_t ms);

    CHarbexSock m_sock;
    OwnerThread m_ownThread;
    // Guards the stop flag, and the socket's opening and closing against a
    // Stop. Protected only so that a session can place its own locks before it.
    Mutex m_socketMutex;

private:
    std::string m_host;
    uint16_t m_port = 0;
    eDIRAConnectFailure m_connectFailure GUARDED_BY(m_ownThread) = DIRA_FAILURE_UNKNOWN;
    // Its stop request is set and read under m_socketMutex.
    ConnectionThread m_thread;
};

}  // namespace Harbex
