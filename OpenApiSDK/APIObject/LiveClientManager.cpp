/*
 * Stands between a back-end's live reports and the client's live listener. Each data report is
 * forwarded on the thread that makes it, while commands wait in the list for the consumer thread.
 * Frame sizes are checked on the way through, and the session's close takes a route of its own
 * through the agent.
 */
#include "OpenApiSDK/APIObject/LiveClientManager.h"

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "OpenApiSDK/APIObject/ClientManagerUtil.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "basekit/logging/Log.h"

// Neither pointer is owned. The listener is called without a null check, so it must be valid; the
// agent may be null.
LiveClientManager::LiveClientManager(ILiveClientManagerListener* listener, NetworkAgent* agent)
    : _listener(listener), _agent(agent), _list(kThreadName) {}

LiveClientManager::~LiveClientManager() = default;

bool LiveClientManager::queryConnectionInfo(DIRAHandle handle, sDIRAConnectionInfo* out) {
    // Asks the back-end directly on the calling thread, without going through the command list.
    return DIRA_QUERY_CONNECTION_INFO(handle, out) == DIRA_OK;
}

void LiveClientManager::videoFrameReceived(unsigned long, eDIRACodecID codec, unsigned channel, const uint8_t* data,
                                           unsigned size) {
    const int checked = client_manager::CheckedSize(size);
    // A size of 2147483648 comes back as -1 and the frame is dropped, while 2147483647 and 0 pass.
    if (checked < 0) {
        debugTrace("live video frame of %u bytes dropped", size);
        return;
    }
    _listener->videoFrameReceived(codec, channel, data, checked);
}

void LiveClientManager::audioFrameReceived(unsigned long, eDIRACodecID codec, const uint8_t* data, unsigned size) {
    const int checked = client_manager::CheckedSize(size);
    if (checked < 0) {
        debugTrace("live audio frame of %u bytes dropped", size);
        return;
    }
    _listener->audioFrameReceived(codec, data, checked);
}

void LiveClientManager::motionEventReceived(unsigned long, unsigned mask) { _listener->motionEventReceived(mask); }

void LiveClientManager::sensorEventReceived(unsigned long, unsigned mask) { _listener->sensorEventReceived(mask); }

// This report has no counterpart in the client's listener and ends here.
void LiveClientManager::eventReceived(unsigned long, unsigned) {}

void LiveClientManager::relayListReceived(unsigned long, sRelayList relays) { _listener->relayListReceived(relays); }

void LiveClientManager::relayStatusReceived(unsigned long, sRelayInfo relay) { _listener->relayStatusReceived(relay); }

void LiveClientManager::cameraStatusReceived(unsigned long, unsigned) {}

void LiveClientManager::liveSessionClosed(int reason) {
    if (_agent != nullptr) {
        // The agent weighs the close against what it has already told, so a close after the
        // session's final report is not passed on.
        _agent->sessionClosed(NetworkAgent::KindLive, reason);
    } else {
        _listener->liveSessionClosed(reason);
    }
}
