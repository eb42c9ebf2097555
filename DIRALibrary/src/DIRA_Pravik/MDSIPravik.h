#pragma once

// The back-end of Pravik DVRs (model id 9) over one PravikClient (the
// recorded side, search and record data, is in MDSIPravikSearch.cpp). Open
// connects and logs in on the caller's thread; live and recorded frames come
// on the client's selector threads. A lost command connection is reported by
// the back-end's reporter thread (PravikReporter), so that the selector
// thread never reports into a client layer that may release the back-end; so
// is a live or playback connection that the DVR ends.
//
// Recorded frames are paced on the selector thread that reads them, by their
// whole-second time stamps and the play's speed (the DVR may send them as
// fast as they are read, and TCP holds it back while a frame waits); frames
// arriving with no play in force are dropped. A frame the client dropped
// for its size drops its channel's frames up to the next key frame. Which
// play a frame belongs to, and whether it is paced, is the play watch's
// (PravikPlayWatch): after a jump the frames still on their way of the play
// before are dropped unpaced until the jump's position comes; a play after a
// pause, or one that turns during a play, seeks back to the last picture
// shown, and the frames from the key frame the DVR lands on up to each
// channel's last picture are handed on at once, the rest paced from there. A
// play that shows nothing for a while asks the record data whether anything
// is left its way (PravikSilentPlay). A jump, a pause, a play and a close
// return once the picture being shown when they came has reached the
// listener (at once on the thread showing it); a listener that throws loses
// that picture only.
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
// serialises site-description queries; m_controlLock the pauses, jumps and
// plays, so that two threads' calls leave the DVR and the pacer agreeing;
// m_reportMutex the lost flags, the stream links and the report windows.
// None is held while a listener is called.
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
#include "DIRALibrary/src/DIRA_Pravik/PravikPlayWatch.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikReporter.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikSilentPlay.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

class CMDSIPravik : public CMDSISuperClass,
                    private Pravik::IPravikClientListener,
                    private Pravik::PravikReporter::Client {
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

    std::shared_ptr<Pravik::PravikClient> SharedClient();
    // The end of the client's last hold: at once, or on the reporter thread
    // when it comes on one of the client's own threads.
    void ReleaseClient(Pravik::PravikClient* client);
    // Sends the playback channels: the protocol's one word, channels 0-31.
    eDIRAReturn SetPlaybackWords(const ChannelSelection& channels);
    TIME_ZONE_INFORMATION TimeZone();
    int CameraCount();
    void Seek(_DIRA_SYSTEMTIME time, const char* trace);
    // A play, after a seek back to the last picture shown when it comes
    // after a pause or turns during a play, all within the limits of the
    // answers it waits for.
    void Play(Pravik::PravikClient& client, const PlaySpeed& speed);
    void ReportPause();

    // PravikReporter::Client, on the reporter thread.
    void ReportSiteLoss() override;
    // Reports the stream connections lost since the last call.
    void ReportStreamLosses() override;
    std::optional<int64_t> SilentPlayDueUs() override;
    // A play that has shown nothing for the limit is reported stopped when
    // nothing is recorded its way.
    void CheckSilentPlay() override;
    // Reports the sessions' ends once, lost or closed on request; after the
    // reports under way on other threads, if any. On request (Close) it
    // returns once those have ended, the site's end reported, unless the
    // calling thread is inside a window itself.
    void ReportEnd(bool byRequest);
    SessionEnds TakeEnds(bool byRequest) REQUIRES(m_reportMutex);
    void ReportEnds(const SessionEnds& ends);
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
    Pravik::PravikPlayWatch m_watch;
    // A pause came after the last play: the DVR streams ahead as fast as it
    // is read, so the next play seeks back to what was shown.
    std::atomic<bool> m_resumeFromShown{false};
    // A play is in force, asked for since the last jump or pause: a new play
    // that turns goes on from the last picture shown too.
    std::atomic<bool> m_playing{false};
    // The channels of the play (one word), the time last jumped to (DVR
    // seconds, -1: none yet), and when a recorded picture was last handed on
    // (CLOCK_MONOTONIC).
    std::atomic<uint32_t> m_playbackWord{0};
    std::atomic<int64_t> m_seekSeconds{-1};
    std::atomic<int64_t> m_lastPictureUs{0};
    Pravik::PravikSilentPlay m_silentPlay;
    // Timed: a call that cannot have it within its bound goes on without it.
    Pravik::PravikTimedLock m_controlLock;
    Mutex m_zoneMutex;
    Pravik::PravikDeviceInfo m_DeviceInfo GUARDED_BY(m_zoneMutex){};
    // The client keeps one answer per query kind outstanding; the live and
    // search consumers may both ask for the site description. Timed: the
    // wait for it counts against the call's limit.
    Pravik::PravikTimedLock m_queryLock;

    Mutex m_reportMutex;
    bool m_bLostPending GUARDED_BY(m_reportMutex) = false;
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
    Pravik::PravikReporter m_reporter{*this};
};
