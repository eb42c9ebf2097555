#pragma once

// One TCP connection of the Pravik protocol. Connecting, reading, writing and
// closing run on a SocketSelectorThread; requests may be queued from any
// thread. Every complete unit the parser cuts from the received bytes goes to
// the session's one listener.
//
// m_stateMutex guards the registration flag and orders the state changes of
// open, close and the idle transition; m_sendMutex guards the send buffer.
// The receive buffer and the parser belong to the selector thread while the
// session is open (open takes them over and resets them while nothing is
// registered); what they hold is counted against the session's bound
// (PravikLimits.h) and given back when the connection ends.

#include <atomic>
#include <cstdint>
#include <memory>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/imspcommand.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclientcontext.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikresponseparser.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/AutoIncreasingBuffer.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"
#include "basekit/thread/Thread.h"
#include "basekit/util/HeldBytes.h"
#include "networkkit/socket/Socket.h"
#include "networkkit/socket/SocketSelectorThread.h"

namespace Pravik {

class PravikSession;

// The session's owner. Every operation is called on the session's selector
// thread. A report must not destroy the session, nor stop its selector
// thread, on that thread: a release it leads to is handed to another thread.
class IPravikSessionListener {
public:
    virtual void onClientSessionConnected(PravikSession* session) = 0;
    virtual void onClientSessionClosed(PravikSession* session, int reason) = 0;
    virtual void onClientSessionRecvStream(PravikSession* session, LPPravikStreamFrame frame) = 0;
    virtual void onClientSessionRecvImspResponse(PravikSession* session, IMSPResponse* response) = 0;
    virtual void onClientSessionRecvRecordStatus(PravikSession* session, LPPravikRecordStatusInfo frame) = 0;
    virtual void onClientSessionRecvEvent(PravikSession* session, const uint8_t* frame) = 0;
    // A stream frame of the channel was above its bound and was dropped.
    virtual void onClientSessionStreamDropped(PravikSession* session, uint8_t channel) = 0;

protected:
    ~IPravikSessionListener() = default;
};

class PravikSession : private ISocketSelectorThreadListener, private IPravikResponseparserListener {
public:
    enum State { StateConnecting = 0, StateConnected = 1, StateClosing = 2, StateIdle = 3 };
    // Reasons given with a reported close.
    enum CloseReason {
        CloseNotConnected = 1,    // the connection was never established
        CloseConnectionLost = 4,  // it failed or ended after it was established
        CloseReasonUnset = 5,
    };

    static constexpr int kReceiveBufferSize = static_cast<int>(kReceiveBufferBytes);
    // How long open() waits for a session that is still closing to become idle.
    static constexpr int kIdleWaitMs = 2000;

    PravikSession();
    // The session must not be registered with a running selector thread:
    // the owner stops the selector threads first.
    ~PravikSession() override;

    PravikSession(const PravikSession&) = delete;
    PravikSession& operator=(const PravikSession&) = delete;

    void setSelectorThread(SocketSelectorThread* selector) { m_selector.store(selector); }

    // Starts connecting to the context's host and port; the outcome arrives
    // through the listener. False when the session is in use (or still
    // closing at the deadline, kIdleWaitMs at most) or no socket can be made.
    virtual bool open(PravikClientContext* context, IPravikSessionListener* listener, const Deadline& deadline);
    bool open(PravikClientContext* context, IPravikSessionListener* listener) {
        return open(context, listener, Deadline(kIdleWaitMs));
    }
    // Stops the session; a close asked for here is never reported.
    virtual void close();
    // Queues the request's text for writing. Requests are never traced: a
    // login carries the password.
    void sendRequest(const IMSPRequest& request);

    bool isConnect() const { return m_state.load() == StateConnected; }
    // The last open failed because the host name did not resolve.
    bool hostNotFound() const { return m_hostNotFound.load(); }
    int state() const { return m_state.load(); }
    // Counts the connections opened: a waiter tells its own connection from a later one.
    uint32_t generation() const { return m_generation.load(); }
    IPravikSessionListener* listener() const { return m_listener.load(); }
    // When the last bytes were received, or the connection started (Deadline::NowUs).
    int64_t lastReceiveUs() const { return m_lastReceiveUs.load(); }
    // What the receive buffer and the parser's unit hold, against the
    // session's bound.
    const HeldBytes& heldBytes() const { return m_held; }

protected:
    // Closes the session as its peer's doing: the close is reported.
    void internalClose(int reason);

private:
    // ISocketSelectorThreadListener, on the selector thread.
    bool socketWillRegister(AbstractSocket* socket, int* interestOps, void** attachment) override;
    void socketDidUnregister(AbstractSocket* socket, void* attachment) override;
    void socketWillSelect(AbstractSocket* socket, int* interestOps) override;
    void socketSelected(AbstractSocket* socket, int readyOps, void* attachment) override;

    // IPravikResponseparserListener, on the selector thread inside parse().
    void onRecvImspResponse(IMSPResponse* response) override;
    void onRecvStreamFrame(LPPravikStreamFrame frame) override;
    void onRecvRecordStatus(LPPravikRecordStatusInfo frame) override;
    void onRecvEventFrame(const uint8_t* frame) override;
    void onStreamFrameDropped(uint8_t channel) override;

    bool readSome() REQUIRES(m_selectorThread);
    bool writeSome();
    void idleTransition() REQUIRES(m_selectorThread);
    void wipeSendBuffer() REQUIRES(m_sendMutex);

    std::atomic<IPravikSessionListener*> m_listener{nullptr};
    std::atomic<int> m_state{StateIdle};
    std::atomic<uint32_t> m_generation{0};
    PravikClientContext* m_context = nullptr;
    std::atomic<SocketSelectorThread*> m_selector{nullptr};
    Socket m_socket;
    // Made before the parser, which counts into it until it is destroyed.
    HeldBytes m_held{PravikSessionBoundBytes(PravikBufferBounds{})};
    // The selector thread, taken over at each registration.
    OwnerThread m_selectorThread;
    uint8_t* m_receive GUARDED_BY(m_selectorThread) = nullptr;
    int m_leftover GUARDED_BY(m_selectorThread) = 0;
    PravikResponseParser m_parser GUARDED_BY(m_selectorThread);
    AutoIncreasingBuffer m_send GUARDED_BY(m_sendMutex);
    int m_sent GUARDED_BY(m_sendMutex) = 0;
    bool m_outputPending GUARDED_BY(m_sendMutex) = false;
    std::atomic<int> m_closeReason{CloseReasonUnset};
    std::atomic<bool> m_hostNotFound{false};
    std::atomic<int64_t> m_lastReceiveUs{0};
    // True once the selector accepted the socket; until then a close is
    // carried out by the registration itself (guarded by m_stateMutex).
    bool m_registered GUARDED_BY(m_stateMutex) = false;
    Mutex m_sendMutex;
    Mutex m_stateMutex ACQUIRED_BEFORE(m_sendMutex);
    Condition m_idleCondition;
};

// The command session: requests and their answers, and the keep-alive. The
// DVR answers every keep-alive: a connection that has brought nothing for the
// silence limit (two keep-alive intervals) is closed as lost, so a DVR gone
// silent with its sockets open is noticed.
class PravikCommandSession : public PravikSession {
public:
    // The keep-alive thread starts here, with the limits given (the
    // protocol's by default).
    explicit PravikCommandSession(uint32_t keepAliveIntervalMs = PravikLimits{}.keepAliveIntervalMs,
                                  uint32_t silenceLimitMs = PravikLimits{}.silenceLimitMs);
    ~PravikCommandSession() override;

    class WorkerThread : public Thread {
    public:
        WorkerThread(PravikCommandSession* session, uint32_t intervalMs, uint32_t silenceLimitMs);
        void run() override;
        // Sets the stop flag and wakes the thread; the owner then joins it.
        void requestStop();

    private:
        PravikCommandSession* m_session;
        const uint32_t m_intervalMs;
        const uint32_t m_silenceLimitMs;
        std::atomic<bool> m_stop{false};
        // Guards no data (the stop flag is atomic): the thread's wait, so
        // that a stop is not missed. Taken before the session's state mutex
        // (the silence check may close the session), which is the session's
        // own and cannot be named here.
        Mutex m_mutex;
        Condition m_wake;
    };

private:
    friend class WorkerThread;
    void sendKeepAlive();
    // Milliseconds the connection may still stay silent (0: the limit has
    // passed, and the session is closed as lost); -1 when not connected.
    int checkSilence(uint32_t limitMs);

    std::unique_ptr<WorkerThread> m_worker;
};

// Channel masks cover 64 channels: word w, bit b is channel 32 w + b.
class PravikLiveSession : public PravikSession {
public:
    using PravikSession::open;
    bool open(PravikClientContext* context, IPravikSessionListener* listener, const Deadline& deadline) override;
    void close() override { PravikSession::close(); }

    // Store one word and return the bits that changed.
    uint32_t setMainChannels(int word, uint32_t value);
    uint32_t setSubChannels(int word, uint32_t value);
    bool isMainChannelOn(int channel) const;
    bool isSubChannelOn(int channel) const;

private:
    uint32_t m_main[2] = {0, 0};
    uint32_t m_sub[2] = {0, 0};
};

class PravikSearchSession : public PravikSession {
public:
    using PravikSession::open;
    bool open(PravikClientContext* context, IPravikSessionListener* listener, const Deadline& deadline) override;
    void close() override { PravikSession::close(); }

    uint32_t setChannels(int word, uint32_t value);
    bool isChannelOn(int channel) const;

private:
    uint32_t m_channels[2] = {0, 0};
};

class PravikTaskSession : public PravikSession {};

}  // namespace Pravik
