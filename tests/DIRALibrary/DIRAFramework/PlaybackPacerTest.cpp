// The pacing of recorded frames over a fake clock: when each frame of a play
// is due, a wait cut short by every change of the play, and the waiting done
// by the clock the process has put in.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "basekit/thread/Deadline.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorder.h"

namespace {

using namespace std::chrono_literals;

// The pacers' clock here: its time stands but where a step sets it, and a
// wait lasts as long for real as the time left to its end (WaitTheSpan),
// unless a change cuts it short.
using test_support::FakeClock;

enum class Op { Frame, AtOnce, Play, PlayOn, Jump, Pause, Stop, Reset };

// Every operation but Frame: a change of what plays.
void Change(CPlaybackPacer& pacer, Op op, const PlaySpeed& speed) {
    switch (op) {
        case Op::Play:
            pacer.Play(speed);
            break;
        case Op::PlayOn:
            pacer.PlayOn(speed);
            break;
        case Op::Jump:
            pacer.Jump();
            break;
        case Op::Pause:
            pacer.Pause();
            break;
        case Op::Stop:
            pacer.Stop();
            break;
        case Op::Reset:
            pacer.Reset();
            break;
        case Op::Frame:
        case Op::AtOnce:
            break;
    }
}

// One step of a play; times in milliseconds.
struct Step {
    Op op;
    uint64_t atMs;     // the clock when the step is taken
    unsigned channel;  // Frame
    int64_t timeMs;    // Frame, AtOnce: recording time
    int64_t waitMs;    // Frame: the wait expected, -1 dropped; AtOnce: 0 handed on, -1 dropped
    PlaySpeed speed;   // Play
};

Step F(uint64_t at, unsigned channel, int64_t time, int64_t wait) { return {Op::Frame, at, channel, time, wait, {}}; }
Step A(uint64_t at, unsigned channel, int64_t time, bool handedOn) {
    return {Op::AtOnce, at, channel, time, handedOn ? 0 : -1, {}};
}
Step P(uint64_t at, bool forward, unsigned factor) { return {Op::Play, at, 0, 0, 0, PlaySpeed::Of(forward, factor)}; }
Step O(Op op, uint64_t at) { return {op, at, 0, 0, 0, {}}; }
Step PlayOn(uint64_t at, bool forward, unsigned factor) {
    return {Op::PlayOn, at, 0, 0, 0, PlaySpeed::Of(forward, factor)};
}

struct PaceCase {
    const char* name;
    uint64_t stampUs;
    std::vector<Step> steps;
    CPlaybackPacer::Rules rules{};
};

// Runs each case's steps on a pacer of its own over a fake clock.
void RunCases(const std::vector<PaceCase>& cases) {
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock(0, FakeClock::WaitTheSpan);
        CPlaybackPacer pacer(c.stampUs, clock, c.rules);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            clock.Set(static_cast<int64_t>(s.atMs) * 1000);
            switch (s.op) {
                case Op::Frame: {
                    const auto wait = pacer.ScheduleForTest(s.channel, s.timeMs * 1000);
                    if (s.waitMs < 0) {
                        EXPECT_FALSE(wait.has_value()) << "step " << i;
                    } else {
                        ASSERT_TRUE(wait.has_value()) << "step " << i;
                        EXPECT_EQ(*wait, static_cast<uint64_t>(s.waitMs) * 1000) << "step " << i;
                    }
                    break;
                }
                case Op::AtOnce:
                    EXPECT_EQ(pacer.AtOnce(s.channel, s.timeMs * 1000, pacer.Generation()), s.waitMs == 0)
                        << "step " << i;
                    break;
                default:
                    Change(pacer, s.op, s.speed);
                    break;
            }
        }
    }
}

// The default rules with one changed.
template <class Set>
CPlaybackPacer::Rules Rules(Set set) {
    CPlaybackPacer::Rules rules;
    set(rules);
    return rules;
}

TEST(PlaybackPacer, WhenEachFrameIsDue) {
    constexpr uint64_t kSecond = CPlaybackPacer::kWholeSecondStamps;
    const PaceCase cases[] = {
        {"1X keeps the recording's pace, whenever the DVR answers",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 10040, 40), F(0, 0, 11000, 1000), F(500, 0, 11500, 1000)}},
        {"a DVR that paces itself costs no extra wait",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(1000, 0, 11000, 0), F(2010, 0, 12000, 0), F(2990, 0, 13000, 10)}},
        {"4X quarters every wait",
         1,
         {P(0, true, 4), F(0, 0, 0, 0), F(0, 0, 4000, 1000), F(0, 0, 8000, 2000), F(1900, 0, 8400, 200)}},
        {"backward play is due by falling times",
         1,
         {P(0, false, 1), F(0, 0, 20000, 0), F(0, 0, 19000, 1000), F(0, 0, 17500, 2500)}},
        {"interleaved channels share one anchor",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 1, 10500, 500), F(0, 0, 11000, 1000), F(0, 1, 10900, 900)}},
        {"a gap in the recording is not waited out: it costs a second after the frame before it",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 12000, 2000), F(100, 0, 20000, 2900), F(3000, 0, 21000, 1000)}},
        {"a time going the wrong way: a little is due at once, much anchors afresh",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 11000, 1000), F(1000, 0, 9000, 0), F(1000, 0, 12000, 1000),
          F(1000, 0, 3000, 0), F(1000, 0, 4000, 1000)}},
        {"a play fallen far behind goes on from where it is, not racing",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(1500, 0, 11000, 0), F(1500, 0, 12000, 500), F(5000, 0, 13000, 0),
          F(5000, 0, 14000, 1000)}},
        {"a jump, a new play and a speed change anchor afresh",
         1,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 11000, 1000), O(Op::Jump, 0), F(0, 0, 11500, 0),
          F(0, 0, 12000, 500), P(0, false, 2), F(0, 0, 12000, 0), F(0, 0, 11000, 500)}},
        {"whole-second stamps are spread from the first frame on: a fifth of the way left while no count is known, "
         "then by the play's first stamp, then by the last whole one; a frame beyond the count a fifth again",
         kSecond,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 10000, 200), F(0, 0, 11000, 1000), F(0, 0, 11000, 1500),
          F(0, 0, 11000, 1600), F(0, 0, 11000, 1680), F(0, 0, 12000, 2000), F(0, 0, 12000, 2250), F(0, 0, 12000, 2500),
          F(0, 0, 12000, 2750), F(0, 0, 12000, 2800), F(0, 1, 12000, 2000),
          // The rate learnt outlives a new play.
          P(5000, false, 2), F(5000, 0, 30000, 0), F(5000, 0, 30000, 125)}},
        {"whole-second stamps spread backward too",
         kSecond,
         {P(0, false, 1), F(0, 0, 20000, 0), F(0, 0, 19000, 1000), F(0, 0, 19000, 1200), F(0, 0, 18000, 2000),
          F(0, 0, 18000, 2500)}},
        {"frames handed on at once keep their places in their stamp and anchor nothing: the play is paced from "
         "the frame after them",
         kSecond,
         {A(0, 0, 10000, false), P(0, true, 1), A(0, 0, 8000, true), A(0, 0, 8000, true), A(0, 0, 8000, true),
          A(0, 0, 8000, true), A(0, 0, 9000, true), A(0, 0, 9000, true), A(0, 0, 9000, true), A(0, 0, 9000, true),
          A(0, 0, 10000, true), A(0, 0, 10000, true), F(0, 0, 10000, 0), F(0, 0, 10000, 250), F(0, 0, 11000, 500),
          F(0, 0, 11000, 750), O(Op::Pause, 0), A(0, 0, 11000, false)}},
        {"frames handed on at once backward keep their places too",
         kSecond,
         {P(0, false, 1), A(0, 0, 12000, true), A(0, 0, 12000, true), A(0, 0, 11000, true), A(0, 0, 11000, true),
          A(0, 0, 10000, true), F(0, 0, 10000, 0), F(0, 0, 9000, 500)}},
        {"a play that goes on after a pause spreads the rest of the paused second on from where it stood",
         kSecond,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 10000, 200), O(Op::Pause, 200), PlayOn(1000, true, 1),
          F(1000, 0, 10000, 0), F(1000, 0, 11000, 640)}},
        {"a new play spreads the second it starts in from its start",
         kSecond,
         {P(0, true, 1), F(0, 0, 10000, 0), F(0, 0, 10000, 200), O(Op::Pause, 200), P(1000, true, 1),
          F(1000, 0, 10000, 0), F(1000, 0, 11000, 1000)}},
        {"frames are dropped with no play in force: before one, paused, stopped",
         1,
         {F(0, 0, 0, -1), P(0, true, 1), F(0, 0, 0, 0), O(Op::Pause, 0), F(0, 0, 1000, -1), P(10, true, 1),
          F(10, 0, 1000, 0), O(Op::Stop, 10), F(10, 0, 2000, -1), P(10, true, 1), F(10, 0, 2000, -1), O(Op::Reset, 10),
          F(10, 0, 2000, -1), P(20, true, 1), F(20, 0, 2000, 0)}},
    };
    RunCases(std::vector<PaceCase>(std::begin(cases), std::end(cases)));
}

// Peek tells where a frame would be placed and when it would be due without
// placing it, positions growing along the play either way; nothing with no
// play in force.
TEST(PlaybackPacer, APeekPlacesNothing) {
    FakeClock clock(0, FakeClock::WaitTheSpan);
    CPlaybackPacer pacer(1, clock, {});
    EXPECT_FALSE(pacer.Peek(0, 10000000).has_value());
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        const int64_t way = forward ? 1 : -1;
        pacer.Play(PlaySpeed::Of(forward, 1));
        ASSERT_EQ(pacer.ScheduleForTest(0, 10000000), 0u);
        for (int again = 0; again < 2; ++again) {
            const auto peeked = pacer.Peek(1, 10000000 + way * 500000);
            ASSERT_TRUE(peeked.has_value());
            EXPECT_EQ(peeked->position, way * (10000000 + way * 500000));
            EXPECT_EQ(peeked->dueInUs, 500000u);
        }
        EXPECT_EQ(pacer.ScheduleForTest(1, 10000000 + way * 500000), 500000u);
        pacer.Pause();
        EXPECT_FALSE(pacer.Peek(0, 10000000).has_value());
    }
}

// A gap is judged by the wall time waiting for it would cost at the play's
// speed, on either side of the limit, either way, and then costs a second at
// most; a step back anchors afresh by the recording it goes back over.
TEST(PlaybackPacer, AGapIsJudgedByTheWallTimeItWouldCost) {
    RunCases({
        {"1X: a gap of 4.9 s is waited for", 1, {P(0, true, 1), F(0, 0, 0, 0), F(0, 0, 4900, 4900)}},
        {"1X: a gap of 5.1 s costs a second, and the play goes on from it",
         1,
         {P(0, true, 1), F(0, 0, 0, 0), F(0, 0, 5100, 1000), F(0, 0, 5140, 1040)}},
        {"1X backward: likewise", 1, {P(0, false, 1), F(0, 0, 20000, 0), F(0, 0, 15100, 4900), F(0, 0, 9900, 5900)}},
        {"1X: ten minutes cost a second",
         1,
         {P(0, true, 1), F(0, 0, 0, 0), F(0, 0, 600000, 1000), F(0, 0, 600040, 1040)}},
        {"64X: key frames 6.4 s apart are 100 ms apart",
         1,
         {P(0, true, 64), F(0, 0, 0, 0), F(0, 0, 6400, 100), F(100, 0, 12800, 100), F(150, 0, 19200, 150)}},
        {"64X backward: likewise", 1, {P(0, false, 64), F(0, 0, 60000, 0), F(0, 0, 53600, 100), F(100, 0, 47200, 100)}},
        {"64X: 4.9 s of wall time is waited for, 5.1 s costs a second",
         1,
         {P(0, true, 64), F(0, 0, 0, 0), F(0, 0, 313600, 4900), F(4900, 0, 640000, 1000), F(4900, 0, 646400, 1100)}},
        {"32X: 20 s apart are 625 ms apart",
         1,
         {P(0, true, 32), F(0, 0, 0, 0), F(0, 0, 20000, 625), F(625, 0, 40000, 625)}},
        {"16X backward: 10 s apart are 625 ms apart",
         1,
         {P(0, false, 16), F(0, 0, 100000, 0), F(0, 0, 90000, 625), F(625, 0, 80000, 625)}},
        {"whole-second stamps at 64X, 32 s apart",
         CPlaybackPacer::kWholeSecondStamps,
         {P(0, true, 64), F(0, 0, 0, 0), F(0, 0, 32000, 500), F(500, 0, 64000, 500)}},
        {"64X: a step back of 5.1 s of recording anchors afresh, one of 4.9 s does not",
         1,
         {P(0, true, 64), F(0, 0, 64000, 0), F(1000, 0, 128000, 0), F(1000, 0, 123100, 0), F(1000, 0, 124380, 0),
          F(1000, 0, 122900, 0), F(1000, 0, 124180, 20)}},
    });
}

// Whole plays by the default rules, each frame waited for on a clock whose
// time runs on to a wait's end at once, as from a DVR that sends as fast as
// it is read. Whole-second stamps (one channel, perSecond frames in each) are
// spread from the first picture on: no two pictures go together, none more
// than 250 ms apart, and each second's first picture is due on its second.
// Frames apartMs apart in the recording each wait stepMs: their time at the
// play's speed, or a second at most once the step is judged a gap, so no
// play at 1X hands on much more than 6 s of recording a second; at 16X to
// 64X key frames 6 and 10 s apart keep their pace.
TEST(PlaybackPacer, EveryPlayIsPacedFromItsFirstPictureAndNoGapIsFree) {
    constexpr double kLongestGapMs = 250;
    const struct {
        const char* name;
        unsigned perSecond;  // whole-second stamps, this many frames in each; 0: one frame a step
        int64_t apartMs;     // recording time from one step to the next
        unsigned factor;
        double stepMs;  // the wait of each step after the first (steps only)
    } cases[] = {
        {"25 fps stamped in whole seconds at 1X", 25, 0, 1, 0},
        {"10 fps stamped in whole seconds at 1X", 10, 0, 1, 0},
        {"4.9 s apart at 1X: waited for", 0, 4900, 1, 4900},
        {"6 s apart at 1X: a gap, a second each", 0, 6000, 1, 1000},
        {"10 minutes apart at 1X: a second each", 0, 600000, 1, 1000},
        {"6 s apart at 16X", 0, 6000, 16, 375},
        {"6 s apart at 64X", 0, 6000, 64, 93.75},
        {"10 s apart at 16X", 0, 10000, 16, 625},
        {"10 s apart at 32X", 0, 10000, 32, 312.5},
        {"10 s apart at 64X", 0, 10000, 64, 156.25},
    };
    for (const auto& c : cases) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (forward ? " forward" : " backward"));
            FakeClock clock(1'000'000);
            CPlaybackPacer pacer(c.perSecond > 0 ? CPlaybackPacer::kWholeSecondStamps : 1, clock);
            pacer.Play(PlaySpeed::Of(forward, c.factor));
            constexpr int64_t kStartMs = 36'000'000;
            std::vector<double> handedOnMs;
            std::vector<int64_t> timesMs;
            if (c.perSecond > 0) {
                for (int64_t second = 0; second < 4; ++second) {
                    for (unsigned k = 0; k < c.perSecond; ++k) {
                        timesMs.push_back(kStartMs + (forward ? second : -second) * 1000);
                    }
                }
            } else {
                for (int64_t k = 0; k < 8; ++k) timesMs.push_back(kStartMs + (forward ? k : -k) * c.apartMs);
            }
            for (const int64_t t : timesMs) {
                ASSERT_TRUE(pacer.WaitUntilDue(0, t * 1000));
                handedOnMs.push_back(static_cast<double>(clock.NowUs() - 1'000'000) / 1000);
            }
            for (size_t i = 1; i < handedOnMs.size(); ++i) {
                const double gap = handedOnMs[i] - handedOnMs[i - 1];
                if (c.perSecond > 0) {
                    EXPECT_GT(gap, 0) << "picture " << i << " went with the one before it";
                    EXPECT_LE(gap, kLongestGapMs) << "picture " << i;
                    if (i % c.perSecond == 0) {
                        EXPECT_EQ(handedOnMs[i], static_cast<double>(i / c.perSecond) * 1000);
                    }
                } else {
                    EXPECT_NEAR(gap, c.stepMs, 0.001) << "step " << i;
                }
            }
        }
    }
}

// A family's own rules, each on its own; times in milliseconds.
TEST(PlaybackPacer, AFamilysRulesDecideWhenThePlayAnchorsAfresh) {
    constexpr int64_t kSecondUs = 1000000;
    RunCases({
        {"a frame due too far ahead is waited for, and the next one anchors the play",
         1,
         {P(0, true, 1), F(0, 0, 0, 0), F(0, 0, 2500, 2500), F(0, 0, 2540, 0), F(0, 0, 2580, 40),
          // Within the limit: paced as usual.
          F(0, 0, 4500, 1960), F(0, 0, 4540, 2000)},
         Rules([](CPlaybackPacer::Rules& r) { r.earlyUs = 2 * kSecondUs; })},
        {"a step back beyond the limit anchors afresh and is paced from there, not sent in a burst",
         1,
         {P(0, true, 1), F(0, 0, 19000, 0), F(1000, 0, 20000, 0), F(1000, 0, 17000, 0), F(1000, 0, 17040, 40),
          F(1000, 0, 17080, 80)},
         Rules([](CPlaybackPacer::Rules& r) { r.backUs = 2 * kSecondUs; })},
        {"backward play: a step forward beyond the limit anchors afresh",
         1,
         {P(0, false, 1), F(0, 0, 20000, 0), F(1000, 0, 19000, 0), F(1000, 0, 22000, 0), F(1000, 0, 21960, 40)},
         Rules([](CPlaybackPacer::Rules& r) { r.backUs = 2 * kSecondUs; })},
        {"a play late within the limit catches up; later than it, it goes on from where it is",
         1,
         {P(0, true, 1), F(0, 0, 0, 0), F(1500, 0, 40, 0), F(1500, 0, 1560, 60), F(4000, 0, 1600, 0),
          F(4000, 0, 1640, 40)},
         Rules([](CPlaybackPacer::Rules& r) { r.lateUs = 2 * kSecondUs; })},
        {"the anchor is renewed after a while, on a frame at its due time",
         1,
         {P(0, true, 1), F(0, 0, 0, 0), F(30000, 0, 30040, 40),
          // On time: the renewal moves nothing.
          F(60010, 0, 60020, 10), F(60010, 0, 60040, 30),
          // Late when the next renewal comes: the lateness is kept, not caught up.
          F(121000, 0, 120040, 0), F(121000, 0, 120080, 40)},
         Rules([](CPlaybackPacer::Rules& r) {
             r.renewUs = 60 * kSecondUs;
             r.jumpUs = 120 * kSecondUs;  // the frames here lie far apart
         })},
    });
}

// How long a frame due in some time is waited for: handed on the lead early,
// and never after more than the longest wait.
TEST(PlaybackPacer, AWaitEndsTheLeadEarlyAndIsNeverLongerThanTheLongest) {
    const struct {
        uint64_t leadUs, longestUs, dueUs, waitUs;
    } cases[] = {
        {0, 0, 3000000, 3000000},       {50000, 1000000, 3000000, 1000000}, {50000, 1000000, 30000, 0},
        {50000, 1000000, 50000, 0},     {50000, 1000000, 500000, 450000},   {50000, 0, 9000000, 8950000},
        {0, 1000000, 1000001, 1000000},
    };
    for (const auto& c : cases) {
        CPlaybackPacer::Rules rules;
        rules.leadUs = c.leadUs;
        rules.longestWaitUs = c.longestUs;
        FakeClock clock(0, FakeClock::WaitTheSpan);
        EXPECT_EQ(CPlaybackPacer(1, clock, rules).WaitFor(c.dueUs), c.waitUs)
            << c.leadUs << " " << c.longestUs << " " << c.dueUs;
    }
}

// A frame far from due waits until Play, Jump, Pause or Stop comes, and is
// then dropped at once.
TEST(PlaybackPacer, EveryChangeCutsAWaitShort) {
    const Op ops[] = {Op::Play, Op::Jump, Op::Pause, Op::Stop, Op::Reset};
    for (Op op : ops) {
        SCOPED_TRACE(static_cast<int>(op));
        FakeClock clock(0, FakeClock::WaitTheSpan);
        CPlaybackPacer pacer(1, clock);
        pacer.Play(PlaySpeed::Forward());
        ASSERT_TRUE(pacer.WaitUntilDue(0, 0));  // the anchor: two reads of the clock
        auto waiter = std::async(std::launch::async, [&] { return pacer.WaitUntilDue(0, 1000000); });
        // Two more reads: the waiter holds the lock from its second read until
        // it waits, so the change below finds it waiting.
        ASSERT_TRUE(clock.WaitForReads(4));
        Change(pacer, op, PlaySpeed::Backward());
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(waiter.get());
    }
}

// A frame taken from a buffer before a change belongs to the play before:
// it is dropped, and does not anchor the new play.
TEST(PlaybackPacer, AFrameTakenBeforeAChangeIsDroppedUnplaced) {
    const Op ops[] = {Op::Play, Op::Jump, Op::Pause, Op::Stop, Op::Reset};
    for (Op op : ops) {
        SCOPED_TRACE(static_cast<int>(op));
        FakeClock clock(0, FakeClock::WaitTheSpan);
        CPlaybackPacer pacer(1, clock);
        pacer.Play(PlaySpeed::Forward());
        const uint64_t taken = pacer.Generation();
        Change(pacer, op, PlaySpeed::Forward());
        if (op == Op::Stop) pacer.Reset();  // a stopped pacer plays nothing until then
        pacer.Play(PlaySpeed::Forward());
        EXPECT_FALSE(pacer.WaitUntilDue(0, 60000000, taken));
        // The new play's first frame anchors it: due at once.
        EXPECT_EQ(pacer.ScheduleForTest(0, 0), std::optional<uint64_t>(0));
        EXPECT_EQ(pacer.ScheduleForTest(0, 1000000), std::optional<uint64_t>(1000000));
    }
    FakeClock clock(0, FakeClock::WaitTheSpan);
    CPlaybackPacer pacer(1, clock);
    pacer.Play(PlaySpeed::Forward());
    EXPECT_TRUE(pacer.WaitUntilDue(0, 0, pacer.Generation())) << "no change: placed as usual";
}

// A frame of a play being handed on when a change ends that play holds the
// call that waits for it (AwaitHandedOn) until it has been handed on; a frame
// of the play before can no longer begin.
TEST(PlaybackPacer, AChangeWaitsForTheFrameOfThePlayBeforeBeingHandedOn) {
    const Op ops[] = {Op::Play, Op::Jump, Op::Pause, Op::Stop, Op::Reset};
    for (Op op : ops) {
        SCOPED_TRACE(static_cast<int>(op));
        // The wait's bound is on this clock, and stands: only the hand-on ends it.
        FakeClock clock(0, FakeClock::WaitTheSpan);
        const test_support::ScopedClock use(clock);
        CPlaybackPacer pacer(1, clock);
        pacer.Play(PlaySpeed::Forward());
        const uint64_t play = pacer.Generation();
        test_support::Watched<bool> released{false};
        std::atomic<bool> handedOn{false};
        test_support::Watched<bool> handing{false};
        auto listener = std::async(std::launch::async, [&] {
            if (!pacer.HandOn(play)) return;
            handing.set(true);
            released.waitFor([](bool r) { return r; }, 10s);
            handedOn = true;
            pacer.HandedOn();
        });
        ASSERT_TRUE(handing.waitFor([](bool h) { return h; }, 10s));
        Change(pacer, op, PlaySpeed::Backward());
        EXPECT_FALSE(pacer.HandOn(play)) << "a frame of the play before begins";
        auto change = std::async(std::launch::async, [&] {
            pacer.AwaitHandedOn();
            return handedOn.load();
        });
        ASSERT_TRUE(test_support::Eventually([&] { return !clock.WaitEnds().empty(); })) << "nothing waits";
        released.set(true);
        EXPECT_TRUE(change.get()) << "the change went on before the frame was handed on";
        listener.get();
    }
}

// The thread handing a frame on does not wait for itself (a listener that
// jumps from a picture's report), a frame of the play in force holds nothing,
// and a frame never handed on holds the wait for kHandOnWaitMs at most.
TEST(PlaybackPacer, AWaitForAFrameHandedOnIsForTheRightFrameAndBounded) {
    FakeClock clock(0);
    const test_support::ScopedClock use(clock);
    CPlaybackPacer pacer(1, clock);
    pacer.Play(PlaySpeed::Forward());
    ASSERT_TRUE(pacer.HandOn(pacer.Generation()));
    pacer.Jump();
    pacer.AwaitHandedOn();
    EXPECT_TRUE(clock.WaitEnds().empty()) << "the thread handing the frame on waited for itself";
    pacer.HandedOn();

    test_support::Watched<int> step{0};  // 1: handing on, 2: done
    auto listener = std::async(std::launch::async, [&] {
        ASSERT_TRUE(pacer.HandOn(pacer.Generation()));
        step.set(1);
        step.waitFor([](int s) { return s == 2; }, 10s);
        pacer.HandedOn();
    });
    ASSERT_TRUE(step.waitFor([](int s) { return s == 1; }, 10s));
    pacer.AwaitHandedOn();
    EXPECT_TRUE(clock.WaitEnds().empty()) << "a frame of the play in force held the call";
    // Time passes at once on this clock: the wait ends at its bound.
    pacer.Pause();
    const int64_t before = clock.NowUs();
    pacer.AwaitHandedOn();
    EXPECT_EQ(clock.NowUs() - before, int64_t{CPlaybackPacer::kHandOnWaitMs} * 1000);
    step.set(2);
    listener.get();
}

// A listener that throws while a frame is handed on leaves no frame marked
// as being handed on: no later change waits for it, and a frame of a play
// since ended is still dropped without a mark.
TEST(PlaybackPacer, AListenerThatThrowsLeavesNoFrameBeingHandedOn) {
    // Time passes at once on this clock: a wait for a mark left set would
    // move it by the wait's bound.
    FakeClock clock(0);
    const test_support::ScopedClock use(clock);
    CPlaybackPacer pacer(1, clock);
    pacer.Play(PlaySpeed::Forward());
    const uint64_t play = pacer.Generation();
    auto listener = std::async(std::launch::async, [&] {
        try {
            const CPlaybackPacer::HandingOn handing(pacer, play);
            if (handing) throw std::runtime_error("the listener failed");
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    });
    ASSERT_TRUE(listener.get()) << "the frame was not handed on";
    for (Op op : {Op::Pause, Op::Play, Op::Jump}) {
        SCOPED_TRACE(static_cast<int>(op));
        Change(pacer, op, PlaySpeed::Forward());
        pacer.AwaitHandedOn();
        EXPECT_TRUE(clock.WaitEnds().empty()) << "a change waited for a frame no longer handed on";
    }
    {
        const CPlaybackPacer::HandingOn stale(pacer, play);
        EXPECT_FALSE(stale) << "a frame of the play before begins";
    }
    // A frame of the play in force goes on as usual, and its mark goes too.
    {
        const CPlaybackPacer::HandingOn handing(pacer, pacer.Generation());
        EXPECT_TRUE(handing);
    }
    auto other = std::async(std::launch::async, [&] {
        pacer.Pause();
        pacer.AwaitHandedOn();
    });
    other.get();
    EXPECT_TRUE(clock.WaitEnds().empty()) << "a change waited for a frame already handed on";
}

TEST(PlaybackPacer, ADueFrameIsHandedOnAfterItsWait) {
    CPlaybackPacer pacer;
    pacer.Play(PlaySpeed::Forward());
    ASSERT_TRUE(pacer.WaitUntilDue(0, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(pacer.WaitUntilDue(0, 50000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // Already due: no wait at all, and still handed on.
    EXPECT_TRUE(pacer.WaitUntilDue(1, 0));
}

// A pacer made without a clock reads the process's, at each call, and lets
// the clock do its waiting: a clock that lets time pass at once ends a wait
// of two seconds at its due time. A clock put in for the pacing alone moves
// no deadline; one put in for all moves both.
TEST(PlaybackPacer, APacerWithoutAClockWaitsOnTheProcessClock) {
    for (const auto reach : {MonotonicClock::Reach::Pacing, MonotonicClock::Reach::All}) {
        const bool all = reach == MonotonicClock::Reach::All;
        SCOPED_TRACE(all ? "for all" : "for the pacing");
        CPlaybackPacer pacer;
        FakeClock clock(7'000'000);
        {
            const test_support::ScopedClock use(clock, reach);
            EXPECT_EQ(&MonotonicClock::Process(MonotonicClock::Reach::Pacing), &clock);
            EXPECT_EQ(&MonotonicClock::Process(), all ? &clock : &MonotonicClock::System());
            const Deadline limit(1000);
            pacer.Play(PlaySpeed::Backward(2));
            ASSERT_TRUE(pacer.WaitUntilDue(0, 10'000'000));
            EXPECT_TRUE(pacer.WaitUntilDue(0, 6'000'000));
            EXPECT_EQ(clock.NowUs(), 9'000'000) << "four seconds of recording backward at 2X";
            EXPECT_EQ(limit.Passed(), all) << "a deadline is on the pacers' clock";
        }
        EXPECT_EQ(&MonotonicClock::Process(MonotonicClock::Reach::Pacing), &MonotonicClock::System());
    }
}

}  // namespace
