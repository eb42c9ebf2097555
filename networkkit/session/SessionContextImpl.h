#pragma once

#include <atomic>
#include <cstdint>

#include "basekit/thread/Mutex.h"
#include "networkkit/session/ReceiveQueue.h"
#include "networkkit/session/SendQueue.h"
#include "networkkit/session/Session.h"
#include "networkkit/socket/SocketAddress.h"

class Dispatcher;
class SocketChannel;

// The one context implementation: the queues, the interest bits and the
// state of one connection slot of a dispatcher.
//
// Locks: the context mutex (close, reset), then the send mutex (the send
// queue), then the interest mutex (interest bits and reason, the connecting
// address and the two ends of the connection). The worker reads the interest
// bits and the released flag without a lock.
class SessionContextImpl : public SessionContext {
public:
    enum Interest : uint32_t {
        ACCEPT = 1,
        CONNECT = 2,
        READ = 4,
        WRITE = 8,
        CLOSE = 16,
        CONNECTING = 32,
    };

    static constexpr int PRIMARY_SEND_CAPACITY = 8192;
    static constexpr int SECONDARY_SEND_CAPACITY = 0x100000;
    static constexpr int RECEIVE_CAPACITY = 0x10000;
    // What the receive buffer may hold beyond its resting capacity: the
    // largest frame a session accepts (a payload of 1 MiB and its 8-byte
    // header), so that the buffer grows to it and one growth step more.
    static constexpr uint64_t kReceiveBoundBytes = 0x100000 + 8;

    SessionContextImpl();
    ~SessionContextImpl() override = default;

    // SessionContext
    ConnectionState connectionState() const override { return ConnectionState(_state.load()); }
    bool isReleased() const override { return _released.load(); }
    bool connect(const SocketAddress* address) override;
    bool close(int reason) override;
    using SessionContext::send;
    bool send(const void** data, const int* length, int count, Priority priority, int maxItems) override;
    int sendQueueCapacity() const override {
        LocalMutex lock(_sendMutex);
        return _sendQueue.capacity();
    }
    SocketAddress localAddress() const override;
    SocketAddress remoteAddress() const override;
    bool isClosing() const override { return (_interest.load() & CLOSE) != 0; }
    bool isDispatcherThread() const override;

    // Dispatcher side.
    void bind(SocketChannel* channel, Dispatcher* dispatcher, Session* session);
    void reset();
    void connectCompleted();
    void connectFailed(IDisconnectionReason* reason);
    void connectInProgress();
    void closeCompleted(IDisconnectionReason* reason);
    // One gathered write; bytes written or -1 with *error set. A call on an
    // empty queue writes nothing and returns 0.
    int processWrite(int* error);
    // One read; its result, with *error set when it is -1. On the thread
    // bound to the receive queue.
    int processRead(int* error);

    uint32_t interest() const { return _interest.load(); }
    int disconnectionReason();
    SocketAddress connectingAddress();
    // The moment the connect was asked for (Deadline::NowUs).
    void setConnectReqTime(int64_t us) { _connectReqTime.store(us); }
    int64_t connectReqTime() const { return _connectReqTime.load(); }
    SocketChannel* socketChannel() const { return _channel; }
    Dispatcher* dispatcher() const { return _dispatcher.load(); }
    Session* session() const { return _session.load(); }
    ReceiveQueue* receiveQueue() { return &_receiveQueue; }
    PrioritySendQueue* sendQueue() { return &_sendQueue; }

private:
    void setInterest(uint32_t set, uint32_t clear);

    std::atomic<uint16_t> _state;
    std::atomic<Dispatcher*> _dispatcher;
    std::atomic<uint32_t> _interest;
    mutable Mutex _interestMutex;
    int _reason GUARDED_BY(_interestMutex);
    // Serialises a close with a reset of the slot.
    Mutex _contextMutex ACQUIRED_BEFORE(_sendMutex);
    std::atomic<bool> _released;
    mutable Mutex _sendMutex ACQUIRED_BEFORE(_interestMutex);
    PrioritySendQueue _sendQueue GUARDED_BY(_sendMutex);
    std::atomic<Session*> _session;
    SocketChannel* _channel;
    SocketAddress _connectingAddress GUARDED_BY(_interestMutex);
    // Taken from the channel on the worker when the connection is made: the
    // channel's own copies are the worker's alone.
    SocketAddress _localAddress GUARDED_BY(_interestMutex);
    SocketAddress _remoteAddress GUARDED_BY(_interestMutex);
    ReceiveQueue _receiveQueue;
    std::atomic<int64_t> _connectReqTime;
};
