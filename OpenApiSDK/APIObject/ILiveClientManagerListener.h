#pragma once

// Live data forwarded by the live client manager, without the listener id.
// Pointers are valid only during the call.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

class ILiveClientManagerListener {
public:
    virtual void motionEventReceived(unsigned mask) = 0;
    virtual void sensorEventReceived(unsigned mask) = 0;
    virtual void relayStatusReceived(sRelayInfo relay) = 0;
    virtual void relayListReceived(sRelayList relays) = 0;
    virtual void videoFrameReceived(eDIRACodecID codec, unsigned channel, const uint8_t* data, int size) = 0;
    virtual void audioFrameReceived(eDIRACodecID codec, const uint8_t* data, int size) = 0;
    virtual void liveSessionClosed(int reason) = 0;
    virtual bool cameraCovertReceived(uint8_t channel, bool covert) = 0;

protected:
    ~ILiveClientManagerListener() = default;
};
