#include "DIRALibrary/src/DIRA_Legacy/playback/ResumePoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Legacy::ResumePoint;

namespace {

// A frame handed on in the play's run (or in another one), and whether it
// goes at once.
struct ResumedFrame {
    uint64_t stampMs;
    bool atOnce;
    bool ofOtherRun = false;
};

struct ResumeCase {
    const char* name;
    // The picture handed on last before the play (0: none), and whether the
    // DVR was put elsewhere since.
    uint64_t pausedMs;
    bool movedSince;
    bool forward;
    std::vector<ResumedFrame> frames;
};

// What a play after a pause hands on at once: the frames the DVR sends again
// up to the paused picture in the play's direction, until the first beyond
// it; nothing after a jump or without a picture; a frame of an ended play
// neither goes at once nor ends the catching up.
TEST(LegacyResumePoint, FramesUpToThePausedPictureGoAtOnce) {
    constexpr uint64_t kRun = 7;
    const ResumeCase cases[] = {
        {"forward from the key frame",
         5200,
         false,
         true,
         {{0, false}, {3000, true}, {5160, true}, {5200, true}, {5240, false}, {5280, false}}},
        {"forward from the frame after", 5200, false, true, {{5240, false}, {5200, false}}},
        {"a frame beyond ends it, however the DVR orders channels",
         5200,
         false,
         true,
         {{5000, true}, {5240, false}, {5200, false}, {5120, false}}},
        {"backward from the key frame after",
         5200,
         false,
         false,
         {{11960, true}, {5240, true}, {5200, true}, {5160, false}, {5120, false}}},
        {"a frame of the play ended",
         5200,
         false,
         true,
         {{3000, false, true}, {9000, false, true}, {3040, true}, {5240, false}}},
        {"after a jump", 5200, true, true, {{3000, false}, {5200, false}}},
        {"nothing shown", 0, false, true, {{3000, false}, {5200, false}}},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResumePoint resume;
        if (c.pausedMs != 0) {
            resume.handedOn(kRun - 1, c.pausedMs * 1000);
        }
        if (c.movedSince) {
            resume.forget();
        }
        resume.playFrom(c.forward, kRun);
        for (const ResumedFrame& f : c.frames) {
            const uint64_t run = f.ofOtherRun ? kRun - 1 : kRun;
            EXPECT_EQ(resume.catchingUp(run, f.stampMs * 1000), f.atOnce) << f.stampMs;
            resume.handedOn(run, f.stampMs * 1000);
        }
    }
}

// The next play goes on from the picture shown last, whichever play showed
// it.
TEST(LegacyResumePoint, EachPlayGoesOnFromThePictureShownLast) {
    ResumePoint resume;
    resume.handedOn(1, 5200000);
    resume.playFrom(true, 2);
    resume.handedOn(2, 5240000);
    resume.handedOn(2, 6000000);
    resume.playFrom(false, 3);
    EXPECT_TRUE(resume.catchingUp(3, 6040000));
    EXPECT_TRUE(resume.catchingUp(3, 6000000));
    EXPECT_FALSE(resume.catchingUp(3, 5960000));
}

}  // namespace
