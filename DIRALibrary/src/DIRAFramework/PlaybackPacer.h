#pragma once

// Pacing of recorded frames on the client, shared by the back-ends. A DVR may
// answer a play as fast as it reads its disk, so each frame is held until its
// time stamp is due at the playback speed. The first frame after a (re)start
// anchors the play, and a frame is due at
//   anchor wall time + |frame time - anchor frame time| / speed factor,
// so the caller waits only for what is not yet due (a DVR that paces its own
// answers costs no extra wait) and small delays never add up. Every channel of
// the play shares the anchor.
//
// When the play anchors afresh is the family's (Rules). By default a gap in
// the recording that would cost the viewer more than kJumpUs of wall time at
// the play's speed is not waited out, but it is never free either: it costs
// that wall time up to kGapWaitUs (a second) after the frame before it, and
// the play goes on from there (at 64X key frames 6 s apart are 94 ms apart,
// and are paced; at 1X a gap of minutes costs a second, and frames 6 s apart
// go at 6 s of recording a second). A time going more than kJumpUs of
// recording the wrong way for the direction anchors afresh at once, and so
// does a play that has fallen more than kLateUs behind, so a slow DVR is not
// raced afterwards. A family may turn a rule off, clear the anchor after a
// frame due too far ahead, renew it after a while, hand frames on a little
// early and cap each single wait.
//
// Coarse time stamps (whole seconds) are spread: the frames of one channel
// that share a stamp are placed evenly over it, by the number of frames the
// channel had in its last whole stamp (the first stamp of a play stands in
// until one is seen whole), so a second of video is not shown in one burst.
// A frame beyond that count, or of a stamp whose count is not known yet (the
// first of a play), goes a fifth of the way left from the frame before it to
// the next stamp: the pictures are spread from the first one on.
//
// The plain decision (ScheduleForTest) is over the process's clock for pacing
// (MonotonicClock::Process(Reach::Pacing), read at each call) or one given to
// the pacer; WaitUntilDue waits for it on a condition that Play, Jump, Pause
// and Stop cut short at once (the frame is then dropped). The clock does the
// waiting, so a test's clock can let its time pass at once. A display that
// asks each step under a name of its own (Legacy's MediaSynchronizer) takes
// them one at a time: Place, Hold, and Shown once the frame has been handed
// on. Any thread may call; the object locks itself (m_mutex guards the whole
// play state) and holds no lock once a call returns.
//
// A frame let through is handed on under the play it was paced in: HandOn
// marks it as being handed on while that play is still in force, HandedOn
// once the listener has it, and a call that ends a play (a jump) waits with
// AwaitHandedOn until the last picture of that play has reached the listener,
// so that none comes after the call has returned (HandingOn pairs the two on
// every path out, a throw included). No lock is held while the
// listener is called, and the thread handing the frame on does not wait for
// itself (a listener that jumps from a picture's report).

#include <cstdint>
#include <map>
#include <optional>
#include <thread>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/MonotonicClock.h"
#include "basekit/thread/Mutex.h"

class CPlaybackPacer {
public:
    // Wall time a step in the recording may take at the play's speed before
    // it is judged a gap, and recording time a frame may lie behind the
    // furthest one played before the play anchors afresh.
    static constexpr int64_t kJumpUs = 5000000;
    // Wall time a frame may come after its due time before the play anchors
    // afresh on it.
    static constexpr int64_t kLateUs = 1000000;
    // The longest wait a gap in the recording costs at any speed.
    static constexpr int64_t kGapWaitUs = 1000000;
    // The stamp resolution of DVRs that stamp frames in whole seconds.
    static constexpr uint64_t kWholeSecondStamps = 1000000;
    // A frame of a stamp whose count is not known goes this part (1/n) of
    // the way from the frame before it to the next stamp.
    static constexpr int64_t kSpreadShare = 5;

    // When a play anchors afresh and how a frame is waited for. Times in
    // microseconds; 0 turns a rule off, every one but lateUs.
    struct Rules {
        // Wall time that the recording between the furthest frame played and
        // one ahead of it would take at the play's speed before the step is
        // judged a gap: a gap judged by what waiting for it would cost the
        // viewer, and then waited for kGapWaitUs at most.
        int64_t jumpUs = kJumpUs;
        // Recording time a frame may lie behind the furthest one played
        // (against the play's direction) before the play anchors afresh on it.
        int64_t backUs = kJumpUs;
        // Wall time a frame may come after its due time before the play
        // anchors afresh on it.
        int64_t lateUs = kLateUs;
        // A frame due further ahead than this is waited for as usual, and the
        // frame after it anchors afresh.
        int64_t earlyUs = 0;
        // Wall time after which the anchor moves to the frame being placed,
        // at its due time.
        uint64_t renewUs = 0;
        // A frame is handed on this long before it is due.
        uint64_t leadUs = 0;
        // The longest single wait: a frame due later is handed on early.
        uint64_t longestWaitUs = 0;
    };

    // stampUs: the resolution of the frames' time stamps (1: spread nothing).
    // Without a clock, the process's clock for pacing, read at each call: a
    // test that puts its own in does so before a play starts and leaves it
    // until the play has ended.
    // Without rules, the defaults above.
    explicit CPlaybackPacer(uint64_t stampUs = 1);
    CPlaybackPacer(uint64_t stampUs, const Rules& rules);
    CPlaybackPacer(uint64_t stampUs, const MonotonicClock& clock);
    CPlaybackPacer(uint64_t stampUs, const MonotonicClock& clock, const Rules& rules);
    CPlaybackPacer(const CPlaybackPacer&) = delete;
    CPlaybackPacer& operator=(const CPlaybackPacer&) = delete;

    // A play is in force from now on, at the speed. Nothing once stopped.
    void Play(const PlaySpeed& speed);
    // As Play, for a play that goes on where the one before it stopped (no
    // jump since): the same way, each channel's frames of the stamp it
    // stopped in go on being spread from where they stood, so the rest of the
    // paused second is not played out from its start again.
    void PlayOn(const PlaySpeed& speed);
    // The position jumped: the play stays, the next frame anchors afresh.
    void Jump();
    // No play in force: frames are dropped until the next Play.
    void Pause();
    // As Pause, and Play starts nothing until Reset: the session is ending.
    void Stop();
    // A new session: no play in force, nothing learnt of the recording.
    void Reset();

    // The decision WaitUntilDue waits for, alone: places a frame (channel,
    // recording time in microseconds) in the play and answers how long from
    // now it is due, 0 when it is due or late; none when
    // no play is in force, so that the frame is dropped.
    std::optional<uint64_t> ScheduleForTest(unsigned channel, int64_t timeUs);
    // How long a frame due in dueUs is waited for, by the rules' lead and
    // longest wait.
    uint64_t WaitFor(uint64_t dueUs) const;
    // That decision, then waits for the frame (WaitFor). False when no play is in
    // force, or when Play, Jump, Pause, Stop or Reset came during the wait: the
    // frame is dropped then.
    bool WaitUntilDue(unsigned channel, int64_t timeUs);
    // Play, Jump, Pause, Stop and Reset counted so far. A caller that takes a
    // frame from a buffer reads it as it takes the frame and passes it below:
    // the frame is dropped if the play changed in between, instead of being
    // placed in the new play.
    uint64_t Generation();
    bool WaitUntilDue(unsigned channel, int64_t timeUs, uint64_t generation);
    // A frame the play hands on at once, unpaced: one the viewer was shown
    // before (a play that goes on at a paused picture shows the frames from
    // the key frame before it up to it at once). It counts in its stamp's
    // spread, so that the frames paced after it keep their places in the
    // stamp, and it neither anchors nor moves the play. False when no play is
    // in force or the play has changed since the generation was read: the
    // frame is dropped then.
    bool AtOnce(unsigned channel, int64_t timeUs, uint64_t generation);

    // The longest AwaitHandedOn waits: a picture is decoded and handed on in
    // far less, and a listener that holds one longer (one that waits for the
    // caller) does not hold the call for good.
    static constexpr uint32_t kHandOnWaitMs = 2000;
    // A frame of the play of that generation is handed to the listener now:
    // false when the play has changed since, and the frame is dropped.
    // Otherwise the frame is being handed on until HandedOn, which the
    // caller calls once the listener has it. One thread hands frames on at a
    // time.
    bool HandOn(uint64_t generation);
    void HandedOn();
    // HandOn for its lifetime, and HandedOn as it ends whatever the listener
    // does (one that throws included): a mark left set would hold every later
    // change of the play for its whole bound. False when the frame is dropped.
    class HandingOn {
    public:
        HandingOn(CPlaybackPacer& pacer, uint64_t generation) : m_pacer(pacer), m_on(pacer.HandOn(generation)) {}
        ~HandingOn() {
            if (m_on) {
                m_pacer.HandedOn();
            }
        }
        HandingOn(const HandingOn&) = delete;
        HandingOn& operator=(const HandingOn&) = delete;
        explicit operator bool() const { return m_on; }

    private:
        CPlaybackPacer& m_pacer;
        const bool m_on;
    };
    // Waits, at most kHandOnWaitMs, until no frame of a play before the one
    // in force is being handed on; at once on the thread handing it on.
    void AwaitHandedOn();

    // The decision's steps one at a time, at moments of the pacer's clock
    // (microseconds) the caller reads. Place answers as the decision does, but
    // leaves the frame the furthest played and the anchor's renewal to Shown:
    // the frame placed last, handed on at nowUs, is then the furthest played,
    // and an anchor older than maxAgeUs (0: never renewed) moves to it at its
    // due time. A frame not placed last, or placed before a change of the
    // play, changes nothing there. The decision is Place, then Shown by the rules'
    // renewal.
    std::optional<uint64_t> Place(unsigned channel, int64_t timeUs, uint64_t nowUs);
    void Shown(int64_t timeUs, uint64_t nowUs, uint64_t maxAgeUs);
    // Waits waitUs; false when Play, Jump, Pause, Stop or Reset came since the
    // generation was read (the frame is dropped then).
    bool Hold(uint64_t waitUs, uint64_t generation);
    // The pacer's clock now, in microseconds.
    uint64_t NowUs() const;
    // Where a frame (channel, recording time in microseconds) would be placed
    // next in the play (a position growing in the play's direction) and how
    // long from now it would be due, without placing it; none with no play in
    // force. A caller holding frames of several channels hands them on in the
    // order of their positions.
    struct Peeked {
        int64_t position = 0;
        uint64_t dueInUs = 0;
    };
    std::optional<Peeked> Peek(unsigned channel, int64_t timeUs);
    // The wall time, in milliseconds rounded up, that recordingUs of the
    // recording take at the speed of the play in force; 0 with none.
    uint32_t WallMsOf(uint64_t recordingUs);

private:
    struct Spread {
        int64_t stamp = 0;
        uint32_t index = 0;      // frames of the stamp so far
        uint32_t lastCount = 0;  // frames of the channel's last whole stamp (0: not known)
        int64_t offset = 0;      // where the stamp's last frame was placed in it
        bool whole = false;      // the stamp was entered from an earlier one of the anchor
        bool anchored = false;   // the channel has had a frame since the anchor
    };

    // A frame placed and not yet shown.
    struct Placed {
        bool advances = false;  // ahead of the furthest played: Shown makes it that
        int64_t timeUs = 0;
        int64_t position = 0;
        int64_t due = 0;
    };

    bool WaitUntilDueLocked(unsigned channel, int64_t timeUs, uint64_t generation) REQUIRES(m_mutex);
    bool HoldLocked(uint64_t deadlineUs, uint64_t generation) REQUIRES(m_mutex);
    std::optional<uint64_t> ScheduleAt(unsigned channel, int64_t timeUs, uint64_t nowUs) REQUIRES(m_mutex);
    std::optional<uint64_t> PlaceAt(unsigned channel, int64_t timeUs, uint64_t nowUs) REQUIRES(m_mutex);
    void ShownAt(int64_t timeUs, uint64_t nowUs, uint64_t maxAgeUs) REQUIRES(m_mutex);
    int64_t Position(unsigned channel, int64_t timeUs) REQUIRES(m_mutex);
    // The position of a frame of the channel whose spread is s, moving s on.
    int64_t SpreadPosition(Spread& s, int64_t timeUs) const REQUIRES(m_mutex);
    // The wall time a position is due at by the anchor.
    int64_t DueOf(int64_t position) const REQUIRES(m_mutex);
    void Anchor(uint64_t nowUs, int64_t position) REQUIRES(m_mutex);
    // No play in force any more; then as Restart.
    void EndPlay() REQUIRES(m_mutex);
    // The next frame anchors afresh, and a frame waiting is dropped; keep:
    // each channel's spread goes on in its stamp.
    void Restart(bool keepSpread = false) REQUIRES(m_mutex);

    const MonotonicClock& Clock() const;

    const uint64_t m_stampUs;
    const Rules m_rules;
    const MonotonicClock* const m_clock;  // nullptr: the process's
    Mutex m_mutex;
    Condition m_changed{&m_mutex};
    uint64_t m_generation GUARDED_BY(m_mutex) = 0;  // counts Play, Jump, Pause, Stop and Reset
    bool m_playing GUARDED_BY(m_mutex) = false;
    bool m_stopped GUARDED_BY(m_mutex) = false;
    PlaySpeed m_speed GUARDED_BY(m_mutex);
    bool m_anchored GUARDED_BY(m_mutex) = false;
    uint64_t m_anchorWallUs GUARDED_BY(m_mutex) = 0;
    int64_t m_anchorPosition GUARDED_BY(m_mutex) = 0;  // play position (microseconds, growing in either direction)
    int64_t m_lastPosition GUARDED_BY(m_mutex) = 0;    // the furthest position played
    Placed m_placed GUARDED_BY(m_mutex);
    std::map<unsigned, Spread> m_spread GUARDED_BY(m_mutex);
    // The thread handing a frame on (none: no frame is) and the generation
    // of the play it was paced in.
    Condition m_handedOn{&m_mutex};
    std::thread::id m_handingThread GUARDED_BY(m_mutex);
    uint64_t m_handingGeneration GUARDED_BY(m_mutex) = 0;
};
