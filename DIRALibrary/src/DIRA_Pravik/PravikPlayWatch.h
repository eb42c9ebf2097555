#pragma once

// Which play a Pravik DVR's recorded frame belongs to, and how it is shown.
//
// The DVR streams far ahead of the picture and its frames carry no mark of
// the play they belong to: after a jump the frames still on their way are
// told from the new play's by their times. The new play starts at the jump's
// time, at a key frame a little behind it (the DVR's seek lands on a key
// frame: the one at or before the time going forward, at or after it going
// backward), or at the first recording after it; the frames of the play
// before go on from the last one received, in that play's direction.
//
// Each channel has a position in the play: the last second it showed and how
// many frames of that second it showed (the DVR stamps whole seconds and
// sends the frames of a channel's second in their order, whichever way it
// plays). A play starts from a position: a jump's time, or, for a play after
// a pause or during a play, the picture each channel showed last (its whole
// second when the play turns, since the frames of a second come in their
// order either way). The frames of the new play up to there were shown
// before, and are handed on at once (the run-up, CResumePoint): the decoders
// need them from the key frame on. The frames beyond are paced, and once a
// channel has gone beyond, a frame at or behind its position is dropped. A
// frame stamped out of order, behind the furthest of its channel counted,
// goes at once too while the channel catches up.
//
// Any thread may call; the object locks itself (m_mutex guards all of it).
// Judge and Shown come from the thread that reads the frames.

#include <array>
#include <cstdint>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"
#include "basekit/thread/Mutex.h"

namespace Pravik {

class PravikPlayWatch {
public:
    // Channels a position is kept for; a frame of another is dropped.
    static constexpr unsigned kChannels = 64;
    // After a jump (seconds): frames of one play follow each other in its
    // direction by less than kJumpFollowSeconds (more is a gap in the
    // recording, or another play); the new play starts no further behind the
    // jump's time than kJumpLeadSeconds, or kKeyLeadSeconds with a key frame
    // (the longest group of pictures a recorder makes).
    static constexpr int64_t kJumpLeadSeconds = 2;
    static constexpr int64_t kKeyLeadSeconds = 60;
    static constexpr int64_t kJumpFollowSeconds = 10;
    // A new play that carries on just where the frames before it were looks
    // like them: its frames are taken once this much time of the pacers'
    // clock has passed since it was asked for, while the ones of the play
    // before have long been dropped unpaced.
    static constexpr int64_t kJumpWaitUs = 5000000;
    // A new play asked for when no frame had come for this long (on the
    // clock the frames are received by), the reading thread idle: the frames
    // of the play before have stopped coming, and the DVR ends a play at the
    // next command, so every frame from then on is the new play's.
    static constexpr int64_t kQuietUs = 500000;

    enum class Verdict {
        Drop,    // of the play before, or at or behind the channel's position
        AtOnce,  // shown before the play started: handed on unpaced
        Paced,
    };
    struct Judged {
        Verdict verdict = Verdict::Drop;
        uint32_t index = 0;  // the frame's place among its channel's frames of its second
        uint64_t epoch = 0;  // the jumps and resumes counted when it was judged
    };

    // A new session: nothing shown, no jump awaited, forward.
    void Reset();
    // The DVR is asked to go to that time (DVR seconds): the frames on their
    // way wait for it, and the play starts there, nothing of it shown yet.
    // forward: the direction of the play from there, when known (else that
    // of the play before). nowUs: the pacers' clock; streamUs: the clock the
    // frames are received by (Handled).
    void Jump(int64_t seconds, std::optional<bool> forward, int64_t nowUs, int64_t streamUs);
    // The DVR is to be asked back to where the pictures stand, for a play
    // that way: the time to ask for (the last picture paced, or the jump's
    // time when none has been since), none when there is neither. The frames
    // on their way wait for it, and each channel's play starts from the
    // picture it showed last.
    std::optional<int64_t> Resume(bool forward, int64_t nowUs, int64_t streamUs);
    // A play that way is asked for.
    void Play(bool forward, int64_t nowUs, int64_t streamUs);
    // Which play a frame (channel, DVR seconds, whether it is a key frame)
    // belongs to, and how it is shown.
    Judged Judge(uint8_t channel, int64_t seconds, bool key, int64_t nowUs);
    // The reading thread is done with the frame judged last (streamUs: as
    // for Jump).
    void Handled(int64_t streamUs);
    // A frame judged Paced has reached the viewer: the channel's position,
    // unless a jump or a resume has come since it was judged.
    void Shown(uint8_t channel, int64_t seconds, const Judged& judged);
    // The time of the last picture paced since the jump (DVR seconds).
    std::optional<int64_t> LastShown();
    // The direction of the play asked for last.
    bool Forward();
    // The recording comes in groups of pictures (key frames, and frames that
    // are none): the first frame of a seek back is told from the frames on
    // their way, which go on right after the picture shown.
    bool Grouped();

private:
    struct Position {
        int64_t second = -1;  // -1: none
        uint32_t count = 0;   // frames of that second; kWholeSecond: all of them
    };
    static constexpr uint32_t kWholeSecond = UINT32_MAX;

    // A frame's place among its channel's frames of its second, counted in
    // that direction; late: of a second behind the furthest counted.
    struct Counted {
        uint32_t index = 0;
        bool late = false;
    };
    Counted Count(uint8_t channel, int64_t seconds, bool forward) REQUIRES(m_mutex);
    // Whether a frame is of the play asked for last (the jump watch);
    // restart: a key frame that starts its second afresh.
    bool OfThePlay(int64_t seconds, bool key, bool restart, int64_t nowUs) REQUIRES(m_mutex);
    // The frames on their way wait for the new play's, which starts at target.
    void Await(int64_t target, bool forward, int64_t nowUs, int64_t streamUs) REQUIRES(m_mutex);
    // No frame has come for kQuietUs, none being handled.
    bool QuietLocked(int64_t streamUs) const REQUIRES(m_mutex);
    bool GroupedLocked() const REQUIRES(m_mutex) { return m_keys && m_deltas; }
    // Whether (second, index) lies beyond a position in the play's direction.
    bool Beyond(const Position& position, int64_t second, uint32_t index) const REQUIRES(m_mutex);
    // Each channel's play goes on from the position.
    void GoOnFrom(unsigned channel, const Position& position) REQUIRES(m_mutex);

    Mutex m_mutex;
    uint64_t m_epoch GUARDED_BY(m_mutex) = 0;  // counts the jumps and resumes
    bool m_forward GUARDED_BY(m_mutex) = true;
    std::optional<int64_t> m_jumpedTo GUARDED_BY(m_mutex);
    // The jump watch.
    bool m_awaiting GUARDED_BY(m_mutex) = false;      // frames wait for the jump's position
    int64_t m_target GUARDED_BY(m_mutex) = 0;         // the jump's time, DVR seconds
    bool m_targetForward GUARDED_BY(m_mutex) = true;  // the direction of the play from there
    bool m_streamForward GUARDED_BY(m_mutex) = true;  // the direction of the frames on their way
    int64_t m_last GUARDED_BY(m_mutex) = -1;          // the time of the last frame received
    int64_t m_sinceUs GUARDED_BY(m_mutex) = 0;        // when the new play was asked for
    bool m_playAsked GUARDED_BY(m_mutex) = true;      // a play has been asked for since the jump
    bool m_movedOn GUARDED_BY(m_mutex) = false;       // its frames were taken away from its time
    bool m_resuming GUARDED_BY(m_mutex) = false;      // the jump goes back to the picture shown
    bool m_quietAsked GUARDED_BY(m_mutex) = false;    // the stream was quiet when the new play was asked
    bool m_handling GUARDED_BY(m_mutex) = false;      // a frame judged is being handled
    int64_t m_handledUs GUARDED_BY(m_mutex) = -1;     // when the last frame was handled (-1: none yet)
    // Key frames, and frames that are none, have come: the stream has groups
    // of pictures.
    bool m_keys GUARDED_BY(m_mutex) = false;
    bool m_deltas GUARDED_BY(m_mutex) = false;
    // Each channel: where its play starts, while it has not gone beyond it
    // (judged in the jumps and resumes counted), the frames it has shown,
    // and its frames of the stream counted.
    CResumePoint m_starts GUARDED_BY(m_mutex);
    std::array<Position, kChannels> m_shown GUARDED_BY(m_mutex);
    std::array<Position, kChannels> m_counted GUARDED_BY(m_mutex);
    std::optional<int64_t> m_lastShown GUARDED_BY(m_mutex);
};

}  // namespace Pravik
