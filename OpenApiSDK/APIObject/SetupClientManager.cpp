/*
 * Hands the back-end's image and size reports for the setup session to the listener unchanged,
 * ignores the login result, and sends the session's close by way of the agent when there is one.
 */
#include "OpenApiSDK/APIObject/SetupClientManager.h"

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"

SetupClientManager::SetupClientManager(ISetupClientManagerListener* listener, NetworkAgent* agent)
    : _listener(listener), _agent(agent), _list(kThreadName) {}

SetupClientManager::~SetupClientManager() = default;

bool SetupClientManager::queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out) {
    return DIRA_QUERY_CONNECTION_INFO(handle, out) == DIRA_OK;
}

void SetupClientManager::osdImageReceived(const uint8_t* data, int size, int width, int height) {
    _listener->osdImageReceived(data, size, width, height);
}

void SetupClientManager::osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) {
    _listener->osdSizeInfoReceived(v1, v2, v3, v4, v5, v6);
}

void SetupClientManager::setupSessionClosed(int reason) {
    // One of the two hears of the close, not both: the agent passes it on itself, so calling the
    // listener here as well would report it twice.
    if (_agent != nullptr) {
        _agent->sessionClosed(NetworkAgent::KindSetup, reason);
    } else {
        _listener->setupSessionClosed(reason);
    }
}

// The login result of the setup session is the back-end's own business.
void SetupClientManager::loginResultReceived(bool) {}
