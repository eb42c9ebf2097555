/*
 * Carries one DVR connection through its thread's life. StartThread stores the address and starts
 * the thread, whose body enters the derived Run, and Run calls OpenAndConnect to get a usable
 * socket. Stop may come from another thread at any point, so the stop flag and the socket's
 * opening and closing share m_socketMutex, while the slow connect runs outside it. A stopped
 * connection has to be joined and then rearmed before it can open again.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexConnection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "basekit/ByteOrder.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketException.h"
#include "networkkit/socket/SocketAddress.h"

namespace Harbex {

// The thread body receives m_ownThread by reference, which works because m_thread is declared
// after it: built later, destroyed earlier. The assertion tells the lock analysis that Run's
// requirement is met.
HarbexConnection::HarbexConnection(const char* threadName)
    : m_thread(threadName, m_ownThread, [this] {
          m_ownThread.assertOnThread("Harbex connection");
          Run();
      }) {}

// The owner stops and joins before its own members go; this only makes sure.
HarbexConnection::~HarbexConnection() {
    // Breaking the socket comes before the join, which could otherwise wait on a blocked read. The
    // derived part is already gone here, so an override of Stop can no longer run.
    HarbexConnection::Stop();
    JoinThread();
    CloseSocket();
}

void HarbexConnection::TakeOverIdle() {
    m_ownThread.bindToCurrentThread();
    m_ownThread.assertOnThread("Harbex connection");
}

bool HarbexConnection::StartThread(const std::string& host, uint16_t port, std::atomic<int>& state, int connecting,
                                   int idle) {
    // Written without a lock, since the new thread that reads them has not started and the
    // previous one has been joined.
    m_host = host;
    m_port = port;
    return m_thread.Start(state, connecting, idle, "StartThread");
}

void HarbexConnection::Stop() {
    // Flag and break happen under one lock, as do the check and open in OpenAndConnect. A Stop
    // therefore either comes first and the open is refused, or finds an open socket to break.
    LocalMutex lock(m_socketMutex);
    m_thread.Stop();
    m_sock.Break();
}

bool HarbexConnection::ConnectWithSessionId(uint16_t sessionId, bool replyTimeout, const char* label,
                                            const char* trace) {
    if (!OpenAndConnect(replyTimeout, label)) {
        return false;
    }
    uint8_t sid[2];
    // The low byte goes first: 0x1234 is sent as 34 12.
    ByteOrder::writeLE<uint16_t>(sid, sessionId);
    const std::vector<SocketChannel::WritableItem> items{{sid, 2}};
    if (m_sock.write(items) != 2) {
        debugTrace("%s", trace);
        return false;
    }
    return true;
}

void HarbexConnection::Rearm() {
    LocalMutex lock(m_socketMutex);
    m_thread.Rearm();
}

void HarbexConnection::Join() {
    JoinThread();
    CloseSocket();
}

// Called without m_socketMutex: the thread being joined takes that lock in OpenAndConnect, so
// holding it here could deadlock.
void HarbexConnection::JoinThread() { m_thread.Join(); }

void HarbexConnection::LimitReadsAndWrites(uint32_t ms) {
    // 0 would mean no limit at all.
    ms = std::max<uint32_t>(ms, 1);
    // 2500 ms becomes 2 s and 500000 microseconds. The limit applies to a single read or write,
    // not to a whole message.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    (void)::setsockopt(m_sock.sockfd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    (void)::setsockopt(m_sock.sockfd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void HarbexConnection::CloseSocket() {
    LocalMutex lock(m_socketMutex);
    // The destructor also comes through here, so an exception from close is traced and goes no
    // further. The isOpen test lets a second call after Join do nothing.
    try {
        if (m_sock.isOpen()) m_sock.close();
    } catch (Exception& e) {
        debugTrace("%s - %s", "CloseSocket", e.message());
    }
}

bool HarbexConnection::OpenAndConnect(bool replyTimeout, const char* label, const Deadline& within) {
    const HarbexLimits limits = HarbexTiming::Current();
    const Deadline deadline = within.Within(limits.connectTimeoutMs);
    // Reset first, so a refusal by Stop or a failed open reports an unknown cause, not that of an
    // earlier attempt.
    m_connectFailure = DIRA_FAILURE_UNKNOWN;
    {
        LocalMutex lock(m_socketMutex);
        if (m_thread.Stopped()) {
            return false;
        }
        try {
            m_sock.open();
            m_sock.ResetBroken();
        } catch (Exception& e) {
            debugTrace("%s - %s", label, e.message());
            return false;
        }
    }
    // The lock is released by now; holding it while connecting would keep Stop waiting for the
    // whole connect time-out.
    try {
        SocketAddress address(m_host.c_str(), static_cast<short>(m_port));
        // Whole seconds, at least one: 0 would wait for ever.
        const uint64_t leftMs = static_cast<uint64_t>(deadline.LeftMs());
        // Rounded up: 2300 ms left gives 3 seconds, so the connect may run up to a second past the
        // deadline.
        const int seconds = static_cast<int>(std::max<uint64_t>((leftMs + 999) / 1000, 1));
        if (!m_sock.connectTimeout(address, seconds)) {
            m_connectFailure = DIRAConnectFailureOfErrno(m_sock.lastConnectError());
            return false;
        }
    } catch (SocketAddressException& e) {
        debugTrace("Harbex session thread Exception : %s - failed[%d]", label, __LINE__);
        m_connectFailure = DIRA_FAILURE_HOST_NOT_FOUND;
        return false;
    } catch (Exception& e) {
        debugTrace("Harbex session thread Exception : %s - failed[%d]", label, __LINE__);
        m_connectFailure = DIRAConnectFailureOfErrno(e.errorCode());
        return false;
    }
    if (replyTimeout) {
        LimitReadsAndWrites(limits.replyTimeoutMs);
    }
    // A Stop that came while connecting shut down a socket that was not yet
    // connected; this catches it.
    LocalMutex lock(m_socketMutex);
    // A connect that succeeded still answers false when a Stop came meanwhile; the descriptor
    // stays open until CloseSocket.
    return !m_thread.Stopped();
}

}  // namespace Harbex
