/*
 * Joins the threads that use a connection to the dispatcher worker that serves it. Requests to
 * connect, close or send record their data, raise an interest bit and then notify the dispatcher;
 * the worker carries them out through the process and completion methods, which lower the bits and
 * call the session. A slot starts out released, accepts requests after bind, and goes back to the
 * released state in reset. The locks are taken in the order context, send, interest.
 */
#include "networkkit/session/SessionContextImpl.h"

#include <cerrno>

#include "networkkit/session/Dispatcher.h"
#include "networkkit/socket/SocketChannel.h"

SessionContextImpl::SessionContextImpl()
    : _state(ConnectionState::CLOSED.value()),
      _dispatcher(nullptr),
      _interest(READ),
      _reason(0),
      _released(true),
      _sendQueue(PRIMARY_SEND_CAPACITY, SECONDARY_SEND_CAPACITY),
      _session(nullptr),
      _channel(nullptr),
      _receiveQueue(RECEIVE_CAPACITY, kReceiveBoundBytes),
      _connectReqTime(0) {}

// The load and the store are two separate steps, so the mutex keeps two callers from losing each
// other's bits. Clearing comes first: a bit named in both masks ends up set.
void SessionContextImpl::setInterest(uint32_t set, uint32_t clear) {
    LocalMutex lock(_interestMutex);
    _interest.store((_interest.load() & ~clear) | set);
}

bool SessionContextImpl::connect(const SocketAddress* address) {
    Dispatcher* dispatcher = _dispatcher.load();
    if (_released.load() || dispatcher == nullptr) {
        return false;
    }
    _state.store(ConnectionState::CONNECTING.value());
    {
        LocalMutex lock(_interestMutex);
        // The address is stored before the CONNECT bit, so a worker that sees the bit without the
        // lock and then calls connectingAddress gets the address that belongs to it.
        _connectingAddress = *address;
        _interest.store(_interest.load() | CONNECT);
    }
    dispatcher->connectRequested(this, address);
    return true;
}

bool SessionContextImpl::close(int reason) {
    // Held until the dispatcher has been notified, so a reset cannot unbind the slot halfway
    // through a close.
    LocalMutex lock(_contextMutex);
    Dispatcher* dispatcher = _dispatcher.load();
    if (_released.load() || dispatcher == nullptr) {
        return false;
    }
    _state.store(ConnectionState::CLOSING.value());
    {
        LocalMutex interestLock(_interestMutex);
        // The first reason given is the one reported.
        if ((_interest.load() & CLOSE) == 0) {
            _reason = reason;
            _interest.store(_interest.load() | CLOSE);
        }
    }
    dispatcher->closeRequested(this);
    return true;
}

bool SessionContextImpl::send(const void** data, const int* length, int count, Priority priority, int maxItems) {
    if (_released.load()) {
        return false;
    }
    Dispatcher* dispatcher = nullptr;
    {
        LocalMutex lock(_sendMutex);
        // Checked again under the mutex: reset empties the queue under it.
        if (_released.load() || !_sendQueue.push(data, length, count, priority, maxItems)) {
            return false;
        }
        // Raised under the same send mutex as the push. processWrite lowers WRITE under that mutex
        // when the queue is empty, so it cannot wipe out the bit of a record that was just queued.
        setInterest(WRITE, 0);
        dispatcher = _dispatcher.load();
    }
    if (dispatcher != nullptr) {
        dispatcher->sendRequested(this);
    }
    return true;
}

SocketAddress SessionContextImpl::localAddress() const {
    LocalMutex lock(_interestMutex);
    return _localAddress;
}

SocketAddress SessionContextImpl::remoteAddress() const {
    LocalMutex lock(_interestMutex);
    return _remoteAddress;
}

bool SessionContextImpl::isDispatcherThread() const {
    Dispatcher* dispatcher = _dispatcher.load();
    return dispatcher != nullptr && dispatcher->isWorkerThread();
}

void SessionContextImpl::bind(SocketChannel* channel, Dispatcher* dispatcher, Session* session) {
    _channel = channel;
    _dispatcher.store(dispatcher);
    _session.store(session);
    _connectReqTime.store(0);
    // Comes last because requests test this flag first: whoever sees it false also sees the
    // dispatcher and the session stored above.
    _released.store(false);
}

// Has to run on the thread bound to the receive queue, which is asserted below. The channel is
// closed and forgotten here, not deleted.
void SessionContextImpl::reset() {
    LocalMutex lock(_contextMutex);
    {
        LocalMutex sendLock(_sendMutex);
        // The flag and the emptying belong together: a send that was waiting for this mutex then
        // sees the slot released and leaves no record behind for the next connection.
        _released.store(true);
        _sendQueue.clear();
    }
    _dispatcher.store(nullptr);
    _session.store(nullptr);
    _receiveQueue.reader().assertOnThread("receive queue");
    _receiveQueue.clear();
    _state.store(ConnectionState::CLOSED.value());
    if (_channel != nullptr) {
        try {
            _channel->close();
        } catch (...) {
            // The descriptor is given up either way.
        }
        _channel = nullptr;
    }
    _connectReqTime.store(0);
    LocalMutex interestLock(_interestMutex);
    _interest.store(READ);
    // With the CLOSE bit and the reason both gone, the first close after the next bind can set its
    // own reason.
    _reason = 0;
    _localAddress.clear();
    _remoteAddress.clear();
}

void SessionContextImpl::connectCompleted() {
    // Both ends are stored before the state turns CONNECTED, so a thread that sees that state can
    // already ask for the addresses. The session is told last.
    const SocketAddress local = *_channel->localAddress();
    const SocketAddress remote = *_channel->remoteAddress();
    {
        LocalMutex lock(_interestMutex);
        _localAddress = local;
        _remoteAddress = remote;
    }
    _state.store(ConnectionState::CONNECTED.value());
    setInterest(0, CONNECT | CONNECTING);
    _session.load()->connectCompleted();
}

void SessionContextImpl::connectFailed(IDisconnectionReason* reason) {
    setInterest(0, CONNECT | CONNECTING);
    _session.load()->connectFailed(reason);
}

// Swaps one bit for the other: READ and CONNECT (6) become READ and CONNECTING (36).
void SessionContextImpl::connectInProgress() { setInterest(CONNECTING, CONNECT); }

void SessionContextImpl::closeCompleted(IDisconnectionReason* reason) {
    {
        LocalMutex lock(_interestMutex);
        // Lowered before the callback, so isClosing is false by the time the session hears that
        // the connection has closed.
        _interest.store(_interest.load() & ~CLOSE);
        _reason = 0;
    }
    _session.load()->connectionClosed(reason);
}

int SessionContextImpl::processWrite(int* error) {
    int sent = 0;
    int written = 0;
    {
        LocalMutex lock(_sendMutex);
        if (_sendQueue.isEmpty()) {
            setInterest(0, WRITE);
            return 0;
        }
        written = _sendQueue.sendTo(_channel, &sent);
        // errno is read before another call can change it. Nothing was consumed and WRITE stays
        // raised, so the same records remain due for a later write.
        if (written < 0) {
            *error = errno;
            return written;
        }
        if (_sendQueue.isEmpty()) {
            setInterest(0, WRITE);
        }
    }
    // Outside the send mutex: a session may queue more from the callback.
    Session* session = _session.load();
    // One callback per finished record: a write that completes three gives three calls, and one
    // that only advances a partly sent record gives none.
    for (int i = 0; i < sent && session != nullptr; ++i) {
        session->sendCompleted();
    }
    return written;
}

int SessionContextImpl::processRead(int* error) {
    _receiveQueue.reader().assertOnThread("receive queue");
    if (_receiveQueue.isFull()) {
        // The session has not taken what is there: nothing to read into, so
        // this pass treats the connection as one whose read would block.
        *error = EAGAIN;
        return -1;
    }
    const int n = _receiveQueue.receiveFrom(_channel);
    if (n < 0) {
        *error = errno;
        return n;
    }
    // A result of 0 goes back to the caller without a call to the session.
    if (n > 0) {
        _session.load()->receiveCompleted(&_receiveQueue, n);
    }
    return n;
}

int SessionContextImpl::disconnectionReason() {
    LocalMutex lock(_interestMutex);
    return _reason;
}

SocketAddress SessionContextImpl::connectingAddress() {
    LocalMutex lock(_interestMutex);
    return _connectingAddress;
}
