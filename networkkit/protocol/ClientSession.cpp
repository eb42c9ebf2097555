/*
 * Takes one connection through its login as a state machine. connectCompleted queues the sync
 * packet, sendCompleted turns a queued state into a sent one, and packetReceiveCompleted accepts
 * the one reply that fits the state: the peer's sync, then its login response. The connection
 * state stays CONNECTING through all of this and becomes CONNECTED only when the login succeeds.
 * After that, frames go straight to the facade. The password is kept no longer than the login
 * request needs it, and each way of ending the login early wipes it as well.
 */
#include "networkkit/protocol/ClientSession.h"

#include "basekit/ClockTick.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/protocol/Md5.h"
#include "networkkit/session/SessionAliveChecker.h"

// Maps the peer's refusal code to a close reason: 3 gives 309, 4 gives 310, 5 gives 311, and any
// other code, such as 7, gives 308. A success code isn't allowed here.
int SessionDisconnectionReason::parseDisconnectionReasonByLoginResponse(int code) {
    BK_ASSERT(code != LoginResponse::LOGIN_SUCCEED);
    switch (code) {
        case 3:
            return LOGIN_REFUSED_3;
        case 4:
            return LOGIN_REFUSED_4;
        case 5:
            return LOGIN_REFUSED_5;
        default:
            return LOGIN_REFUSED;
    }
}

// A new session starts as FAILED, which means no login is under way: loginPending is false and a
// frame received in that state leads to a disconnect.
ClientSession::ClientSession(ClientFacade* facade)
    : CommonSession(facade, MAX_PAYLOAD_SIZE),
      _clientFacade(facade),
      _analyzer(nullptr),
      _loginState(FAILED),
      _connectedTick(0),
      _key{} {}

ClientSession::~ClientSession() {
    _received.deleteAllOptions();
    wipeSecret(_key, sizeof(_key));
}

// The pointer is set in connectCompleted. Calling this earlier on a new session throws instead of
// returning null.
ClientPacketAnalyzer* ClientSession::packetAnalyzer() {
    if (_analyzer == nullptr) {
        throw Exception("Exception", __FILE__, __LINE__, __PRETTY_FUNCTION__, 0, "Null packet analyzer.", nullptr);
    }
    return _analyzer;
}

void ClientSession::connect(const SocketAddress* address, const LoginInfo* info) {
    // Set before the connect is started, since loginPending and handleSync take CONNECTING as the
    // sign that the attempt is still alive.
    setConnectionState(ConnectionState::CONNECTING);
    // A copy, because the caller's object is a local of ClientFacade::connect while the password
    // is needed later, once the peer's key has arrived.
    _loginInfo = *info;
    SessionContext* ctx = context();
    if (ctx == nullptr || !ctx->connect(address)) {
        BK_ASSERT_TEXT(false, "the session context refused the connect");
    }
}

// True while the login exchange is under way, with *since set to the tick at which the connection
// was made. When the result is false, *since is left untouched.
bool ClientSession::loginPending(uint32_t* since) const {
    const int state = _loginState.load();
    if (connectionState() != ConnectionState::CONNECTING || state == LOGGED_IN || state == FAILED) {
        return false;
    }
    *since = _connectedTick.load();
    return true;
}

void ClientSession::refuse(int reason, const char* trace) {
    debugTrace("%s", trace);
    // Set before the disconnect, so a frame that still arrives isn't taken for a step of the
    // login. The facade gets no login-failed report from here; it learns the reason from the
    // disconnection.
    _loginState.store(FAILED);
    _loginInfo.wipePassword();
    disconnect(reason);
}

void ClientSession::connectCompleted() {
    debugTrace("ClientSession::connectCompleted...\n");
    _clientFacade->sessionConnected(this);
    _analyzer = _clientFacade->packetAnalyzer();
    _analyzer->writeSyncPacket(&_sendPacket, _clientFacade->localSyncOptions());
    // The tick is stored before the state, so a reader that sees this SYNC_QUEUED also finds the
    // matching start time. Both are in place before the send, whose completion is judged by the
    // state.
    _connectedTick.store(ClockTick::current());
    _loginState.store(SYNC_QUEUED);
    // Held to the login deadline from now on.
    SessionAliveChecker::instance().addSession(this);
    if (!sendPacket(&_sendPacket, 1)) {
        refuse(IDisconnectionReason::REQUESTED, "[LOGIN_FAILED] sync not queued\n");
    }
}

void ClientSession::connectFailed(IDisconnectionReason* reason) {
    // Set before the report, so a hook that asks for the connection state by handle already gets
    // CLOSED.
    setConnectionState(ConnectionState::CLOSED);
    _loginInfo.wipePassword();
    _clientFacade->sessionDisconnected(this, reason);
}

void ClientSession::connectionClosed(IDisconnectionReason* reason) {
    setConnectionState(ConnectionState::CLOSED);
    debugTrace("[ClientSession] connectionClosed()\n");
    _loginInfo.wipePassword();
    // The received options stay readable by the hooks; releasing the
    // session (the facade's last step) deletes them.
    _clientFacade->sessionDisconnected(this, reason);
}

// Ends the life of the options that ClientFacade::syncOption hands out. The user name in
// _loginInfo stays, as only the password is wiped.
void ClientSession::released() {
    _received.deleteAllOptions();
    _loginInfo.wipePassword();
}

// Moves the login on once a frame has gone out; replies are accepted only in the SENT states.
// LOGIN_SENT (2) is numbered below LOGIN_QUEUED (3), so compare states by name and not by size.
void ClientSession::sendCompleted() {
    switch (_loginState.load()) {
        case SYNC_QUEUED:
            _loginState.store(SYNC_SENT);
            break;
        case LOGIN_QUEUED:
            _loginState.store(LOGIN_SENT);
            break;
        case LOGGED_IN:
            _clientFacade->sessionPacketSent(this);
            break;
        default:
            // Reached, for example, when a frame completes after refuse has set FAILED; it is only
            // traced.
            debugTrace("ClientSession::sendCompleted(const SessionEvent* evt) assertion error");
            break;
    }
}

void ClientSession::packetReceiveCompleted(Packet* packet) {
    const int state = _loginState.load();
    const int type = packet->messageType();
    switch (state) {
        case LOGGED_IN:
            _clientFacade->sessionPacketReceived(this, packetAnalyzer(), packet);
            return;
        // The peer answers the sync with its own sync, or with channel full, which closes with
        // 313. Any other type closes with 304.
        case SYNC_SENT:
            if (type == COMMON_MESSAGE_SYNC) {
                handleSync(packet);
            } else if (type == COMMON_MESSAGE_CHANNEL_FULL) {
                refuse(SessionDisconnectionReason::CHANNEL_FULL, "[LOGIN_FAILED] CHANNEL FULL\n");
            } else {
                refuse(SessionDisconnectionReason::PROTOCOL_ERROR, "[LOGIN_FAILED] ABNORMAL PROTOCOL\n");
            }
            return;
        case LOGIN_SENT:
            if (type == COMMON_MESSAGE_RESPONSE_LOGIN) {
                handleLoginResponse(packet);
            } else {
                refuse(SessionDisconnectionReason::PROTOCOL_ERROR,
                       "[LOGIN_FAILED] not COMMON_MESSAGE_RESPONSE_LOGIN\n");
            }
            return;
        // A frame in a QUEUED state or after a failure fits no step of the login, so the
        // connection is closed.
        default:
            debugTrace("[ClientSession] Invalid State Error, current state is %d\n", state);
            disconnect(IDisconnectionReason::REQUESTED);
            return;
    }
}

// Completes _received so that the system info and OEM hooks get an option even if the peer sent
// none. The objects created here belong to _received and go with deleteAllOptions.
bool ClientSession::applyDefaults(const ProductInfo* product) {
    const bool fixed = product->productCode() == 204;
    if (fixed && product->productType() != ProductInfo::PRODUCT_TYPE_VIDEO_RECORDER) {
        return false;
    }
    if (!_received.hasOption(ISyncOption::REMOTE_OEM_INFO)) {
        _received.addOptionByReference(new RemoteOemInfo());
    }
    static const uint8_t standard[5] = {16, 16, 16, 16, 16};
    static const uint8_t product204[5] = {4, 1, 1, 4, 2};
    auto* info = static_cast<RemoteSystemInfo*>(_received.getOptionByID(ISyncOption::REMOTE_SYSTEM_INFO));
    if (info == nullptr) {
        info = new RemoteSystemInfo();
        info->set(3, fixed ? product204 : standard);
        _received.addOptionByReference(info);
    } else if (fixed) {
        // For product code 204 the fixed values 4, 1, 1, 4, 2 replace whatever the peer sent.
        // Other products keep what they sent and get five times 16 only if the option is absent.
        info->set(3, product204);
    }
    return true;
}

void ClientSession::handleSync(Packet* packet) {
    // Analysis starts from an empty list, so no option of an earlier exchange is mistaken for one
    // of this peer.
    _received.deleteAllOptions();
    if (!packetAnalyzer()->analyzeSyncPacket(packet, &_received)) {
        refuse(SessionDisconnectionReason::PROTOCOL_ERROR, "[LOGIN_FAILED] invalid protocol\n");
        return;
    }
    const auto* profiles = static_cast<const ProfileList*>(_received.getOptionByID(ISyncOption::PROFILE_LIST));
    if (profiles == nullptr || !_clientFacade->validateProfile(profiles)) {
        refuse(SessionDisconnectionReason::INVALID_PROFILE, "REMOTE: LOGIN FAILED, INVALID PROFILE");
        return;
    }
    const auto* product = static_cast<const ProductInfo*>(_received.getOptionByID(ISyncOption::PRODUCT_INFO));
    // The order matters: applyDefaults changes _received, so it runs last and only for a product
    // that is present and accepted.
    if (product == nullptr || !_clientFacade->validateProduct(product) || !applyDefaults(product)) {
        refuse(SessionDisconnectionReason::INVALID_PRODUCT, "REMOTE: LOGIN FAILED, INVALID PRODUCT");
        return;
    }
    // Without the DVR's key the digest would be of the bare password, which
    // anyone who sees it can replay.
    const auto* key = static_cast<const EncryptionKey*>(_received.getOptionByID(ISyncOption::ENCRYPTION_KEY));
    if (key == nullptr) {
        refuse(SessionDisconnectionReason::PROTOCOL_ERROR, "[LOGIN_FAILED] no encryption key\n");
        return;
    }
    // Decided anew for each connection by whether the peer sent this option.
    setNewAliveCheck(_received.hasOption(ISyncOption::NEW_ALIVE_CHECK));
    _clientFacade->sessionReceivedSyncOptions(this, _received);
    // Stops before the login request is written, so no digest is queued on a connection that has
    // been given up.
    if (connectionState() != ConnectionState::CONNECTING) {
        return;  // a hook disconnected
    }
    for (int i = 0; i < 4; ++i) {
        _key[i] = key->key()[i];
    }
    // Needs both the password and the key, so the two wipes come directly after it.
    packetAnalyzer()->writeLoginRequest(&_sendPacket, &_loginInfo, _key);
    _loginInfo.wipePassword();
    wipeSecret(_key, sizeof(_key));
    // Set before the send, so that its completion finds LOGIN_QUEUED and moves on to LOGIN_SENT,
    // the one state that accepts the login response.
    _loginState.store(LOGIN_QUEUED);
    const bool queued = sendPacket(&_sendPacket, 1);
    // The frame holds the digest: the queue has its own copy now.
    _sendPacket.clear();
    // Covers the full capacity, not just the length of the frame.
    wipeSecret(_sendPacket.buffer(), static_cast<size_t>(_sendPacket.capacity()));
    if (!queued) {
        refuse(IDisconnectionReason::REQUESTED, "[LOGIN_FAILED] login request not queued\n");
    }
}

// The response is kept in the session because the facade passes a pointer to it to the success and
// failure hooks.
void ClientSession::handleLoginResponse(Packet* packet) {
    if (!packetAnalyzer()->analyzeLoginResponsePacket(packet, &_loginResponse)) {
        refuse(SessionDisconnectionReason::PROTOCOL_ERROR, "[LOGIN_FAILED] unreadable login response\n");
        return;
    }
    if (_loginResponse.succeed()) {
        // Both states are set before the hook, so a hook that asks for the connection state gets
        // CONNECTED, and frames it sends complete as those of a logged-in session.
        _loginState.store(LOGGED_IN);
        setConnectionState(ConnectionState::CONNECTED);
        _clientFacade->sessionLoginSucceeded(this);
        return;
    }
    debugTrace("[LOGIN_FAILED] login fail\n");
    _loginState.store(FAILED);
    // The login-failed hook comes before the disconnect, so it can read the response while the
    // connection is still mapped. The close then follows with a reason from 308 to 311.
    _clientFacade->sessionLoginFailed(this);
    disconnect(SessionDisconnectionReason::parseDisconnectionReasonByLoginResponse(_loginResponse.responseCode()));
}
