#pragma once

// The back-end of Pravik DVRs (model id 9) over one PravikClient (the
// recorded side, search and record data, is in MDSIPravikSearch.cpp). Open
// connects and logs in on the caller's thread; live and recorded frames come
// on the client's selector threads. A lost command connection is reported by
// the back-end's own reporter thread, so that the selector thread never
// reports into a client layer that may release the back-end; so is a live or
// playback connection that the DVR ends.
//
// Recorded frames are paced on the selector thread that reads them, by their
// whole-second time stamps and the play's speed (the DVR may send them as
// fast as they are read, and TCP holds it back while a frame waits); frames
// arriving with no play in force are dropped. A frame the client dropped
// for its size drops its channel's frames up to the next key frame. After a
// jump, the frames still on their way of the play before are dropped unpaced
// until the jump's position comes (JumpWatch); a play after a pause, or one
// that turns back during a play, jumps to the last frame shown first. A
// jump, a pause, a play and a close return once the picture being shown when
// they came has reached the listener (at once on the thread showing it).
//
// A close may come from a report on one of the client's selector threads (a
// frame's listener that closes the site): the client, whose end joins those
// threads and frees the sessions the thread still reads in, is then released
// by the reporter thread once its last hold is dropped (ReleaseClient), and
// the selector thread goes on with its pass in the closed sessions, which
// hand nothing more on.
//
// Session reports never cross: a thread that reports a session's opening,
// loss or closing, or the site's end, does so inside a report window
// (m_reporters); the site's end, once decided, makes every later opening
// fail without a report, and when it comes during a window it is reported by
// the thread that closes the last window, after that report. Close waits for
// the windows of other threads, so that every end is reported when it
// returns; a window of its own thread (Close from a report handler) reports
// the end when it closes. A session closed on request stops being open and
// takes its end in one step, under the lock the site's end is taken under:
// whichever of the two comes first reports the session's end, once.
//
// Locks: m_clientMutex guards the client pointer only (operations work on a
// shared copy, so Close can drop the client while another thread's call still
// finishes with it); m_zoneMutex guards the device block; m_queryLock
// serialises site-description queries; m_reportMutex the
// reporter's flags and the report windows. None is held while a listener is
// called.
//
// Time limits: PravikTiming; each call reads them once when it starts, and
// a call that waits for the DVR takes one deadline then for all its waits.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MDSISuperClass.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclient.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/Thread.h"

class CMDSIPravik : public CMDSISuperClass, private Pravik::IPravikClientListener {
public:
    CMDSIPravik();
    // Never on one of the back-end's own threads.
    ~CMDSIPravik() override;

    eDIRAReturn Open(const sDIRAOpenParam& param) override;
    void Close() override;
    eDIRAReturn QueryConnectionInfo(sDIRAConnectionInfo* out) override;
    eDIRAReturn OpenSession(unsigned sessionType, unsigned option) override;
    eDIRAReturn CloseSession(unsigned sessionType) override;
    eDIRAReturn StartLive(eDIRAStreamType type, const ChannelSelection& channels, int streamOption) override;
    void StopLive() override {}
    eDIRAReturn ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) override;
    eDIRAReturn ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) override;
    eDIRAReturn ControlRelay(unsigned, bool) override { return DIRA_OK; }
    eDIRAReturn ControlZoom(unsigned, bool, float) override { return DIRA_OK; }
    eDIRAReturn StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int mode) override;
    eDIRAReturn SetSearchChannel(eDIRAStreamType type, const ChannelSelection& channels) override;
    eDIRAReturn SetSearchTime(_DIRA_SYSTEMTIME time) override;
    // The speed of a play comes with the play operation, as on every family.
    void SetSearchSpeed(int) override {}
    eDIRAReturn RequestRecordDay(unsigned year, unsigned month) override;
    eDIRAReturn RequestRecordMinute(unsigned year, unsigned month, unsigned day) override;
    eDIRAReturn RequestEventCalendar() override { return DIRA_OK; }
    void PlayForward(DiraPlaySpeed speed) override;
    void PlayBackward(DiraPlaySpeed speed) override;
    void SearchPause() override;
    void StepForward() override {}
    void StepBackward() override {}
    void RequestEventList(_DIRA_SYSTEMTIME, unsigned, unsigned, unsigned) override {}
    void RequestEventListContinue(unsigned, bool) override {}
    void JumpToEvent(DIRA_MediaPosition, unsigned) override {}
    void RequestSectionCount(unsigned, _DIRA_SYSTEMTIME) override {}
    void StopSearch() override {}

    // Runs inside CloseSession on its thread, once the session has stopped
    // being open and before its connection closes: where a test makes the
    // site's loss land.
    void SetCloseSessionHookForTest(std::function<void(unsigned sessionType)> hook);
    // Whether the site's end, lost or closed, has been decided.
    bool SiteEndDecidedForTest();

private:
    // Channels a frame or a minute table may name.
    static constexpr unsigned kMaxStreamChannels = 64;
    // The codec a frame-type byte names; DIRA_CODEC_NONE for a type the
    // client does not show.
    static eDIRACodecID frameKindOf(uint8_t frameType);

    // IPravikClientListener, on the client's selector threads.
    void onRecvLiveFrame(int clientId, Pravik::LPPravikStreamFrame frame) override;
    void onRecvSearchFrame(int clientId, Pravik::LPPravikStreamFrame frame) override;
    void onRecvEvent(int, const uint8_t*) override {}
    void onDisconnected(int clientId) override;
    void onStreamSessionLost(int clientId, bool live, uint32_t connection) override;
    void onLiveFrameDropped(int clientId, uint8_t channel) override;
    void onSearchFrameDropped(int clientId, uint8_t channel) override;

    // A stream session's connection as reported: the one reported up (0:
    // none) and the last one lost. A loss that comes before its opening is
    // reported fails the opening instead.
    struct StreamLink {
        uint32_t up = 0;
        uint32_t lost = 0;
        bool lossPending = false;
    };

    // The sessions whose end a report of the site's end carries.
    struct SessionEnds {
        bool byRequest = false;
        bool live = false;
        bool search = false;
    };

    class ReporterThread : public Thread {
    public:
        explicit ReporterThread(CMDSIPravik* owner);
        void run() override;
        void requestStop();

    private:
        CMDSIPravik* m_pOwner;
    };

    std::shared_ptr<Pravik::PravikClient> SharedClient();
    // The end of the client's last hold: at once, or on the reporter thread
    // when it comes on one of the client's own threads.
    void ReleaseClient(Pravik::PravikClient* client);
    // Sends the playback channels: the protocol's one word, channels 0-31.
    eDIRAReturn SetPlaybackWords(const ChannelSelection& channels);
    TIME_ZONE_INFORMATION TimeZone();
    int CameraCount();
    void Seek(_DIRA_SYSTEMTIME time, const char* trace);
    // A play, after a pause from the last frame shown, all within the
    // limits of the answers it waits for.
    void Play(Pravik::PravikClient& client, const PlaySpeed& speed);
    // The DVR is asked to go to that time (its seconds): the frames on their
    // way wait for it. forward: the direction of the play from there, when
    // known (else that of the play before).
    void AwaitJump(int64_t seconds, std::optional<bool> forward = std::nullopt);
    // Whether a recorded frame of that time is of the play asked for last;
    // false while it is one of the play before a jump. On the selector thread.
    bool OfThePlayAsked(int64_t seconds);
    void ReportPause();
    // Whether any of the channels (bit n: channel n) has a recording from
    // that time (DVR seconds) on, up to the present month; none when the DVR
    // did not tell within the deadline.
    std::optional<bool> RecordedFrom(Pravik::PravikClient& client, int64_t seconds, uint32_t channels,
                                     const Deadline& deadline);
    // On the reporter thread: a forward play that has shown nothing since
    // its jump is reported stopped when nothing is recorded after its time.
    void CheckSilentPlay();
    // Reports the sessions' ends once, lost or closed on request; after the
    // reports under way on other threads, if any. On request (Close) it
    // returns once those have ended, the site's end reported, unless the
    // calling thread is inside a window itself.
    void ReportEnd(bool byRequest);
    SessionEnds TakeEnds(bool byRequest) REQUIRES(m_reportMutex);
    void ReportEnds(const SessionEnds& ends);
    // Reports the stream connections lost since the last call, on the
    // reporter thread.
    void ReportStreamLosses();
    // True when the link's pending loss is that of the connection reported
    // up, which then ends.
    bool TakeStreamLoss(StreamLink& link, std::atomic<bool>& open, std::atomic<bool>& ended) REQUIRES(m_reportMutex);
    void BeginReportWindow() REQUIRES(m_reportMutex);
    void LeaveReportWindow() REQUIRES(m_reportMutex);
    // Ends the calling thread's window; the last one reports an end that
    // came meanwhile.
    void EndReportWindow();
    bool OthersReporting() const REQUIRES(m_reportMutex);
    // Frames of a channel that follow a dropped one wait for a key frame.
    static bool PassesKeyGate(std::atomic<uint64_t>& waiting, uint8_t channel, eDIRACodecID codec,
                              const uint8_t* payload, uint32_t size);

    Mutex m_clientMutex;
    std::shared_ptr<Pravik::PravikClient> m_pClient GUARDED_BY(m_clientMutex);
    std::atomic<int> m_nStreamSelector{0};
    std::atomic<bool> m_bLiveOpen{false};
    std::atomic<bool> m_bSearchOpen{false};
    // Set once a session's end has been reported; cleared when it opens.
    std::atomic<bool> m_bLiveEnded{false};
    std::atomic<bool> m_bSearchEnded{false};
    // Channels (bit n: channel n) whose frames wait for a key frame, each
    // touched by its session's selector thread and cleared when it opens.
    std::atomic<uint64_t> m_liveKeyWanted{0};
    std::atomic<uint64_t> m_searchKeyWanted{0};
    CPlaybackPacer m_pacer{CPlaybackPacer::kWholeSecondStamps};
    // The DVR's time (seconds) of the last recorded frame shown, and whether
    // a pause came after it: the DVR streams ahead as fast as it is read, so
    // a play after a pause seeks back to what was shown.
    std::atomic<int64_t> m_lastShownSeconds{-1};
    std::atomic<bool> m_resumeFromShown{false};
    // A play is in force, asked for since the last jump or pause: a play
    // that turns back goes on from the last frame shown too.
    std::atomic<bool> m_playing{false};
    // The channels of the play (one word) and the time last jumped to (DVR
    // seconds, -1: none yet).
    std::atomic<uint32_t> m_playbackWord{0};
    std::atomic<int64_t> m_seekSeconds{-1};
    // A forward play from a jump that shows nothing, watched by the reporter
    // thread from dueUs on (CLOCK_MONOTONIC); generation: the pacer's for
    // the play, which any later change of the play moves on.
    struct SilentPlay {
        uint64_t generation = 0;
        int64_t dueUs = 0;
        int64_t seconds = 0;
        uint32_t channels = 0;
    };
    std::optional<SilentPlay> m_silentPlay GUARDED_BY(m_reportMutex);
    // The DVR streams far ahead of the picture and its frames carry no mark
    // of the play they belong to: after a jump the frames still on their way
    // are told from the new play's by their times. The new play starts at the
    // jump's time (or a key frame close to it, or the first recording
    // after it); the frames of the play before go on from the last one
    // received, in that play's direction.
    struct JumpWatch {
        bool awaiting = false;      // frames wait for the jump's position
        int64_t target = 0;         // the jump's time, DVR seconds
        bool forward = true;        // the direction of the play from there
        bool streamForward = true;  // the direction of the frames on their way
        int64_t last = -1;          // the time of the last frame received
        int64_t sinceUs = 0;        // when the new play was asked for
        bool playAsked = true;      // a play has been asked for since the jump
        bool movedOn = false;       // its frames were taken away from its time
    };
    Mutex m_jumpMutex;
    JumpWatch m_jump GUARDED_BY(m_jumpMutex);
    bool m_playForward GUARDED_BY(m_jumpMutex) = true;
    Mutex m_zoneMutex;
    Pravik::PravikDeviceInfo m_DeviceInfo GUARDED_BY(m_zoneMutex){};
    // The client keeps one answer per query kind outstanding; the live and
    // search consumers may both ask for the site description. Timed: the
    // wait for it counts against the call's limit.
    Pravik::PravikTimedLock m_queryLock;

    Mutex m_reportMutex;
    Condition m_reportCondition;
    bool m_bLostPending GUARDED_BY(m_reportMutex) = false;
    std::atomic<bool> m_bStop{false};
    // Set until a connection is up, and once its end has been decided: a
    // loss while Open connects fails the connect instead, and an opening
    // after it fails without a report.
    bool m_bEndReported GUARDED_BY(m_reportMutex) = true;
    bool m_bLostSinceOpen GUARDED_BY(m_reportMutex) = false;
    StreamLink m_liveLink GUARDED_BY(m_reportMutex);
    StreamLink m_searchLink GUARDED_BY(m_reportMutex);
    // The threads inside a report window, one entry per window, and the end
    // to report after them.
    std::vector<std::thread::id> m_reporters GUARDED_BY(m_reportMutex);
    std::optional<SessionEnds> m_deferredEnds GUARDED_BY(m_reportMutex);
    // Signalled when a report window closes.
    Condition m_reportsDone;
    std::function<void(unsigned)> m_closeSessionHook GUARDED_BY(m_reportMutex);
    // Clients whose last hold was dropped on one of their own threads, for
    // the reporter thread (or the destructor) to release.
    std::vector<std::unique_ptr<Pravik::PravikClient>> m_releasedClients GUARDED_BY(m_reportMutex);
    ReporterThread m_ReporterThread;
};
