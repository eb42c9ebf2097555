#pragma once

// Where a play goes on after a pause: the recording time (time stamp) of the
// last picture handed on. A Legacy DVR asked to play goes back to the
// position the pause carried, the picture shown last, reading from the key
// frame at or before it in the play's direction, and sends every frame from
// there. Those up to the paused picture were shown already: paced again,
// they would cost the play that stretch at its speed each time (a whole
// group of pictures at 1X), so they are handed on at once, and the play is
// paced from the first frame beyond the paused picture. A jump, a step and a
// new connection put the DVR elsewhere: nothing is gone back over then.
//
// Frames are told apart by the run they were judged in (the synchronizer's
// generation), so that a frame of an ended play neither goes at once nor ends
// the catching up of the next.
//
// Not locked: the playback client keeps it under its control mutex.

#include <cstdint>
#include <optional>

namespace Legacy {

class ResumePoint {
public:
    // The position moved elsewhere: no picture to go on from.
    void forget();
    // A play goes out in its direction; its frames are judged in run. It
    // goes on from the picture handed on last, if any.
    void playFrom(bool forward, uint64_t run);
    // A frame of run stamped stampUs lies at or before (in the play's
    // direction) the picture the play goes on from: it is handed on at once.
    bool catchingUp(uint64_t run, uint64_t stampUs) const;
    // A frame of run was handed on: it is the picture shown last, and one
    // beyond the picture the play goes on from ends the catching up. A frame
    // without a time stamp (0) tells nothing of where the play is.
    void handedOn(uint64_t run, uint64_t stampUs);

private:
    // The stamp of the picture handed on last.
    std::optional<uint64_t> _shownUs;
    // The play catching up, in its direction, to fromUs.
    bool _catching = false;
    bool _forward = true;
    uint64_t _run = 0;
    uint64_t _fromUs = 0;
};

}  // namespace Legacy
