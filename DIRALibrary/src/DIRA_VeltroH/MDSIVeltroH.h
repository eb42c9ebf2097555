#pragma once

// The VeltroH back-end: one object per site, two sessions to the DVR (live
// and search), each a VrH::CVeltroHSession with its own connection and threads
// that connects, logs in, keeps the connection alive and dispatches answers.
//
// The object keeps the access-core operations and wires its parts: the two
// sessions, the site description they fill in (VrH::CVeltroHSite), the
// recorded-stream records (VrHSSF) and the player (VrH::CVeltroHPlayer: play
// requests, pacing, flow control, frame buffering, calendars). The sessions
// hand it the answers that concern it, on their threads.
//
// Locks: m_controlMutex serialises starting and joining the session threads
// (OpenSession, Close); each connection locks its own socket and send buffer;
// the site locks its description; the playback control locks itself and
// holds no lock once a call returns. No lock is held while a listener is
// called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayer.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSession.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSite.h"
#include "basekit/thread/Mutex.h"

class CMDSIVeltroH : public CMDSISuperClass, private VrH::CVeltroHSession::Client {
public:
    // Channel loops and arrays cover at most this many channels.
    static constexpr unsigned kMaxChannels = VrH::CVeltroHSite::kMaxChannels;

    CMDSIVeltroH();
    ~CMDSIVeltroH() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned param) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;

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

    // What the back-end has learnt and where its sessions and playback
    // stand, which its reports do not all show: a session's state (0 idle,
    // 1 connecting and logging in, 2 connected), the site description, the
    // player's position and buffering.
    int SessionStateForTest(unsigned sessionType) const {
        return (sessionType == DIRA_SESSION_LIVE ? m_live : m_search).State();
    }
    const VrH::CVeltroHSite& SiteForTest() const { return m_site; }
    // A session's connection: what its answer bodies above its receive
    // buffer hold.
    const VrH::CVeltroHConnection& ConnectionForTest(unsigned sessionType) {
        return (sessionType == DIRA_SESSION_LIVE ? m_live : m_search).Connection();
    }
    VrH::CVeltroHPlayer& PlayerForTest() { return m_player; }

protected:
    // The variants' login and keep-alive; set in their constructors.
    void SetDialect(VrH::CVeltroHSession::eDialect dialect);
    // Closes the live channels of the DVR's count, then opens each chosen
    // channel the DVR has on the live connection; fill completes the request
    // of one channel.
    void OpenLiveChannels(const ChannelSelection& channels, const std::function<void(VrH::ReqOpenVODChannel&)>& fill);
    // The variants' StopLive: marks the live session as stopped on request
    // and closes every channel the back-end keeps on the live connection.
    void CloseLiveChannels();
    // The VeltroH code of a PTZ command; 0 for a command the DVR does not take.
    static uint8_t VeltroHPTZCode(unsigned command);
    // Ends both sessions and joins their threads; no report. The most
    // derived destructor calls it first: the threads make virtual calls.
    void StopSessions();

    VrH::CVeltroHSite m_site;
    std::atomic<bool> m_bDualStream{false};

private:
    // VrH::CVeltroHSession::Client
    void sessionConnected(VrH::CVeltroHSession& session, bool ok) override;
    void sessionEnded(VrH::CVeltroHSession& session, bool byRequest) override;
    void onJpegFrame(const VrH::AnsTransportedVideo& answer) override;
    void onStream(VrH::CVeltroHSession& session, const VrH::AnsSSF& answer) override;
    void onRecordDays(const VrH::AnsMonthlyRecord& answer) override;
    void onRecordMinutes(const VrH::AnsDailyRecord& answer) override;
    void onVODChannelClosed(const VrH::AnsCloseVODChannel& answer) override;
    void onVODFileEnded(uint8_t channel) override;
    void onVODStreamEnded(uint8_t channel) override;
    void onVODOpenAnswered(std::optional<uint8_t> channel, bool refused) override;
    void onVODPauseAnswered(std::optional<uint8_t> channel, bool refused) override;

    // PTZ_CNTL_START, the PTZ code, PTZ_CNTL_END on the live connection.
    eDIRAReturn SendPTZSequence(unsigned channel, uint8_t code, const char* operation);

    // Channels whose recorded and live streams are being read.
    VrH::CVODChannelInfoTable m_vodChannelInfo;

    // Serialises starting and joining the session threads (OpenSession,
    // Close); guards no member of its own. Taken before the connections' and
    // the player's locks, which Close takes under it.
    Mutex m_controlMutex;
    std::atomic<bool> m_bClosing{false};
    VrH::CVeltroHPlayer m_player{m_search, m_site, m_pPlaybackListener, m_nListenerID};

protected:
    // Declared last: their threads end before the members above go.
    VrH::CVeltroHSession m_live{*this, m_site, m_bClosing, VrH::CVeltroHSession::kLive,
                                "VeltroDVR live session thread"};
    VrH::CVeltroHSession m_search{*this, m_site, m_bClosing, VrH::CVeltroHSession::kSearch,
                                  "VeltroDVR search session thread"};
};
