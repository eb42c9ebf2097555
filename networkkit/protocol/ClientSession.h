#pragma once

#include <atomic>
#include <cstdint>

#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/SyncOptions.h"
#include "networkkit/session/CommonSession.h"

class ClientFacade;
class SocketAddress;

// Close reasons of the login exchange.
class SessionDisconnectionReason : public IDisconnectionReason {
public:
    enum : int {
        PROTOCOL_ERROR = 304,
        INVALID_PROFILE = 305,
        INVALID_PRODUCT = 306,
        LOGIN_REFUSED = 308,
        LOGIN_REFUSED_3 = 309,
        LOGIN_REFUSED_4 = 310,
        LOGIN_REFUSED_5 = 311,
        CHANNEL_FULL = 313,
    };
    explicit SessionDisconnectionReason(int code) : IDisconnectionReason(code) {}
    static int parseDisconnectionReasonByLoginResponse(int code);
};

// The client end of one Legacy connection: the sync exchange and the MD5
// login before any other message, then every frame to the facade's analyzer.
// Everything but connect runs on the dispatcher's worker thread.
class ClientSession : public CommonSession {
public:
    enum LoginState : int {
        SYNC_QUEUED = 0,
        SYNC_SENT = 1,
        LOGIN_SENT = 2,
        LOGIN_QUEUED = 3,
        LOGGED_IN = 4,
        FAILED = 5,
    };

    static constexpr int MAX_PAYLOAD_SIZE = 0x100000;

    explicit ClientSession(ClientFacade* facade);
    ~ClientSession() override;

    void connectCompleted() override;
    void connectFailed(IDisconnectionReason* reason) override;
    void connectionClosed(IDisconnectionReason* reason) override;
    void sendCompleted() override;
    void packetReceiveCompleted(Packet* packet) override;
    void released() override;

    ClientPacketAnalyzer* packetAnalyzer() override;
    // On the caller's thread, under the facade's mutex.
    void connect(const SocketAddress* address, const LoginInfo* info);

    const SyncOptionList& syncOptions() const { return _received; }
    const LoginResponse& loginResponse() const { return _loginResponse; }
    int loginState() const { return _loginState.load(); }

    bool loginPending(uint32_t* since) const override;

private:
    void refuse(int reason, const char* trace);
    void handleSync(Packet* packet);
    void handleLoginResponse(Packet* packet);
    // Fixes the defaults the login gives options 5 and 16; false when the
    // product is described inconsistently.
    bool applyDefaults(const ProductInfo* product);

    ClientFacade* _clientFacade;
    ClientPacketAnalyzer* _analyzer;
    std::atomic<int> _loginState;
    std::atomic<uint32_t> _connectedTick;
    LoginResponse _loginResponse;
    uint8_t _key[4];
    SyncOptionList _received;
};
