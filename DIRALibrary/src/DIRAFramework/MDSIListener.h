#pragma once

// The four interfaces through which a back-end reports to the client layer.
// The client owns the objects; a back-end never deletes them, so the
// destructors are protected and not virtual.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

// Connection results and disconnections per session. The bool of a
// ...ConnectResult is true when the session is up; of a ...Disconnected,
// true when it ended because the client closed it.
class IMDSIListener {
public:
    virtual void mainSessionConnectResult(unsigned long listenerId, bool ok) = 0;
    virtual void mainSessionDisconnected(unsigned long listenerId, bool byRequest) = 0;
    virtual void liveSessionConnectResult(unsigned long listenerId, bool ok) = 0;
    virtual void liveSessionDisconnected(unsigned long listenerId, bool byRequest) = 0;
    virtual void searchSessionConnectResult(unsigned long listenerId, bool ok) = 0;
    virtual void searchSessionDisconnected(unsigned long listenerId, bool byRequest) = 0;
    virtual void setupSessionConnectResult(unsigned long listenerId, bool ok) = 0;
    virtual void setupSessionDisconnected(unsigned long listenerId, bool byRequest) = 0;

protected:
    ~IMDSIListener() = default;
};

// Live data. Frame data belong to the caller and are valid only during the call.
class ILiveListener {
public:
    virtual void videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel, const uint8_t* data,
                                    unsigned size) = 0;
    virtual void audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, const uint8_t* data,
                                    unsigned size) = 0;
    virtual void motionEventReceived(unsigned long listenerId, unsigned mask) = 0;
    virtual void sensorEventReceived(unsigned long listenerId, unsigned mask) = 0;
    virtual void eventReceived(unsigned long listenerId, unsigned value) = 0;
    virtual void relayListReceived(unsigned long listenerId, sRelayList relays) = 0;
    virtual void relayStatusReceived(unsigned long listenerId, sRelayInfo relay) = 0;
    virtual void cameraStatusReceived(unsigned long listenerId, unsigned status) = 0;
    virtual void liveSessionClosed(int reason) = 0;
    virtual void cameraCovertReceived(unsigned long listenerId, uint8_t channel, bool covert) {
        (void)listenerId;
        (void)channel;
        (void)covert;
    }

protected:
    ~ILiveListener() = default;
};

// Recorded data, recording tables and playback state. Every pointer belongs
// to the caller and is valid only during the call.
class IPlaybackListener {
public:
    virtual void videoFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                    _DIRA_SYSTEMTIME time, const uint8_t* data, unsigned size, bool isKey, int width,
                                    int height) = 0;
    virtual void audioFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                    _DIRA_SYSTEMTIME time, const uint8_t* data, unsigned size) = 0;
    // dayMask: bit d-1 set when day d of the month holds recordings.
    virtual void recordDayReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint32_t dayMask) = 0;
    // table: channelCount x 1440 bytes, one per minute of the day, 1 = recorded.
    virtual void recordMinuteReceived(unsigned long listenerId, uint16_t year, uint8_t month, uint8_t day,
                                      uint8_t channelCount, const uint8_t* table, int sectionCount) = 0;
    virtual void eventListReceived(unsigned long listenerId, DIRA_EventListElement* elements, unsigned count,
                                   bool flag1, bool flag2) = 0;
    virtual void eventCalendarReceived(unsigned long listenerId, const _DIRA_SYSTEMTIME* dates, unsigned count) = 0;
    virtual void sectionCountReceived(unsigned long listenerId, unsigned count) = 0;
    virtual void pauseReasonReceived(int reason) = 0;
    virtual void searchSessionClosed(int reason) = 0;
    // A frame the channel's decoder needs to decode the frames after it that
    // is no picture of its own (the key frame a backward delta is drawn on):
    // to be decoded, never shown. A listener that shows no pictures may
    // leave it.
    virtual void referenceFrameReceived(unsigned long listenerId, eDIRACodecID codec, unsigned channel,
                                        const uint8_t* data, unsigned size) {
        (void)listenerId;
        (void)codec;
        (void)channel;
        (void)data;
        (void)size;
    }

protected:
    ~IPlaybackListener() = default;
};

// The DVR's remote setup screen.
class ISetupListener {
public:
    virtual void osdImageReceived(const uint8_t* data, int size, int width, int height) = 0;
    virtual void osdSizeInfoReceived(int v1, int v2, int v3, int v4, int v5, int v6) = 0;
    virtual void setupSessionClosed(int reason) = 0;
    virtual void loginResultReceived(bool ok) = 0;

protected:
    ~ISetupListener() = default;
};
