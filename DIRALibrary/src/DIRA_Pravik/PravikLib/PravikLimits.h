#pragma once

// The Pravik family's time limits and the bounds of what one connection may
// make the client hold. A call counts what is left of a limit by a Deadline
// taken when it starts.

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "basekit/thread/Deadline.h"

namespace Pravik {

struct PravikLimits {
    // Each answer (Open waits for two): a DVR is expected to answer at once.
    uint32_t answerLimitMs = 5000;
    // The site description as a whole, whatever the camera count: the client
    // layer asks for it inside its connect report.
    uint32_t siteDescriptionLimitMs = 10000;
    // A record day or minute query as a whole, all channels together.
    uint32_t recordQueryLimitMs = 20000;
    // The command connection's keep-alive interval, the protocol's.
    uint32_t keepAliveIntervalMs = 15000;
    // How long the command connection may bring nothing (not even a
    // keep-alive's answer) before it counts as lost: two keep-alives missed,
    // so a DVR gone silent with its sockets open is noticed.
    uint32_t silenceLimitMs = 30000;
    // A play that has shown nothing this long asks the record data whether
    // anything is recorded its way: the DVR's stream past the last recording
    // simply stops, or never starts, without a word.
    uint32_t silentPlayLimitMs = 10000;
    // How long the record data may take to tell whether a silent play has
    // anything left its way, refused and late answers asked again: past it
    // the play is reported stopped all the same, within half a minute of
    // its last picture (a DVR silent while a play is in force is reported).
    uint32_t silentPlayCheckMs = 15000;
    // The longest a play may show nothing while its record data keeps
    // answering that something is recorded its way: a hole in a recording
    // costs its own length at 1X and then the pictures come back, but a DVR
    // that stays silent past this is reported stopped all the same (a DVR
    // silent while a play is in force is reported within about a minute).
    uint32_t silentPlayMostMs = 45000;
};

// A connection takes the keep-alive limits in force when its client is made.
using PravikTiming = FamilySettings<PravikLimits>;

// The bounds of what one Pravik connection may make the client hold. A
// connection's bytes are handed on as they are read (live frames to the
// decoders, recorded frames paced on their own selector thread), so a DVR
// that sends faster than they are taken is held back by TCP; what a session
// holds is its receive buffer and the one unit it is collecting. A unit
// above its bound is skipped whole as it arrives, never collected.

// The receive buffer of a session: one read's worth of bytes.
constexpr uint64_t kReceiveBufferBytes = 16384;
// A stream or record-status frame, header included: an intra frame of the
// largest cameras fits with room to spare.
constexpr uint64_t kFrameBoundBytes = 2 * 1024 * 1024;
// An answer's XML text: the protocol's answers are a few hundred bytes, and
// the document read from them takes many times their size.
constexpr uint64_t kAnswerBoundBytes = 64 * 1024;
// A length beyond this is no unit a DVR makes but a garbled stream: the
// session closes instead of skipping it.
constexpr uint64_t kMaxSkipBytes = 64 * 1024 * 1024;
// The zeros behind an answer's text (the XML reader may step past its end).
constexpr uint64_t kAnswerPadding = 8;

struct PravikBufferBounds {
    uint64_t frameBytes = kFrameBoundBytes;
    uint64_t answerBytes = kAnswerBoundBytes;
};

// The bounds in force: a session reads them when it opens. Tests lower them
// with Set and put the constants back with Reset.
using PravikBuffers = FamilySettings<PravikBufferBounds>;

// The most one session holds under the bounds: its receive buffer, the unit
// buffer (a frame or an answer's text) and the copy of an answer's text the
// XML reader reads.
inline uint64_t PravikSessionBoundBytes(const PravikBufferBounds& bounds) {
    const uint64_t answer = bounds.answerBytes + kAnswerPadding;
    return kReceiveBufferBytes + (bounds.frameBytes > answer ? bounds.frameBytes : answer) + answer;
}

}  // namespace Pravik
