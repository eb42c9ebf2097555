#pragma once

// The back-end of Legacy DVRs (model id 7): every access session is one
// pooled protocol client on its own connection, live on the site's port,
// search on the next one and setup on the one after.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ClientHolds.h"
#include "basekit/thread/Thread.h"
#include "basekit/BitMask32.h"

class CMDSILegacy : public CMDSISuperClass,
                    public ILiveClientListener,
                    public IPlaybackClientListener,
                    public ISetupClientListener {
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
    void SetupClicked(unsigned x, unsigned y) override;
    void ExitSetupSession() override;

    void openLiveSession();
    void openSearchSession();
    // The run of the "Legacy setup thread".
    void openSetupSession();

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

    // ISetupClientListener (setup dispatcher thread).
    void setupClientDisconnected(SetupClient* client, int handle, int reason) override;
    void setupClientOSDImageReceived(const OsdImage* image) override;
    void setupClientOSDSizeInfoReceived(const OsdSizeInfo* info) override;
    void setupClientLoginResult(bool succeeded) override;

private:
    // Opens the setup session off the caller's thread.
    class SetupSessionThread : public Thread {
    public:
        explicit SetupSessionThread(CMDSILegacy* owner)
            : Thread("Legacy setup thread", PolicyNormal, PriorityNormal), _owner(owner)
        {
        }
        void run() override { _owner->openSetupSession(); }

    private:
        CMDSILegacy* _owner;
    };

    // The session client, held by the calling operation; empty when none.
    Held<LiveClient> liveClient();
    Held<PlaybackClient> playbackClient();
    Held<SetupClient> setupClient();
    template <typename Client>
    Held<Client> holdClient(Client* const& session);
    // A session client that has been taken goes back to its pool once no
    // operation holds it.
    template <typename Pool, typename Client>
    void handBack(Client* client);
    // The session client, which the caller now ends; null when none.
    template <typename Client>
    Client* takeClient(Client*& session);
    // Ends the setup session of a closing back-end: its client is
    // disconnected and handed back once the connection is gone, so that no
    // report of it can reach this back-end afterwards.
    void closeSetupSession();
    // A close report of a client: one being connected marks its connect as
    // failed; this back-end's session client is taken (the caller hands it
    // back to its pool) and the report counted under way until
    // closeReportDone(). Reports of any other connection are dropped.
    template <typename Client>
    bool takeClosedClient(Client* client, Client*& session, Client* const& connecting,
                          bool& closedWhileConnecting);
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
    ClientHolds m_holds;
    LiveClient* m_pLiveClient = nullptr;
    PlaybackClient* m_pPlaybackClient = nullptr;
    LiveClient* m_pConnectingLive = nullptr;
    PlaybackClient* m_pConnectingPlayback = nullptr;
    bool m_liveClosedWhileConnecting = false;
    bool m_playbackClosedWhileConnecting = false;
    SetupClient* m_pSetupClient = nullptr;
    // The client the setup thread is opening until it has reported the
    // result; a close report of it waits for that report first.
    SetupClient* m_pOpeningSetup = nullptr;
    std::condition_variable m_setupOpenReported;
    // From OpenSession(3) until its thread has finished.
    bool m_setupThreadBusy = false;
    // Set by Close: a setup thread that has not connected yet gives up.
    std::atomic<bool> m_setupStop{false};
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
    // Last: joined by the destructor before the fields it uses go.
    SetupSessionThread m_setupThread{this};
};
