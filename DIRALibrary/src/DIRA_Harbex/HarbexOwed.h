#pragma once

// What the search connection owes and what an answer certainly is, without
// sockets. The DVR answers one request at a time and its answers name no
// request, so each is taken as the answer to the request sent last. Only
// what an answer certainly is tells it apart: a command of another request
// of the connection, or a frame of a channel the request did not ask for,
// cannot be the answer owed. Anything an honest DVR may send is taken as it
// comes: frames stamped a second or so out of order within a channel or
// across channels (stamps are whole seconds, and a DVR need not send every
// channel's frames of one second before any of the next), and answers it
// holds until their frame is due. A frame the DVR sent before (the one the
// request carries, or an older one) is placed as the answer owed: whether it
// moves the play on is the play's position's to judge. Only when the next answer can no longer be placed
// at all does the connection start afresh, and a fresh start with no answer
// placed since the last one ends the session.
//
// The search thread alone uses it.

#include <cstdint>
#include <optional>

#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexSearch.h"
#include "basekit/thread/Deadline.h"

namespace Harbex {

// The verdict on an answer read for the request owed.
enum class Verdict {
    // It may be the answer owed, and is taken as it comes.
    Owed,
    // Certainly not the answer owed: the next answer can no longer be placed.
    Unplaced,
};

// How long the answer owed may take to begin: the plain bound, and, for a
// request that goes on with a play whose frames the DVR has been answering,
// the held bound, while that play is still the one in force.
struct AnswerBounds {
    Deadline plain = Deadline::None();
    Deadline held = Deadline::None();
};

// The bounds of SearchOwed::CopyBound (milliseconds).
struct CopyGraceMs {
    uint32_t least = 0;
    uint32_t most = 0;
};
constexpr CopyGraceMs kCopyGraceMs{40, 250};

class SearchOwed {
public:
    // A new connection of a session, or a new session: nothing owed. Whether
    // an answer was placed since the last fresh start is kept unless
    // newSession.
    void Reset(bool newSession);

    // The request whose answer is read next.
    void Sent(const SearchCommandData& request);
    const std::optional<SearchCommandData>& Owed() const { return m_owed; }
    // True when request goes on with the play of the request owed: frames the
    // DVR sent before it was asked are that play's, read in order.
    bool GoesOn(const SearchCommandData& request) const;

    // The verdict on an answer's packet header: a command of another request
    // of the connection is Unplaced (keyFrame: the request owed is the key
    // frame fetched for the frame being read).
    Verdict OnHeader(const PacketHeader& answer, bool keyFrame = false) const;
    // The verdict on a frame's IdxHeader, read for the search request owed: a
    // channel the request did not ask for is Unplaced. The reader asks it
    // before it reads on.
    Verdict OnChannel(const SearchRecord& frame) const;
    // The verdict on a frame read whole: OnChannel's.
    Verdict OnFrame(const SearchRecord& frame) const;
    // Before a request goes out nothing is owed: an answer without a body
    // received then (a DVR that ended one play twice) answers no request.
    static bool AnswersNoRequest(const PacketHeader& early);

    // The answer owed was placed; frame: a frame of the play it asked for.
    void Placed(bool frame);
    // The connection starts afresh, and the request owed goes out again on
    // the new one: false (and nothing changes) when no answer was placed
    // since it last did, as the DVR cannot be brought back in step.
    bool StartAfresh();

    // The bounds of the answer owed, from now. plainMs bounds every answer.
    // A request that goes on with a play whose last answer was one of its
    // frames may be held by a DVR that paces its own frames until its frame
    // is due: up to holdMs (the wall time of the recording a held answer may
    // cover, at the play's speed), and never less than plainMs.
    AnswerBounds Bounds(uint32_t plainMs, uint32_t holdMs) const;
    // True when the answer owed may be held (Bounds gives it the hold).
    bool MayBeHeld() const { return m_mayBeHeld; }
    // The answer owed has begun to come: one that could not be held tells
    // how long this DVR takes to answer.
    void Began();
    // How long an answer owed that a new play replaced is waited for, from
    // when its request went out: at least floorMs (an honest DVR's answer is
    // due within a round trip and a seek), and as long as this DVR's slowest
    // answer that it could not hold, within plainMs.
    Deadline ReplacedBound(uint32_t floorMs, uint32_t plainMs) const;
    // How long, from when the request owed went out, its own answer may
    // still come behind a frame sent twice that crossed it: twice this
    // DVR's usual answer time, within kCopyGraceMs.
    Deadline CopyBound() const;

private:
    std::optional<SearchCommandData> m_owed;
    // The owed request goes on with a play whose last answer was a frame.
    bool m_mayBeHeld = false;
    // The last answer placed was a frame of the play of the request owed.
    bool m_lastWasFrame = false;
    bool m_placedSinceAfresh = true;
    // When the request owed went out, and the slowest answer of the session
    // that could not be held (microseconds).
    int64_t m_sentUs = 0;
    int64_t m_slowestUs = 0;
    // A running average of how long answers take to begin (microseconds).
    int64_t m_usualUs = 0;
};

}  // namespace Harbex
