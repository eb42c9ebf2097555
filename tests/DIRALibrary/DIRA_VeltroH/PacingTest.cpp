// Playback pacing and flow control as plain logic over a fake clock: the
// tick from the measured frame rate and the speed, the wait of a frame that
// waited in the socket, frame skipping at high speeds, and the pause and
// resume crossings of the flow control.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHPlayback.h"

namespace {

using VrH::CPlaybackControl;
using VrH::sSearchDelayMetaInfo;

class FakeClock final : public VrH::IPacingClock {
public:
    uint64_t NowUs() const override { return now; }
    uint64_t now = 5'000'000;
};

struct TickCase {
    double speed;
    double ratio;
    uint64_t tick;
};

TEST(VeltroHPacing, TheDelayTickFollowsTheRecordedFrameRateAndTheSpeed) {
    for (const TickCase& c : {TickCase{0, 2.5 / 25, 40}, TickCase{2, 2.5 / 25, 20}, TickCase{4, 2.5 / 25, 10},
                              TickCase{0, 2.5, 1000}, TickCase{16, 2.5, 62}, TickCase{4, 0, 0}, TickCase{0, 0, 0}}) {
        sSearchDelayMetaInfo d;
        d.Clear();
        d.updateDelayTick(3, c.speed, c.ratio);
        EXPECT_EQ(d.qwDelayTick[3], c.tick) << c.speed << " " << c.ratio;
    }
}

TEST(VeltroHPacing, AboveSpeedSixteenOnlyEveryNthFrameIsUsedWithoutWaiting) {
    sSearchDelayMetaInfo d;
    d.Clear();
    d.qwDelayBase = 64 / 16;
    std::vector<int> used;
    for (int k = 1; k <= 12; ++k) {
        uint64_t wait = 99;
        if (d.CheckFrame(5, 1000, &wait)) used.push_back(k);
        EXPECT_EQ(wait, 0u);
    }
    EXPECT_EQ(used, (std::vector<int>{4, 8, 12}));
}

TEST(VeltroHPacing, OnlyTheLeadingChannelWaitsForTheRestOfItsTick) {
    sSearchDelayMetaInfo d;
    d.Clear();
    d.qwDelayTick[0] = 40;
    d.qwDelayTick[1] = 40;
    uint64_t wait = 0;
    ASSERT_TRUE(d.CheckFrame(0, 1'000'000, &wait));
    EXPECT_EQ(wait, 0u) << "the first frame passes";
    d.qwLastFrameTime[0] = 1'000'000;
    ASSERT_TRUE(d.CheckFrame(0, 1'010'000, &wait));
    EXPECT_EQ(wait, 30'000u) << "10 ms after the last frame of a 40 ms tick";
    d.qwLastFrameTime[0] = 1'040'000;
    ASSERT_TRUE(d.CheckFrame(1, 1'041'000, &wait));
    EXPECT_EQ(wait, 0u);
    ASSERT_TRUE(d.CheckFrame(1, 1'042'000, &wait));
    EXPECT_EQ(wait, 0u) << "a channel behind the leading one passes at once";
    ASSERT_TRUE(d.CheckFrame(0, 1'100'000, &wait));
    EXPECT_EQ(wait, 0u) << "a frame later than its tick passes";
}

// Frames that waited in the socket arrive in the very moment the last one
// was released: they wait the whole tick, not nothing.
TEST(VeltroHPacing, AFrameArrivingAtOnceWaitsTheWholeTick) {
    sSearchDelayMetaInfo d;
    d.Clear();
    d.qwDelayTick[0] = 40;
    uint64_t wait = 0;
    ASSERT_TRUE(d.CheckFrame(0, 2'000'000, &wait));
    d.qwLastFrameTime[0] = 2'000'000;
    ASSERT_TRUE(d.CheckFrame(0, 2'000'000, &wait));
    EXPECT_EQ(wait, 40'000u);
    d.qwLastFrameTime[0] = 2'040'000;
    ASSERT_TRUE(d.CheckFrame(0, 2'040'400, &wait));
    EXPECT_EQ(wait, 39'600u) << "below the millisecond too";
}

// A loaded machine wakes late from every wait and takes time to hand the
// frame on: counted from when each frame was due, that time is not lost on
// every tick, and a client more than a second behind starts counting again
// instead of rushing to catch up.
TEST(VeltroHPacing, LateWakeUpsAreNotAddedToEveryTick) {
    struct Case {
        uint64_t lateUs;  // woken this much after every wait
        double recordedPerWall;
    };
    for (const Case& c : {Case{0, 4.0}, Case{2'000, 4.0}, Case{9'000, 4.0}}) {
        SCOPED_TRACE(::testing::Message() << c.lateUs << " us late");
        sSearchDelayMetaInfo d;
        d.Clear();
        d.qwDelayTick[0] = 10;  // 25 frames a second at speed 4
        uint64_t now = 1'000'000;
        const uint64_t start = now;
        constexpr int kFrames = 400;
        for (int i = 0; i < kFrames; ++i) {
            uint64_t wait = 0;
            ASSERT_TRUE(d.CheckFrame(0, now, &wait));
            now += wait + (wait > 0 ? c.lateUs : 0);
            d.FrameReleased(0, now);
        }
        const double recordedMs = (kFrames - 1) * 40.0;
        EXPECT_NEAR(recordedMs / (static_cast<double>(now - start) / 1000.0), c.recordedPerWall, 0.1);
    }
}

TEST(VeltroHPacing, AClientASecondBehindCountsFromNow) {
    sSearchDelayMetaInfo d;
    d.Clear();
    d.qwDelayTick[0] = 40;
    uint64_t wait = 0;
    ASSERT_TRUE(d.CheckFrame(0, 1'000'000, &wait));
    d.FrameReleased(0, 1'000'000);
    ASSERT_TRUE(d.CheckFrame(0, 1'000'000, &wait));
    ASSERT_EQ(wait, 40'000u);
    d.FrameReleased(0, 1'045'000);  // 5 ms late: counts from when it was due
    ASSERT_TRUE(d.CheckFrame(0, 1'045'000, &wait));
    EXPECT_EQ(wait, 35'000u);
    d.FrameReleased(0, 3'000'000);  // held up for two seconds
    ASSERT_TRUE(d.CheckFrame(0, 3'000'000, &wait));
    EXPECT_EQ(wait, 40'000u) << "no burst of frames to catch up";
}

TEST(VeltroHPacing, AWholeRecordedSecondSetsTheTick) {
    FakeClock clock;
    CPlaybackControl control(clock);
    control.Start(1, 0, 0x4);
    for (int i = 0; i < 25; ++i) control.CountFrame(2, 30);
    EXPECT_EQ(control.DelayMetaInfo().qwDelayTick[2], 0u) << "nothing before the second is complete";
    control.CountFrame(2, 31);
    EXPECT_EQ(control.DelayMetaInfo().qwDelayTick[2], 40u) << "25 frames a second at normal speed";
    control.CountFrame(2, 32);
    EXPECT_EQ(control.DelayMetaInfo().qwDelayTick[2], 1000u) << "a second of one frame";
}

// A DVR that sends as fast as the client reads: every frame is there at
// once. The waits alone must hold playback to the recording's pace times the
// speed; above speed 16 frames are skipped instead.
struct PaceCase {
    int speed;
    unsigned channels;
    double recordedPerWall;  // recording time covered per wall-clock time
    unsigned keepEvery;      // every n-th frame of a channel is used
};

TEST(VeltroHPacing, PlaybackFollowsTheRecordingNotTheDvr) {
    for (const PaceCase& c :
         {PaceCase{0, 1, 1.0, 1}, PaceCase{0, 4, 1.0, 1}, PaceCase{2, 1, 2.0, 1}, PaceCase{4, 1, 4.0, 1},
          PaceCase{4, 4, 4.0, 1}, PaceCase{32, 1, 0, 2}, PaceCase{64, 4, 0, 4}}) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.speed << ", " << c.channels << " channels");
        FakeClock clock;
        CPlaybackControl control(clock);
        control.Start(1, c.speed, (1u << c.channels) - 1);
        constexpr uint32_t kStepMs = 40;  // 25 frames a recorded second
        std::vector<uint32_t> used[4];
        uint64_t firstWall = 0, lastWall = 0;
        uint32_t firstRecorded = 0, lastRecorded = 0;
        const uint64_t start = clock.now;
        for (uint32_t i = 0; i < 25 * 20; ++i) {  // 20 recorded seconds
            const uint32_t recordedMs = i * kStepMs;
            for (unsigned ch = 0; ch < c.channels; ++ch) {
                const auto d = control.CheckFrame(ch);
                if (!d.use) continue;
                EXPECT_TRUE(c.keepEvery == 1 || d.waitUs == 0) << "skipping never waits";
                clock.now += d.waitUs;
                control.FrameReleased(ch);
                control.CountFrame(ch, static_cast<unsigned short>((recordedMs / 1000) % 60));
                used[ch].push_back(i);
                // Measured after the first five recorded seconds, once the tick is known.
                if (recordedMs >= 5000) {
                    if (firstWall == 0) {
                        firstWall = clock.now;
                        firstRecorded = recordedMs;
                    }
                    lastWall = clock.now;
                    lastRecorded = recordedMs;
                }
                clock.now += 50;  // handing the frame on
            }
        }
        for (unsigned ch = 0; ch < c.channels; ++ch) {
            ASSERT_FALSE(used[ch].empty());
            for (size_t k = 1; k < used[ch].size(); ++k) {
                ASSERT_EQ(used[ch][k] - used[ch][k - 1], c.keepEvery) << "channel " << ch;
            }
        }
        if (c.keepEvery > 1) {
            EXPECT_EQ(clock.now - start, uint64_t{50} * 500 * c.channels / c.keepEvery) << "nothing waited";
            continue;
        }
        const double wallMs = static_cast<double>(lastWall - firstWall) / 1000.0;
        const double recorded = static_cast<double>(lastRecorded - firstRecorded);
        EXPECT_NEAR(recorded / wallMs, c.recordedPerWall, c.recordedPerWall * 0.05);
    }
}

// Before a whole recorded second has set the tick, a frame waits its time
// stamp's gap from the channel's last frame, over the speed; a gap beyond a
// second (a new file) waits nothing.
TEST(VeltroHPacing, TheFirstRecordedSecondWaitsItsTimeStamps) {
    for (const double speed : {0.0, 4.0}) {
        SCOPED_TRACE(::testing::Message() << "speed " << speed);
        const uint64_t step = speed == 0 ? 250'000 : 62'500;
        FakeClock clock;
        CPlaybackControl control(clock);
        control.Start(1, speed, 0x1);
        auto d = control.CheckFrame(0, 1000);
        EXPECT_EQ(d.waitUs, 0u) << "the first frame passes";
        control.FrameReleased(0);
        clock.now += 10'000;
        d = control.CheckFrame(0, 1250);
        EXPECT_EQ(d.waitUs, step - 10'000);
        clock.now += d.waitUs;
        control.FrameReleased(0);
        d = control.CheckFrame(0, 1000);  // backward the gap is the same
        EXPECT_EQ(d.waitUs, step);
        control.FrameReleased(0);
        d = control.CheckFrame(0, 90'000);
        EXPECT_EQ(d.waitUs, 0u);
    }
}

TEST(VeltroHPacing, AStopOrANewPlayEndsTheWaitsOfTheOldOne) {
    FakeClock clock;
    CPlaybackControl control(clock);
    control.Start(1, 0, 0x1);
    const auto d = control.CheckFrame(0);
    EXPECT_TRUE(control.IsCurrent(d.generation));
    control.Stop();
    EXPECT_FALSE(control.IsCurrent(d.generation));
    EXPECT_EQ(control.Mode(), 1) << "the mode stays";
    control.Start(2, 0, 0x1);
    EXPECT_EQ(control.Mode(), 2);
}

// ---- flow control ----------------------------------------------------------------------

TEST(VeltroHFlowControl, PausedAboveEightResumedAtFourOnlyOnTheCrossings) {
    FakeClock clock;
    CPlaybackControl control(clock);
    control.Start(1, 0, 0x3);
    using Requests = std::vector<std::pair<uint8_t, bool>>;
    struct Step {
        unsigned count0, count1;
        Requests expected;
    };
    const Step steps[] = {
        {8, 0, {}},
        {9, 0, {{0, false}}},
        {12, 9, {{1, false}}},  // channel 0 stays high: asked once
        {5, 9, {}},
        {4, 3, {{0, true}, {1, true}}},
        {3, 0, {}},
        {9, 0, {{0, false}}},
    };
    for (const Step& s : steps) {
        const auto got = control.Balance([&](unsigned c) { return c == 0 ? s.count0 : c == 1 ? s.count1 : 0u; });
        EXPECT_EQ(got, s.expected) << s.count0 << "/" << s.count1;
    }
    control.Start(1, 0, 0x3);
    EXPECT_FALSE(control.LoadBalanceMetaInfo().bPaused[0]) << "a play start begins unpaused";
}

TEST(VeltroHFlowControl, IFramePlayIsAskedOncePerPlayAndFile) {
    FakeClock clock;
    CPlaybackControl control(clock);
    control.Start(1, 2, 0x1);
    EXPECT_EQ(control.TakeIFramePlay(0, 500), VrH::eIFramePlayRequest::Forward);
    EXPECT_EQ(control.TakeIFramePlay(0, 540), VrH::eIFramePlayRequest::None);
    control.ClearIFramePlay(0);
    EXPECT_EQ(control.TakeIFramePlay(0, 580), VrH::eIFramePlayRequest::Forward);
    EXPECT_EQ(control.TakeIFramePlay(40, 580), VrH::eIFramePlayRequest::None) << "no channel above 31";
    control.Start(2, 0, 0x1);
    EXPECT_EQ(control.TakeIFramePlay(0, 0), VrH::eIFramePlayRequest::Backward);
    EXPECT_EQ(control.TakeIFramePlay(0, 40), VrH::eIFramePlayRequest::Backward) << "a time stamp of 0 leaves no mark";
}

}  // namespace
