#include "DIRALibrary/src/DIRA_Pravik/PravikLib/praviksession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketException.h"
#include "networkkit/socket/SocketSelector.h"

namespace Pravik {

namespace {

constexpr int kInitialSendSize = 1024;

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

// ---- PravikSession ----

PravikSession::PravikSession() : m_send(kInitialSendSize), m_idleCondition(&m_stateMutex) {}

PravikSession::~PravikSession() {
    if (m_socket.handle() >= 0) {
        try {
            m_socket.close();
        } catch (...) {
        }
    }
    delete[] m_receive;
    wipeSendBuffer();
}

void PravikSession::wipeSendBuffer() {
    const int used = m_send.position();
    if (used > 0) {
        m_send.fill(0, 0, used);
    }
    m_send.seek(0);
    m_sent = 0;
    m_outputPending = false;
}

bool PravikSession::open(PravikClientContext* context, IPravikSessionListener* listener, const Deadline& deadline) {
    SocketSelectorThread* selector = m_selector.load();
    if (selector == nullptr || context == nullptr) {
        return false;
    }
    {
        LocalMutex lock(m_stateMutex);
        // A session closed a moment ago leaves the selector thread shortly;
        // its own thread cannot wait for that.
        if (m_state.load() == StateClosing && Thread::currentThread() != selector) {
            const Deadline idle = deadline.Within(kIdleWaitMs);
            while (m_state.load() == StateClosing && idle.Wait(m_stateMutex, m_idleCondition)) {
            }
        }
        if (m_state.load() != StateIdle) {
            debugTrace("PravikSession: open refused in state %d", m_state.load());
            return false;
        }
        {
            LocalMutex sendLock(m_sendMutex);
            wipeSendBuffer();
        }
        // Idle, so no selector thread has the session: the receiving side
        // is the caller's until the next registration.
        m_selectorThread.bindToCurrentThread();
        m_selectorThread.assertOnThread("PravikSession::open");
        // Bytes of an earlier connection mean nothing to the new one.
        m_leftover = 0;
        const PravikBufferBounds bounds = PravikBuffers::Current();
        m_held.setBound(PravikSessionBoundBytes(bounds));
        m_parser.init(this, &m_held, bounds);
        m_context = context;
        m_listener.store(listener);
        m_hostNotFound = false;
        const SOCKET_FD fd = SocketApiWrapper::createStreamSocket();
        if (fd < 0) {
            debugTrace("PravikSession: no socket (errno %d)", errno);
            return false;
        }
        try {
            m_socket.open(fd, false);
        } catch (const Exception&) {
            SocketApiWrapper::closeSocket(fd);
            return false;
        }
        m_registered = false;
        m_generation.fetch_add(1);
        m_state.store(StateConnecting);
    }
    selector->registerSocket(&m_socket, this, nullptr);
    return true;
}

void PravikSession::close() {
    m_listener.store(nullptr);
    internalClose(m_closeReason.load());
}

void PravikSession::sendRequest(const IMSPRequest& request) {
    {
        LocalMutex lock(m_sendMutex);
        request.writeToBuffer(m_send);
        m_outputPending = true;
    }
    if (SocketSelectorThread* selector = m_selector.load()) {
        selector->wakeup();
    }
}

void PravikSession::internalClose(int reason) {
    bool unregister = false;
    {
        LocalMutex lock(m_stateMutex);
        const int state = m_state.load();
        if (state == StateIdle || state == StateClosing) {
            return;
        }
        m_closeReason.store(reason);
        m_state.store(StateClosing);
        unregister = m_registered;
    }
    // Before the selector took the socket, the registration itself finds the
    // session closing and ends it.
    if (unregister) {
        if (SocketSelectorThread* selector = m_selector.load()) {
            selector->unregisterSocket(&m_socket);
        }
    }
}

void PravikSession::idleTransition() {
    IPravikSessionListener* listener = nullptr;
    int reason = 0;
    {
        LocalMutex lock(m_stateMutex);
        if (m_socket.handle() >= 0) {
            try {
                m_socket.close();
            } catch (const Exception&) {
                // The descriptor is given up either way.
            }
        }
        // The connection's bytes are no longer held.
        m_parser.close();
        if (m_receive != nullptr) {
            delete[] m_receive;
            m_receive = nullptr;
            m_held.remove(kReceiveBufferBytes);
        }
        m_leftover = 0;
        m_registered = false;
        listener = m_listener.load();
        reason = m_closeReason.load();
    }
    // The session stays closing until its end is reported: an open from
    // another thread waits for that, so a report that closes other sessions
    // (a lost command connection) cannot close the next connection instead.
    if (listener != nullptr) {
        listener->onClientSessionClosed(this, reason);
    }
    LocalMutex lock(m_stateMutex);
    m_state.store(StateIdle);
    m_idleCondition.signal();
}

bool PravikSession::socketWillRegister(AbstractSocket*, int* interestOps, void**) {
    // Each connection starts here, on the selector thread that serves it.
    m_selectorThread.bindToCurrentThread();
    m_selectorThread.assertOnThread("PravikSession::socketWillRegister");
    bool closedEarly = false;
    {
        LocalMutex lock(m_stateMutex);
        closedEarly = m_state.load() != StateConnecting;
        m_registered = !closedEarly;
    }
    if (closedEarly) {
        // Closed before the selector took it: end it here, unregistered.
        idleTransition();
        return false;
    }
    try {
        try {
            // A name that is not a dotted address is resolved here.
            m_socket.connect(m_context->host.c_str(), m_context->port);
        } catch (const SocketAddressException&) {
            m_hostNotFound = true;
            throw;
        }
    } catch (...) {
        {
            LocalMutex lock(m_stateMutex);
            m_registered = false;
        }
        m_closeReason.store(CloseNotConnected);
        idleTransition();
        return false;
    }
    *interestOps = SelectOperationConnect;
    return true;
}

void PravikSession::socketDidUnregister(AbstractSocket*, void*) {
    m_selectorThread.assertOnThread("PravikSession::socketDidUnregister");
    idleTransition();
}

void PravikSession::socketWillSelect(AbstractSocket*, int* interestOps) {
    m_selectorThread.assertOnThread("PravikSession::socketWillSelect");
    switch (m_state.load()) {
        case StateConnecting:
            *interestOps |= SelectOperationConnect;
            break;
        case StateConnected: {
            bool pending = false;
            {
                LocalMutex lock(m_sendMutex);
                pending = m_outputPending;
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
    m_selectorThread.assertOnThread("PravikSession::socketSelected");
    if (readyOps & SelectOperationConnect) {
        // A session closed while it was connecting stays closing.
        if (m_state.load() != StateConnecting) {
            return;
        }
        // The listener queues its login before the session counts as
        // connected: the keep-alive, which keeps only connected sessions,
        // cannot go out ahead of it.
        if (IPravikSessionListener* listener = m_listener.load()) {
            listener->onClientSessionConnected(this);
        }
        m_lastReceiveUs.store(Deadline::NowUs());
        int connecting = StateConnecting;
        m_state.compare_exchange_strong(connecting, StateConnected);
        return;
    }
    const int state = m_state.load();
    if (state == StateConnected) {
        if ((readyOps & SelectOperationRead) && !readSome()) {
            return;
        }
        // A listener may have closed the session while the units were delivered.
        if (m_state.load() != StateConnected) {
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
    if (m_receive == nullptr) {
        m_receive = new uint8_t[kReceiveBufferSize];
        m_held.add(kReceiveBufferBytes);
    }
    const int n = m_socket.read(m_receive + m_leftover, kReceiveBufferSize - m_leftover);
    if (n < 1) {
        if (n < 0 && wouldBlock(errno)) {
            return true;
        }
        internalClose(CloseConnectionLost);
        return false;
    }
    m_lastReceiveUs.store(Deadline::NowUs());
    const int total = m_leftover + n;
    const int kept = m_parser.parse(m_receive, total);
    if (kept < 0 || kept > total) {
        // The peer announced a unit that cannot be right.
        m_leftover = 0;
        internalClose(CloseConnectionLost);
        return false;
    }
    if (kept > 0 && kept < total) {
        std::memmove(m_receive, m_receive + (total - kept), static_cast<size_t>(kept));
    }
    m_leftover = kept;
    return true;
}

bool PravikSession::writeSome() {
    bool failed = false;
    {
        LocalMutex lock(m_sendMutex);
        const int queued = m_send.position();
        if (m_sent < queued) {
            const int n = m_socket.write(m_send.bufferAt(m_sent), queued - m_sent);
            if (n < 0) {
                failed = !wouldBlock(errno);
            } else {
                m_sent += n;
            }
        }
        if (!failed && m_sent >= queued) {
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
    if (IPravikSessionListener* listener = m_listener.load()) {
        listener->onClientSessionRecvImspResponse(this, response);
    }
}

void PravikSession::onRecvStreamFrame(LPPravikStreamFrame frame) {
    if (IPravikSessionListener* listener = m_listener.load()) {
        listener->onClientSessionRecvStream(this, frame);
    }
}

void PravikSession::onRecvRecordStatus(LPPravikRecordStatusInfo frame) {
    if (IPravikSessionListener* listener = m_listener.load()) {
        listener->onClientSessionRecvRecordStatus(this, frame);
    }
}

void PravikSession::onRecvEventFrame(const uint8_t* frame) {
    if (IPravikSessionListener* listener = m_listener.load()) {
        listener->onClientSessionRecvEvent(this, frame);
    }
}

void PravikSession::onStreamFrameDropped(uint8_t channel) {
    if (IPravikSessionListener* listener = m_listener.load()) {
        listener->onClientSessionStreamDropped(this, channel);
    }
}

// ---- PravikCommandSession ----

PravikCommandSession::PravikCommandSession(uint32_t keepAliveIntervalMs, uint32_t silenceLimitMs)
    : m_worker(std::make_unique<WorkerThread>(this, keepAliveIntervalMs, silenceLimitMs)) {
    m_worker->start();
}

PravikCommandSession::~PravikCommandSession() {
    m_worker->requestStop();
    m_worker->join();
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

int PravikCommandSession::checkSilence(uint32_t limitMs) {
    if (!isConnect()) {
        return -1;
    }
    const int left = Deadline::After(lastReceiveUs(), limitMs).LeftMs();
    if (left > 0) {
        return left;
    }
    debugTrace("PravikCommandSession: nothing received for %u ms, connection lost", limitMs);
    internalClose(CloseConnectionLost);
    return 0;
}

PravikCommandSession::WorkerThread::WorkerThread(PravikCommandSession* session, uint32_t intervalMs,
                                                 uint32_t silenceLimitMs)
    : Thread("PravikCommandSessionThread", Thread::PolicyNormal, Thread::PriorityNormal),
      m_session(session),
      m_intervalMs(intervalMs > 0 ? intervalMs : 1),
      m_silenceLimitMs(silenceLimitMs > 0 ? silenceLimitMs : 1),
      m_wake(&m_mutex) {}

void PravikCommandSession::WorkerThread::requestStop() {
    LocalMutex lock(m_mutex);
    m_stop.store(true);
    m_wake.signal();
}

void PravikCommandSession::WorkerThread::run() {
    int64_t last = Deadline::NowUs();
    for (;;) {
        {
            // Sleeps until the interval has passed since the last keep-alive
            // (other requests do not restart it) or a stop; a connected
            // session is also looked at when its silence limit comes.
            LocalMutex lock(m_mutex);
            for (;;) {
                if (m_stop.load()) {
                    return;
                }
                int waitMs = Deadline::After(last, m_intervalMs).LeftMs();
                if (waitMs == 0) {
                    break;
                }
                const int silenceLeft = m_session->checkSilence(m_silenceLimitMs);
                if (silenceLeft > 0) {
                    waitMs = std::min(waitMs, silenceLeft);
                }
                m_wake.wait(waitMs);
            }
        }
        try {
            m_session->sendKeepAlive();
        } catch (const Exception& e) {
            debugTraceException(&e);
        } catch (...) {
            debugTrace("PravikCommandSessionThread: keep-alive failed");
        }
        last = Deadline::NowUs();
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

bool PravikLiveSession::open(PravikClientContext* context, IPravikSessionListener* listener, const Deadline& deadline) {
    const bool started = PravikSession::open(context, listener, deadline);
    m_main[0] = m_main[1] = 0;
    m_sub[0] = m_sub[1] = 0;
    return started;
}

uint32_t PravikLiveSession::setMainChannels(int word, uint32_t value) { return storeWord(m_main, word, value); }

uint32_t PravikLiveSession::setSubChannels(int word, uint32_t value) { return storeWord(m_sub, word, value); }

bool PravikLiveSession::isMainChannelOn(int channel) const { return bitOn(m_main, channel); }

bool PravikLiveSession::isSubChannelOn(int channel) const { return bitOn(m_sub, channel); }

bool PravikSearchSession::open(PravikClientContext* context, IPravikSessionListener* listener,
                               const Deadline& deadline) {
    const bool started = PravikSession::open(context, listener, deadline);
    m_channels[0] = m_channels[1] = 0;
    return started;
}

uint32_t PravikSearchSession::setChannels(int word, uint32_t value) { return storeWord(m_channels, word, value); }

bool PravikSearchSession::isChannelOn(int channel) const { return bitOn(m_channels, channel); }

}  // namespace Pravik
