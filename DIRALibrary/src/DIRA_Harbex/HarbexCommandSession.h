#pragma once

// The command connection: its thread connects, lets the client run the start
// exchanges, then sends queued requests and keep-alives until an exchange
// fails, the DVR closes the connection or the session is stopped. While idle
// the thread sleeps on the socket and a wake descriptor, so a DVR's close is
// noticed when it comes. One exchange lock serialises every request
// and its reply, whichever thread sends it; no lock is held while the client
// is called.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexConnection.h"

namespace Harbex {

class HarbexCommandSession : public HarbexConnection {
public:
    enum { Idle = 0, Connecting = 1, Connected = 2, Negotiating = 3, Ready = 4 };

    // What the owner does at each stage; all on the command thread.
    class Client {
    public:
        // The start exchanges after connecting, all of them ending by the
        // start's deadline; true when the session may go on.
        virtual bool commandStart(HarbexCommandSession& session, const Deadline& deadline) = 0;
        virtual void commandStarted(bool ok) = 0;
        // The loop has ended and the state is Idle: end what hangs below.
        virtual void commandEnding() = 0;
        virtual void commandEnded() = 0;

    protected:
        ~Client() = default;
    };

    explicit HarbexCommandSession(Client& client);
    ~HarbexCommandSession() override;

    // Starts the thread; false when it cannot start.
    bool Start(const std::string& host, uint16_t port);
    void Stop() override;
    void Join() override;

    int State() const { return m_nState.load(); }
    void SetState(int state) { m_nState = state; }

    // One exchange on the connection under the exchange lock, within the
    // reply time-out as a whole and within the deadline of what it is a step
    // of. A failure that breaks the connection wakes the command thread,
    // which then ends the session.
    bool Exchange(const DvrPacket& request, DvrPacket* reply, bool checkAck, const Deadline& within = Deadline::None());
    // An exchange a caller asks for: 200 before the session is ready or when
    // it fails; a success counts as activity for the keep-alive.
    eDIRAReturn CallerExchange(const DvrPacket& request);
    // A request the command thread sends on its next turn, in order.
    void Queue(DvrPacket packet);

private:
    void Run() override REQUIRES(m_ownThread);
    void Loop();
    // Takes the head of the command queue; none when it is empty.
    std::optional<DvrPacket> popCommandPacket() REQUIRES(m_queueMutex);
    void MarkActivity();
    void Wake();
    // Wakes the idle wait; the caller holds m_queueMutex or not.
    void Notify();
    // Idle, without a lock: until a notification or ms have passed (true), or
    // the DVR has closed the connection (false).
    bool IdleWait(int ms);

    Client& m_client;

    // Serialises the exchanges and the closing of the descriptor they use.
    // Taken before the queue's mutex and the connection's socket mutex
    // (CloseSocket).
    Mutex m_exchangeMutex ACQUIRED_BEFORE(m_queueMutex, m_socketMutex);
    Mutex m_queueMutex;
    int m_wakeFd = -1;  // an event counter: Notify adds, IdleWait drains
    std::deque<DvrPacket> m_queue GUARDED_BY(m_queueMutex);
    bool m_bStop GUARDED_BY(m_queueMutex) = false;
    bool m_bWake GUARDED_BY(m_queueMutex) = false;

    std::atomic<int> m_nState{Idle};
    // When the last request went out (Deadline::NowUs): the keep-alive is due
    // an interval after it.
    std::atomic<int64_t> m_lastActivityUs{0};
};

}  // namespace Harbex
