#pragma once

// Where a play goes on from, and which of its frames are the run-up to it:
// the one rule every back-end uses beside the pacer. A DVR asked to go on
// from a picture (after a pause, a turn, a new play) starts at a key frame
// at or before it in the play's direction and sends every frame from there.
// The frames up to the picture were shown before, or only lead the decoder
// to it: paced again, they would cost the play that stretch at its speed
// each time (a whole group of pictures at 1X), so they are handed on at once
// and the pace starts beyond the picture. Each channel catches up on its
// own, and its first frame beyond the picture ends its catching up, so a
// frame stamped back later is not hurried. A jump, a step and a new
// connection put the DVR elsewhere: nothing is gone back over then.
//
// A place in the recording is a time stamp and, where stamps are coarser
// than the frames (whole seconds), how many of that stamp's frames lie at or
// before it; a frame's own place among its stamp's frames is its index (the
// frames of a stamp come in their order whichever way the play goes).
//
// Frames are told apart by the run they were judged in (the family's count
// of plays), so that a frame of an ended play neither goes at once nor ends
// the catching up of the next.
//
// Not locked: each family keeps it under the lock of its play state.

#include <array>
#include <cstdint>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"

class CResumePoint {
public:
    // Channels a picture is kept for; a frame of another is never run-up.
    static constexpr unsigned kChannels = 64;
    // Every frame of the stamp lies at or before the place.
    static constexpr uint32_t kWholeStamp = UINT32_MAX;

    struct Place {
        int64_t timeUs = 0;
        uint32_t frames = 1;  // of the stamp, at or before the place
    };

    // Whether a frame (stamp, index among the stamp's frames) lies at or
    // before the place in the play's direction.
    static bool AtOrBefore(int64_t timeUs, uint32_t index, const Place& place, bool forward);

    // The position moved elsewhere: no picture to go on from.
    void Forget();
    // A play goes out in its direction; its frames are judged in run. Each
    // channel goes on from the picture it was shown last, if any.
    void Play(bool forward, uint64_t run);
    // The play goes on from that place on every channel, or on one.
    void GoOnFrom(const Place& place);
    void GoOnFrom(unsigned channel, const Place& place);
    // The play asked for last goes that way, from the same places.
    void Turn(bool forward);
    // A picture of the channel was handed on: the next play goes on from it.
    void Shown(unsigned channel, int64_t timeUs, uint32_t index = 0);
    // Whether a frame of run lies at or before the place its channel goes on
    // from: it is handed on at once. One beyond it ends the channel's
    // catching up. A frame without a time stamp (none) tells nothing of where
    // the play is.
    bool RunUp(unsigned channel, uint64_t run, std::optional<int64_t> timeUs, uint32_t index = 0);
    // The channel still catches up: none of its frames has gone beyond.
    bool CatchingUp(unsigned channel) const;

    // The pacer's part. A play that goes on where the one before stopped
    // keeps each channel's spread in its stamp; any other starts afresh.
    static void Start(CPlaybackPacer& pacer, const PlaySpeed& speed, bool goesOn);
    // A run-up frame is handed on at once, any other when it is due. False:
    // the play changed (or none is in force), and the frame is dropped.
    static bool Due(CPlaybackPacer& pacer, unsigned channel, int64_t timeUs, uint64_t generation, bool runUp);

private:
    struct Channel {
        std::optional<Place> shown;  // the picture handed on last
        std::optional<Place> from;   // where the play goes on from, while it catches up
    };
    std::array<Channel, kChannels> m_channels{};
    bool m_forward = true;
    uint64_t m_run = 0;
};
