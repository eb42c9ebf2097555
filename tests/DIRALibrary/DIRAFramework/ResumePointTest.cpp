// Where a play goes on from: which frames of it are the run-up handed on at
// once, each channel's catching up ending at its first frame beyond, and the
// pacer's call that goes with each.

#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/FakeClock.h"

namespace resume_point_test {
namespace {

using Place = CResumePoint::Place;
using test_support::FakeClock;

constexpr uint64_t kRun = 7;
constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1000000;

enum class Op {
    Shown,   // a picture of the channel handed on (time, index)
    Forget,  // a jump, a step, a new connection
    Play,    // a play that way in kRun
    From,    // every channel (channel < 0) or one goes on from the place
    Turn,    // the play asked for goes that way from the same places
    Frame,   // a frame of the channel: run-up or not
};

struct Step {
    Op op;
    int channel = 0;
    std::optional<int64_t> timeUs;  // none: a frame without a stamp
    uint32_t index = 0;             // among the stamp's frames; From: frames of the stamp at or before the place
    bool forward = true;            // Play, Turn
    bool runUp = false;             // Frame: expected
    bool otherRun = false;          // Frame: of the play before
};

Step Shown(int channel, int64_t timeUs, uint32_t index = 0) {
    return {Op::Shown, channel, timeUs, index, true, false, false};
}
Step Forget() { return {Op::Forget, 0, std::nullopt, 0, true, false, false}; }
Step Play(bool forward) { return {Op::Play, 0, std::nullopt, 0, forward, false, false}; }
Step From(int channel, int64_t timeUs, uint32_t frames) {
    return {Op::From, channel, timeUs, frames, true, false, false};
}
Step Turn(bool forward) { return {Op::Turn, 0, std::nullopt, 0, forward, false, false}; }
Step F(int channel, std::optional<int64_t> timeUs, bool runUp, uint32_t index = 0) {
    return {Op::Frame, channel, timeUs, index, true, runUp, false};
}
Step Late(int channel, int64_t timeUs) { return {Op::Frame, channel, timeUs, 0, true, false, true}; }

struct RuleCase {
    const char* name;
    std::vector<Step> steps;
};

void Apply(CResumePoint& resume, const Step& s) {
    const auto channel = static_cast<unsigned>(s.channel);
    switch (s.op) {
        case Op::Shown:
            resume.Shown(channel, *s.timeUs, s.index);
            break;
        case Op::Forget:
            resume.Forget();
            break;
        case Op::Play:
            resume.Play(s.forward, kRun);
            break;
        case Op::From:
            if (s.channel < 0) {
                resume.GoOnFrom(Place{*s.timeUs, s.index});
            } else {
                resume.GoOnFrom(channel, Place{*s.timeUs, s.index});
            }
            break;
        case Op::Turn:
            resume.Turn(s.forward);
            break;
        case Op::Frame:
            EXPECT_EQ(resume.RunUp(channel, s.otherRun ? kRun - 1 : kRun, s.timeUs, s.index), s.runUp)
                << "channel " << s.channel << " at " << s.timeUs.value_or(-1) << " index " << s.index;
            // Every frame in these cases is handed on, as a family does.
            if (s.timeUs) {
                resume.Shown(channel, *s.timeUs, s.index);
            }
            break;
    }
}

// Which frames of a play are its run-up: those at or before (in the play's
// direction) the place each channel goes on from, until the channel's first
// frame beyond it; nothing after a jump or without a picture; a frame of an
// ended play neither goes at once nor ends the catching up; a frame without
// a stamp tells nothing.
TEST(ResumePoint, TheFramesUpToThePlaceAPlayGoesOnFromAreItsRunUp) {
    const RuleCase cases[] = {
        {"forward from the key frame",
         {Shown(0, 5200 * kMs), Play(true), F(0, std::nullopt, false), F(0, 3000 * kMs, true), F(0, 5160 * kMs, true),
          F(0, 5200 * kMs, true), F(0, 5240 * kMs, false), F(0, 5280 * kMs, false)}},
        {"forward from the frame after",
         {Shown(0, 5200 * kMs), Play(true), F(0, 5240 * kMs, false), F(0, 5200 * kMs, false)}},
        {"a frame beyond ends it, however the DVR orders frames",
         {Shown(0, 5200 * kMs), Play(true), F(0, 5000 * kMs, true), F(0, 5240 * kMs, false), F(0, 5200 * kMs, false),
          F(0, 5120 * kMs, false)}},
        {"backward from the key frame after",
         {Shown(0, 5200 * kMs), Play(false), F(0, 11960 * kMs, true), F(0, 5240 * kMs, true), F(0, 5200 * kMs, true),
          F(0, 5160 * kMs, false), F(0, 5120 * kMs, false)}},
        {"a frame of the play ended",
         {Shown(0, 5200 * kMs), Play(true), Late(0, 3000 * kMs), Late(0, 9000 * kMs), F(0, 3040 * kMs, true),
          F(0, 5240 * kMs, false)}},
        {"a jump forgets the picture", {Shown(0, 5200 * kMs), Forget(), Play(true), F(0, 3000 * kMs, false)}},
        {"nothing shown", {Play(true), F(0, 3000 * kMs, false), F(0, 5200 * kMs, false)}},
        {"a frame without a stamp neither goes at once nor ends the catching up",
         {Shown(0, 5200 * kMs), Play(true), F(0, std::nullopt, false), F(0, 5000 * kMs, true)}},
        {"each play goes on from the picture shown last, whichever play showed it",
         {Shown(0, 5200 * kMs), Play(true), F(0, 5240 * kMs, false), F(0, 6000 * kMs, false), Play(false),
          F(0, 6040 * kMs, true), F(0, 6000 * kMs, true), F(0, 5960 * kMs, false)}},
        {"each channel catches up to its own picture, on its own",
         {Shown(0, 5200 * kMs), Shown(1, 5000 * kMs), Play(true), F(0, 5100 * kMs, true), F(0, 5240 * kMs, false),
          F(1, 4960 * kMs, true), F(1, 5000 * kMs, true), F(1, 5040 * kMs, false), F(0, 5160 * kMs, false),
          F(2, 3000 * kMs, false)}},
        {"a channel out of range is never caught up",
         {Shown(CResumePoint::kChannels, 5200 * kMs), Play(true), F(CResumePoint::kChannels, 5000 * kMs, false)}},
        {"a place before its stamp's frames: the pace starts at its picture",
         {Play(true), From(-1, 5200 * kMs, 0), F(0, 5160 * kMs, true), F(0, 5200 * kMs, false),
          F(1, 5200 * kMs, false)}},
        {"the same backward", {Play(false), From(-1, 5200 * kMs, 0), F(0, 5240 * kMs, true), F(0, 5200 * kMs, false)}},
        {"whole-second stamps: the frames of the stamp shown go at once, in their order",
         {Shown(0, 5 * kSecond, 2), Play(true), F(0, 4 * kSecond, true, 10), F(0, 5 * kSecond, true, 0),
          F(0, 5 * kSecond, true, 2), F(0, 5 * kSecond, false, 3)}},
        {"a whole stamp: every frame of it, backward",
         {Play(false), From(0, 5 * kSecond, CResumePoint::kWholeStamp), F(0, 6 * kSecond, true),
          F(0, 5 * kSecond, true, 24), F(0, 4 * kSecond, false)}},
        {"a play that turns judges from the same places its new way",
         {Play(true), From(-1, 5 * kSecond, 0), Turn(false), F(0, 6 * kSecond, true), F(0, 5 * kSecond, false)}},
        {"one channel's place alone",
         {Play(true), From(3, 5 * kSecond, 0), F(3, 4 * kSecond, true), F(0, 4 * kSecond, false)}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CResumePoint resume;
        for (const Step& s : c.steps) {
            Apply(resume, s);
        }
    }
}

// The pacer's call that goes with the rule: a run-up frame is handed on at
// once and moves no pace, any other waits until it is due; either is dropped
// once the play has changed. Time runs on only when a wait waits.
TEST(ResumePoint, ARunUpFrameGoesAtOnceAndMovesNoPace) {
    FakeClock clock(0, FakeClock::PassAtOnce);
    CPlaybackPacer pacer(1, clock);
    CResumePoint::Start(pacer, PlaySpeed::Forward(), false);
    const uint64_t play = pacer.Generation();
    EXPECT_TRUE(CResumePoint::Due(pacer, 0, 10 * kSecond, play, false));
    EXPECT_EQ(clock.NowUs(), 0);
    EXPECT_TRUE(CResumePoint::Due(pacer, 0, 20 * kSecond, play, true));
    EXPECT_EQ(clock.NowUs(), 0) << "the run-up waited";
    EXPECT_TRUE(CResumePoint::Due(pacer, 0, 11 * kSecond, play, false));
    EXPECT_EQ(clock.NowUs(), kSecond) << "the run-up moved the pace";
    pacer.Pause();
    EXPECT_FALSE(CResumePoint::Due(pacer, 0, 9 * kSecond, play, true));
    EXPECT_FALSE(CResumePoint::Due(pacer, 0, 12 * kSecond, play, false));
}

// A play that goes on where the one before stopped keeps its channel's place
// in the paused stamp; any other starts the stamp afresh.
TEST(ResumePoint, APlayThatGoesOnKeepsThePausedStampsSpread) {
    struct StartCase {
        bool goesOn;
        int64_t nextStampWaitUs;
    };
    for (const StartCase& c : {StartCase{true, 640 * kMs}, StartCase{false, kSecond}}) {
        SCOPED_TRACE(c.goesOn ? "goes on" : "afresh");
        FakeClock clock(0, FakeClock::Stand);
        CPlaybackPacer pacer(CPlaybackPacer::kWholeSecondStamps, clock);
        CResumePoint::Start(pacer, PlaySpeed::Forward(), false);
        EXPECT_EQ(pacer.ScheduleForTest(0, 10 * kSecond), 0u);
        EXPECT_EQ(pacer.ScheduleForTest(0, 10 * kSecond), 200u * kMs);
        clock.Set(200 * kMs);
        pacer.Pause();
        clock.Set(kSecond);
        CResumePoint::Start(pacer, PlaySpeed::Forward(), c.goesOn);
        EXPECT_EQ(pacer.ScheduleForTest(0, 10 * kSecond), 0u);
        EXPECT_EQ(pacer.ScheduleForTest(0, 11 * kSecond), static_cast<uint64_t>(c.nextStampWaitUs));
    }
}

}  // namespace
}  // namespace resume_point_test
