#pragma once

#include "networkkit/session/ConnectionState.h"
#include "networkkit/session/DisconnectionReason.h"
#include "networkkit/session/SendQueue.h"
#include "networkkit/socket/SocketAddress.h"

class ReceiveQueue;
class SessionContext;

// The protocol half of a connection. Every operation runs on the worker
// thread of the dispatcher the session is registered with.
class Session {
public:
    virtual ~Session() = default;

    virtual void setContext(SessionContext* context) = 0;
    virtual void connectCompleted() = 0;
    virtual void connectFailed(IDisconnectionReason* reason) = 0;
    virtual void connectionClosed(IDisconnectionReason* reason) = 0;
    // Once per record written completely.
    virtual void sendCompleted() = 0;
    // n new bytes arrived in the queue.
    virtual void receiveCompleted(ReceiveQueue* queue, int n) = 0;
};

// The transport half of a connection, as a session sees it. Any thread may
// call it; the calls only queue work for the dispatcher's worker.
class SessionContext {
public:
    virtual ~SessionContext() = default;

    virtual ConnectionState connectionState() const = 0;
    // No session is bound: every request is refused.
    virtual bool isReleased() const = 0;
    virtual bool connect(const SocketAddress* address) = 0;
    // The first reason given wins; later calls change nothing.
    virtual bool close(int reason) = 0;
    virtual bool send(const void** data, const int* length, int count, Priority priority) {
        return send(data, length, count, priority, 0);
    }
    // Queues one record of `count` pieces; false when released or full.
    virtual bool send(const void** data, const int* length, int count, Priority priority, int maxItems) = 0;
    virtual int sendQueueCapacity() const = 0;
    // The two ends of the connection as taken when it was made; unresolved
    // before that and after the slot is reset. Copies, so any thread may ask.
    virtual SocketAddress localAddress() const = 0;
    virtual SocketAddress remoteAddress() const = 0;

    // A close was requested and is not yet carried out: the session hands
    // nothing more on from the connection.
    virtual bool isClosing() const = 0;
    // The caller runs on the dispatcher's worker thread, where a refused
    // send must not leave the session's callback.
    virtual bool isDispatcherThread() const = 0;
};
