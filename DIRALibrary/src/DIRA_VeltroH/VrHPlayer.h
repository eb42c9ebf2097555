#pragma once

// The search and playback side of a VeltroH site over its search session:
// the play, step, pause and stop requests, the thinning and flow control of
// recorded frames (VrHPlayback), their pacing by time stamp and speed
// (CPlaybackPacer), the search frame buffering and delivery to the playback
// listener, and the recording calendars. The back-end's operations and the
// search session thread call it.
//
// The search session thread only reads: it buffers each recorded frame and
// never waits for one to be due. The player's delivery thread takes the
// buffered frames in time order, waits until each is due and hands it to the
// listener. The DVR streams each channel on its own, as fast as the client
// reads, so a reader that waited for each frame would let a channel sent far
// ahead hold back every other one queued behind it on the connection; reading
// on lets the flow control pause the channel that is ahead instead.
//
// The buffering holds at most a bound of memory (VeltroHBuffers). A
// DVR that ignores the pause requests fills it: the reader then stops reading
// for a while, so that TCP holds the DVR back, and past that drops whole
// frames up to each channel's next key frame (CFrameAdmission), as what
// else the DVR sends on the connection must still be read in time.
//
// Locks: m_controlMutex makes each change of the play (a play, a step, a
// pause, a jump) one step for the others, whatever threads they come from,
// so that a pause and a play called at once leave the play paused or
// playing; it is not held while a picture is waited for or a report made.
// m_playMutex makes a play start (its channels, the closes it awaits,
// the emptied buffering and the pacer's new play) one step for the reader,
// which checks and buffers each frame under it, and for the delivery thread,
// which takes each frame under it and sets the play position under it as it
// shows the frame; nothing is sent under it, and the reader
// waits for room in the buffering without it. A pause (a jump during a play
// is one) waits, with no lock held, until the picture the delivery thread is
// showing has reached the listener (the pacer's AwaitHandedOn).
// m_searchTimeMutex guards the play position and jump time, and
// m_openMutex the opens awaiting their answers; neither is held while
// anything else is called; m_balanceMutex keeps the pause and
// resume requests of both threads in the order they were decided; the pacer
// locks itself.

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSession.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSite.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

namespace VrH {

class CVeltroHPlayer {
public:
    // The reader holds back a DVR that fills the buffering for at most this
    // share of the keep-alive time-out at a time (5 of 30 s): the keep-alive
    // answers queued behind its frames must still come in time.
    static constexpr uint32_t kHoldShareOfKeepAliveTimeout = 6;
    static constexpr unsigned kMaxChannels = CVeltroHSite::kMaxChannels;

    // listener and listenerId are the back-end's registration, read at each report.
    CVeltroHPlayer(CVeltroHSession& search, const CVeltroHSite& site, IPlaybackListener* const& listener,
                   const int32_t& listenerId);
    // Stops the delivery thread, if DestroyBuffering has not, and joins it.
    ~CVeltroHPlayer();
    CVeltroHPlayer(const CVeltroHPlayer&) = delete;
    CVeltroHPlayer& operator=(const CVeltroHPlayer&) = delete;

    // The buffering and the delivery thread: false when either cannot be had.
    bool CreateBuffering();
    // Stops the delivery thread and drops every buffered frame; nothing
    // reaches the listener afterwards. Safe to call again, and on the
    // delivery thread (from a picture's report), which then ends its pass
    // and is joined later.
    void DestroyBuffering();

    // ---- the back-end's operations ----
    // The play requests name channels 0-31 only: the first group of 32 is kept.
    eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time);
    eDIRAReturn SetSearchChannel(const ChannelSelection& channels);
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time);
    void Play(const PlaySpeed& speed);
    void SearchPause();
    void StepForward();
    void StepBackward();
    void StopSearch();
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month);
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day);
    // Ends a pacing wait of the delivery thread: frames are dropped until the
    // next play.
    void WakePacing();

    // ---- the search session's answers ----
    void OnRecordedFrame(const VrH::sSSFFrame& frame, unsigned channel);
    void OnVODChannelClosed(const VrH::AnsCloseVODChannel& answer);
    // A new search connection: no answer of the last one is awaited.
    void OnSearchSessionStarted();
    void OnVODFileEnded(uint8_t channel);
    // The DVR sends nothing more for the channel (no further file, or a
    // refused stream); once no channel of the play has more to come, the
    // play has stopped and says so (on the delivery thread, after the frames
    // still buffered).
    void OnVODStreamEnded(uint8_t channel);
    // The answer to an open: a refused one ends its channel's stream. The
    // channel a refusal leaves unnamed is the one of the oldest open not
    // yet answered, as the DVR answers in the order it was asked.
    void OnVODOpenAnswered(std::optional<uint8_t> channel, bool refused);
    // The answer to a pause or resume of a VOD channel; a refusal may name
    // no channel.
    void OnVODPauseAnswered(std::optional<uint8_t> channel, bool refused);
    void OnRecordDays(const VrH::AnsMonthlyRecord& answer);
    void OnRecordMinutes(const VrH::AnsDailyRecord& answer);

    // ---- where playback stands ----
    bool VODAccept() const { return m_bVODAccept.load(); }
    // The user paused the play and the DVR said it holds every stream.
    bool HeldForTest();
    _DIRA_SYSTEMTIME SearchTimeForTest();
    unsigned BufferedFramesForTest(unsigned channel) const { return m_searchFrameBuffering.Count(channel); }
    // The recorded frames buffered: what they hold, at most, and whether
    // frames are being dropped.
    const CSearchFrameBuffering& BufferingForTest() const { return m_searchFrameBuffering; }
    VrH::sSearchFrameLoadBalanceMetaInfo LoadBalanceMetaInfo() const { return m_playback.LoadBalanceMetaInfo(); }

private:
    class DeliveryThread final : public Thread {
    public:
        explicit DeliveryThread(CVeltroHPlayer& player)
            : Thread("VeltroH playback", Thread::PolicyNormal, Thread::PriorityNormal), m_player(player) {}
        void run() override { m_player.DeliveryLoop(); }

    private:
        CVeltroHPlayer& m_player;
    };

    // The delivery thread's loop: delivers what is buffered each time frames
    // come or a file ends, until StopDelivery.
    void DeliveryLoop();
    // Starts the delivery thread unless it runs; afterStop: also after
    // StopDelivery (otherwise only a run that ended on its own).
    bool StartDelivery(bool afterStop);
    // The loop itself, until StopDelivery; DeliveryLoop marks its end.
    void DeliverUntilStopped();
    // Wakes the delivery thread: frames were buffered or released.
    void WakeDelivery();
    void StopDelivery();
    bool DeliveryStopping();
    // A play at its speed, or a step at the recording's pace.
    void StartVODSearch(const PlaySpeed& speed, bool step);
    bool OpenVODChannel(unsigned char channel, SYSTEMTIME time, unsigned char direction);
    void StopSearchAll();
    // StopSearchAll's steps: every VOD channel closed and the play ended (false
    // when a close could not be sent), then, with no lock held, the wait for
    // the play's last picture and the reports.
    bool CloseVODChannels() REQUIRES(m_controlMutex);
    void StoppedAll(bool sent);
    bool StopSearch(unsigned channel);
    void BalanceVODLoad();
    // Asks the DVR to pause or resume each channel whose stream should be
    // held (by the user's pause or the flow control) and is not, or the
    // other way round; returns the channels asked.
    uint32_t SendVODPauses() REQUIRES(m_balanceMutex);
    // After the user's requests are sent: those of the channels sent whose
    // answers have not come yet are awaited.
    void AwaitVODAnswers(uint32_t sent) REQUIRES(m_balanceMutex);
    // The user's pause of a play in force: the DVR is asked to hold every
    // channel's stream where it is, and the delivery keeps the frames it
    // has. False when there is no such play (none, a step, or one whose
    // recording has ended): its channels are closed instead.
    bool HoldVODStreams() REQUIRES(m_controlMutex);
    // A play asked for the way and at the speed of the play in force, on
    // its channels: true when that play goes on from the picture shown (its
    // streams resumed if the user paused them, the DVR held them and says it
    // resumed them). False when the play is opened afresh.
    bool GoOn(const PlaySpeed& speed, uint32_t mask) REQUIRES(m_controlMutex);
    // The play in force starts at the picture at ms (milliseconds since 1970
    // of the DVR's clock), that way: every channel's frames before it are its
    // run-up, and the pace starts at it.
    void PlayFrom(int64_t ms, bool forward) REQUIRES(m_playMutex);
    // Waits (kPauseAnswerWaitMs at most) for the DVR's answers to the user's
    // pause, or to the resume of its streams: true when it answered every
    // one and refused none.
    bool DvrAnsweredEvery();
    // No stream is held for the user any more, and the flow control starts
    // afresh with the channels' new streams.
    void ForgetVODPauses();
    // A frame taken for the delivery but not shown because the user paused
    // the play it belongs to (serial): put back for the play going on.
    bool KeepForResume(CSearchFrameBuffering::sSequentialSearchFrame& frame, uint64_t serial);
    bool isJumpMinute(_DIRA_SYSTEMTIME time);
    bool isNearJumpTime(_DIRA_SYSTEMTIME time);
    // On the delivery thread: hands out the buffered frames in time order,
    // each once it is due; ends early when a step ends the delivery.
    void DeliverBufferedFrames();
    // The channel's stream ended a file (or the recording): its last frame
    // does not wait for the next one.
    void ReleaseLastFrame(uint8_t channel);
    // A frame of the channel was not buffered: the channel's last frame does
    // not wait for it, and the first drop of a spell is traced.
    void FrameDropped(unsigned channel) REQUIRES(m_playMutex);
    // A frame the play passes over (above 16X) is kept as the channel's last,
    // to be shown if the stream ends on it, where it fits as it is.
    void KeepPassedOver(const VrH::sSSFFrame& frame, unsigned channel, int length, bool key, uint64_t bytes,
                        const HeldBytes& held) REQUIRES(m_playMutex);
    // The search session is ending: a wait for room gives up.
    bool ReaderStopping();
    // Whether what the DVR sends on the channel belongs to a stream the
    // player has closed: the close is not answered yet.
    bool IsSuperseded(unsigned channel) const;
    static bool TakeAwaited(std::atomic<uint32_t>& count);
    // Tells the playback listener why playback paused.
    void ReportPause(int reason);
    // On the delivery thread: tells that the play found the end of the
    // recording, unless a play or stop came since.
    void ReportEndOfRecording();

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
    // Frame times carry milliseconds: nothing to spread. The DVR streams
    // each channel on its own, one sent well after another: a frame behind
    // the furthest one played is a channel catching up, shown at once, and
    // never anchors the play afresh (the others would lose their pace).
    // Backward and fast the DVR sends a recording's key frames alone: a step
    // of a whole group of pictures (recorders keep them up to about 12 s
    // long) is the recording's own time, held as such; only a longer one is
    // a gap, waited for a second.
    static constexpr int64_t kLongestGroupUs = 15'000'000;
    static constexpr CPlaybackPacer::Rules kPacingRules{.jumpUs = kLongestGroupUs, .backUs = 0};
    CPlaybackPacer m_pacer{1, kPacingRules};
    // Orders the changes of the play (a play, a step, a pause, a jump), from
    // whatever threads they come: each one's state and requests go as one
    // step. Held while the requests are sent, never while a picture being
    // shown is waited for nor while a listener is called. Taken before
    // every other lock of the player and the session's send lock.
    Mutex m_controlMutex ACQUIRED_BEFORE(m_playMutex, m_searchTimeMutex, m_openMutex, m_balanceMutex);
    // Taken before the pacer's mutex and the frame buffering's locks, which
    // a play start takes under it; they are private to those objects, so
    // the order cannot be written as an attribute here.
    Mutex m_playMutex;
    VrH::CFrameAdmission m_admission GUARDED_BY(m_playMutex);
    // Where the play in force started: the picture shown last when it was
    // asked for, or the jump's time. The pace starts at that picture, so the
    // frames before it are the run-up; a new play replaces it in the same
    // step as the pacer's, so every frame is judged in one run.
    CResumePoint m_playStart GUARDED_BY(m_playMutex);
    // Serialises deciding and sending the pause and resume requests
    // (BalanceVODLoad, the user's pause and its play), and guards what the
    // DVR was last asked of each channel.
    Mutex m_balanceMutex;
    // Channels the flow control holds (too many frames buffered), and those
    // the DVR was last asked to pause (bit n: channel n).
    uint32_t m_flowHeld GUARDED_BY(m_balanceMutex) = 0;
    uint32_t m_vodPaused GUARDED_BY(m_balanceMutex) = 0;
    // The user paused the play in force and the DVR holds its streams: the
    // delivery shows nothing until the play goes on, and the flow control
    // resumes no stream meanwhile. Written under m_balanceMutex too.
    std::atomic<bool> m_userPaused{false};
    // The play going on has asked the DVR to resume the streams the user's
    // pause held, and awaits its answers: the delivery stays paused, and
    // the flow control holds and resumes the streams as in a play.
    bool m_resuming GUARDED_BY(m_balanceMutex) = false;
    // Channels whose answer to the user's pause, or to the resume of their
    // streams, has not come, and whether the DVR refused one (which holds
    // for the connection): a play waits kPauseAnswerWaitMs at most for
    // each, then opens the channels afresh. Taken after m_balanceMutex.
    static constexpr uint32_t kPauseAnswerWaitMs = 500;
    Mutex m_pauseAnswerMutex;
    Condition m_pauseAnswered{&m_pauseAnswerMutex};
    uint32_t m_pauseAnswersAwaited GUARDED_BY(m_pauseAnswerMutex) = 0;
    bool m_pauseRefused GUARDED_BY(m_pauseAnswerMutex) = false;
    // Per channel, the pause and resume requests sent on this connection
    // (the flow control's too) and the answers read: an answer to an
    // earlier request is not taken for the user's.
    uint32_t m_vodRequests[kMaxChannels] GUARDED_BY(m_pauseAnswerMutex) = {};
    uint32_t m_vodAnswers[kMaxChannels] GUARDED_BY(m_pauseAnswerMutex) = {};
    // The position was set since the play in force started: the next play
    // starts there, whatever the play in force.
    std::atomic<bool> m_positionSet{false};
    // Counts the search connections, and the one the play in force opened
    // its channels on: a play on a connection since is opened afresh.
    std::atomic<uint64_t> m_sessionCount{0};
    uint64_t m_playSession GUARDED_BY(m_controlMutex) = 0;

    Mutex m_deliveryMutex;
    Condition m_deliveryWake{&m_deliveryMutex};
    bool m_deliveryDue GUARDED_BY(m_deliveryMutex) = false;  // frames buffered or released since the last look
    bool m_deliveryStop GUARDED_BY(m_deliveryMutex) = false;
    bool m_deliveryRunning GUARDED_BY(m_deliveryMutex) = false;
    DeliveryThread m_deliveryThread{*this};

    std::atomic<uint32_t> m_dwSearchChannelMask{0};
    // Channels of the current play the DVR may still send files of.
    std::atomic<uint32_t> m_dwChannelsWithFiles{0};
    // Counts the plays and stops: the end of the recording found in one is
    // not told in the next.
    std::atomic<uint64_t> m_playSerial{0};
    // The play (its serial + 1) whose every channel has run out of files,
    // until the delivery has told it; 0 none.
    std::atomic<uint64_t> m_endOfRecording{0};
    // Channels the current play opened; others are closed and not shown.
    std::atomic<uint32_t> m_dwPlayChannels{0};
    // The opens sent on this search connection whose answers have not come,
    // oldest first, at most kMaxOpensAwaited (a DVR that answers none).
    static constexpr size_t kMaxOpensAwaited = 4 * kMaxChannels;
    Mutex m_openMutex;
    std::deque<uint8_t> m_opensAwaited GUARDED_BY(m_openMutex);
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
