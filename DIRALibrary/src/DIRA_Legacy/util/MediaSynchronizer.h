#pragma once

#include <cstdint>

#include "basekit/thread/Mutex.h"

// Paces recorded frames: how many milliseconds from now a video frame is
// due, from a wall-clock/media-clock reference. At normal speed with recent
// audio, video follows the audio clock; otherwise it follows its own
// reference, with the speed applied as a power-of-two divisor. Ticks are
// ClockTick milliseconds, time stamps microseconds.
class MediaSynchronizer {
public:
    static constexpr int ResetAudio = 1;
    static constexpr int ResetVideo = 2;

    MediaSynchronizer();
    virtual ~MediaSynchronizer() = default;

    void reset(int flags);
    // Positive when the frame is early. Speed is signed (negative plays
    // backward); speed 0 resets both references.
    int videoDelay(uint32_t tick, uint64_t timeStampUs, double speed);
    void updateAudioReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs);
    void updateVideoReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs);

    bool isRealtime() const { return _realtime; }
    int videoSyncThreshold(double speed) const;

    // The right shift that divides media time by a speed magnitude: 2 -> 1
    // up to 64 -> 6. Magnitudes between the powers of two take the next
    // lower one, magnitudes above 64 are held at 64, so any speed is paced.
    static int speedShift(double speed);

private:
    struct Reference {
        uint32_t tick = 0;
        uint64_t timeStamp = 0;
        bool set = false;
    };

    void resetUnlocked(int flags);
    int64_t interSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed);
    int64_t intraSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed);
    bool audioIsRecent() const;

    Mutex _mutex;
    Reference _audioReference;
    Reference _lastAudio;
    Reference _videoReference;
    Reference _lastVideo;
    bool _realtime = false;
};
