#pragma once

// The live session of a Legacy back-end: its pooled live client on the
// site's port, and that client's reports passed on to the owner in the
// access layer's terms (live dispatcher thread).

#include <atomic>
#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacySession.h"
#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"

namespace Legacy {

class LegacyLiveSession : public ILiveClientListener, public LegacySession<LiveClient, LiveClientPool> {
public:
    // The owner's side, called on the live dispatcher thread.
    class Client {
    public:
        // reason: the Legacy close reason; byRequest: the owner asked for
        // the end (stop), else the connection was lost.
        virtual void liveEnded(int reason, bool byRequest) = 0;
        virtual void liveCameraStatus(unsigned status) = 0;
        // codec: the frame's video codec FourCC.
        virtual void liveVideo(uint32_t codec, unsigned channel, const uint8_t* data, unsigned size) = 0;
        virtual void liveAudio(eDIRACodecID codec, const uint8_t* data, unsigned size) = 0;
        // Motion and sensor masks come only when they change.
        virtual void liveMotion(uint32_t mask) = 0;
        virtual void liveSensor(uint32_t mask) = 0;
        virtual void liveRelay(const sRelayInfo& relay) = 0;
        virtual void liveRelays(const sRelayList& relays) = 0;
        virtual void liveCovert(uint8_t camera, bool covert) = 0;

    protected:
        ~Client() = default;
    };

    LegacyLiveSession(Client& owner, SessionSlots& slots) : LegacySession(slots), m_owner(owner) {}

    // A pooled client for the session's next connection, its reports coming
    // here, once the report of its last connection's close has run; the
    // owner connects it (connect) on the thread that opens the session.
    LiveClient* consume();
    // Ends the session on the owner's request; false when there was none.
    bool stop();
    // Ends the session of a closing back-end.
    void close();

private:
    // ILiveClientListener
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

    Client& m_owner;
    // The session's end was asked for: set by stop(), cleared by consume(),
    // read by the close report of the same connection.
    std::atomic<bool> m_stopRequested{false};
    // Written by the reports, which come one at a time.
    uint32_t m_lastMotionMask = 0;
    uint32_t m_lastSensorMask = 0;
};

}  // namespace Legacy
