// The Pravik play watch: which play a recorded frame belongs to after a
// jump, a pause or a turn, and whether it is handed on at once, paced or
// dropped, as a table of the steps a back-end takes and the frames a DVR
// sends.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikPlayWatch.h"

namespace play_watch_test {
namespace {

using Pravik::PravikPlayWatch;
using Verdict = PravikPlayWatch::Verdict;

// What a step does to the watch: Jump, Resume and Play each call the method of that name, Frame
// runs one or more frames through Judge, and Quiet only moves the stream's clock on.
enum class Op { Jump, Resume, Play, Frame, Quiet };

// One step; times in DVR seconds. A frame paced is shown.
struct Step {
    // The builders below fill these members by position, so a new or reordered member has to be
    // matched in each of them. A step reads just the members its operation names, and the others
    // keep their defaults.
    Op op;
    bool forward = true;              // Jump, Resume, Play
    // For Resume this is an expected result, not an input: the time the watch should ask the DVR
    // to go back to. The -1 for none works because the table holds no negative time.
    int64_t seconds = 0;              // Jump; Frame; Resume: the time expected (-1: none)
    uint8_t channel = 0;              // Frame
    bool key = false;                 // Frame
    Verdict verdict = Verdict::Drop;  // Frame: expected
    // A count above 1 stands for frames of one channel that carry the same second, which is how
    // the table reaches a place inside a second.
    int count = 1;                    // Frame: this many of them, each judged alike
};

Step J(int64_t seconds) { return {Op::Jump, true, seconds}; }
// The expected time goes into seconds, where RunSteps compares it with what Resume returns.
Step R(bool forward, int64_t expected) { return {Op::Resume, forward, expected}; }
Step P(bool forward) { return {Op::Play, forward}; }
// The true here only fills the place of the direction, which a Frame step does not read.
Step F(uint8_t channel, int64_t seconds, Verdict verdict, int count = 1, bool key = false) {
    return {Op::Frame, true, seconds, channel, key, verdict, count};
}
// Always a single frame; the rest of its second follows as a separate F step.
Step K(uint8_t channel, int64_t seconds, Verdict verdict) { return F(channel, seconds, verdict, 1, true); }
// The stream stays quiet for the watch's quiet time.
Step Q() { return {Op::Quiet}; }

constexpr Verdict kDrop = Verdict::Drop;
constexpr Verdict kAtOnce = Verdict::AtOnce;
constexpr Verdict kPaced = Verdict::Paced;

// A row of the table: the name labels its failures, and the steps run in order on one watch, so
// each verdict depends on the steps before it.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Plays one case step by step. A wrong verdict ends this case at once, since later steps build on
// the state the watch is in by then, but the caller's loop still goes on to the next case.
void RunSteps(const Case& c) {
    SCOPED_TRACE(c.name);
    // A fresh watch for each case, so that no position or play carries over from the row before.
    PravikPlayWatch watch;
    // The pacers' clock stands: no new play is taken for its wait alone.
    constexpr int64_t kNowUs = 1000000;
    // The clock the frames are received by moves only for a quiet stream.
    int64_t streamUs = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        switch (s.op) {
            case Op::Jump:
                watch.Jump(s.seconds, std::nullopt, kNowUs, streamUs);
                break;
            // The braces give back a scope of its own; without them the later case labels would
            // jump past its initialization, which does not compile.
            case Op::Resume: {
                const std::optional<int64_t> back = watch.Resume(s.forward, kNowUs, streamUs);
                EXPECT_EQ(back.value_or(-1), s.seconds) << "step " << i;
                break;
            }
            case Op::Play:
                watch.Play(s.forward, kNowUs, streamUs);
                break;
            case Op::Quiet:
                // Exactly the quiet time and no more, so the cases with a quiet stream also fix
                // the limit: a gap equal to kQuietUs since the last frame handled already counts
                // as quiet.
                streamUs += PravikPlayWatch::kQuietUs;
                break;
            case Op::Frame:
                for (int n = 0; n < s.count; ++n) {
                    // Only the first frame of a step can be the key frame, as a key frame opens
                    // its group and the others follow it.
                    const PravikPlayWatch::Judged judged = watch.Judge(s.channel, s.seconds, s.key && n == 0, kNowUs);
                    ASSERT_EQ(judged.verdict, s.verdict) << "step " << i << ", frame " << n;
                    // Only paced frames are reported as shown, together with the judgement that
                    // ties them to their play. Frames handed on at once or dropped never reach
                    // Shown here.
                    if (judged.verdict == Verdict::Paced) watch.Shown(s.channel, s.seconds, judged);
                    // Called for every frame, dropped ones too: it tells the watch when the stream
                    // last brought something, against which a later Quiet step is measured.
                    watch.Handled(streamUs);
                }
                break;
        }
    }
}

TEST(PravikPlayWatch, TellsThePlayOfEachFrameAndHowItIsShown) {
    // Frame counts matter within a second. In the case of a play after a pause, channel 0 has
    // shown 10 frames of second 100 and channel 1 has shown 7; after Resume the first 10 and 7
    // frames of that second go at once and the next ones are paced. In the turning case 9 frames
    // of second 101 were shown, yet all 25 go at once, because the other direction enters the
    // second from its far end.
    const Case cases[] = {
        {"a jump's play starts at the key frame its seek lands on, the frames up to the jump's time at once",
         {J(100), P(true), K(0, 96, kAtOnce), F(0, 96, kAtOnce, 3), F(0, 97, kAtOnce, 4), F(0, 99, kAtOnce, 4),
          F(0, 100, kPaced, 4), F(0, 101, kPaced, 4)}},
        {"the frames of the play before still on their way are dropped, far behind or going on ahead",
         {J(500), P(true), F(0, 500, kPaced, 4), F(0, 520, kPaced), J(100), P(true), F(0, 521, kDrop, 8),
          F(0, 522, kDrop), K(0, 96, kAtOnce), F(0, 100, kPaced)}},
        {"a frame far behind the jump's time is the new play's only as the key frame its seek lands on",
         {J(500), P(true), F(0, 500, kPaced), J(100), P(true), F(0, 501, kDrop), F(0, 90, kDrop), K(0, 84, kAtOnce),
          F(0, 84, kAtOnce, 2)}},
        {"a key frame the play before leads to is that play's",
         {J(40), P(true), F(0, 40, kPaced), J(100), P(true), K(0, 41, kDrop), F(0, 42, kDrop), K(0, 98, kAtOnce)}},
        {"a play after a pause goes on at each channel's last picture: the frames up to it at once, the rest paced",
         {J(100), P(true), F(0, 100, kPaced, 10), F(1, 100, kPaced, 7), R(true, 100), P(true), K(0, 96, kAtOnce),
          F(0, 96, kAtOnce, 3), F(1, 96, kAtOnce, 4), F(0, 100, kAtOnce, 10), F(1, 100, kAtOnce, 7),
          F(0, 100, kPaced, 2), F(1, 100, kPaced, 3), F(0, 101, kPaced)}},
        {"going back to the picture shown, the frames on their way right after it are the play before's: the "
         "new play's starts its second afresh with a key frame, or goes back",
         {J(100), P(true), K(0, 100, kPaced), F(0, 100, kPaced, 4), R(true, 100), P(true), F(0, 100, kDrop, 3),
          K(0, 101, kDrop), F(0, 101, kDrop, 2), K(0, 100, kAtOnce), F(0, 100, kAtOnce, 4), F(0, 100, kPaced)}},
        {"the same when the play before stopped in the second shown",
         {J(100), P(true), K(0, 100, kPaced), F(0, 100, kPaced, 4), R(true, 100), P(true), F(0, 100, kDrop, 3),
          K(0, 100, kAtOnce), F(0, 100, kAtOnce, 4), F(0, 100, kPaced)}},
        {"and going backward: the seek lands on the key frame after the picture, the play comes down to it",
         {J(200), P(false), K(0, 204, kAtOnce), F(0, 203, kAtOnce, 25), F(0, 200, kPaced, 25), F(0, 199, kPaced, 5),
          R(false, 199), P(false), K(0, 204, kAtOnce), F(0, 200, kAtOnce, 25), F(0, 199, kAtOnce, 5), F(0, 199, kPaced),
          F(0, 198, kPaced)}},
        {"a play that turns at the paused picture drops the frames on their way past it, shows its whole second at "
         "once, then paces the other way",
         {J(100), P(true), F(0, 100, kPaced, 25), F(0, 101, kPaced, 9), R(false, 101), P(false), F(0, 101, kDrop, 16),
          F(0, 102, kDrop, 25), F(0, 110, kDrop), K(0, 102, kAtOnce), F(0, 102, kAtOnce, 24), F(0, 101, kAtOnce, 25),
          F(0, 100, kPaced)}},
        {"once a channel has gone beyond its start, a frame at or behind its last picture is dropped",
         {J(100), P(true), F(0, 100, kPaced, 3), F(0, 101, kPaced, 2), F(0, 100, kDrop), F(0, 101, kPaced),
          F(0, 102, kPaced)}},
        {"a frame stamped behind its channel's latest before it has gone beyond is handed on at once",
         {J(100), P(true), F(0, 99, kAtOnce, 2), F(0, 98, kAtOnce), F(0, 100, kPaced)}},
        {"nothing shown and no jump: nowhere to go back to", {R(true, -1), P(true), F(0, 7, kPaced)}},
        {"nothing shown since the jump: a play after a pause goes back to the jump's time",
         {J(300), P(true), R(true, 300), P(true), K(0, 300, kPaced), F(0, 300, kPaced)}},
        {"a play asked once the stream has gone quiet takes its frames, though they go on from the play before's",
         {J(300), P(false), F(0, 299, kPaced, 2), Q(), J(400), P(false), F(0, 299, kPaced), F(0, 298, kPaced)}},
        {"a play after a pause over the second shown, once the stream has gone quiet: from its key frame on",
         {J(100), P(true), K(0, 100, kPaced), F(0, 100, kPaced, 4), Q(), R(true, 100), P(true), F(0, 100, kAtOnce, 3),
          F(0, 100, kAtOnce, 2), F(0, 100, kPaced)}},
        {"the same play asked while the stream still came drops them as the play before's",
         {J(300), P(false), F(0, 299, kPaced, 2), J(400), P(false), F(0, 299, kDrop), F(0, 298, kDrop)}},
    };
    for (const Case& c : cases) RunSteps(c);
}

// A picture being shown when a jump came is not the new play's position:
// the play after a pause goes back to the jump's time, not to that picture.
TEST(PravikPlayWatch, APictureJudgedBeforeAJumpDoesNotMoveTheNewPlay) {
    PravikPlayWatch watch;
    // The clocks stay at 0 throughout, so neither waiting nor a quiet stream can decide the
    // outcome.
    watch.Jump(100, std::nullopt, 0, 0);
    watch.Play(true, 0, 0);
    // Second 150 lies past the jump's 100, so the frame is paced. The judgement is kept to be
    // reported late, as when the picture is still being shown while the next jump arrives.
    const PravikPlayWatch::Judged before = watch.Judge(0, 150, false, 0);
    ASSERT_EQ(before.verdict, Verdict::Paced);
    watch.Jump(300, std::nullopt, 0, 0);
    // This judgement belongs to the play the second jump replaced, so reporting it must leave the
    // new position alone.
    watch.Shown(0, 150, before);
    EXPECT_FALSE(watch.LastShown().has_value());
    // Had the late picture counted, this would be 150. With nothing shown since the jump, Resume
    // falls back to the jump's own time, 300.
    EXPECT_EQ(watch.Resume(true, 0, 0).value_or(-1), 300);
}

}  // namespace
}  // namespace play_watch_test
