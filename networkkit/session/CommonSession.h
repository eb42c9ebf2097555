#pragma once

#include <atomic>
#include <cstdint>

#include "basekit/Profiler.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/session/LoginInfo.h"
#include "networkkit/session/Packet.h"
#include "networkkit/session/Session.h"
#include "networkkit/session/SessionAliveChecker.h"

class CommonFacade;
class PacketAnalyzer;

// Message type of the alive check, sent both ways: one bool, false for a
// request, true for the answer.
constexpr int COMMON_MESSAGE_ALIVE_CHECK = 7;

// Writes the alive-check frame into the packet.
void writeAliveCheckFrame(Packet* packet, bool isReply);

// What every Legacy connection shares: cutting received bytes into frames,
// answering alive checks, sending frames with a priority, and the ticks the
// alive checker watches. Subclasses provide the protocol through the hooks.
//
// The alive checker sees a session as an IAliveWatched: that view, beside
// the ticks, carries the login deadline (a connection whose login is not
// done in time is closed, as a silent one is), and lets the checker be
// driven without sockets.
class CommonSession : public Session, public IAliveWatched {
public:
    enum ReceiveState { RECEIVE_RELEASED = 1, RECEIVE_HEADER = 2, RECEIVE_BODY = 4 };

    // Transfer rate over time: bytes (or bits) per second of the samples.
    class BpsProfiler : public Profiler {
    public:
        void sent(uint32_t n) { sample(n); }
        void received(uint32_t n) { sample(n); }
        double bps() const;
    };

    CommonSession(CommonFacade* facade, int maxPayloadSize);
    ~CommonSession() override;

    // Session
    void setContext(SessionContext* context) override { _context.store(context); }
    void receiveCompleted(ReceiveQueue* queue, int n) override;

    // Hooks.
    virtual void opened(int channel) { (void)channel; }
    virtual void released() {}
    virtual void packetReceiveCompleted(Packet* packet) = 0;
    // The analyzer of the subclass's messages; none for a session that only
    // cuts frames. The alive check is written here without it: the analyzers
    // sit in the protocol library above this one.
    virtual PacketAnalyzer* packetAnalyzer() { return nullptr; }

    void open(int channel);
    void release();
    bool isReleased() const { return _channel.load() == -1; }
    int channel() const { return _channel.load(); }
    void attach(void* attachment) { _attachment.store(attachment); }
    void* attachment() const { return _attachment.load(); }
    CommonFacade* facade() const { return _facade; }
    SessionContext* context() const { return _context.load(); }
    int maxPayloadSize() const { return _maxPayloadSize; }
    // The user name and password the connection logs in with; null while
    // released. The password is wiped once the login request is written (or
    // the login ends otherwise), so from then on it holds the user name alone.
    const LoginInfo* loginInfo() const { return isReleased() ? nullptr : &_loginInfo; }

    // Queues the pieces as one record. A refusal throws
    // SendQueueOverflowException, except on the dispatcher's worker thread,
    // where the record is dropped (traced) and false returned so that one
    // connection's full queue never ends the thread serving all of them.
    bool sendPacket(const void** data, const int* length, int count, Priority priority, int maxItems);
    // Sends the frame between the packet's position and its limit.
    bool sendPacket(Packet* packet, Priority priority);

    // IAliveWatched
    uint32_t lastReceivedTick() const override { return _lastReceivedTick.load(); }
    uint32_t lastSentTick() const override { return _lastSentTick.load(); }
    ConnectionState connectionState() const override { return ConnectionState(_state.load()); }
    bool isNewAliveCheck() const override { return _newAliveCheck.load(); }
    void sendAliveCheck(bool isReply) override;
    void disconnect(int reason) override;

    void setConnectionState(ConnectionState state);
    void setNewAliveCheck(bool on) { _newAliveCheck.store(on); }
    double uploadBps() const { return _uploadBps.load(); }
    double downloadBps() const { return _downloadBps.load(); }
    int sendQueueCapacity() const;
    // The two ends of the connection; unresolved while there is none.
    SocketAddress localAddress() const;
    SocketAddress remoteAddress() const;

    // The header in the receive packet is not acceptable.
    bool isInvalidHeader();

    // Live session objects; the alive checker runs while there is one.
    static int referenceCount();

protected:
    Packet _sendPacket;
    Packet _receivePacket;
    // Set by the subclass's connect, on the caller's thread, before the
    // connection's worker sees the session.
    LoginInfo _loginInfo;

private:
    void dispatchPacket();

    const int _maxPayloadSize;
    std::atomic<int> _channel;
    std::atomic<uint16_t> _state;
    std::atomic<void*> _attachment;
    int _receiveState;
    std::atomic<SessionContext*> _context;
    CommonFacade* _facade;
    std::atomic<bool> _newAliveCheck;
    std::atomic<uint32_t> _lastReceivedTick;
    std::atomic<uint32_t> _lastSentTick;
    Mutex _rateMutex;  // the profilers: sends come from several threads
    BpsProfiler _uploadProfiler GUARDED_BY(_rateMutex);
    BpsProfiler _downloadProfiler GUARDED_BY(_rateMutex);
    std::atomic<double> _uploadBps;
    std::atomic<double> _downloadBps;
};
