#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"

#include <cmath>

#include "basekit/ClockTick.h"
#include "basekit/logging/Log.h"

namespace {

// A jump of more than this puts the reference aside (milliseconds).
constexpr int64_t ResyncLimitMs = 2000;
constexpr uint64_t AudioJumpUs = 500000;
constexpr uint32_t AudioRecentMs = 500;

}  // namespace

MediaSynchronizer::MediaSynchronizer() { reset(ResetAudio | ResetVideo); }

void MediaSynchronizer::reset(int flags) {
    LocalMutex lock(_mutex);
    resetUnlocked(flags);
}

void MediaSynchronizer::resetUnlocked(int flags) {
    if (flags & ResetAudio) {
        _audioReference = Reference();
        _lastAudio = Reference();
    }
    if (flags & ResetVideo) {
        _videoReference = Reference();
        _lastVideo = Reference();
    }
}

int MediaSynchronizer::videoSyncThreshold(double speed) const { return static_cast<int>(2000.0 / speed); }

int MediaSynchronizer::speedShift(double speed) {
    const double magnitude = std::fabs(speed);
    if (!(magnitude >= 2.0)) {
        return 0;
    }
    if (magnitude >= 64.0) {
        return 6;
    }
    int shift = 0;
    for (int index = static_cast<int>(magnitude); index > 1; index >>= 1) {
        ++shift;
    }
    return shift;
}

bool MediaSynchronizer::audioIsRecent() const {
    return _lastAudio.set && ClockTick::differenceFromCurrent(_lastAudio.tick) < AudioRecentMs;
}

int MediaSynchronizer::videoDelay(uint32_t tick, uint64_t timeStampUs, double speed) {
    if (speed == 0.0) {
        reset(ResetAudio | ResetVideo);
        return 0;
    }
    int64_t delay;
    {
        LocalMutex lock(_mutex);
        if (speed == 1.0 && audioIsRecent()) {
            delay = interSyncVideoDelay(tick, timeStampUs, speed);
        } else {
            delay = intraSyncVideoDelay(tick, timeStampUs, speed);
        }
    }
    return static_cast<int>(delay);
}

int64_t MediaSynchronizer::interSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed) {
    const uint32_t elapsed = ClockTick::difference(_audioReference.tick, tick);
    const uint64_t expected = _audioReference.timeStamp + static_cast<uint32_t>(elapsed * 1000U);
    _videoReference = Reference();
    const int64_t delay = static_cast<int64_t>(timeStampUs - expected) / 1000;
    if (!_realtime && delay < -videoSyncThreshold(speed)) {
        resetUnlocked(ResetAudio | ResetVideo);
    }
    return delay;
}

int64_t MediaSynchronizer::intraSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed) {
    if (!_videoReference.set) {
        _videoReference = Reference{tick, timeStampUs, true};
        debugTrace("MEDIA SYNC: INIT VIDEO SYNC.");
        return 0;
    }
    const bool forward = speed > 0;
    const int64_t reference = static_cast<int64_t>(_videoReference.timeStamp);
    const int64_t stamp = static_cast<int64_t>(timeStampUs);
    const uint32_t wall = ClockTick::difference(_videoReference.tick, tick) * 1000U;
    const int64_t expected = forward ? reference + wall : reference - static_cast<int64_t>(wall);
    const int shift = speedShift(speed);
    int64_t target = stamp;
    if (shift > 0) {
        target = forward ? reference + ((stamp - reference) >> shift) : reference - ((reference - stamp) >> shift);
    }
    const int64_t delay = forward ? (target - expected) / 1000 : (expected - target) / 1000;
    if (delay < 0 && _lastVideo.set) {
        const int32_t jump = forward ? static_cast<int32_t>(_lastVideo.timeStamp - timeStampUs)
                                     : static_cast<int32_t>(timeStampUs - _lastVideo.timeStamp);
        if (jump / 1000 > ResyncLimitMs) {
            _videoReference = Reference{tick, timeStampUs, true};
            return delay;
        }
    }
    if (delay > ResyncLimitMs || delay < -ResyncLimitMs) {
        resetUnlocked(ResetVideo);
    }
    return delay;
}

void MediaSynchronizer::updateAudioReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs) {
    bool initialised = false;
    {
        LocalMutex lock(_mutex);
        if (_lastAudio.set && _lastAudio.timeStamp < timeStampUs && timeStampUs - _lastAudio.timeStamp > AudioJumpUs) {
            resetUnlocked(ResetAudio);
        }
        _lastAudio = Reference{tick, timeStampUs, true};
        if (!_audioReference.set) {
            _audioReference = _lastAudio;
            initialised = true;
        } else if (ClockTick::difference(_audioReference.tick, tick) > maxAgeMs) {
            _audioReference = _lastAudio;
        }
    }
    if (initialised) {
        debugTrace("MEDIA SYNC: INIT AUDIO SYNC.");
    }
}

void MediaSynchronizer::updateVideoReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs) {
    LocalMutex lock(_mutex);
    _lastVideo = Reference{tick, timeStampUs, true};
    if (_videoReference.set && ClockTick::difference(_videoReference.tick, tick) > maxAgeMs) {
        _videoReference = Reference{tick, timeStampUs, true};
    }
}
