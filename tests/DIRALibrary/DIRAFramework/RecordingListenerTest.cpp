/*
 * Drives one recording listener through its four callback interfaces and reads the calls back as
 * reports, looked up by kind. The tests cover what a report keeps of its arguments, waiting for
 * reports made on another thread, and a hook that runs during a report.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/listeners/RecordingListener.h"

using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;
using namespace std::chrono_literals;

TEST(RecordingListener, CapturesArgumentsAndCopiesData) {
    RecordingListener listener;
    // Live and playback both declare videoFrameReceived with different parameters; calling through
    // the interface references decides which one runs and so which kind of report is stored.
    IMDSIListener& main = listener;
    ILiveListener& live = listener;
    IPlaybackListener& playback = listener;
    ISetupListener& setup = listener;

    main.mainSessionConnectResult(7, true);
    uint8_t frame[3] = {1, 2, 3};
    live.videoFrameReceived(7, DIRA_CODEC_H264, 5, frame, 3);
    frame[0] = 9;  // the capture is a copy
    live.cameraCovertReceived(7, 2, true);
    _DIRA_SYSTEMTIME t{2024, 1, 0, 2, 3, 4, 5, 0};
    playback.videoFrameReceived(7, DIRA_CODEC_JPEG, 1, t, frame, 2, true, 640, 480);
    std::vector<uint8_t> table(2 * DIRA_MINUTES_PER_DAY, 1);
    playback.recordMinuteReceived(7, 2024, 1, 2, 2, table.data(), 3);
    playback.pauseReasonReceived(PauseCauseUserRequest);
    setup.osdSizeInfoReceived(1, 2, 3, 4, 5, 6);

    // Seven calls, one report each. A failed assert leaves the test here, before the optionals
    // below are dereferenced.
    ASSERT_EQ(listener.count(), 7u);
    const Report connect = *listener.last(ReportKind::MainConnectResult);
    EXPECT_TRUE(connect.hasListenerId);
    EXPECT_EQ(connect.listenerId, 7u);
    EXPECT_TRUE(connect.flag);
    const Report video = *listener.last(ReportKind::LiveVideoFrame);
    EXPECT_EQ(video.codec, DIRA_CODEC_H264);
    EXPECT_EQ(video.channel, 5u);
    EXPECT_EQ(video.data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(listener.last(ReportKind::CameraCovert)->channel, 2u);
    const Report recorded = *listener.last(ReportKind::PlaybackVideoFrame);
    EXPECT_EQ(recorded.time.wSecond, 5);
    EXPECT_EQ(recorded.width, 640);
    EXPECT_TRUE(recorded.flag);
    EXPECT_EQ(listener.last(ReportKind::RecordMinute)->data.size(), 2 * DIRA_MINUTES_PER_DAY);
    const Report pause = *listener.last(ReportKind::PauseReason);
    EXPECT_FALSE(pause.hasListenerId);
    EXPECT_EQ(pause.reason, PauseCauseUserRequest);
    EXPECT_EQ(listener.last(ReportKind::OsdSizeInfo)->osd[5], 6);
    EXPECT_FALSE(listener.last(ReportKind::SetupLoginResult).has_value());
}

TEST(RecordingListener, WaitsAreBoundedAndSeeOtherThreads) {
    RecordingListener listener;
    EXPECT_FALSE(listener.waitFor(ReportKind::LiveDisconnected, 1, 10ms));
    std::thread reporter([&listener] {
        for (unsigned i = 0; i < 50; ++i) {
            listener.motionEventReceived(0, i);
        }
        // Reported after the 50 motion events, so when the wait for it returns those are stored
        // too.
        listener.liveSessionDisconnected(0, false);
    });
    const auto report = listener.waitForReport(ReportKind::LiveDisconnected, 1, 10s);
    // Join before the assert: a failed ASSERT returns from the test, and destroying a joinable
    // std::thread terminates the program.
    reporter.join();
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->flag);
    EXPECT_EQ(listener.count(ReportKind::MotionEvent), 50u);
    // The events carry 0 to 49, so the 50th holds 49.
    EXPECT_EQ(listener.waitForReport(ReportKind::MotionEvent, 50, 1s)->value, 49u);
}

TEST(RecordingListener, HookRunsOnTheReportingThreadWithoutLock) {
    RecordingListener listener;
    int seen = 0;
    // If the listener held a non-recursive lock while calling the hook, count() would hang here.
    listener.setHook([&](const Report& r) {
        seen += static_cast<int>(r.value);
        // The hook may look at the captured reports itself.
        EXPECT_GE(listener.count(), 1u);
    });
    listener.sectionCountReceived(0, 4);
    // A plain int is enough, as the hook has run on this thread before the call returns.
    EXPECT_EQ(seen, 4);
    listener.clear();
    EXPECT_EQ(listener.count(), 0u);
}
