// The VeltroH back-end against a DVR at its worst, as met in the field: one
// that sends recorded frames faster than they were recorded (as fast as the
// client reads them), one that streams but never answers keep-alives, one
// that goes silent, and one whose header packets start with a block of size 0.
//
// The pacing checks are the one place where these tests measure wall-clock
// time: they compare the recording time covered with the wall-clock time it
// took over a window of several seconds, which a loaded machine does not
// upset the way single frame intervals would.

#include "BackEndFixture.h"
#include "tests/support/Recorder.h"

namespace veltroh_test {
namespace {

// Milliseconds of the day of a frame time (the recordings here stay within one day).
int64_t DayMs(const _DIRA_SYSTEMTIME& t) {
    return ((int64_t{t.wHour} * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

// Wall-clock arrival and recording time of every played-back frame.
class FrameClock {
public:
    struct Sample {
        RecordingListener::Clock::time_point wall;
        int64_t recordedMs;
        unsigned channel;
    };
    void Attach(RecordingListener& listener) {
        listener.setHook([this](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame) return;
            m_samples.add({RecordingListener::Clock::now(), DayMs(r.time), r.channel});
        });
    }
    std::vector<Sample> Samples() const { return m_samples.all(); }

private:
    test_support::Recorder<Sample> m_samples;
};

class VeltroHWorstCaseDvrTest : public VeltroHBackEndTest {
protected:
    void TearDown() override {
        listener.setHook(nullptr);
        VeltroHBackEndTest::TearDown();
    }

    // A recording of 25 frames a second, long enough for every window here.
    void LongRecording() {
        config.streaming.timeStampStep = 40;
        config.streaming.framesPerFile = 250;  // 10 s a file
        config.streaming.files = 8;
    }

    void Play(unsigned mask, unsigned speed) {
        Connect(DIRA_MODEL_VELTROH_ENC);
        ASSERT_TRUE(OpenSearch());
        ASSERT_EQ(DIRA_START_SEARCH(handle, &mask, 1, At(10, 20, 30), 0, 0.0), DIRA_OK);
        DIRA_PLAY_FORWARD(handle, speed);
    }

    // Recording time covered per wall-clock time over the window that starts
    // warmUp after the first frame (once the frame rate has been measured).
    double RecordedPerWall(std::chrono::milliseconds warmUp, std::chrono::milliseconds window) {
        const auto enough = [&](const std::vector<Report>&) {
            const auto s = frames.Samples();
            return !s.empty() && s.back().wall - s.front().wall >= warmUp + window;
        };
        EXPECT_TRUE(listener.waitUntil(enough, warmUp + window + 10s));
        const auto s = frames.Samples();
        if (s.empty()) return 0;
        const auto from = s.front().wall + warmUp;
        const auto to = from + window;
        const FrameClock::Sample* first = nullptr;
        const FrameClock::Sample* last = nullptr;
        for (const auto& x : s) {
            if (x.wall < from || x.wall > to) continue;
            if (first == nullptr) first = &x;
            last = &x;
        }
        if (first == nullptr || first == last) return 0;
        const double wallMs = std::chrono::duration<double, std::milli>(last->wall - first->wall).count();
        return static_cast<double>(last->recordedMs - first->recordedMs) / wallMs;
    }

    FrameClock frames;
};

// ---- pacing against a DVR faster than the recording ------------------------------------------

struct PaceCase {
    const char* name;
    unsigned mask;
    unsigned speed;
    std::optional<std::chrono::milliseconds> dvrInterval;  // unset: as fast as the client reads
    std::chrono::milliseconds window;
    double recordedPerWall;
};

class VeltroHPacedPlaybackTest : public VeltroHWorstCaseDvrTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(VeltroHPacedPlaybackTest, PlaybackKeepsTheRecordingsPaceTimesTheSpeed) {
    const PaceCase& c = GetParam();
    LongRecording();
    config.streaming.recordedFrameInterval = c.dvrInterval;
    StartDvr();
    frames.Attach(listener);
    Play(c.mask, c.speed);
    const double ratio = RecordedPerWall(1500ms, c.window);
    EXPECT_NEAR(ratio, c.recordedPerWall, c.recordedPerWall * 0.10);
}

INSTANTIATE_TEST_SUITE_P(FastDvr, VeltroHPacedPlaybackTest,
                         ::testing::Values(
                             // 4 x the recording's frame rate: 10 ms apart for frames 40 ms apart.
                             PaceCase{"NormalSpeedOneChannel", 0x1, 0, 10ms, 6s, 1.0},
                             PaceCase{"NormalSpeedFourChannels", 0xF, 0, 10ms, 6s, 1.0},
                             // Half and a quarter of the recording's interval.
                             PaceCase{"SpeedTwo", 0x1, 2, std::nullopt, 3s, 2.0},
                             PaceCase{"SpeedFour", 0x1, 4, std::nullopt, 3s, 4.0}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.name); });

struct SkipCase {
    unsigned speed;
    int64_t gapMs;  // between two frames of a channel: every 2nd or 4th of 40 ms
};

class VeltroHSkippedPlaybackTest : public VeltroHWorstCaseDvrTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(VeltroHSkippedPlaybackTest, HighSpeedsKeepEveryNthFrame) {
    LongRecording();
    StartDvr();
    frames.Attach(listener);
    Play(0x1, GetParam().speed);
    // Frames keep coming, so a sample stamped just after a report is seen too.
    ASSERT_TRUE(listener.waitUntil([&](const std::vector<Report>&) { return frames.Samples().size() >= 60; }, 10s));
    const auto s = frames.Samples();
    for (size_t i = 1; i < 60; ++i) {
        ASSERT_EQ(s[i].recordedMs - s[i - 1].recordedMs, GetParam().gapMs) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(FastDvr, VeltroHSkippedPlaybackTest, ::testing::Values(SkipCase{32, 80}, SkipCase{64, 160}),
                         [](const ::testing::TestParamInfo<SkipCase>& info) {
                             return "Speed" + std::to_string(info.param.speed);
                         });

// ---- keep-alive judgement ----------------------------------------------------------------------
//
// Scaled timing: a keep-alive every 200 ms stands for 10 s, the 600 ms
// time-out for 30 s, so 40 s are 800 ms.

constexpr uint32_t kScaledIntervalMs = 200;
constexpr uint32_t kScaledTimeoutMs = 600;

class VeltroHKeepAliveJudgementTest : public VeltroHWorstCaseDvrTest {
protected:
    // Live H.264 on channel 0 with the scaled keep-alive timing.
    void StreamLive() {
        config.streaming.live = peer::VeltroHLiveVideo::H264;
        config.streaming.frameInterval = 10ms;
        StartDvr();
        timing.set({.keepAliveIntervalMs = kScaledIntervalMs, .keepAliveTimeoutMs = kScaledTimeoutMs});
        Connect(DIRA_MODEL_VELTROH_ENC);
        ASSERT_TRUE(OpenLive());
        const unsigned mask = 0x1;
        ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_OK);
        ASSERT_TRUE(listener.waitFor(ReportKind::LiveVideoFrame, 5));
    }
};

TEST_F(VeltroHKeepAliveJudgementTest, ADvrThatStreamsWithoutAnsweringKeepAlivesStaysConnected) {
    config.streaming.ignoreKeepAliveWhileStreaming = true;
    ASSERT_NO_FATAL_FAILURE(StreamLive());
    // Twice the scaled 40 s: still up.
    EXPECT_FALSE(
        listener.waitFor(ReportKind::LiveDisconnected, 1, std::chrono::milliseconds(2 * 4 * kScaledIntervalMs)));
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_OK) << "the live session is connected";
    // Frames still flow.
    const size_t seen = listener.count(ReportKind::LiveVideoFrame);
    EXPECT_TRUE(listener.waitFor(ReportKind::LiveVideoFrame, seen + 10));
    // Supervision has ended: no keep-alive request goes out any more.
    const size_t keepAlives = CountOf(dvr->requests(1), peer::vh::kOSInfo);
    EXPECT_LE(keepAlives, 4u);
    EXPECT_FALSE(dvr->waitFor(
        [&](const std::vector<VeltroHRequest>& all) { return CountOf(all, peer::vh::kOSInfo) > keepAlives; },
        std::chrono::milliseconds(2 * kScaledIntervalMs)));
}

TEST_F(VeltroHKeepAliveJudgementTest, ADvrThatGoesSilentIsReportedLostOneTimeOutAfterItsLastByte) {
    ASSERT_NO_FATAL_FAILURE(StreamLive());
    dvr->goSilent();
    auto r = listener.waitForReport(ReportKind::LiveDisconnected, 1, std::chrono::milliseconds(kScaledTimeoutMs) + 5s);
    const auto reported = RecordingListener::Clock::now();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->flag) << "lost, not ended on request";
    const auto lastByte = dvr->lastSend(1);
    ASSERT_TRUE(lastByte);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(reported - *lastByte);
    EXPECT_GE(after.count(), kScaledTimeoutMs * 9 / 10);
    EXPECT_LE(after.count(), kScaledTimeoutMs + 2000);
}

// ---- a header block of size 0 ---------------------------------------------------------------------

class VeltroHZeroSizeBlockTest : public VeltroHWorstCaseDvrTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VeltroHZeroSizeBlockTest, FramesOfTheChannelAreStillDelivered) {
    const bool live = GetParam();
    config.streaming.live = peer::VeltroHLiveVideo::H264;
    config.streaming.zeroSizeHeaderBlock = true;
    config.streaming.recordedFrameInterval = 10ms;
    StartDvr();
    const unsigned mask = 0x2;
    ReportKind kind;
    if (live) {
        Connect(DIRA_MODEL_VELTROH_ENC);
        ASSERT_TRUE(OpenLive());
        ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, -1), DIRA_OK);
        kind = ReportKind::LiveVideoFrame;
    } else {
        Play(mask, 0);
        kind = ReportKind::PlaybackVideoFrame;
    }
    ASSERT_TRUE(listener.waitFor(kind, 3));
    for (const Report& r : listener.reports(kind)) {
        EXPECT_EQ(r.channel, 1u);
        EXPECT_EQ(r.codec, DIRA_CODEC_H264);
    }
}

INSTANTIATE_TEST_SUITE_P(FieldDvr, VeltroHZeroSizeBlockTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Live" : "Recorded");
                         });

}  // namespace
}  // namespace veltroh_test
