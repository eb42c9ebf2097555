// What the playback connection owes, on recorded requests and answers without
// sockets: each pause answers the oldest request still owed one, an answer to
// a replaced request ends nothing, what comes while a pause is owed belongs
// to the play paused, and each answer's bound, on the tests' clock.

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

}  // namespace
