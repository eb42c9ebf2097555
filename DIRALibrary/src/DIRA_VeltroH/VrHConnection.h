#pragma once

// One VeltroH connection (live or search): its socket, receive buffer,
// session thread (ConnectionThread: its start, stop request and join) and
// keep-alive thread, state, and the writing and reading of
// packets. The back-end owns one per connection and is told through
// its Client what the threads do; the answer handlers are given
// the connection that read their answer.
//
// Locks: m_sendMutex serialises the packets written on the connection (one
// send buffer); m_channelMutex guards opening, shutting down and closing the
// socket, so that a close can wake a blocked reader or writer without waiting
// for it. Order: m_sendMutex before m_channelMutex. The receive buffer, the
// read deadline and the keep-alive thread's handle are the session thread's
// alone (SessionOwner(), bound when the thread starts): the calls that use
// them assert it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/ConnectionThread.h"
#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHRequest.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Deadline.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"
#include "basekit/thread/Thread.h"
#include "basekit/util/HeldBytes.h"
#include "networkkit/socket/SocketChannel.h"

namespace VrH {

// A failure text raised inside an operation and caught by the same
// operation (or, for a refused login, by the session thread).
class VeltroHError {
public:
    explicit VeltroHError(const char* text);
    const char* what() const { return m_szText; }

private:
    char m_szText[256];
};

// The moment of a connection's last keep-alive answer (Deadline::NowUs).
class CKeepAliveStamp {
public:
    void KeepAlive();
    // The supervision ends timeoutMs after the last answer.
    Deadline Timeout(uint32_t timeoutMs) const { return Deadline::After(Stamp(), timeoutMs); }
    int64_t Stamp() const { return m_stampUs.load(std::memory_order_acquire); }

private:
    std::atomic<int64_t> m_stampUs{0};
};

class CVeltroHConnection {
public:
    // What the connection's threads run.
    class Client {
    public:
        // The session thread's body: connect, log in, read until the end.
        virtual void RunSession(CVeltroHConnection& connection) = 0;
        // One step of the keep-alive thread on the connection (live or
        // search, its Mode()); false ends the thread.
        virtual bool checkKeepAlive(CVeltroHConnection& connection) = 0;

    protected:
        ~Client() = default;
    };

    // 1 live, 2 search (the back-end's eSSFStatus).
    CVeltroHConnection(Client* owner, int mode, const char* sessionThreadName);
    ~CVeltroHConnection();
    CVeltroHConnection(const CVeltroHConnection&) = delete;
    CVeltroHConnection& operator=(const CVeltroHConnection&) = delete;

    static constexpr size_t kRecvBufferSize = 2 * 1024 * 1024;
    // The largest answer body accepted (and request written): far above any
    // picture a DVR sends, far below what a DVR could make the client take.
    // A body above the receive buffer's size is read into memory of its own,
    // counted and given back once its answer is handled.
    static constexpr uint32_t kBodyBoundBytes = 16 * 1024 * 1024;

    int Mode() const { return m_nMode; }
    bool IsLive() const { return m_nMode == 1; }

    // ---- the session thread ----
    ConnectionThread& SessionThread() { return m_sessionThread; }
    bool IsSessionThread() const { return m_sessionThread.OnThread(); }
    // The session thread of the current run, bound when it starts.
    const OwnerThread& SessionOwner() const RETURN_CAPABILITY(m_sessionOwner) { return m_sessionOwner; }

    // ---- socket ----
    // Opens a new socket; refused while the connection is shut for a close.
    bool OpenChannel();
    // Wakes a reader or writer blocked on the socket; with refuseOpen, no
    // socket is opened again until AllowOpen.
    void Shutdown(bool refuseOpen);
    void AllowOpen();
    // Wakes the reader only: the session ends without waiting for the DVR.
    void WakeReader();
    bool Closing() const { return m_sessionThread.Stopped(); }
    // Closes the socket; no send can be in flight.
    void CloseChannel();
    bool IsOpen();
    // The DVR has closed the connection, though bytes it sent before may be unread.
    bool PeerClosed();
    // The blocking connect of the socket.
    bool Connect(const char* host, int port);
    // Bounds every read by the keep-alive time-out: a connection on which
    // nothing at all arrives is dead or half-open.
    void ArmSilenceLimit();
    // Session thread only: from now on, reads end once limitMs have passed
    // (the connect and login as a whole); Clear lifts the bound.
    void SetReadDeadline(uint32_t limitMs);
    void ClearReadDeadline();

    // ---- writing and reading ----
    // Writes one request; true when the whole packet was handed to the socket.
    bool Send(VrH::VrhPacket* packet);
    // Reads exactly size bytes (fewer only on failure; -1 on a failure
    // before any byte).
    int ReadSize(void* buffer, int size);
    // Reads one answer's 12-byte header. False (traced) on a short read.
    bool ReadHeader(VrH::PckHeader& header);
    // Reads the answer's body into the receive buffer, or a longer one into
    // memory of its own. False (traced) on a short read or a body above kBodyBoundBytes.
    bool ReadBody(const VrH::PckHeader& header);
    // Reads and drops a body of at most kBodyBoundBytes bytes.
    bool DrainBody(uint32_t length);
    // The body ReadBody read, valid until EndBody.
    const uint8_t* Body() const {
        m_sessionOwner.assertOnThread("VeltroH session thread");
        return m_bigBody.empty() ? m_recvBuffer.data() : m_bigBody.data();
    }
    // The answer has been handled: the memory of a long body goes back.
    void EndBody();
    // The memory long bodies hold now and at most.
    const HeldBytes& heldBytes() const { return m_bigBodyHeld; }

    // ---- state ----
    std::atomic<int> state{0};  // 0 idle, 1 connecting and logging in, 2 connected
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> connected{false};      // the socket is connected (keep-alive test)
    std::atomic<bool> loginAccepted{false};  // a login answer with success came
    std::atomic<bool> readTimedOut{false};   // a read found nothing within the silence limit
    CKeepAliveStamp keepAlive;
    std::atomic<int64_t> lastKeepAliveSend{0};  // Deadline::NowUs of the last keep-alive request

    // ---- keep-alive thread ----
    void StartKeepAlive();
    // Ends and joins the keep-alive thread (a no-op when none runs).
    void StopKeepAlive();
    // Waits until the deadline or until the keep-alive thread is asked to stop; false once stopped.
    bool KeepAliveWait(const Deadline& until);

private:
    // Waits until the socket can be read; false when the read deadline or
    // the silence limit passes first.
    bool AwaitBeforeDeadline() REQUIRES(m_sessionOwner);
    void LostToSilence(uint32_t silenceMs);

    class KeepAliveThread : public Thread {
    public:
        explicit KeepAliveThread(CVeltroHConnection* connection);
        void run() override;

    private:
        CVeltroHConnection* m_pConnection;
    };

    Client* m_pOwner;
    const int m_nMode;

    Mutex m_sendMutex;
    std::vector<uint8_t> m_sendBuffer GUARDED_BY(m_sendMutex);
    // Guards opening, shutting down and closing the socket (not its reads,
    // which are the session thread's).
    Mutex m_channelMutex ACQUIRED_AFTER(m_sendMutex);
    SocketChannel m_channel;
    OwnerThread m_sessionOwner;
    std::vector<uint8_t> m_recvBuffer GUARDED_BY(m_sessionOwner);
    std::vector<uint8_t> m_bigBody GUARDED_BY(m_sessionOwner);  // the body above kRecvBufferSize being handled
    HeldBytes m_bigBodyHeld{kBodyBoundBytes};
    Deadline m_readDeadline GUARDED_BY(m_sessionOwner) = Deadline::None();

    // Its stop request (a close under way) is set under m_channelMutex.
    ConnectionThread m_sessionThread;

    // Guards nothing but the keep-alive thread's wait: the stop flag it
    // waits for is atomic, set under it so that the wake-up is not missed.
    Mutex m_keepAliveMutex;
    Condition m_keepAliveCondition{&m_keepAliveMutex};
    std::atomic<bool> m_bKeepAliveStop{false};
    std::unique_ptr<KeepAliveThread> m_keepAliveThread GUARDED_BY(m_sessionOwner);
};

}  // namespace VrH
