/*
 * Serves a fixed number of connections from one worker thread built around poll. Registering a
 * session pairs a free context slot with a free socket channel; requests then show up as interest
 * flags on the context, and a byte through SelectStopper wakes the worker to look at them. Each
 * pass builds the poll list, waits, fails connects that ran out of time, runs a due deadline hook
 * and then serves the ready sockets. A connection ends through closeContext or failConnect, which
 * tell the context first and then reset its slot under _mutex, making it free for the next
 * registration.
 */
#include "networkkit/session/Dispatcher.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketApiWrapper.h"
#include "networkkit/socket/SocketException.h"

// ---------------------------------------------------------------- Dispatcher

Dispatcher::Dispatcher(int connections)
    : _started(false), _connections(connections), _contexts(new SessionContextImpl[static_cast<size_t>(connections)]) {
    BK_ASSERT(connections > 0);
}

Dispatcher::~Dispatcher() = default;

void Dispatcher::registerSession(Session* session) {
    SessionContextImpl* context = nullptr;
    {
        // Finding a channel, finding a slot and binding them happen under one lock, so two
        // registrations cannot pick the same pair.
        LocalMutex lock(_mutex);
        SocketChannel* channel = allocateSocketChannel();
        if (channel == nullptr) {
            debugLog("socket is NULL. it needs to increase Dispatchers connection count..\n");
            BK_ASSERT(false);
        }
        for (int i = 0; i < _connections; ++i) {
            if (_contexts[i].isReleased()) {
                context = &_contexts[i];
                break;
            }
        }
        if (context == nullptr) {
            // The channel was opened by the allocation; without this it would stay marked as in
            // use with no session behind it.
            channel->close();
            debugLog("contextImpl is NULL. it needs to increase Dispatchers connection count..\n");
            BK_ASSERT(false);
        }
        context->bind(channel, this, session);
    }
    // Called after the lock is released, so session code does not run under _mutex.
    session->setContext(context);
}

void Dispatcher::start() {
    if (!_started.load()) {
        implStart();
        // Set only after implStart returns; if that throws, the dispatcher still counts as stopped
        // and can be started again.
        _started.store(true);
    }
}

void Dispatcher::stop() {
    if (!_started.load()) {
        return;
    }
    // implStop joins the worker, and a thread cannot join itself.
    BK_ASSERT(isWorkerThread() == false);
    implStop();
    // The worker has ended by now, so the queues' reader check moves to the calling thread before
    // the contexts are reset.
    bindReceiveQueues();
    for (int i = 0; i < _connections; ++i) {
        LocalMutex lock(_mutex);
        _contexts[i].reset();
    }
    _started.store(false);
}

void Dispatcher::bindReceiveQueues() {
    for (int i = 0; i < _connections; ++i) {
        _contexts[i].receiveQueue()->reader().bindToCurrentThread();
    }
}

// ------------------------------------------------------------- SelectStopper

SelectStopper::SelectStopper() : _readFd(-1), _writeFd(-1), _pending(false), _written(0) {}

SelectStopper::~SelectStopper() { close(); }

void SelectStopper::open() {
    LocalMutex lock(_mutex);
    if (_readFd >= 0) {
        return;
    }
    // A private pair: nothing else on the machine can reach it.
    int fds[2];
    // Non-blocking at both ends, so neither a waking thread nor the worker can get stuck on the
    // pair while holding _mutex.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        NK_THROW_SOCKET_EXCEPTION(errno);
    }
    _readFd = fds[0];
    _writeFd = fds[1];
    _pending = false;
}

void SelectStopper::close() {
    LocalMutex lock(_mutex);
    if (_readFd >= 0) {
        ::close(_readFd);
        ::close(_writeFd);
    }
    _readFd = -1;
    _writeFd = -1;
    _pending = false;
}

// Wakes are merged: while one byte is unread, further calls return at once, so three requests in a
// row cost one write. Before open and after close the call does nothing.
void SelectStopper::wakeUp() {
    LocalMutex lock(_mutex);
    if (_pending || _writeFd < 0) {
        return;
    }
    const char byte = WAKE_BYTE;
    if (::send(_writeFd, &byte, 1, MSG_NOSIGNAL) == 1) {
        // Set only when the byte was really written, so after a failed send the next call tries
        // again.
        _pending = true;
        _written.fetch_add(1);
    }
}

void SelectStopper::notifyWakeUp() {
    LocalMutex lock(_mutex);
    char byte = 0;
    if (::recv(_readFd, &byte, 1, 0) == 1 && byte != WAKE_BYTE) {
        debugTrace("unexpected wake byte %d\n", byte);
    }
    // Cleared under the same lock wakeUp takes. A request made after this writes a new byte, and
    // one made before it is seen when the worker next goes through the contexts.
    _pending = false;
}

// ---------------------------------------------------------- SelectDispatcher

SelectDispatcher::SelectDispatcher(int connections, const char* threadName, Thread::Policy policy,
                                   Thread::Priority priority)
    : Dispatcher(connections),
      _channels(new NonBlockingSocketChannel[static_cast<size_t>(connections)]),
      _connectTimeoutMillis(0),
      _worker(this, connections, threadName, policy, priority) {
    SocketApiWrapper::initialize();
}

// Stopping has to happen here and not in the base destructor, because implStop needs the worker
// and the channels, which are gone by then. Exceptions are swallowed since none may leave a
// destructor.
SelectDispatcher::~SelectDispatcher() {
    // The owner stops the dispatcher first; this is the last line of defence.
    if (_started.load() && !isWorkerThread()) {
        try {
            stop();
        } catch (...) {
        }
    }
    for (int i = 0; i < _connections; ++i) {
        try {
            _channels[i].close();
        } catch (...) {
        }
    }
}

Deadline SelectDispatcher::connectDeadline(const SessionContextImpl* context, int64_t limitMillis) {
    // Limits too large for 32 bits are capped: 5000 stays 5000, while 5000000000 becomes
    // 4294967295 instead of wrapping to a much shorter wait.
    const uint32_t limit = static_cast<uint32_t>(limitMillis < UINT32_MAX ? limitMillis : UINT32_MAX);
    return Deadline::After(context->connectReqTime(), limit);
}

bool SelectDispatcher::isWorkerThread() const { return Thread::currentThread() == &_worker; }

// An open channel is a taken one, so opening it here is also what reserves it. registerSession
// holds _mutex around the call, which keeps the search and the opening together.
SocketChannel* SelectDispatcher::allocateSocketChannel() {
    for (int i = 0; i < _connections; ++i) {
        if (!_channels[i].isOpen()) {
            _channels[i].open();
            return &_channels[i];
        }
    }
    return nullptr;
}

void SelectDispatcher::implStart() {
    _stopper.open();
    _worker.start();
}

void SelectDispatcher::implStop() {
    // The order matters: the stop request comes first, then the wake, then the join. A worker
    // waiting in poll without a time limit would not notice the request without the wake, and the
    // join would hang.
    _worker.requestStop();
    _stopper.wakeUp();
    _worker.join();
    for (int i = 0; i < _connections; ++i) {
        // Each channel has its own try, so a failure on one does not leave the rest open.
        try {
            _channels[i].close();
        } catch (...) {
        }
    }
}

void SelectDispatcher::connectRequested(SessionContextImpl* context, const SocketAddress*) {
    // Stored before the wake, because the worker counts the connect time limit from it.
    context->setConnectReqTime(Deadline::NowUs());
    _stopper.wakeUp();
}

void SelectDispatcher::closeRequested(SessionContextImpl*) { _stopper.wakeUp(); }

void SelectDispatcher::sendRequested(SessionContextImpl*) { _stopper.wakeUp(); }

// Reading needs no request: every pass reads what is there. Only a wake.
void SelectDispatcher::receiveRequested(SessionContextImpl*) { _stopper.wakeUp(); }

void SelectDispatcher::setDeadlineHook(std::function<void()> hook) {
    LocalMutex lock(_wakeMutex);
    _deadlineHook = std::move(hook);
}

void SelectDispatcher::wakeBy(const Deadline& deadline) {
    {
        LocalMutex lock(_wakeMutex);
        // Only the earliest deadline is kept, so a later one asked for meanwhile does not push it
        // back. The hook has to ask again for any that remain.
        _wakeBy = Deadline::Earliest(_wakeBy, deadline);
    }
    // The worker may be waiting without a bound: it takes the new one.
    _stopper.wakeUp();
}

void SelectDispatcher::runDeadlineHook() {
    std::function<void()> hook;
    {
        LocalMutex lock(_wakeMutex);
        if (!_wakeBy.Limited() || !_wakeBy.Passed()) {
            return;
        }
        // The deadline is used up before the hook runs, so one the hook sets through wakeBy is not
        // erased afterwards. The hook is copied and called outside _wakeMutex, since wakeBy takes
        // that lock.
        _wakeBy = Deadline::None();
        hook = _deadlineHook;
    }
    if (!hook) {
        return;
    }
    try {
        hook();
    } catch (const Exception& e) {
        debugTraceException(&e);
    } catch (...) {
        debugTrace("deadline hook failed\n");
    }
}

SelectDispatcher::WorkerThread::WorkerThread(SelectDispatcher* owner, int connections, const char* name,
                                             Thread::Policy policy, Thread::Priority priority)
    : LoopingThread(name, policy, priority), _owner(owner) {
    // One entry more than there are connections, for the wake socket at index 0.
    _pollFds.reserve(static_cast<size_t>(connections) + 1);
    _pollIndex.reserve(static_cast<size_t>(connections) + 1);
}

// One pass of the worker. Connect timeouts and the deadline hook are handled before the ready
// sockets, so a connect past its limit fails even if its socket became writable in this same pass;
// processReadyOps then skips the released slot.
void SelectDispatcher::WorkerThread::runOnce() {
    _thread.assertOnThread("dispatcher worker");
    int timeout = prepareFdSets();
    {
        LocalMutex lock(_owner->_wakeMutex);
        if (_owner->_wakeBy.Limited()) {
            const int wait = _owner->_wakeBy.LeftMs();
            // A negative timeout means no limit to poll, so it must not win a plain comparison: -1
            // with a wait of 250 gives 250, and 100 with a wait of 250 stays 100.
            if (timeout < 0 || wait < timeout) {
                timeout = wait;
            }
        }
    }

    const int n = ::poll(_pollFds.data(), static_cast<nfds_t>(_pollFds.size()), timeout);
    if (n < 0) {
        // A signal cut the wait short and revents holds no result; the next pass starts afresh.
        if (errno == EINTR) {
            return;
        }
        // poll itself failed: nothing can be served any more.
        debugLog("poll failed: %d\n", errno);
        requestStop();
        return;
    }
    if (n > 0 && (_pollFds[0].revents & POLLIN) != 0) {
        // The wake byte is taken out before anything is served; left unread, it would make every
        // later poll return at once.
        _owner->_stopper.notifyWakeUp();
    }
    _owner->checkConnectTimeout();
    _owner->runDeadlineHook();
    processReadyOps();
}

// Fills two lists in step: _pollIndex[k] is the context slot behind _pollFds[k], and the wake
// socket at index 0 has -1. If only slots 0 and 3 are watched, _pollIndex holds -1, 0, 3.
int SelectDispatcher::WorkerThread::prepareFdSets() {
    _pollFds.clear();
    _pollIndex.clear();
    _pollFds.push_back(pollfd{_owner->_stopper.sockfd(), POLLIN, 0});
    _pollIndex.push_back(-1);

    // Idle connections cost nothing: the wait is bounded only while a
    // connect with a time limit is pending or the owner awaits a deadline.
    int timeout = -1;
    for (int i = 0; i < _owner->_connections; ++i) {
        SessionContextImpl* context = &_owner->_contexts[i];
        if (context->isReleased()) {
            continue;
        }
        try {
            // An empty result leaves the socket out of the list, while events of 0 still puts it
            // in: poll reports errors and hang-ups even when nothing was asked for.
            if (const std::optional<short> events = _owner->prepareContext(context, &timeout)) {
                _pollFds.push_back(pollfd{context->socketChannel()->sockfd(), *events, 0});
                _pollIndex.push_back(i);
            }
        } catch (const Exception& e) {
            debugTraceException(&e);
            // A failure ends this one connection; the loop goes on with the others.
            _owner->failContext(context);
        } catch (...) {
            _owner->failContext(context);
        }
    }
    return timeout;
}

void SelectDispatcher::WorkerThread::processReadyOps() {
    // Starts at 1, because entry 0 is the wake socket, already handled in runOnce.
    for (size_t k = 1; k < _pollFds.size(); ++k) {
        const short revents = _pollFds[k].revents;
        if (revents == 0) {
            continue;
        }
        SessionContextImpl* context = &_owner->_contexts[_pollIndex[k]];
        // The slot may have been released since the list was built, by a connect timeout or by a
        // callback run earlier in this pass.
        if (context->isReleased()) {
            continue;
        }
        try {
            _owner->processReadyContext(context, revents);
        } catch (const Exception& e) {
            debugTraceException(&e);
            _owner->failContext(context);
        } catch (...) {
            _owner->failContext(context);
        }
    }
}

std::optional<short> SelectDispatcher::prepareContext(SessionContextImpl* context, int* timeout) {
    uint32_t interest = context->interest();
    // A requested close comes before everything else, so a connection asked to connect and then to
    // close is never dialled.
    if ((interest & SessionContextImpl::CLOSE) != 0) {
        closeContext(context, context->disconnectionReason());
        return std::nullopt;
    }
    if ((interest & SessionContextImpl::CONNECT) != 0) {
        startConnect(context);
        // startConnect may have failed and reset the context, or may have finished at once, so
        // both the release and the interest flags are looked at again.
        if (context->isReleased()) {
            return std::nullopt;
        }
        interest = context->interest();
    }
    short events = 0;
    if ((interest & SessionContextImpl::CONNECTING) != 0) {
        // A non-blocking connect reports its end by the socket becoming writable.
        events = POLLOUT;
        const int64_t limit = _connectTimeoutMillis.load();
        // A limit of 0 or less means connects are not timed. Otherwise the wait shrinks to the
        // nearest connect deadline, so poll returns in time for checkConnectTimeout.
        if (limit > 0) {
            const int wait = connectDeadline(context, limit).LeftMs();
            if (*timeout < 0 || wait < *timeout) {
                *timeout = wait;
            }
        }
    } else if (context->connectionState() != ConnectionState::CONNECTED) {
        // Registered but not yet connecting, or closing: an unconnected
        // socket would poll as hung up, so it is not watched.
        return std::nullopt;
    } else {
        if ((interest & SessionContextImpl::READ) != 0) {
            events |= POLLIN;
        }
        if ((interest & SessionContextImpl::WRITE) != 0) {
            events |= POLLOUT;
        }
    }
    return events;
}

void SelectDispatcher::startConnect(SessionContextImpl* context) {
    SocketChannel* channel = context->socketChannel();
    bool connected = false;
    try {
        // True means the connection stands already, false that it is still under way and poll will
        // tell. Only a SocketException is handled here, since it carries an error number to map;
        // anything else ends in failContext through prepareFdSets.
        connected = channel->connect(context->connectingAddress());
    } catch (const SocketException& e) {
        debugLog("Connection error: %d\n", e.errorCode());
        failConnect(context, NetworkChannelDisconnectionReason::parseDisconnectionReasonBySocketError(e.errorCode()));
        return;
    }
    if (connected) {
        context->connectCompleted();
    } else {
        context->connectInProgress();
    }
}

void SelectDispatcher::processReadyContext(SessionContextImpl* context, short revents) {
    // Read anew, because a close may have been requested while the worker sat in poll.
    const uint32_t interest = context->interest();
    if ((interest & SessionContextImpl::CLOSE) != 0) {
        closeContext(context, context->disconnectionReason());
        return;
    }
    SocketChannel* channel = context->socketChannel();
    if ((interest & SessionContextImpl::CONNECTING) != 0) {
        if ((revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            return;
        }
        // Connected only when writable with no pending error.
        const int error = SocketApiWrapper::getSocketError(channel->sockfd());
        if (error == 0 && (revents & POLLOUT) != 0 && (revents & (POLLERR | POLLHUP)) == 0) {
            context->connectCompleted();
        } else {
            failConnect(context, NetworkChannelDisconnectionReason::parseDisconnectionReasonBySocketError(error));
        }
        return;
    }
    if ((revents & POLLNVAL) != 0) {
        closeContext(context, IDisconnectionReason::DISPATCHER_ERROR);
        return;
    }
    if ((revents & POLLERR) != 0) {
        debugLog("Set in Error FD_SET\n");
        const int error = SocketApiWrapper::getSocketError(channel->sockfd());
        closeContext(context, NetworkChannelDisconnectionReason::parseDisconnectionReasonBySocketError(error));
        return;
    }
    // A hang-up is handled as readable, so data that arrived before it is still read; the end then
    // shows as a read of 0.
    if ((revents & (POLLIN | POLLHUP)) != 0) {
        if ((interest & SessionContextImpl::READ) == 0) {
            debugLog("Context isn't interest to read. But it intends to read... Now close socket.\n");
            closeContext(context, IDisconnectionReason::UNWANTED_READ);
            return;
        }
        int error = 0;
        const int n = context->processRead(&error);
        if (n == 0) {
            debugLog("[READ] Socket closed...\n");
            closeContext(context, IDisconnectionReason::CLOSED_BY_PEER);
            return;
        }
        if (n < 0) {
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
                debugLog("Select returns but read would block.\n");
                // Nothing is lost by leaving: poll reports readiness again on the next pass, for
                // writing as well.
                return;
            }
            debugLog("[READ] Socket closed...\n");
            closeContext(context, IDisconnectionReason::CLOSED_BY_PEER);
            return;
        }
        // Handling the data may have closed the connection, and then there is nothing left to
        // write for.
        if (context->isReleased() || context->isClosing()) {
            return;
        }
    }
    if ((revents & POLLOUT) != 0) {
        // The flags are fetched again instead of using the copy from the top, because handling the
        // received data may have changed them.
        if ((context->interest() & SessionContextImpl::WRITE) == 0) {
            debugLog("Context isn't interest to write. But it intends to write... Now close socket.\n");
            closeContext(context, IDisconnectionReason::UNWANTED_WRITE);
            return;
        }
        int error = 0;
        if (context->processWrite(&error) < 0) {
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
                debugLog("Select returns but write would block.\n");
                return;
            }
            debugLog("[WRITE] Socket closed...\n");
            // A failed write keeps its cause through the error number, whereas a failed read is
            // reported as closed by the peer whatever the error was.
            closeContext(context, NetworkChannelDisconnectionReason::parseDisconnectionReasonBySocketError(error));
        }
    }
}

void SelectDispatcher::checkConnectTimeout() {
    const int64_t limit = _connectTimeoutMillis.load();
    if (limit <= 0) {
        return;
    }
    for (int i = 0; i < _connections; ++i) {
        SessionContextImpl* context = &_contexts[i];
        if (context->isReleased() || (context->interest() & SessionContextImpl::CONNECTING) == 0) {
            continue;
        }
        // Uses the same deadline that bounded the poll wait in prepareContext, so the pass that
        // wakes for it finds it passed.
        if (connectDeadline(context, limit).Passed()) {
            failConnect(context, IDisconnectionReason::CONNECT_TIMEOUT);
        }
    }
}

void SelectDispatcher::closeContext(SessionContextImpl* context, int reason) {
    DispatcherDisconnectionReason why(reason);
    try {
        // The callback runs without _mutex held, and whatever it throws is caught, so the slot is
        // reset in any case.
        context->closeCompleted(&why);
    } catch (const Exception& e) {
        debugTraceException(&e);
    } catch (...) {
        debugLog("exception from connectionClosed\n");
    }
    // registerSession looks for released slots under this lock, so it cannot take one that is only
    // half reset.
    LocalMutex lock(_mutex);
    context->reset();
}

void SelectDispatcher::failConnect(SessionContextImpl* context, int reason) {
    NetworkChannelDisconnectionReason why(reason);
    try {
        // Same course as closeContext, but the context hears of a failed connect instead of a
        // closed connection.
        context->connectFailed(&why);
    } catch (const Exception& e) {
        debugTraceException(&e);
    } catch (...) {
        debugLog("exception from connectFailed\n");
    }
    LocalMutex lock(_mutex);
    context->reset();
}

void SelectDispatcher::failContext(SessionContextImpl* context) {
    // The failure may have come after the context was already closed and reset; returning here
    // keeps the end from being reported twice.
    if (context->isReleased()) {
        return;
    }
    debugLog("closing a connection after a failure while serving it\n");
    // The flags tell how far the connection got: one still waiting to connect or connecting is
    // reported as a failed connect, any other as closed.
    if ((context->interest() & (SessionContextImpl::CONNECT | SessionContextImpl::CONNECTING)) != 0) {
        failConnect(context, IDisconnectionReason::DISPATCHER_ERROR);
    } else {
        closeContext(context, IDisconnectionReason::DISPATCHER_ERROR);
    }
}

void SelectDispatcher::closeAll(int reason) {
    for (int i = 0; i < _connections; ++i) {
        SessionContextImpl* context = &_contexts[i];
        // Free slots are passed over, as there is no session to tell. The rest are split as in
        // failContext, but with the caller's reason.
        if (!context->isReleased() && context->socketChannel() != nullptr) {
            if ((context->interest() & (SessionContextImpl::CONNECT | SessionContextImpl::CONNECTING)) != 0) {
                failConnect(context, reason);
            } else {
                closeContext(context, reason);
            }
        }
    }
}
