#pragma once

// How the Legacy playback display paces recorded video: the access core's
// shared pacer under the Legacy display's rules (LegacyPacing), with the
// questions the display asks of it under their own names.
//
// Video follows its own reference at every speed, forward or backward: the
// display hands on no recorded audio, so there is no audio clock to follow.
// The reference is set by the first frame of a play (or after a reset),
// renewed by the frame placed once it is LegacyPacing::referenceAgeMs old,
// moved by a frame more than LegacyPacing::offDueMs off its due time either
// way, or LegacyPacing::stepBackMs of recording behind the last one shown.
// Renewal is part of placing a frame (videoDelay, WaitUntilDue): there is no
// separate update of the reference.
//
// The display thread places and waits for frames; the control calls (Play,
// Pause, reset) come from the threads issuing play requests. The pacer locks
// itself.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/thread/MonotonicClock.h"

namespace Legacy {

class MediaSynchronizer : public CPlaybackPacer {
public:
    // What reset clears.
    enum ResetFlags : int { RESET_AUDIO = 1, RESET_VIDEO = 2 };

    // Time stamps in microseconds: nothing to spread.
    MediaSynchronizer() : CPlaybackPacer(1, LegacyPacing::Rules()) {}
    explicit MediaSynchronizer(const MonotonicClock& clock) : CPlaybackPacer(1, clock, LegacyPacing::Rules()) {}

    // Places a video frame of the channel in the play in force and answers
    // how many milliseconds from now it is due: 0 when it is due or late,
    // none when no play is in force (the frame is dropped). The speed and
    // direction are the play's (Play).
    std::optional<int> videoDelay(unsigned channel, uint64_t timeStampUs) {
        const std::optional<uint64_t> dueUs = Schedule(channel, static_cast<int64_t>(timeStampUs));
        if (!dueUs) {
            return std::nullopt;
        }
        return static_cast<int>(*dueUs / 1000);
    }

    // RESET_VIDEO: the next frame sets a new video reference, and is due at
    // once; the play in force stays. RESET_AUDIO clears nothing: no audio
    // reference is kept.
    void reset(int flags) {
        if ((flags & RESET_VIDEO) != 0) {
            Jump();
        }
    }

    // How far (milliseconds) a frame may lie behind an audio clock followed
    // at the speed before both references are cleared: 2000 / speed.
    // (No speed: 0.)
    int videoSyncThreshold(double speed) const {
        const double ms = speed != 0.0 ? LegacyPacing::offDueMs / speed : 0.0;
        return static_cast<int>(std::clamp(ms, double{INT_MIN}, double{INT_MAX}));
    }

    // Frames are always paced, never shown as they come.
    bool isRealtime() const { return false; }

    // Audio seen lately would make video follow the audio clock; the display
    // hands on no recorded audio.
    bool audioIsRecent() const { return false; }
};

}  // namespace Legacy
