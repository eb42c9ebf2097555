/*
 * Runs one setup connection at a time and passes its events to a listener. A connect first waits
 * until the previous connection's close has been reported, then marks the client open and starts
 * the new one. The dispatcher's hooks then fill the shared attachment with the connection and
 * login state, which sendInput checks before anything goes out. At the end, disconnected resets
 * that state and tells the listener, and sessionDisconnected clears the open mark and wakes the
 * waiting threads.
 */
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"


#include "DIRALibrary/src/DIRA_Legacy/util/ClientConnect.h"
#include "basekit/Exception.h"
#include "networkkit/session/DisconnectionReason.h"

namespace Legacy {

// --------------------------------------------------------------- attachment

LoginResponse SessionAttachment::loginResponse() const {
    LoginResponse response;
    response.setResponseCode(_loginCode.load());
    response.setPermissionMask(_permissionMask.load());
    response.setCameraMask(_cameraMask.load());
    return response;
}

void SessionAttachment::setLoginResponse(const LoginResponse& response) {
    _permissionMask.store(response.permissionMask());
    _cameraMask.store(response.cameraMask());
    // The code is stored last and loginResponse reads it first, so a thread that sees the new code
    // also gets masks at least as new.
    _loginCode.store(response.responseCode());
}

void SessionAttachment::setConnected(bool connected) {
    _connected.store(connected);
    if (!connected) {
        _disconnectByUser.store(false);
        setLoginResponse(LoginResponse());
    }
}

// ------------------------------------------------------------------- client

SetupClient::SetupClient(int32_t maxChannels)
    : SetupDispatcherHolder(maxChannels), SetupClientFacade(maxChannels, &_setupDispatcher), _closed(&_openMutex) {
    BK_ASSERT(_maxChannels == 1);
}

SetupClient::~SetupClient() { shutdown(); }

int32_t SetupClient::connect(const ConnectionInfo& info) {
    // The last connection's channel is free only once its close has been
    // reported.
    const LegacyLimits limits = LegacyTiming::Current();
    if (!waitForClose(Deadline(limits.callMs))) {
        return -1;
    }
    SetConnectLimit(_setupDispatcher, limits.connectMs);
    SessionAliveChecker::instance().configure(limits.aliveCheck);
    {
        LocalMutex lock(_openMutex);
        // Marked before the connection starts, because its close may be reported on the dispatcher
        // thread before the call below returns. Marked afterwards, it would overwrite that report,
        // and the next waitForClose would wait out its deadline for nothing.
        _open = true;
    }
    const int handle = ClientFacade::connect(info, nullptr);
    // No connection was started, so the mark is taken back here and not left to a close report.
    if (handle == -1) {
        LocalMutex lock(_openMutex);
        _open = false;
        return -1;
    }
    // A connection refused at once may already be gone again; its close has
    // been reported then and there is nothing to attach to.
    if (channelOfHandle(handle) != -1) {
        CommonFacade::attach(handle, &_attachment);
    }
    return handle;
}

void SetupClient::sendInput(const NetworkInput& input) {
    if (!_attachment.connected() || !_attachment.logined()) {
        return;
    }
    const int handle = handleOfChannel(0);
    if (handle != -1) {
        sendNetworkInput(handle, input);
    }
}

bool SetupClient::isSessionActive() const { return _attachment.connected() || _attachment.logined(); }

void SetupClient::disconnect(int handle) {
    // A handle without a channel has ended already; marking it would leave the flag standing for
    // the next connection.
    if (handle == -1 || channelOfHandle(handle) == -1) {
        return;
    }
    // Set before the close is asked for: setConnected(false) clears the flag when the close is
    // reported, which may happen before the call below returns.
    _attachment.setDisconnectByUser(true);
    CommonFacade::disconnect(handle);
}

void SetupClient::disconnectAll() {
    for (int channel = 0; channel < maxChannels(); ++channel) {
        disconnect(handleOfChannel(channel));
    }
}

bool SetupClient::waitUntilClosed() { return waitForClose(DeadlineOfCall()); }

bool SetupClient::waitForClose(const Deadline& deadline) {
    LocalMutex lock(_openMutex);
    // On the dispatcher thread the close could never be reported meanwhile.
    if (_setupDispatcher.isWorkerThread()) {
        // Answers at once with the present state, so a connect made from a hook fails while the
        // last connection is still open.
        return !_open;
    }
    // The mark is tested again after each wake; only a cleared _open counts as closed, not the
    // wake itself.
    while (_open) {
        if (!deadline.Wait(_openMutex, _closed)) {
            return false;
        }
    }
    return true;
}

int SetupClient::channelOfHandle(int handle) {
    LocalMutex lock(_mutex);
    return _handleMap.findChannel(handle);
}

int SetupClient::handleOfChannel(int channel) {
    if (channel < 0 || channel >= _maxChannels) {
        return -1;
    }
    LocalMutex lock(_mutex);
    return _handleMap.findHandle(channel);
}

// -------------------------------------------------------------------- hooks

void SetupClient::disconnected(int handle, IDisconnectionReason* reason, void* attachment) {
    if (attachment != nullptr) {
        // Reset before the listener is called, so that isSessionActive does not report the ended
        // connection as connected from within that call.
        static_cast<SessionAttachment*>(attachment)->setConnected(false);
    }
    const int code = reason != nullptr ? reason->code() : 0;
    _listener.call([&](ISetupClientListener* listener) { listener->setupClientDisconnected(this, handle, code); });
}

void SetupClient::sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) {
    // The facade goes first: were _open cleared before it, a connect released by the broadcast
    // could find the channel still taken.
    SetupClientFacade::sessionDisconnected(session, reason);
    {
        LocalMutex lock(_openMutex);
        _open = false;
        _closed.broadcast();
    }
}

void SetupClient::connected(int handle, void*) {
    CommonFacade::attach(handle, &_attachment);
    _attachment.setConnected(true);
}

void SetupClient::loginAnswered(int handle, const LoginResponse* response, bool succeeded) {
    // An answer for a handle that has lost its channel leaves the attachment alone, yet the
    // listener still hears the result.
    if (channelOfHandle(handle) != -1 && response != nullptr) {
        _attachment.setLoginResponse(*response);
    }
    _listener.call([&](ISetupClientListener* listener) { listener->setupClientLoginResult(succeeded); });
}

void SetupClient::loginSucceeded(int handle, const LoginResponse* response) { loginAnswered(handle, response, true); }

void SetupClient::loginFailed(int handle, const LoginResponse* response) { loginAnswered(handle, response, false); }

void SetupClient::osdSizeInfoReceived(int, OsdSizeInfo* info) {
    _listener.call([&](ISetupClientListener* listener) { listener->setupClientOSDSizeInfoReceived(info); });
}

void SetupClient::osdImageReceived(int, OsdImage* image) {
    _listener.call([&](ISetupClientListener* listener) { listener->setupClientOSDImageReceived(image); });
}

}  // namespace Legacy
