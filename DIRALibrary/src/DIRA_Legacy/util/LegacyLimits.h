#pragma once

// The time limits of the Legacy back-end: its blocking calls and its
// sessions' keep-alive. Each call reads them when it starts and keeps one
// deadline for all its waits; each connect hands the keep-alive limits to the
// session alive checker. Tests shorten them with LegacyTiming::Set and put
// them back with Reset. Also the rules by which recorded frames are paced,
// and the bounds of the buffers a Legacy DVR can fill.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRAFramework/PlaybackPacer.h"
#include "basekit/thread/Deadline.h"
#include "networkkit/session/SessionAliveChecker.h"

namespace Legacy {

struct LegacyLimits {
    // The TCP connect of one connection: a DVR that does not accept by then
    // is taken as unreachable (close reason 108).
    uint32_t connectMs = 5000;
    // One whole blocking call: a connect with its login and the DVR's first
    // answer, a disconnect, a live query, a recording time table. A DVR that
    // goes silent mid-call must not hold the caller longer.
    uint32_t callMs = 20000;
    // The longest the playback connection goes unread while a recorded
    // frame waits for room in the media queue; then frames are dropped up
    // to the next key frame. Well within the 10 s of silence after which
    // either end asks the other whether it is still there: a stalled display
    // costs frames, never the session.
    uint32_t holdBackMs = 5000;
    // The longest the DVR takes to answer a pause request. It answers as it
    // reads the request, so the answer comes one round trip after it,
    // behind what it had sent before, which the client reads and drops at
    // once: a second is several round trips of any network a DVR is watched
    // over. Past it the answer is taken as lost; as a late one would then be
    // taken for a later request's, the playback connection is made afresh,
    // which costs one short pause and no recording. (A jump's answer is a
    // picture read from the DVR's disk first: it is bounded as a call.)
    // This is the bound for a DVR that has shown nothing yet: one whose
    // answers come later, but come, is given twice the latest it has taken
    // (OwedAnswers::pauseBoundMs), so that its lateness costs no reconnect.
    uint32_t pauseAnswerMs = 1000;
    // However late a DVR's pause answers have come, one missing this long is
    // lost, not held up: it is as long as the silence after which the
    // keep-alive asks the DVR whether it is still there, and this wait, a new
    // connection within the call bound and one more such wait stay within
    // the minute in which a DVR silent during a play is reported.
    uint32_t pauseAnswerCeilingMs = 10000;
    // A play that has shown nothing this long while pause answers are still
    // owed (what the DVR sends until then is dropped as the paused play's)
    // starts afresh on a new connection: the answers can no longer be placed
    // for certain. Past the longest a pause answer is waited for, and soon
    // enough that the play shows within about 15 s with the new connection.
    uint32_t playUnseenMs = 12000;
    // The keep-alive of every session (one alive checker for the process):
    // a request after 10 s of silence, the session closed (312) after 20 s,
    // a login not done 20 s after the connection came up ended.
    SessionAliveChecker::Settings aliveCheck{};
};
using LegacyTiming = FamilySettings<LegacyLimits>;

// The bound of one whole blocking call, from now.
inline Deadline DeadlineOfCall() { return Deadline(LegacyTiming::Current().callMs); }

// How the display thread paces recorded frames.
struct LegacyPacing {
    // A frame more than this off its due time (wall time at the play's
    // speed), either way, moves the reference: a gap in the recording costs
    // at most one longest wait, and a display fallen behind goes on from
    // where it is.
    static constexpr int offDueMs = 2000;
    // A frame this far behind the last one shown (recording time, against
    // the direction of the play) moves the reference, so that what follows
    // is paced, not shown in a burst.
    static constexpr int stepBackMs = 2000;
    // The reference is renewed after this much wall time: the age the
    // display gives each frame it shows.
    static constexpr int referenceAgeMs = 60000;
    // Audio seen this lately is the clock video follows at 1X.
    static constexpr int audioRecentMs = 500;
    // An audio time stamp this far ahead of the last one drops the audio
    // reference.
    static constexpr int audioJumpMs = 500;
    // A frame is handed on this long before it is due: the picture still has
    // to be decoded and drawn.
    static constexpr int leadMs = 50;
    // No single wait is longer: a frame due later is handed on early.
    static constexpr int longestWaitMs = 1000;

    static CPlaybackPacer::Rules Rules() {
        constexpr int64_t us = 1000;
        CPlaybackPacer::Rules rules;
        // No jump rule: a frame far ahead, however far, is off its due time
        // and is waited for within the longest wait.
        rules.jumpUs = 0;
        rules.backUs = stepBackMs * us;
        rules.lateUs = offDueMs * us;
        rules.earlyUs = offDueMs * us;
        // The reference is renewed as a frame is shown, by the age the
        // display gives (MediaSynchronizer::updateVideoReference).
        rules.renewUs = 0;
        rules.leadUs = static_cast<uint64_t>(leadMs * us);
        rules.longestWaitUs = static_cast<uint64_t>(longestWaitMs * us);
        return rules;
    }
};

// The bounds of the buffers a Legacy DVR can fill, in bytes of memory held.
// A buffer reads them when it is made; tests lower them for the whole
// process with LegacyBuffers::Set and put them back with Reset. (The
// connections' receive buffers are bounded by the session layer, which must
// hold the largest frame a DVR may send.)
struct LegacyBufferBounds {
    // Recorded frames waiting for the display, in the bytes their records
    // take in the media queue's ring (1 MiB, so that the largest frame
    // fits): at the bound the playback connection is not read, so TCP holds
    // the DVR back.
    uint64_t mediaQueueBytes = 1048576;
};
using LegacyBuffers = FamilySettings<LegacyBufferBounds>;

}  // namespace Legacy
