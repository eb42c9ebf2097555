#include "DIRALibrary/src/DIRA_Pravik/PravikLib/praviksession.h"

#include <cerrno>
#include <cstring>

#include "basekit/ClockTick.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketSelector.h"

namespace {

constexpr int kInitialSendSize = 1024;

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// ---- PravikSession ----

PravikSession::PravikSession() : send_(kInitialSendSize), idleCondition_(&stateMutex_) {}

PravikSession::~PravikSession() {
    if (socket_.handle() >= 0) {
        try {
            socket_.close();
        } catch (...) {
        }
    }
    delete[] receive_;
    wipeSendBuffer();
}

void PravikSession::wipeSendBuffer() {
    const int used = send_.position();
    if (used > 0) {
        send_.fill(0, 0, used);
    }
    send_.seek(0);
    sent_ = 0;
    outputPending_ = false;
}

bool PravikSession::open(PravikClientContext* context, IPravikSessionListener* listener) {
    SocketSelectorThread* selector = selector_.load();
    if (selector == nullptr || context == nullptr) {
        return false;
    }
    {
        LocalMutex lock(stateMutex_);
        // A session closed a moment ago leaves the selector thread shortly;
        // its own thread cannot wait for that.
        if (state_.load() == StateClosing && Thread::currentThread() != selector) {
            const uint32_t start = ClockTick::current();
            while (state_.load() == StateClosing) {
                const uint32_t elapsed = ClockTick::differenceFromCurrent(start);
                if (elapsed >= static_cast<uint32_t>(kIdleWaitMs)) {
                    break;
                }
                idleCondition_.wait(kIdleWaitMs - static_cast<int>(elapsed));
            }
        }
        if (state_.load() != StateIdle) {
            debugTrace("PravikSession: open refused in state %d", state_.load());
            return false;
        }
        {
            LocalMutex sendLock(sendMutex_);
            wipeSendBuffer();
        }
        // Bytes of an earlier connection mean nothing to the new one.
        leftover_ = 0;
        parser_.init(this);
        context_ = context;
        listener_.store(listener);
        const SOCKET_FD fd = SocketApiWrapper::createStreamSocket();
        if (fd < 0) {
            debugTrace("PravikSession: no socket (errno %d)", errno);
            return false;
        }
        try {
            socket_.open(fd, false);
        } catch (const Exception&) {
            SocketApiWrapper::closeSocket(fd);
            return false;
        }
        registered_ = false;
        generation_.fetch_add(1);
        state_.store(StateConnecting);
    }
    selector->registerSocket(&socket_, this, nullptr);
    return true;
}

void PravikSession::close() {
    listener_.store(nullptr);
    internalClose(closeReason_.load());
}

void PravikSession::sendRequest(const IMSPRequest& request) {
    {
        LocalMutex lock(sendMutex_);
        request.writeToBuffer(send_);
        outputPending_ = true;
    }
    if (SocketSelectorThread* selector = selector_.load()) {
        selector->wakeup();
    }
}

void PravikSession::internalClose(int reason) {
    bool unregister = false;
    {
        LocalMutex lock(stateMutex_);
        const int state = state_.load();
        if (state == StateIdle || state == StateClosing) {
            return;
        }
        closeReason_.store(reason);
        state_.store(StateClosing);
        unregister = registered_;
    }
    // Before the selector took the socket, the registration itself finds the
    // session closing and ends it.
    if (unregister) {
        if (SocketSelectorThread* selector = selector_.load()) {
            selector->unregisterSocket(&socket_);
        }
    }
}

void PravikSession::idleTransition() {
    IPravikSessionListener* listener = nullptr;
    int reason = 0;
    {
        LocalMutex lock(stateMutex_);
        if (socket_.handle() >= 0) {
            try {
                socket_.close();
            } catch (const Exception&) {
                // The descriptor is given up either way.
            }
        }
        parser_.close();
        registered_ = false;
        listener = listener_.load();
        reason = closeReason_.load();
    }
    // The session stays closing until its end is reported: an open from
    // another thread waits for that, so a report that closes other sessions
    // (a lost command connection) cannot close the next connection instead.
    if (listener != nullptr) {
        listener->onClientSessionClosed(this, reason);
    }
    LocalMutex lock(stateMutex_);
    state_.store(StateIdle);
    idleCondition_.signal();
}

bool PravikSession::socketWillRegister(AbstractSocket*, int* interestOps, void**) {
    bool closedEarly = false;
    {
        LocalMutex lock(stateMutex_);
        closedEarly = state_.load() != StateConnecting;
        registered_ = !closedEarly;
    }
    if (closedEarly) {
        // Closed before the selector took it: end it here, unregistered.
        idleTransition();
        return false;
    }
    try {
        // A name that is not a dotted address is resolved here.
        socket_.connect(context_->host.c_str(), context_->port);
    } catch (...) {
        {
            LocalMutex lock(stateMutex_);
            registered_ = false;
        }
        closeReason_.store(CloseNotConnected);
        idleTransition();
        return false;
    }
    *interestOps = SelectOperationConnect;
    return true;
}

void PravikSession::socketDidUnregister(AbstractSocket*, void*) { idleTransition(); }

void PravikSession::socketWillSelect(AbstractSocket*, int* interestOps) {
    switch (state_.load()) {
        case StateConnecting:
            *interestOps |= SelectOperationConnect;
            break;
        case StateConnected: {
            bool pending = false;
            {
                LocalMutex lock(sendMutex_);
                pending = outputPending_;
            }
            *interestOps &= ~SelectOperationConnect;
            *interestOps |= SelectOperationRead;
            if (pending) {
                *interestOps |= SelectOperationWrite;
            } else {
                *interestOps &= ~SelectOperationWrite;
            }
            break;
        }
        default:
            break;
    }
}

void PravikSession::socketSelected(AbstractSocket*, int readyOps, void*) {
    if (readyOps & SelectOperationConnect) {
        // A session closed while it was connecting stays closing.
        if (state_.load() != StateConnecting) {
            return;
        }
        // The listener queues its login before the session counts as
        // connected: the keep-alive, which keeps only connected sessions,
        // cannot go out ahead of it.
        if (IPravikSessionListener* listener = listener_.load()) {
            listener->onClientSessionConnected(this);
        }
        int connecting = StateConnecting;
        state_.compare_exchange_strong(connecting, StateConnected);
        return;
    }
    const int state = state_.load();
    if (state == StateConnected) {
        if ((readyOps & SelectOperationRead) && !readSome()) {
            return;
        }
        // A listener may have closed the session while the units were delivered.
        if (state_.load() != StateConnected) {
            return;
        }
        if ((readyOps & SelectOperationWrite) && !writeSome()) {
            return;
        }
    }
    if (readyOps & SelectOperationError) {
        internalClose(state == StateConnecting ? CloseNotConnected : CloseConnectionLost);
    }
}

bool PravikSession::readSome() {
    if (receive_ == nullptr) {
        receive_ = new uint8_t[kReceiveBufferSize];
    }
    const int n = socket_.read(receive_ + leftover_, kReceiveBufferSize - leftover_);
    if (n < 1) {
        if (n < 0 && wouldBlock(errno)) {
            return true;
        }
        internalClose(CloseConnectionLost);
        return false;
    }
    const int total = leftover_ + n;
    const int kept = parser_.parse(receive_, total);
    if (kept < 0 || kept > total) {
        // The peer announced a unit that cannot be right.
        leftover_ = 0;
        internalClose(CloseConnectionLost);
        return false;
    }
    if (kept > 0 && kept < total) {
        std::memmove(receive_, receive_ + (total - kept), static_cast<size_t>(kept));
    }
    leftover_ = kept;
    return true;
}

bool PravikSession::writeSome() {
    bool failed = false;
    {
        LocalMutex lock(sendMutex_);
        const int queued = send_.position();
        if (sent_ < queued) {
            const int n = socket_.write(send_.bufferAt(sent_), queued - sent_);
            if (n < 0) {
                failed = !wouldBlock(errno);
            } else {
                sent_ += n;
            }
        }
        if (!failed && sent_ >= queued) {
            // Written whole: the bytes (a login holds the password) are wiped.
            wipeSendBuffer();
        }
    }
    if (failed) {
        internalClose(CloseConnectionLost);
        return false;
    }
    return true;
}

void PravikSession::onRecvImspResponse(IMSPResponse* response) {
    if (IPravikSessionListener* listener = listener_.load()) {
        listener->onClientSessionRecvImspResponse(this, response);
    }
}

void PravikSession::onRecvStreamFrame(LPPravikStreamFrame frame) {
    if (IPravikSessionListener* listener = listener_.load()) {
        listener->onClientSessionRecvStream(this, frame);
    }
}

void PravikSession::onRecvRecordStatus(LPPravikRecordStatusInfo frame) {
    if (IPravikSessionListener* listener = listener_.load()) {
        listener->onClientSessionRecvRecordStatus(this, frame);
    }
}

void PravikSession::onRecvEventFrame(const uint8_t* frame) {
    if (IPravikSessionListener* listener = listener_.load()) {
        listener->onClientSessionRecvEvent(this, frame);
    }
}

// ---- PravikCommandSession ----

PravikCommandSession::PravikCommandSession(int keepAliveIntervalMs)
    : worker_(std::make_unique<WorkerThread>(this, keepAliveIntervalMs)) {
    worker_->start();
}

PravikCommandSession::~PravikCommandSession() {
    worker_->requestStop();
    worker_->join();
}

void PravikCommandSession::sendKeepAlive() {
    // Only a connection that is up is kept: one still connecting gets its
    // login first (a DVR takes nothing before it), and queuing on an idle
    // session would only grow the send buffer until the next open empties it.
    if (!isConnect()) {
        return;
    }
    IMSPRequest keepAlive;
    keepAlive.setCommand(ImspKeepAlive);
    sendRequest(keepAlive);
}

PravikCommandSession::WorkerThread::WorkerThread(PravikCommandSession* session, int intervalMs)
    : Thread("PravikCommandSessionThread", Thread::PolicyNormal, Thread::PriorityNormal),
      session_(session),
      intervalMs_(intervalMs > 0 ? intervalMs : 1),
      wake_(&mutex_) {}

void PravikCommandSession::WorkerThread::requestStop() {
    LocalMutex lock(mutex_);
    stop_.store(true);
    wake_.signal();
}

void PravikCommandSession::WorkerThread::run() {
    uint32_t last = ClockTick::current();
    for (;;) {
        {
            // Sleeps until the interval has passed since the last keep-alive
            // (other requests do not restart it) or a stop.
            LocalMutex lock(mutex_);
            for (;;) {
                if (stop_.load()) {
                    return;
                }
                const uint32_t elapsed = ClockTick::differenceFromCurrent(last);
                if (elapsed >= static_cast<uint32_t>(intervalMs_)) {
                    break;
                }
                wake_.wait(intervalMs_ - static_cast<int>(elapsed));
            }
        }
        try {
            session_->sendKeepAlive();
        } catch (const Exception& e) {
            debugTraceException(&e);
        } catch (...) {
            debugTrace("PravikCommandSessionThread: keep-alive failed");
        }
        last = ClockTick::current();
    }
}

// ---- Stream sessions ----

namespace {

uint32_t storeWord(uint32_t* words, int word, uint32_t value) {
    if (word < 0 || word > 1) {
        return 0;
    }
    const uint32_t changed = words[word] ^ value;
    words[word] = value;
    return changed;
}

bool bitOn(const uint32_t* words, int channel) {
    if (channel < 0 || channel >= 64) {
        return false;
    }
    return (words[channel / 32] >> (channel % 32)) & 1u;
}

}  // namespace

bool PravikLiveSession::open(PravikClientContext* context, IPravikSessionListener* listener) {
    const bool started = PravikSession::open(context, listener);
    main_[0] = main_[1] = 0;
    sub_[0] = sub_[1] = 0;
    return started;
}

uint32_t PravikLiveSession::setMainChannels(int word, uint32_t value) { return storeWord(main_, word, value); }

uint32_t PravikLiveSession::setSubChannels(int word, uint32_t value) { return storeWord(sub_, word, value); }

bool PravikLiveSession::isMainChannelOn(int channel) const { return bitOn(main_, channel); }

bool PravikLiveSession::isSubChannelOn(int channel) const { return bitOn(sub_, channel); }

bool PravikSearchSession::open(PravikClientContext* context, IPravikSessionListener* listener) {
    const bool started = PravikSession::open(context, listener);
    channels_[0] = channels_[1] = 0;
    return started;
}

uint32_t PravikSearchSession::setChannels(int word, uint32_t value) { return storeWord(channels_, word, value); }

bool PravikSearchSession::isChannelOn(int channel) const { return bitOn(channels_, channel); }
