#pragma once

// The Harbex family's time limits and the bounds, in bytes held, of the
// buffers each connection reads a DVR's messages into, with the protocol's
// values as defaults. A call reads HarbexTiming::Current() once when it
// starts, a session reads HarbexBuffers::Current() when it starts; tests
// shorten or lower them for the whole process with Set and put them back with
// Reset (test_support::ScopedSetting).

#include <cstdint>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"

namespace Harbex {

// The protocol's time limits, in milliseconds.
struct HarbexLimits {
    // A keep-alive goes out after this long without a request, so the DVR
    // does not end an idle command connection.
    uint32_t keepAliveIntervalMs = 10000;
    // A reply not in within this fails its exchange: the bound of the whole
    // exchange, a wait for the connection's exchange lock included.
    uint32_t replyTimeoutMs = 30000;
    // Connecting gives up after this long: an address that never answers
    // must not hold a session's thread. The socket waits whole seconds (a
    // part of one counts as one).
    uint32_t connectTimeoutMs = 10000;
    // The start of the command session as a whole: the connect, the
    // negotiation, the login and every reply, however the DVR drips them
    // (each exchange within it also keeps to the reply time-out).
    uint32_t loginLimitMs = 30000;
    // An answer on the search connection not begun within this (nor within
    // the reply time-out) is missing: the connection starts afresh and the
    // request goes out again, so a lost answer costs one pause this long.
    // A DVR answers a search request from its disk within a round trip and a
    // seek. One that paces its frames itself answers the first request of a
    // play at once and holds each later answer until its frame is due, and
    // recorders that keep key frames only keep them many seconds apart: while
    // the play is in force such an answer is waited for as long as
    // heldAnswerRecordingMs of recording take at the play's speed (at least
    // this bound), so a DVR gone silent is reported within about a minute at
    // 1X however far the slot's edge lies.
    uint32_t searchAnswerMs = 10000;
    // The recording time a held answer may cover: key frames are kept at most
    // half a minute apart, and a minute of recording is the longest a viewer
    // waits for a silent DVR to be reported at 1X.
    uint32_t heldAnswerRecordingMs = 60000;
    // The old play's answer still owed when a request replaces the play is
    // waited for (within the answer bound) this long from when it was asked,
    // or as long as the DVR's slowest answer it could not hold: an honest
    // DVR's is due within a round trip and a seek, and keeps the connection;
    // one held longer is left, and the new play goes on over a fresh one.
    uint32_t replacedAnswerMs = 1000;
};

using HarbexTiming = FamilySettings<HarbexLimits>;

// The bounds of the buffers a DVR can fill, in bytes held. A reader refuses
// a frame above its bound: it is read through and dropped, and so are its
// channel's frames up to the next key frame.
struct HarbexBufferBounds {
    // The live frame buffer: one live message, the largest the protocol allows.
    uint64_t liveBytes = kLiveBufferBoundBytes;
    // The search frame buffers: one recorded frame and the key frame fetched for it.
    uint64_t searchBytes = kSearchBufferBoundBytes;
    // The frames a play reads ahead of their pictures (RecordedWindow).
    uint64_t windowBytes = kWindowBoundBytes;
};

using HarbexBuffers = FamilySettings<HarbexBufferBounds>;

}  // namespace Harbex
