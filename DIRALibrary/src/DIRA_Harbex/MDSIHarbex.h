#pragma once

// The Harbex back-end (model ids 1 and 2): one object per site that wires the
// command, live and search connections to the access core. The command
// connection connects, negotiates and logs in, then carries queued requests,
// keep-alives and the record-day requests; the live and search connections are
// opened after login.
//
// m_controlMutex serialises starting and joining the live and search sessions
// and Close; m_playMutex the changes of the play in force (planner and pacer).
// No lock is held while a listener is called.

#include <atomic>
#include <cstdint>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexCommandSession.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLiveSession.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLogin.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexSearchSession.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexStart.h"
#include "basekit/thread/Mutex.h"

class CMDSIHarbex : public CMDSISuperClass,
                    private Harbex::HarbexCommandSession::Client,
                    private Harbex::HarbexLiveSession::Client,
                    private Harbex::HarbexSearchSession::Client,
                    private Harbex::LiveSink {
public:
    // Command state.
    enum {
        CmdIdle = Harbex::HarbexCommandSession::Idle,
        CmdConnecting = Harbex::HarbexCommandSession::Connecting,
        CmdConnected = Harbex::HarbexCommandSession::Connected,
        CmdNegotiating = Harbex::HarbexCommandSession::Negotiating,
        CmdReady = Harbex::HarbexCommandSession::Ready
    };
    // Live state.
    enum {
        SessionClosed = Harbex::HarbexLiveSession::Closed,
        SessionConnecting = Harbex::HarbexLiveSession::Connecting,
        SessionOpen = Harbex::HarbexLiveSession::Open
    };
    // Longest login text sent.
    static constexpr size_t kMaxLoginText = 259;

    explicit CMDSIHarbex(bool secondModel);
    ~CMDSIHarbex() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int streamOption) override;
    void StopLive() override;
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;
    eDIRAReturn ControlRelay(unsigned relay, bool on) override;
    eDIRAReturn ControlZoom(unsigned channel, bool zoomIn, float speed) override;
    eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) override;
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) override;
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override;
    void SetSearchSpeed(int speed) override;
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override;
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override;
    eDIRAReturn RequestEventCalendar() override;
    void PlayForward(DiraPlaySpeed speed) override;
    void PlayBackward(DiraPlaySpeed speed) override;
    void SearchPause() override;
    void StepForward() override;
    void StepBackward() override;
    void RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount) override;
    void RequestEventListContinue(unsigned value, bool flag) override;
    void JumpToEvent(DIRA_MediaPosition position, unsigned channelMask) override;
    void StopSearch() override;
    void SetSearchNoDelay(bool on) override;

    // Which model the factory made; only the start exchanges show it.
    bool SecondModelForTest() const { return m_bSecondModel; }
    // Whether a failed start left the command session idle; nothing outside
    // shows the difference from one still connecting.
    int CommandStateForTest() const { return m_command.State(); }
    // The live and search sessions: what their readers hold of the DVR's frames.
    const Harbex::HarbexLiveSession& LiveSessionForTest() const { return m_live; }
    const Harbex::HarbexSearchSession& SearchSessionForTest() const { return m_search; }

private:
    // The start of the command session, in order, on the command thread,
    // each exchange ending by the start's deadline.
    bool negotiationWithDVR(const Deadline& deadline);
    bool userPasswordCheck(const Deadline& deadline) REQUIRES(m_command.OwnThread());
    bool negotiationAfterLogin(const Deadline& deadline);

    bool Exchange(const Harbex::DvrPacket& request, Harbex::DvrPacket* reply, bool checkAck,
                  const Deadline& within = Deadline::None()) {
        return m_command.Exchange(request, reply, checkAck, within);
    }
    bool OnOwnThread() const { return m_command.OnThread() || m_live.OnThread() || m_search.OnThread(); }
    uint16_t ChannelCount() const { return static_cast<uint16_t>(m_siteChannel.ChannelCount()); }

    // HarbexCommandSession::Client
    bool commandStart(Harbex::HarbexCommandSession& session, const Deadline& deadline) override;
    void commandStarted(bool ok) override;
    void commandEnding() override;
    void commandEnded() override;
    // HarbexLiveSession::Client
    void liveConnected(bool ok) override;
    void liveEnded() override;
    Harbex::LiveSink* liveSink() override { return m_pLiveListener != nullptr ? this : nullptr; }
    // HarbexSearchSession::Client
    void searchConnected(bool ok) override;
    void searchEnded(bool byRequest) override;
    void searchFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                     unsigned size) override;
    void searchReference(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) override;
    void searchPaused(int reason) override;
    void searchMinutes(Harbex::MinuteDate date, const uint8_t* table, unsigned channelCount) override;
    // Command and search sessions up; otherwise pause reason 3 is reported.
    bool isSearchSessionReady();
    void ReportPause(int reason);
    // True once the minute table of the time's day is held, asked for and
    // waited for when it is not; on the search thread, which cannot wait for
    // it, the table held is taken as it is.
    bool HoldMinutesOf(const _DIRA_SYSTEMTIME& time);
    // A start that found nothing to play: any play stops, and the position of
    // an earlier start is forgotten, so a play asked for next reports the
    // stop instead of playing a time the viewer has left.
    void RefuseStart();
    // The play and the two steps: a continuous play at its speed, a step at
    // the recording's pace.
    void PlayOrStep(const PlaySpeed& speed, bool continuous, bool markForward);
    // LiveSink
    void onVideo(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) override;
    void onEvent(uint32_t value) override;
    void onSensor(uint32_t state) override;

    // The end of a search the user stopped: the connection closed, the
    // search thread joined (unless a session's end joins it), the end
    // reported as asked for.
    void finishSearchSession();
    // Ends both sessions and joins their threads; no report.
    void StopAll();

    const bool m_bSecondModel;
    sDIRAOpenParam m_stOpenParam;

    Mutex m_controlMutex;
    bool m_bOpened GUARDED_BY(m_controlMutex) = false;
    bool m_bClosing GUARDED_BY(m_controlMutex) = false;

    std::atomic<bool> m_bClosedOnRequest{false};

    Harbex::StartChoices m_startChoice;
    // The play in force: the planner and the pacer change it together, so
    // that calls from several threads leave both playing or both paused.
    Mutex m_playMutex;

    // The DVR answered the login with a refusal.
    bool m_loginRefused GUARDED_BY(m_command.OwnThread()) = false;
    std::atomic<bool> m_bMainEndReported{false};
    std::atomic<bool> m_bLiveEndReported{false};
    std::atomic<bool> m_bSearchEndReported{false};

    // Written by the command thread before the command state becomes ready,
    // read-only afterwards.
    Harbex::SiteChannelRecord m_siteChannel;
    Harbex::SiteRecord m_site;
    Harbex::ConnectInfo m_loginInfo;
    Harbex::CameraTable m_cameras{};

    // Declared last: their threads end before the members above go.
    Harbex::HarbexLiveSession m_live{*this};
    Harbex::HarbexSearchSession m_search{*this};
    Harbex::HarbexCommandSession m_command{*this};
};
