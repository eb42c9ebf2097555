#pragma once

// The live session of a Legacy back-end: its pooled live client on the
// site's port, and that client's reports turned into the back-end's
// listener calls (live dispatcher thread).

#include <cstdint>

#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"

class LegacyLiveSession : public ILiveClientListener, public LegacySession<LiveClient, LiveClientPool> {
public:
    using LegacySession::LegacySession;

    // Connects a pooled client and reports the result.
    void open();
    // Ends the session of a closing back-end.
    void close();

    void liveClientDisconnected(LiveClient* client, int reason) override;
    void liveClientCameraStatusReceived(LiveClient* client, const CameraStatusInfo* info, int status) override;
    void liveClientVideoFrameReceived(LiveClient* client, int channel, const DateTime* time, const uint8_t* payload,
                                      uint32_t length, bool keyFrame, uint16_t width, uint16_t height,
                                      uint32_t syncKeyID, uint16_t syncIndex, uint64_t timeStamp,
                                      uint32_t timeStampScale, uint32_t codec) override;
    void liveClientAudioFrameReceived(LiveClient* client, MediaFrame* frame) override;
    void liveClientEventInfoReceived(LiveClient* client, const INetEventInfo* info) override;
    void liveClientAlarmCommandReceived(LiveClient* client, const IAlarmCommand* command) override;
    void liveClientCameraCovertReceived(LiveClient* client, const CameraCovertInfo* info, int covert) override;

private:
    uint32_t m_lastMotionMask = 0;
    uint32_t m_lastSensorMask = 0;
};
