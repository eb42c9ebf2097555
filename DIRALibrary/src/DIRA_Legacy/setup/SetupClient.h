#pragma once

#include <atomic>
#include <cstdint>

#include "DIRALibrary/src/DIRA_Legacy/util/ClientPool.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ListenerGate.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/setup/SetupClientFacade.h"
#include "networkkit/session/Dispatcher.h"

namespace Legacy {

class SetupClient;

// What a setup client reports; every call comes on its "Setup Dispatcher"
// thread.
class ISetupClientListener {
public:
    // reason: the Legacy close reason.
    virtual void setupClientDisconnected(SetupClient* client, int handle, int reason) = 0;
    virtual void setupClientOSDImageReceived(const OsdImage* image) = 0;
    virtual void setupClientOSDSizeInfoReceived(const OsdSizeInfo* info) = 0;
    virtual void setupClientLoginResult(bool succeeded) = 0;

protected:
    ~ISetupClientListener() = default;
};

// The login state of the setup connection. Written by the dispatcher's
// worker and read by the back-end's threads, hence atomic.
class SessionAttachment {
public:
    bool connected() const { return _connected.load(); }
    bool logined() const { return _loginCode.load() == LoginResponse::LOGIN_SUCCEED; }
    bool disconnectByUser() const { return _disconnectByUser.load(); }
    LoginResponse loginResponse() const;
    void setLoginResponse(const LoginResponse& response);
    void setDisconnectByUser(bool byUser) { _disconnectByUser.store(byUser); }
    // A connection that ends forgets how it was ended and its login.
    void setConnected(bool connected);

private:
    std::atomic<bool> _connected{false};
    std::atomic<bool> _disconnectByUser{false};
    std::atomic<int> _loginCode{0};
    std::atomic<uint32_t> _permissionMask{0};
    std::atomic<uint32_t> _cameraMask{0};
};

// Constructed before the facade that keeps a pointer to it; one spare
// context lets the client connect again while the last close is torn down.
struct SetupDispatcherHolder {
    explicit SetupDispatcherHolder(int maxChannels)
        : _setupDispatcher(maxChannels + 1, "Setup Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal) {}
    SelectDispatcher _setupDispatcher;
};

// The back-end's client of a Legacy DVR's setup connection: pictures of the
// DVR's on-screen menu come in, pointer input goes out. Its connect only
// starts the connection; the login result, the pictures and the end of the
// connection reach the listener later.
class SetupClient : private SetupDispatcherHolder, public SetupClientFacade {
public:
    explicit SetupClient(int32_t maxChannels);
    ~SetupClient() override;

    void setListener(ISetupClientListener* listener) { _listener.attach(listener); }
    // Drops the listener; returns once no report of this client is still
    // calling it (except the caller's own).
    void clearListener() { _listener.detach(); }

    // The handle of the started connection, or -1 when it could not start
    // (also when the last connection's close is not over within the call's
    // bound, LegacyTiming).
    int32_t connect(const ConnectionInfo& info);
    // Sent only while the connection is logged in; dropped otherwise.
    void sendInput(const NetworkInput& input);
    bool isSessionActive() const;
    void disconnect(int handle);
    void disconnectAll();
    // Waits until the connection started last has been closed and its close
    // reported; false when it is still open after the call's bound
    // (LegacyTiming).
    bool waitUntilClosed();
    int channelOfHandle(int handle);
    int handleOfChannel(int channel);
    const SessionAttachment& attachmentForTest() const { return _attachment; }

    // Facade hooks (dispatcher thread).
    void disconnected(int handle, IDisconnectionReason* reason, void* attachment) override;
    void sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) override;
    void packetSent(int) override {}
    void connected(int handle, void* attachment) override;
    void loginSucceeded(int handle, const LoginResponse* response) override;
    void loginFailed(int handle, const LoginResponse* response) override;
    void finReceived(int, const FinOption*) override {}
    void syncOptionsReceived(int, const SyncOptionList*) override {}
    void remoteSystemInfoReceived(int, const RemoteSystemInfo*) override {}
    void productInfoReceived(int, const ProductInfo*) override {}
    void digitalSignageImportReceived(int, const DigitalSignageImportOption*) override {}
    ClientPacketAnalyzer* packetAnalyzer() override { return &_analyzer; }
    void setupMessage0x303Received(int) override {}
    void setupMessage0x304Received(int) override {}
    void osdSizeInfoReceived(int handle, OsdSizeInfo* info) override;
    void osdImageReceived(int handle, OsdImage* image) override;
    void setupMessage0x309Received(int, SetupInfo0x309*) override {}
    void upgradeResultReceived(int, UpgradeResult*) override {}
    void titleInfoReceived(int, TitleInfo*) override {}

private:
    void loginAnswered(int handle, const LoginResponse* response, bool succeeded);
    // True once no connection of this client is open any more.
    bool waitForClose(const Deadline& deadline);

    SetupClientPacketAnalyzer _analyzer;
    ListenerGate<ISetupClientListener> _listener;
    SessionAttachment _attachment;

    // Set from a connect until the end of that connection's close report
    // (after which the facade has freed its channel).
    Mutex _openMutex;
    Condition _closed;
    bool _open GUARDED_BY(_openMutex) = false;
};

using SetupClientPool =
    SessionClientPool<SetupClient, ISetupClientListener, &SetupClient::setListener, &SetupClient::clearListener>;

}  // namespace Legacy
