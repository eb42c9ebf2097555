#pragma once

// Carries the setup commands on its own consumer thread
// ("SetupClientCmdConsumeThread"), and is the setup listener of the site's
// back-end, forwarding its reports to the client object.

#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "OpenApiSDK/APIObject/ClientCommandList.h"
#include "OpenApiSDK/APIObject/DsiCommand.h"
#include "OpenApiSDK/APIObject/ISetupClientManagerListener.h"

class NetworkAgent;

class SetupClientManager final : public ISetupListener {
public:
    using ConsumeThread = ClientCommandList<IDsiSetupCommand>::ConsumeThread;
    static constexpr const char* kThreadName = "SetupClientCmdConsumeThread";

    // The agent, when given, hears of the session's close instead of the
    // listener, and passes it on in order with the session reports.
    explicit SetupClientManager(ISetupClientManagerListener* listener, NetworkAgent* agent = nullptr);
    ~SetupClientManager();

    void start() { _list.start(); }
    void stop() { _list.stop(); }
    void push(IDsiSetupCommand* command) { _list.push(command); }
    bool consumeOne() { return _list.consumeOne(); }
    size_t pending() { return _list.pending(); }

    bool queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out);

    // ISetupListener
    void osdImageReceived(const uint8_t* data, int size, int width, int height) override;
    void osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) override;
    void setupSessionClosed(int reason) override;
    void loginResultReceived(bool ok) override;

    SetupClientManager(const SetupClientManager&) = delete;
    SetupClientManager& operator=(const SetupClientManager&) = delete;

private:
    ISetupClientManagerListener* _listener;
    NetworkAgent* _agent;
    ClientCommandList<IDsiSetupCommand> _list;
};
