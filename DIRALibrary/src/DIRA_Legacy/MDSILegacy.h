#pragma once

// The back-end of Legacy DVRs (model id 7): every access session is one
// pooled protocol client on its own connection, live on the site's port and
// search on the next one.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "basekit/BitMask32.h"

class CMDSILegacy : public CMDSISuperClass, public ILiveClientListener, public IPlaybackClientListener {
public:
    CMDSILegacy();
    ~CMDSILegacy() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount,
                          int streamOption) override;
    void StopLive() override;
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;
    eDIRAReturn ControlRelay(unsigned relay, bool on) override;
    eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) override;
    eDIRAReturn StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time, int mode) override;
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const unsigned* channelMasks, int maskCount) override;
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override;
    void SetSearchSpeed(int speed) override;
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override;
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override;
    eDIRAReturn RequestEventCalendar() override;
    void PlayForward(unsigned speed) override;
    void PlayBackward(unsigned speed) override;
    void SearchPause() override;
    void StepForward() override;
    void StepBackward() override;
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                          unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    void RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME day) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;

    void openLiveSession();
    void openSearchSession();

    static int ptzFunctionCode(int action);
    static int presetAction(int action);
    static int searchSpeed(int speed);
    // Fills channelCount x 1440 counters (saturating at 255) with the
    // intervals of the given day; returns the most sections of a channel.
    static int convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day,
                                              uint8_t* minutes);
    static _DIRA_SYSTEMTIME toSystemTime(const DateTime& time);

    // ILiveClientListener (live dispatcher thread).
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

    // IPlaybackClientListener (playback dispatcher or media display thread).
    void playbackClientDisconnected(PlaybackClient* client, int handle, int reason) override;
    void playbackClientPlaybackStarted(PlaybackClient* client, int value) override;
    void playbackClientVideoFrameReceived(PlaybackClient* client, int channel, const DateTime* time,
                                          const uint8_t* payload, uint32_t length, bool isKey, uint16_t width,
                                          uint16_t height, uint32_t syncKeyID, uint16_t syncIndex,
                                          uint64_t timeStamp, uint32_t timeStampScale, uint32_t codec) override;
    void playbackClientAudioFrameReceived(PlaybackClient* client, MediaFrame* frame) override;
    void playbackClientPaused(int reason) override;
    void playbackClientEventListReceived(PlaybackClient* client, const EventList* list) override;
    void playbackClientEventCalendarReceived(PlaybackClient* client, const std::list<Date>* dates) override;

private:
    LiveClient* liveClient();
    PlaybackClient* playbackClient();
    // A close report of a client: one being connected marks its connect as
    // failed; this back-end's session client is taken (the caller hands it
    // back to its pool) and the report counted under way until
    // closeReportDone(). Reports of any other connection are dropped.
    template <typename Client>
    bool takeClosedClient(Client* client, Client*& session, Client* connecting, bool& closedWhileConnecting);
    void closeReportDone();
    // The connect of a pooled client, with its close reports watched
    // meanwhile; true once the client is this back-end's session.
    template <typename Client, typename Connect>
    bool connectClient(Client* client, Client*& session, Client*& connecting, bool& closedWhileConnecting,
                       Connect connect);
    int channelCount();
    void searchJump(const _DIRA_SYSTEMTIME& time, int section);

    sDIRAOpenParam m_openParam{};
    // Guards the client pointers only; never held while a client connects,
    // disconnects or sends, nor while a listener is called.
    std::mutex m_clientMutex;
    LiveClient* m_pLiveClient = nullptr;
    PlaybackClient* m_pPlaybackClient = nullptr;
    LiveClient* m_pConnectingLive = nullptr;
    PlaybackClient* m_pConnectingPlayback = nullptr;
    bool m_liveClosedWhileConnecting = false;
    bool m_playbackClosedWhileConnecting = false;
    // Close reports that have taken their client and still call the
    // listeners; the back-end is not released before they return.
    int m_closeReportsUnderWay = 0;
    std::condition_variable m_closeReportsDone;
    uint32_t m_lastMotionMask = 0;
    uint32_t m_lastSensorMask = 0;
    int8_t m_lastZoomFunction = 0;
    int32_t m_lastPtzAction = 0;
    BitMask32 m_searchVideoMask;
    BitMask32 m_searchAudioMask;
    _DIRA_SYSTEMTIME m_searchTime{};
};
