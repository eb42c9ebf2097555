// The Legacy display's questions under their own names: when a video frame is
// due, what a reset clears, and the threshold of a followed clock. Over an
// injected clock, times in milliseconds.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"
#include "tests/support/FakeClock.h"

namespace legacy_media_sync {

using Legacy::MediaSynchronizer;
using test_support::FakeClock;

struct Call {
    enum Kind { Play, Pause, Reset, Video } kind;
    uint64_t atMs;
    int64_t value;  // Play: the signed speed; Reset: the flags; Video: the time stamp
    std::optional<int> delayMs = std::nullopt;
};

Call PlayAt(uint64_t at, int speed) { return {Call::Play, at, speed}; }
Call PauseAt(uint64_t at) { return {Call::Pause, at, 0}; }
Call ResetAt(uint64_t at, int flags) { return {Call::Reset, at, flags}; }
Call VideoAt(uint64_t at, int64_t timeMs, std::optional<int> delayMs) { return {Call::Video, at, timeMs, delayMs}; }

TEST(MediaSynchronizer, VideoDelayAndReset) {
    constexpr int kAudio = MediaSynchronizer::RESET_AUDIO;
    constexpr int kVideo = MediaSynchronizer::RESET_VIDEO;
    const struct {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"no play: no delay, the frame is dropped", {VideoAt(0, 0, std::nullopt)}},
        {"the first frame of a play is due at once, the next by its stamp",
         {PlayAt(1000, 1), VideoAt(1000, 5000, 0), VideoAt(1200, 5400, 200)}},
        {"speed 2", {PlayAt(1000, 2), VideoAt(1000, 0, 0), VideoAt(1500, 2000, 500)}},
        {"speed -1", {PlayAt(1000, -1), VideoAt(1000, 10000, 0), VideoAt(1000, 9000, 1000)}},
        {"a video reset: the next frame sets the reference, the play stays",
         {PlayAt(0, 1), VideoAt(0, 0, 0), VideoAt(200, 1000, 800), ResetAt(200, kVideo), VideoAt(300, 1000, 0),
          VideoAt(300, 1500, 500)}},
        {"both references reset", {PlayAt(0, 4), VideoAt(0, 0, 0), ResetAt(0, kAudio | kVideo), VideoAt(100, 4000, 0)}},
        {"an audio reset clears nothing of the video",
         {PlayAt(0, 1), VideoAt(0, 0, 0), ResetAt(100, kAudio), VideoAt(200, 1000, 800)}},
        {"after a pause, no delay until the next play",
         {PlayAt(0, 1), VideoAt(0, 0, 0), PauseAt(100), VideoAt(100, 500, std::nullopt), PlayAt(100, 1),
          VideoAt(100, 600, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MediaSynchronizer sync(clock);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const Call& call = c.calls[i];
            clock.Set(static_cast<int64_t>(call.atMs) * 1000);
            switch (call.kind) {
                case Call::Play:
                    sync.Play(PlaySpeed::Of(call.value > 0, static_cast<unsigned>(std::abs(call.value))));
                    break;
                case Call::Pause:
                    sync.Pause();
                    break;
                case Call::Reset:
                    sync.reset(static_cast<int>(call.value));
                    break;
                case Call::Video:
                    EXPECT_EQ(sync.videoDelay(0, static_cast<uint64_t>(call.value) * 1000), call.delayMs)
                        << "call " << i;
                    break;
            }
        }
    }
}

TEST(MediaSynchronizer, VideoSyncThresholdIsTwoSecondsOverTheSpeed) {
    const struct {
        double speed;
        int thresholdMs;
    } cases[] = {{1.0, 2000}, {4.0, 500}, {3.0, 666}, {-2.0, -1000}, {0.5, 4000}, {0.0, 0}};
    const MediaSynchronizer sync;
    for (const auto& c : cases) {
        EXPECT_EQ(sync.videoSyncThreshold(c.speed), c.thresholdMs) << c.speed;
    }
}

}  // namespace legacy_media_sync
