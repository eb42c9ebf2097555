#pragma once

// When each recorded video frame is due for the Legacy playback display, in
// milliseconds from a tick (ClockTick milliseconds of the pacing clock), by
// its time stamp (microseconds) and the signed speed of its play (negative:
// backward).
//
// At 1X with audio seen lately, video follows the audio reference
// (interSyncVideoDelay); otherwise it follows its own (intraSyncVideoDelay),
// at every speed either way. The display queues no audio, so in this system
// the audio reference stays unset and video always follows its own.
//
// The video reference is the anchor of the access core's shared pacer under
// the Legacy display's rules (LegacyPacing), and the last video frame is the
// pacer's furthest played: the first frame after a reset sets the reference
// and is due at once; a frame more than LegacyPacing::offDueMs of wall time
// ahead of its due time is waited for and the next one sets a new reference;
// one more than that late, or LegacyPacing::stepBackMs of recording behind the
// last one shown, moves the reference to itself and is due at once (the play
// goes on from it, paced); a shown frame renews a reference older than the
// age the display gives, at the frame's due time. A speed of 0 resets both
// references and is due at once; a play of a speed the reference was not
// made at sets a new one.
//
// The display thread asks videoDelay, waits (waitForDue) and records the
// frame shown (updateVideoReference); the threads issuing play requests and
// pauses reset. A reset cuts a wait short and its frame is dropped. _mutex
// guards the audio values and the play the pacer follows, and is taken
// before the pacer's own lock; no lock is held once a call returns.
//
// A frame is handed on under the run it was judged in: generation() is read
// as the frame is judged (and travels with it), and handOn is false when a reset
// of the video reference has come since (the frame is dropped); otherwise
// the frame is being handed on until handedOn, and the thread that reset
// waits for that with awaitHandedOn, so that no picture of the run it ended
// comes after it. The synchronizer's own new references (a frame of no
// speed, a new speed) end no run.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "basekit/thread/MonotonicClock.h"
#include "basekit/thread/Mutex.h"

namespace Legacy {

class MediaSynchronizer {
public:
    // What reset clears.
    enum ResetFlags : int { RESET_AUDIO = 1, RESET_VIDEO = 2 };

    // On the process's clock for pacing, or on the one given.
    MediaSynchronizer();
    explicit MediaSynchronizer(const MonotonicClock& clock);

    // RESET_AUDIO: the audio reference and the last audio frame;
    // RESET_VIDEO: the video reference, and a frame waited for is dropped.
    void reset(int flags);
    // How many milliseconds from tick the video frame is due: positive when
    // it is early, 0 or less when it is due or late.
    int videoDelay(uint32_t tick, uint64_t timeStampUs, double speed);
    // An audio frame at tick.
    void updateAudioReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs);
    // The video frame last asked about was handed on at tick: a reference
    // older than maxAgeMs is renewed on it. Any other frame changes nothing.
    void updateVideoReference(uint32_t tick, uint64_t timeStampUs, uint32_t maxAgeMs);
    // Frames are always paced, never shown as they come.
    bool isRealtime() const { return false; }
    // How far (milliseconds) a frame may lie behind the audio clock followed
    // at the speed before both references are cleared: 2000 / speed. (No
    // speed: 0.)
    int videoSyncThreshold(double speed) const;

    // The tick of the clock it paces on.
    uint32_t currentTick() const;
    // Holds the display for a frame due in delayMs (videoDelay's answer):
    // until LegacyPacing::leadMs before it is due, LegacyPacing::longestWaitMs
    // at most. False when a reset came since videoDelay: the frame is dropped.
    bool waitForDue(int delayMs);

    // The resets of the video reference so far.
    uint64_t generation();
    // A frame judged at generation is handed on now: false when a reset of
    // the video reference came since. One frame is handed on at a time, by
    // one thread; handedOn once the listener has it.
    bool handOn(uint64_t generation);
    void handedOn();
    // Waits (CPlaybackPacer::kHandOnWaitMs at most) until no frame judged
    // before the last reset is being handed on; at once on the thread
    // handing it on. Called with none of the caller's locks held that the
    // display thread takes.
    void awaitHandedOn();

private:
    // A tick and a time stamp; unset when either is 0.
    struct Reference {
        uint32_t tick = 0;
        uint64_t timeStampUs = 0;
        bool isSet() const { return tick != 0 && timeStampUs != 0; }
    };

    int64_t interSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed) REQUIRES(_mutex);
    int64_t intraSyncVideoDelay(uint32_t tick, uint64_t timeStampUs, double speed) REQUIRES(_mutex);
    void resetLocked(int flags) REQUIRES(_mutex);
    // An audio frame came less than LegacyPacing::audioRecentMs ago.
    bool audioIsRecent() const REQUIRES(_mutex);
    // The tick's moment on the pacer's clock, in whole milliseconds.
    uint64_t momentUs(uint32_t tick) const;

    Mutex _mutex;
    Reference _audioReference GUARDED_BY(_mutex);
    Reference _lastAudio GUARDED_BY(_mutex);
    // The play the pacer follows: the speed of the frames placed.
    bool _playing GUARDED_BY(_mutex) = false;
    PlaySpeed _speed GUARDED_BY(_mutex);
    // The pacer's count of changes when the last frame was placed.
    uint64_t _placed GUARDED_BY(_mutex) = 0;
    // Counts the resets of the video reference.
    uint64_t _resets GUARDED_BY(_mutex) = 0;
    // The video reference and the last video frame.
    CPlaybackPacer _pacer;
};

}  // namespace Legacy
