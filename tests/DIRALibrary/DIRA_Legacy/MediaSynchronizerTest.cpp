// The Legacy display's synchronizer through the operations the display calls:
// when a video frame is due at each speed, how the video reference is set,
// moved and renewed, what a reset and a speed of 0 clear, when video follows
// the audio clock, the threshold of a followed clock, and which resets end
// the run a frame was judged in. Over an injected clock, ticks and time
// stamps in milliseconds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"
#include "tests/support/FakeClock.h"

namespace legacy_media_sync {

using Legacy::LegacyPacing;
using Legacy::MediaSynchronizer;
using test_support::FakeClock;

constexpr int kAudio = MediaSynchronizer::RESET_AUDIO;
constexpr int kVideo = MediaSynchronizer::RESET_VIDEO;
constexpr int kBoth = kAudio | kVideo;

struct Call {
    enum Kind {
        Reset,   // value: the flags
        Frame,   // videoDelay, expected value; then shown at once (updateVideoReference)
        Asked,   // videoDelay, expected value; not shown
        Wait,    // waitForDue with the last answer: value 1 when the frame is still to be shown
        Audio,   // updateAudioReference
        Judge,   // generation, read as the display judges a frame
        HandOn,  // handOn under the generation judged last: value 1 when it is handed on (then handedOn)
    } kind;
    uint64_t tick;    // the clock (milliseconds) when the call is made
    double speed;     // Frame, Asked
    uint64_t timeMs;  // Frame, Asked, Audio: the time stamp
    int64_t value;
};

Call ResetAt(uint64_t tick, int flags) { return {Call::Reset, tick, 0, 0, flags}; }
Call FrameAt(uint64_t tick, double speed, uint64_t timeMs, int64_t delayMs) {
    return {Call::Frame, tick, speed, timeMs, delayMs};
}
Call AskedAt(uint64_t tick, double speed, uint64_t timeMs, int64_t delayMs) {
    return {Call::Asked, tick, speed, timeMs, delayMs};
}
Call WaitAt(uint64_t tick, bool shown) { return {Call::Wait, tick, 0, 0, shown ? 1 : 0}; }
Call AudioAt(uint64_t tick, uint64_t timeMs) { return {Call::Audio, tick, 0, timeMs, 0}; }
Call JudgeAt(uint64_t tick) { return {Call::Judge, tick, 0, 0, 0}; }
Call HandOnAt(uint64_t tick, bool handedOn) { return {Call::HandOn, tick, 0, 0, handedOn ? 1 : 0}; }

// A play at 1X from time stamp 0 at tick 0, a frame every 500 ms up to `to`,
// each asked about and shown the display's lead before it is due.
std::vector<Call> OnTime(uint64_t to) {
    std::vector<Call> calls{FrameAt(0, 1, 0, 0)};
    const auto lead = static_cast<uint64_t>(LegacyPacing::leadMs);
    for (uint64_t t = 500; t < to; t += 500) calls.push_back(FrameAt(t - lead, 1, t, LegacyPacing::leadMs));
    return calls;
}

std::vector<Call> Then(std::vector<Call> calls, const std::vector<Call>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// Speed after speed: the reference is set at time stamp 0 and a frame 1280 ms
// of recording on is asked about at once.
std::vector<Call> Divided(const std::vector<std::pair<double, int64_t>>& speeds) {
    std::vector<Call> calls;
    for (const auto& [speed, delayMs] : speeds) {
        calls.push_back(ResetAt(0, kBoth));
        const uint64_t reference = speed > 0 ? 0 : 1280;
        calls.push_back(FrameAt(0, speed, reference, 0));
        calls.push_back(FrameAt(0, speed, 1280 - reference, delayMs));
    }
    return calls;
}

TEST(MediaSynchronizer, WhenEachVideoFrameIsDue) {
    const struct {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"the first frame after a reset is due at once, the next by its time stamp",
         {FrameAt(1000, 1, 5000, 0), FrameAt(1200, 1, 5400, 200), ResetAt(1200, kBoth), FrameAt(1300, 1, 9000, 0),
          FrameAt(1300, 1, 9100, 100)}},
        {"speed 2 from the reference (1000, 0): a frame of 2 s at 1500 is due in 500",
         {FrameAt(1000, 2, 0, 0), FrameAt(1500, 2, 2000, 500)}},
        {"speed -1 from the reference (1000, 10 s): a frame of 9 s at 1000 is due in 1000",
         {FrameAt(1000, -1, 10000, 0), FrameAt(1000, -1, 9000, 1000)}},
        // Speeds 2 to 64 divide the media time; 1 takes the time stamp itself;
        // 3, which no power of two gives, divides it too.
        {"the speeds forward",
         Divided({{1, 1280}, {2, 640}, {4, 320}, {8, 160}, {16, 80}, {32, 40}, {64, 20}, {3, 426}})},
        {"the speeds backward",
         Divided({{-1, 1280}, {-2, 640}, {-4, 320}, {-8, 160}, {-16, 80}, {-32, 40}, {-64, 20}, {-3, 426}})},
        {"due 2.5 s ahead: answered, the reference cleared, the next frame sets a new one",
         {FrameAt(0, 1, 0, 0), FrameAt(0, 1, 2500, 2500), FrameAt(0, 1, 2540, 0), FrameAt(0, 1, 2580, 40)}},
        {"due 1.9 s ahead: the reference kept",
         {FrameAt(0, 1, 0, 0), FrameAt(0, 1, 1900, 1900), FrameAt(0, 1, 1940, 1940)}},
        // Two seconds of recording against the play's direction, either way:
        // the reference moves to the frame, which is due at once, and what
        // follows is paced from it.
        {"forward, 3 s before the last frame shown: the reference moves to it",
         {FrameAt(0, 1, 19000, 0), FrameAt(1000, 1, 20000, 0), FrameAt(1000, 1, 17000, 0),
          FrameAt(1000, 1, 17040, 40)}},
        {"forward, 1.9 s before it: the reference kept",
         {FrameAt(0, 1, 19000, 0), FrameAt(1000, 1, 20000, 0), FrameAt(1000, 1, 18100, 0), FrameAt(1000, 1, 19100, 0)}},
        {"backward, 3 s after the last frame shown: the reference moves to it",
         {FrameAt(0, -1, 20000, 0), FrameAt(1000, -1, 19000, 0), FrameAt(1000, -1, 22000, 0),
          FrameAt(1000, -1, 21960, 40)}},
        {"backward, 1.9 s after it: the reference kept",
         {FrameAt(0, -1, 20000, 0), FrameAt(1000, -1, 19000, 0), FrameAt(1000, -1, 20900, 0),
          FrameAt(1000, -1, 19900, 0)}},
        {"late by 1.9 s: caught up", {FrameAt(0, 1, 0, 0), FrameAt(1940, 1, 40, 0), FrameAt(1940, 1, 2000, 60)}},
        {"late by 2.1 s: the play goes on from that frame",
         {FrameAt(0, 1, 0, 0), FrameAt(2140, 1, 40, 0), FrameAt(2140, 1, 80, 40)}},
        // A frame shown renews a reference older than the display's 60 s, at
        // the frame's due time.
        {"a frame shown 1.5 s late 59 s after the reference: kept, the lateness caught up",
         {FrameAt(0, 1, 0, 0), FrameAt(59000, 1, 57500, 0), FrameAt(59000, 1, 58500, 0)}},
        {"a frame shown 1.5 s late 61 s after the reference: renewed on it, the lateness kept",
         {FrameAt(0, 1, 0, 0), FrameAt(61000, 1, 59500, 0), FrameAt(61000, 1, 60500, 1000)}},
        {"a play on time keeps its pace over the renewal",
         Then(OnTime(61000), {FrameAt(61450, 1, 61500, 50), FrameAt(61950, 1, 62000, 50)})},
        // With the audio reference gone, video at 1X follows its own: the
        // frame after a reset sets it.
        {"speed 0 clears both references and is due at once",
         {AudioAt(1000, 1000), FrameAt(1000, 2, 0, 0), FrameAt(1000, 2, 2000, 1000), FrameAt(1000, 0, 7000, 0),
          FrameAt(1000, 1, 1500, 0), FrameAt(1000, 1, 1600, 100)}},
        {"a reset between the answer and the wait drops the frame",
         {FrameAt(0, 1, 0, 0), AskedAt(0, 1, 500, 500), ResetAt(0, kVideo), WaitAt(0, false), AskedAt(0, 1, 600, 0),
          WaitAt(0, true)}},
        {"a frame of another speed sets a new reference",
         {FrameAt(0, 1, 0, 0), FrameAt(0, 1, 400, 400), FrameAt(0, 4, 800, 0), FrameAt(0, 4, 1200, 100)}},
        // At 1X with audio seen lately, video follows the audio reference, and
        // its own starts afresh when it is followed again.
        {"1X after audio: the audio clock followed",
         {AudioAt(1000, 10000), FrameAt(1200, 1, 10400, 200), FrameAt(1200, 1, 10100, -100), FrameAt(1600, 1, 11000, 0),
          FrameAt(1600, 1, 11600, 600)}},
        {"1X after audio: 2.1 s behind the audio clock (the threshold at 1X) clears both references",
         {AudioAt(1000, 10000), FrameAt(1000, 1, 7900, -2100), FrameAt(1000, 1, 10400, 0),
          FrameAt(1000, 1, 10700, 300)}},
        {"1X after audio: 1.9 s behind it clears nothing",
         {AudioAt(1000, 10000), FrameAt(1000, 1, 8100, -1900), FrameAt(1000, 1, 10400, 400)}},
        {"2X after audio: video follows its own reference",
         {AudioAt(1000, 10000), FrameAt(1000, 2, 10000, 0), FrameAt(1000, 2, 11000, 500)}},
        {"audio 499 ms old is followed, 500 ms old no longer",
         {AudioAt(1000, 10000), FrameAt(1499, 1, 10600, 101), FrameAt(1500, 1, 10600, 0),
          FrameAt(1500, 1, 10700, 100)}},
        {"an audio reset: video follows its own reference",
         {AudioAt(1000, 10000), ResetAt(1000, kAudio), FrameAt(1000, 1, 10400, 0), FrameAt(1000, 1, 10500, 100)}},
        {"a video reset keeps the audio", {AudioAt(1000, 10000), ResetAt(1000, kVideo), FrameAt(1000, 1, 10400, 400)}},
        {"audio 0.6 s on: the audio reference moves to it",
         {AudioAt(1000, 1000), AudioAt(1100, 1600), FrameAt(1100, 1, 1600, 0)}},
        {"audio 0.4 s on: the audio reference kept",
         {AudioAt(1000, 1000), AudioAt(1100, 1400), FrameAt(1100, 1, 1400, 300)}},
        {"audio renewed after the age given: the reference moves",
         {AudioAt(1000, 1000), AudioAt(1200, 1100), FrameAt(1200, 1, 1100, 0)}},
        // A frame is handed on under the run it was judged in: a video reset
        // (a play, pause or jump) since ends it; the synchronizer's own new
        // references do not.
        {"a video reset after a frame was judged: not handed on; the next one judged is",
         {FrameAt(0, 1, 0, 0), JudgeAt(0), AskedAt(0, 1, 40, 40), ResetAt(0, kVideo), HandOnAt(0, false), JudgeAt(0),
          AskedAt(0, 1, 80, 0), HandOnAt(0, true)}},
        {"an audio reset ends no run", {JudgeAt(0), ResetAt(0, kAudio), HandOnAt(0, true)}},
        {"a frame of speed 0, of a new speed, or after audio sets its own reference: handed on",
         {JudgeAt(1000), FrameAt(1000, 0, 7000, 0), HandOnAt(1000, true), JudgeAt(1000), FrameAt(1000, 4, 800, 0),
          HandOnAt(1000, true), AudioAt(1000, 10000), JudgeAt(1000), FrameAt(1200, 1, 10400, 200),
          HandOnAt(1200, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MediaSynchronizer sync(clock);
        int last = 0;
        uint64_t judged = 0;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const Call& call = c.calls[i];
            SCOPED_TRACE("call " + std::to_string(i));
            clock.Set(static_cast<int64_t>(call.tick) * 1000);
            const auto tick = static_cast<uint32_t>(call.tick);
            const uint64_t timeUs = call.timeMs * 1000;
            switch (call.kind) {
                case Call::Reset:
                    sync.reset(static_cast<int>(call.value));
                    break;
                case Call::Frame:
                case Call::Asked:
                    last = sync.videoDelay(tick, timeUs, call.speed);
                    EXPECT_EQ(last, call.value);
                    if (call.kind == Call::Frame) sync.updateVideoReference(tick, timeUs, LegacyPacing::referenceAgeMs);
                    break;
                case Call::Wait:
                    EXPECT_EQ(sync.waitForDue(last), call.value == 1);
                    break;
                case Call::Audio:
                    sync.updateAudioReference(tick, timeUs, 100);
                    break;
                case Call::Judge:
                    judged = sync.generation();
                    break;
                case Call::HandOn: {
                    const bool handedOn = sync.handOn(judged);
                    EXPECT_EQ(handedOn, call.value == 1);
                    if (handedOn) sync.handedOn();
                    break;
                }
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
