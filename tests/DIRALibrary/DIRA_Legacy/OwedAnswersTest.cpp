// What the playback connection owes, on recorded requests and answers without
// sockets: each pause answers the oldest request still owed one, an answer to
// a replaced request ends nothing, what comes while a pause is owed belongs
// to the play paused, and each answer's bound, on the tests' clock: a pause's
// grows with how late the DVR has shown it answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/playback/OwedAnswers.h"
#include "tests/support/FakeClock.h"

using namespace Legacy;

namespace {

using OwedRequest = OwedAnswers::Request;
using OwedVerdict = OwedAnswers::Verdict;

constexpr LegacyLimits kOwedLimits{.callMs = 20000, .pauseAnswerMs = 1000};

// One step of a recording: a request sent, or a pause received and its verdict.
struct OwedStep {
    enum Kind { Send, Answer } kind;
    OwedRequest request;  // Send: what goes out; Answer: what the pause answered (Latest)
    OwedVerdict verdict = OwedVerdict::Latest;
    bool framesOfPausedPlay = false;  // after the step
};

struct OwedCase {
    const char* name;
    std::vector<OwedStep> steps;
};

TEST(OwedAnswers, EachPauseAnswersTheOldestRequestOwed) {
    const OwedCase cases[] = {
        {"a pause and its answer",
         {{OwedStep::Send, OwedRequest::Pause, OwedVerdict::Latest, true},
          {OwedStep::Answer, OwedRequest::Pause, OwedVerdict::Latest, false}}},
        {"a play replacing a pause: the pause's answer ends nothing, and the play's frames come after it",
         {{OwedStep::Send, OwedRequest::Pause, OwedVerdict::Latest, true},
          {OwedStep::Send, OwedRequest::None, OwedVerdict::Latest, true},
          {OwedStep::Answer, OwedRequest::None, OwedVerdict::Replaced, false},
          {OwedStep::Answer, OwedRequest::None, OwedVerdict::Unasked, false}}},
        {"a jump alone: its pictures come before its answer and are shown",
         {{OwedStep::Send, OwedRequest::Jump, OwedVerdict::Latest, false},
          {OwedStep::Answer, OwedRequest::Jump, OwedVerdict::Latest, false}}},
        {"a jump behind a pause, and a play right after it: nothing before the pause's answer is shown",
         {{OwedStep::Send, OwedRequest::Pause, OwedVerdict::Latest, true},
          {OwedStep::Send, OwedRequest::Jump, OwedVerdict::Latest, true},
          {OwedStep::Send, OwedRequest::None, OwedVerdict::Latest, true},
          {OwedStep::Answer, OwedRequest::None, OwedVerdict::Replaced, false},
          {OwedStep::Answer, OwedRequest::None, OwedVerdict::Replaced, false}}},
        {"a pause answered twice: the second is unasked",
         {{OwedStep::Send, OwedRequest::Pause, OwedVerdict::Latest, true},
          {OwedStep::Answer, OwedRequest::Pause, OwedVerdict::Latest, false},
          {OwedStep::Answer, OwedRequest::None, OwedVerdict::Unasked, false}}},
        {"a fetch's hold and the jump back that resumes the play",
         {{OwedStep::Send, OwedRequest::Hold, OwedVerdict::Latest, true},
          {OwedStep::Answer, OwedRequest::Hold, OwedVerdict::Latest, false},
          {OwedStep::Send, OwedRequest::Resume, OwedVerdict::Latest, true},
          {OwedStep::Answer, OwedRequest::Resume, OwedVerdict::Latest, false}}},
    };
    for (const OwedCase& c : cases) {
        SCOPED_TRACE(c.name);
        OwedAnswers owed;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const OwedStep& step = c.steps[i];
            if (step.kind == OwedStep::Send) {
                owed.sent(step.request, kOwedLimits);
                EXPECT_EQ(owed.latest(), step.request);
            } else {
                const OwedVerdict verdict = owed.answerReceived();
                EXPECT_EQ(verdict, step.verdict);
                if (verdict == OwedVerdict::Latest) {
                    EXPECT_EQ(owed.answered(), step.request);
                }
            }
            EXPECT_EQ(owed.framesOfPausedPlay(), step.framesOfPausedPlay);
        }
    }
}

TEST(OwedAnswers, AFetchHoldsThePauseOrJumpBackThePlayWaitsFor) {
    for (const OwedRequest waited : {OwedRequest::Pause, OwedRequest::Resume, OwedRequest::Jump}) {
        SCOPED_TRACE(static_cast<int>(waited));
        OwedAnswers owed;
        owed.sent(waited, kOwedLimits);
        owed.holdForFetch();
        EXPECT_EQ(owed.holdOwed(), waited != OwedRequest::Jump);
        // Replaced, the hold is still owed until its answer comes.
        owed.sent(OwedRequest::None, kOwedLimits);
        EXPECT_EQ(owed.holdOwed(), waited != OwedRequest::Jump);
        owed.answerReceived();
        EXPECT_FALSE(owed.holdOwed());
    }
}

// A pause's answer is owed within the pause bound, a jump's within the call
// bound; a jump alone holds nothing back. Overdue answers count as come,
// oldest first.
TEST(OwedAnswers, BoundsAndOverdueAnswers) {
    test_support::FakeClock clock(1'000'000, test_support::FakeClock::Stand);
    const test_support::ScopedClock use(clock);
    OwedAnswers owed;
    EXPECT_FALSE(owed.oldestBound().Limited());

    owed.sent(OwedRequest::Jump, kOwedLimits);
    EXPECT_FALSE(owed.oldestBound().Limited()) << "a jump's answer alone is waited for by nobody";
    owed.sent(OwedRequest::Pause, kOwedLimits);
    EXPECT_EQ(owed.oldestBound().LeftMs(), 20000) << "the replaced jump's bound comes first";
    clock.Advance(1'500'000);
    EXPECT_FALSE(owed.overdue());
    clock.Advance(19'000'000);
    ASSERT_TRUE(owed.overdue());
    // The jump's answer counts as come; the pause's is overdue too, and now
    // the oldest.
    EXPECT_EQ(owed.countOverdueAsCome(), OwedRequest::Pause);
    EXPECT_FALSE(owed.anyReplaced());
    EXPECT_EQ(owed.latest(), OwedRequest::None);
    EXPECT_FALSE(owed.overdue());

    owed.sent(OwedRequest::Pause, kOwedLimits);
    EXPECT_EQ(owed.oldestBound().LeftMs(), 1000);
    clock.Advance(999'000);
    EXPECT_FALSE(owed.overdue());
    EXPECT_EQ(owed.countOverdueAsCome(), OwedRequest::None);
    clock.Advance(1'000);
    EXPECT_TRUE(owed.overdue());
    owed.clear();
    EXPECT_FALSE(owed.overdue());
    EXPECT_EQ(owed.answerReceived(), OwedVerdict::Unasked);
}

// A recording of what the client did on the tests' clock, for the bounds
// learned and for whether an unasked pause can be placed.
struct PaceStep {
    enum Kind {
        Pause,       // a pause request goes out
        Jump,        // a jump goes out
        Play,        // a play or a step goes out
        Picture,     // a picture of the run in force comes
        Wait,        // ms pass
        Answer,      // a pause comes
        Missing,     // the dispatcher's two looks past the oldest bound
        Reconnect,   // the connection is made afresh
        NewSession,  // a new session, perhaps to another DVR
    } kind;
    uint32_t ms = 0;
};

void Replay(OwedAnswers& owed, test_support::FakeClock& clock, const std::vector<PaceStep>& steps,
            const LegacyLimits& limits) {
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        switch (steps[i].kind) {
            case PaceStep::Pause:
                owed.sent(OwedRequest::Pause, limits);
                break;
            case PaceStep::Jump:
                owed.sent(OwedRequest::Jump, limits);
                break;
            case PaceStep::Play:
                owed.sent(OwedRequest::None, limits);
                break;
            case PaceStep::Picture:
                owed.pictureCame();
                break;
            case PaceStep::Wait:
                clock.Advance(int64_t{steps[i].ms} * 1000);
                break;
            case PaceStep::Answer:
                owed.answerReceived();
                break;
            case PaceStep::Missing:
                EXPECT_EQ(owed.checkOverdue(), OwedAnswers::Overdue::ReadFirst);
                EXPECT_EQ(owed.checkOverdue(), OwedAnswers::Overdue::Missing);
                break;
            case PaceStep::Reconnect:
                owed.clear();
                break;
            case PaceStep::NewSession:
                owed.forget();
                break;
        }
    }
}

// How late the DVR answers is learned from the answers that come, and a
// missing answer widens the next bound (it may have been late, not lost),
// across the connections of a session and never past the ceiling; answers on
// time bring it back down.
TEST(OwedAnswers, ThePauseBoundGrowsWithHowLateTheDvrAnswers) {
    constexpr LegacyLimits limits{.callMs = 20000, .pauseAnswerMs = 1000, .pauseAnswerCeilingMs = 10000};
    using S = PaceStep;
    // A 5 s answer, then four on time; and a lost answer after those.
    std::vector<PaceStep> lateThenOnTime = {{S::Pause}, {S::Wait, 5000}, {S::Answer}};
    for (int i = 0; i < 4; ++i) lateThenOnTime.insert(lateThenOnTime.end(), {{S::Pause}, {S::Wait, 10}, {S::Answer}});
    std::vector<PaceStep> lostAfterOnTime = lateThenOnTime;
    lostAfterOnTime.insert(lostAfterOnTime.end(), {{S::Pause}, {S::Wait, 1000}, {S::Missing}});
    const struct {
        const char* name;
        std::vector<PaceStep> steps;
        uint32_t boundMs;  // of the next pause's answer
    } cases[] = {
        {"nothing shown yet: the plain bound", {}, 1000},
        {"answered at once", {{S::Pause}, {S::Wait, 10}, {S::Answer}}, 1000},
        {"answered 1.5 s late: twice that", {{S::Pause}, {S::Wait, 1500}, {S::Answer}}, 3000},
        {"a prompt answer after a late one lowers nothing",
         {{S::Pause}, {S::Wait, 1500}, {S::Answer}, {S::Pause}, {S::Wait, 10}, {S::Answer}},
         3000},
        {"answers on time after a late one bring it back down", lateThenOnTime, 1000},
        {"a lost answer after those is waited for as a prompt DVR's", lostAfterOnTime, 2000},
        {"a missing answer: twice the bound it missed", {{S::Pause}, {S::Wait, 1000}, {S::Missing}}, 2000},
        {"missing again past the widened bound on the new connection",
         {{S::Pause}, {S::Wait, 1000}, {S::Missing}, {S::Reconnect}, {S::Pause}, {S::Wait, 2000}, {S::Missing}},
         4000},
        {"late but come on the new connection: learned, the widening ended",
         {{S::Pause}, {S::Wait, 1000}, {S::Missing}, {S::Reconnect}, {S::Pause}, {S::Wait, 1500}, {S::Answer}},
         3000},
        {"a replaced pause's answer, which may be a jump's overtaking it, ends no widening",
         {{S::Pause},
          {S::Wait, 1000},
          {S::Missing},
          {S::Reconnect},
          {S::Pause},
          {S::Jump},
          {S::Wait, 10},
          {S::Answer},
          {S::Wait, 1500},
          {S::Answer}},
         2000},
        {"a jump's answer tells nothing of a pause's", {{S::Jump}, {S::Wait, 5000}, {S::Answer}}, 1000},
        {"never past the ceiling", {{S::Pause}, {S::Wait, 8000}, {S::Answer}}, 10000},
        {"missing answers widen it up to the ceiling",
         {{S::Pause},
          {S::Wait, 1000},
          {S::Missing},
          {S::Reconnect},
          {S::Pause},
          {S::Wait, 2000},
          {S::Missing},
          {S::Reconnect},
          {S::Pause},
          {S::Wait, 4000},
          {S::Missing},
          {S::Reconnect},
          {S::Pause},
          {S::Wait, 8000},
          {S::Missing}},
         10000},
        {"a new session knows nothing of the DVR",
         {{S::Pause}, {S::Wait, 1000}, {S::Missing}, {S::Pause}, {S::Wait, 1500}, {S::Answer}, {S::NewSession}},
         1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeClock clock(1'000'000, test_support::FakeClock::Stand);
        const test_support::ScopedClock use(clock);
        OwedAnswers owed;
        Replay(owed, clock, c.steps, limits);
        EXPECT_EQ(owed.pauseBoundMs(limits), c.boundMs);
        owed.clear();
        owed.sent(OwedRequest::Pause, limits);
        EXPECT_EQ(owed.oldestBound().LeftMs(), static_cast<int>(c.boundMs)) << "the next pause is owed by it";
    }
}

// A pause no request asked for can be placed once a picture of the play or
// step in force has come (the DVR's end of it); before, it may as well be an
// answer sent twice.
TEST(OwedAnswers, AnUnaskedPauseIsPlacedOnlyAfterAPictureOfTheRun) {
    using S = PaceStep;
    const struct {
        const char* name;
        std::vector<PaceStep> steps;
        bool unplaceable;
    } cases[] = {
        {"nothing sent", {}, false},
        {"a play, no picture yet", {{S::Play}}, true},
        {"a play and its picture", {{S::Play}, {S::Picture}}, false},
        {"a pause after a play that showed nothing", {{S::Play}, {S::Pause}, {S::Answer}}, true},
        {"a jump", {{S::Play}, {S::Jump}}, false},
        {"a new connection", {{S::Play}, {S::Reconnect}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::FakeClock clock(1'000'000, test_support::FakeClock::Stand);
        const test_support::ScopedClock use(clock);
        OwedAnswers owed;
        Replay(owed, clock, c.steps, kOwedLimits);
        EXPECT_EQ(owed.unaskedUnplaceable(), c.unplaceable);
    }
}

}  // namespace
