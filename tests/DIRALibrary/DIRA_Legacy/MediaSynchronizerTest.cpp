#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"
#include "basekit/ClockTick.h"

namespace {

TEST(MediaSynchronizerTest, IntraStreamDelays) {
    struct Case {
        const char* name;
        uint32_t refTick;
        uint64_t refStamp;
        double speed;
        uint32_t tick;
        uint64_t stamp;
        int delay;
    };
    const Case cases[] = {
        {"double speed", 1000, 0, 2.0, 1500, 2000000, 500},
        {"backward", 1000, 10000000, -1.0, 1000, 9000000, 1000},
        {"normal speed, on time", 1000, 5000000, 1.0, 2000, 6000000, 0},
        {"speed 4 late", 1000, 0, 4.0, 2000, 2000000, -500},
        {"speed 64", 0, 0, 64.0, 0, 64000000, 1000},
        {"backward at speed 2", 1000, 10000000, -2.0, 1000, 8000000, 1000},
    };
    for (const Case& c : cases) {
        MediaSynchronizer sync;
        EXPECT_EQ(sync.videoDelay(c.refTick, c.refStamp, c.speed), 0) << c.name;
        EXPECT_EQ(sync.videoDelay(c.tick, c.stamp, c.speed), c.delay) << c.name;
    }
}

TEST(MediaSynchronizerTest, SpeedShifts) {
    const struct {
        double speed;
        int shift;
    } cases[] = {{1, 0},
                 {2, 1},
                 {4, 2},
                 {8, 3},
                 {16, 4},
                 {32, 5},
                 {64, 6},
                 {-8, 3},
                 // Speeds between the table's entries and beyond it still pace.
                 {0.5, 0},
                 {3, 1},
                 {100, 6},
                 {-1000, 6},
                 {1e300, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(MediaSynchronizer::speedShift(c.speed), c.shift) << c.speed;
    }
    MediaSynchronizer sync;
    for (double speed : {3.0, 100.0, -100.0, 0.5}) {
        sync.reset(MediaSynchronizer::ResetVideo);
        EXPECT_EQ(sync.videoDelay(1000, 1000000, speed), 0);
        sync.videoDelay(1100, 1100000, speed);
    }
}

TEST(MediaSynchronizerTest, FarOffFrameClearsTheReference) {
    // The reference at time stamp 0 is a valid reference.
    MediaSynchronizer sync;
    EXPECT_EQ(sync.videoDelay(1000, 0, 1.0), 0);
    EXPECT_EQ(sync.videoDelay(1000, 2500000, 1.0), 2500);
    // Cleared: the next frame sets a new reference.
    EXPECT_EQ(sync.videoDelay(5000, 9000000, 1.0), 0);
    EXPECT_EQ(sync.videoDelay(5100, 9100000, 1.0), 0);
}

TEST(MediaSynchronizerTest, BackwardJumpMovesTheReference) {
    MediaSynchronizer sync;
    EXPECT_EQ(sync.videoDelay(1000, 20000000, 1.0), 0);
    sync.updateVideoReference(1000, 20000000, 60000);
    // 3 s earlier in media time: negative delay, reference moved, no reset.
    EXPECT_EQ(sync.videoDelay(1000, 17000000, 1.0), -3000);
    EXPECT_EQ(sync.videoDelay(1100, 17100000, 1.0), 0);
}

TEST(MediaSynchronizerTest, SpeedZeroResets) {
    MediaSynchronizer sync;
    sync.videoDelay(1000, 1000000, 1.0);
    EXPECT_EQ(sync.videoDelay(1200, 1100000, 0.0), 0);
    EXPECT_EQ(sync.videoDelay(3000, 7000000, 1.0), 0);
}

// The delay of a frame against audio heard "now"; audio counts as recent
// for half a second of wall time, so a run stalled longer than that by the
// machine is repeated rather than judged.
int delayAgainstAudio(uint64_t firstAudio, uint64_t secondAudio, uint64_t frame) {
    for (;;) {
        MediaSynchronizer sync;
        const uint32_t now = ClockTick::current();
        sync.updateAudioReference(now, firstAudio, 60000);
        sync.updateAudioReference(now, secondAudio, 60000);
        const int delay = sync.videoDelay(now, frame, 1.0);
        if (ClockTick::differenceFromCurrent(now) < 400) {
            return delay;
        }
    }
}

TEST(MediaSynchronizerTest, AudioJumpClearsTheAudioReference) {
    // A jump of 0.4 s keeps the reference at 1 s: the frame is 400 ms early.
    EXPECT_EQ(delayAgainstAudio(1000000, 1400000, 1400000), 400);
    // A jump of 0.6 s moves it to 1.6 s.
    EXPECT_EQ(delayAgainstAudio(1000000, 1600000, 1600000), 0);
}

TEST(MediaSynchronizerTest, SyncThreshold) {
    MediaSynchronizer sync;
    EXPECT_EQ(sync.videoSyncThreshold(1.0), 2000);
    EXPECT_EQ(sync.videoSyncThreshold(4.0), 500);
    EXPECT_EQ(sync.videoSyncThreshold(3.0), 666);
    EXPECT_FALSE(sync.isRealtime());
}

}  // namespace
