#pragma once

// The search and playback side of a VeltroH site over its search session:
// the play, step, pause and stop requests, the thinning and flow control of
// recorded frames (VrHPlayback), their pacing by time stamp and speed
// (CPlaybackPacer, waited on by the search session thread), the search
// frame buffering and delivery to the playback listener, and the recording
// calendars. The back-end's operations and the search session thread call it.
//
// Locks: m_searchTimeMutex guards the play position and jump time and is not
// held while anything else is called; the pacer locks itself.

#include <atomic>
#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSession.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSite.h"
#include "basekit/thread/Mutex.h"

namespace VrH {

class CVeltroHPlayer {
public:
    // Memory of the recorded-frame buffering.
    static constexpr uint32_t kSearchBufferingBytes = 104857600;
    static constexpr unsigned kMaxChannels = CVeltroHSite::kMaxChannels;

    // listener and listenerId are the back-end's registration, read at each report.
    CVeltroHPlayer(CVeltroHSession& search, const CVeltroHSite& site, IPlaybackListener* const& listener,
                   const int32_t& listenerId);
    CVeltroHPlayer(const CVeltroHPlayer&) = delete;
    CVeltroHPlayer& operator=(const CVeltroHPlayer&) = delete;

    bool CreateBuffering() { return m_searchFrameBuffering.Create(kSearchBufferingBytes); }
    void DestroyBuffering() { m_searchFrameBuffering.Destroy(); }

    // ---- the back-end's operations ----
    eDIRAReturn StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time);
    eDIRAReturn SetSearchChannel(const unsigned* channelMasks, int maskCount);
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time);
    // Modes 1 play forward, 2 play backward, 3 step forward, 4 step backward.
    void StartVODSearch(int mode, int speed);
    void SearchPause();
    void StepForward();
    void StopSearch();
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month);
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day);
    // Ends a pacing wait of the search session thread: frames are dropped
    // until the next play.
    void WakePacing();

    // ---- the search session's answers ----
    void OnRecordedFrame(const VrH::sSSFFrame& frame, unsigned channel);
    void OnVODChannelClosed(const VrH::AnsCloseVODChannel& answer);
    // A new search connection: no answer of the last one is awaited.
    void OnSearchSessionStarted();
    void OnVODFileEnded(uint8_t channel);
    // The DVR has no further file for the channel; once no channel of the
    // play has one, the play has stopped and says so.
    void OnVODNoFile(uint8_t channel);
    void OnRecordDays(const VrH::AnsMonthlyRecord& answer);
    void OnRecordMinutes(const VrH::AnsDailyRecord& answer);

    // ---- where playback stands ----
    bool VODAccept() const { return m_bVODAccept.load(); }
    _DIRA_SYSTEMTIME SearchTime();
    unsigned BufferedFrames(unsigned channel) const { return m_searchFrameBuffering.Count(channel); }
    VrH::sSearchFrameLoadBalanceMetaInfo LoadBalanceMetaInfo() const { return m_playback.LoadBalanceMetaInfo(); }

private:
    bool OpenVODChannel(unsigned char channel, SYSTEMTIME time, unsigned char direction);
    void StopSearchAll();
    bool StopSearch(unsigned channel);
    void BalanceVODLoad();
    bool isJumpMinute(_DIRA_SYSTEMTIME time);
    bool isNearJumpTime(_DIRA_SYSTEMTIME time);
    // Whether the frame is used, after waiting until it is due.
    bool CheckFrame_WetherUseOrNot_WithDelay(unsigned long channel, const _DIRA_SYSTEMTIME& time);
    // Hands a recorded frame to the buffering and delivers what is due;
    // false once a step ends the delivery.
    bool DeliverRecordedFrame(const VrH::sSSFFrame& frame, unsigned channel);
    // Whether what the DVR sends on the channel belongs to a stream the
    // player has closed: the close is not answered yet.
    bool IsSuperseded(unsigned channel) const;
    static bool TakeAwaited(std::atomic<uint32_t>& count);
    // Tells the playback listener why playback paused.
    void ReportPause(int reason);

    CVeltroHSession& m_session;
    const CVeltroHSite& m_site;
    IPlaybackListener* const& m_listener;
    const int32_t& m_listenerId;

    std::atomic<bool> m_bVODAccept{true};
    std::atomic<uint32_t> m_dwRecordDayDate{0};
    std::atomic<uint32_t> m_dwRecordMinuteDate{0};
    CSearchFrameBuffering m_searchFrameBuffering;

    // Play request, thinning and flow control.
    VrH::CPlaybackControl m_playback;
    // Frame times carry milliseconds: nothing to spread.
    CPlaybackPacer m_pacer;

    std::atomic<uint32_t> m_dwSearchChannelMask{0};
    // Channels of the current play the DVR may still send files of.
    std::atomic<uint32_t> m_dwChannelsWithFiles{0};
    // Channels the current play opened; others are closed and not shown.
    std::atomic<uint32_t> m_dwPlayChannels{0};
    Mutex m_searchTimeMutex;
    _DIRA_SYSTEMTIME m_stSearchTime GUARDED_BY(m_searchTimeMutex);
    _DIRA_SYSTEMTIME m_stJumpTime GUARDED_BY(m_searchTimeMutex);
    std::atomic<bool> m_bStepForward{false};
    // Per channel, the closes sent whose answer has not come: nothing of a
    // closed stream follows the answer to its close, and every frame of the
    // channel before it is of a stream a stop or a later play has ended.
    std::atomic<uint32_t> m_closeAwaited[kMaxChannels] = {};
    // Per channel, the closes a play asked again sent ahead of its opens: their
    // answers are not the end of a stop.
    std::atomic<uint32_t> m_replayCloseAwaited[kMaxChannels] = {};
};

}  // namespace VrH
