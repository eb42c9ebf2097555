#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/ClockTick.h"
#include "basekit/logging/Log.h"

namespace Legacy {

namespace {

constexpr uint64_t kUsPerMs = 1000;

// The pacer's play of a signed speed: its integer part is the factor, and a
// speed below 1 plays at the recording's pace.
PlaySpeed PlayOf(double speed) {
    const double magnitude = std::min(std::fabs(speed), static_cast<double>(UINT_MAX));
    return PlaySpeed::Of(speed > 0, static_cast<unsigned>(magnitude));
}

}  // namespace

// Time stamps in microseconds: nothing to spread.
MediaSynchronizer::MediaSynchronizer() : _pacer(1, LegacyPacing::Rules()) {}

MediaSynchronizer::MediaSynchronizer(const MonotonicClock& clock) : _pacer(1, clock, LegacyPacing::Rules()) {}

void MediaSynchronizer::reset(int flags) {
    LocalMutex lock(_mutex);
    if ((flags & RESET_VIDEO) != 0) {
        ++_resets;
    }
    resetLocked(flags);
}

void MediaSynchronizer::resetLocked(int flags) {
    if ((flags & RESET_AUDIO) != 0) {
        _audioReference = Reference();
        _lastAudio = Reference();
    }
    if ((flags & RESET_VIDEO) != 0) {
        _pacer.Jump();
    }
}

int MediaSynchronizer::videoDelay(uint32_t tick, uint64_t timeStampUs, double speed) {
    LocalMutex lock(_mutex);
    int64_t delay = 0;
    if (speed == 0.0) {
        resetLocked(RESET_AUDIO | RESET_VIDEO);
    } else if (speed == 1.0 && audioIsRecent()) {
        delay = interSyncVideoDelay(tick, timeStampUs, speed);
    } else {
        delay = intraSyncVideoDelay(tick, timeStampUs, speed);
    }
    _placed = _pacer.Generation();
    return static_cast<int>(std::clamp<int64_t>(delay, INT_MIN, INT_MAX));
}

int64_t MediaSynchronizer::interSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed) {
    const uint32_t elapsedMs = ClockTick::difference(_audioReference.tick, tick);
    const uint64_t expected = _audioReference.timeStampUs + static_cast<uint32_t>(elapsedMs * kUsPerMs);
    // Video follows its own reference afresh when it is next followed.
    _pacer.Jump();
    const int64_t delay = static_cast<int64_t>(timeStampUs - expected) / static_cast<int64_t>(kUsPerMs);
    if (!isRealtime() && delay < -videoSyncThreshold(speed)) {
        resetLocked(RESET_AUDIO | RESET_VIDEO);
    }
    return delay;
}

int64_t MediaSynchronizer::intraSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed) {
    const PlaySpeed play = PlayOf(speed);
    if (!_playing || play != _speed) {
        // A frame of another speed than the reference's sets a new one.
        _pacer.Play(play);
        _playing = true;
        _speed = play;
    }
    const std::optional<uint64_t> dueUs = _pacer.Place(0, static_cast<int64_t>(timeStampUs), momentUs(tick));
    return dueUs ? static_cast<int64_t>(*dueUs / kUsPerMs) : 0;
}

void MediaSynchronizer::updateAudioReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs) {
    bool first = false;
    {
        LocalMutex lock(_mutex);
        if (_lastAudio.timeStampUs != 0 && _lastAudio.timeStampUs < timeStampUs &&
            timeStampUs - _lastAudio.timeStampUs > static_cast<uint64_t>(LegacyPacing::audioJumpMs) * kUsPerMs) {
            _audioReference = Reference();
            _lastAudio = Reference();
        }
        _lastAudio = Reference{tick, timeStampUs};
        if (!_audioReference.isSet()) {
            _audioReference = Reference{tick, timeStampUs};
            first = true;
        } else if (ClockTick::difference(_audioReference.tick, tick) > maxAgeMs) {
            _audioReference = Reference{tick, timeStampUs};
        }
    }
    if (first) {
        debugTrace("MEDIA SYNC: INIT AUDIO SYNC.");
    }
}

void MediaSynchronizer::updateVideoReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs) {
    LocalMutex lock(_mutex);
    _pacer.Shown(static_cast<int64_t>(timeStampUs), momentUs(tick), maxAgeMs * kUsPerMs);
}

int MediaSynchronizer::videoSyncThreshold(double speed) const {
    const double ms = speed != 0.0 ? LegacyPacing::offDueMs / speed : 0.0;
    return static_cast<int>(std::clamp(ms, double{INT_MIN}, double{INT_MAX}));
}

bool MediaSynchronizer::audioIsRecent() const {
    // No audio frame since the last reset is none lately, whatever the tick.
    return _lastAudio.isSet() &&
           ClockTick::difference(_lastAudio.tick, currentTick()) < static_cast<uint32_t>(LegacyPacing::audioRecentMs);
}

uint32_t MediaSynchronizer::currentTick() const { return static_cast<uint32_t>(_pacer.NowUs() / kUsPerMs); }

uint64_t MediaSynchronizer::momentUs(uint32_t tick) const {
    // A tick names its moment within the 49.7 days around now.
    const uint64_t nowMs = _pacer.NowUs() / kUsPerMs;
    const auto before = static_cast<int32_t>(static_cast<uint32_t>(nowMs) - tick);
    const int64_t ms = static_cast<int64_t>(nowMs) - before;
    return ms > 0 ? static_cast<uint64_t>(ms) * kUsPerMs : 0;
}

uint64_t MediaSynchronizer::generation() {
    LocalMutex lock(_mutex);
    return _resets;
}

bool MediaSynchronizer::handOn(uint64_t generation) {
    LocalMutex lock(_mutex);
    // Under the pacer's count as it is now: the synchronizer's own new
    // references move it on too, and the resets, which alone end a run, wait
    // for this lock.
    return _resets == generation && _pacer.HandOn(_pacer.Generation());
}

void MediaSynchronizer::handedOn() { _pacer.HandedOn(); }

void MediaSynchronizer::awaitHandedOn() { _pacer.AwaitHandedOn(); }

bool MediaSynchronizer::waitForDue(int delayMs) {
    uint64_t placed = 0;
    {
        LocalMutex lock(_mutex);
        placed = _placed;
    }
    return _pacer.Hold(_pacer.WaitFor(delayMs > 0 ? static_cast<uint64_t>(delayMs) * kUsPerMs : 0), placed);
}

}  // namespace Legacy
