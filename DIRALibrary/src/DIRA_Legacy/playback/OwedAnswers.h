#pragma once

// What the playback connection owes and what an answer certainly is, without
// sockets. A Legacy DVR answers a pause request and a jump alike, with a
// pause that names no request (a reason of its own), and it answers in the
// order it reads, so each pause answers the oldest request still owed one.
// A request the user's next one replaced still gets its answer first, and
// that answer ends nothing of the newer request. A play or a step owes no
// answer: the DVR's own pause at the end of the recordings is unasked.
//
// Until the DVR answers a pause, replaced or not, what it sends belongs to
// the play paused: a DVR sending as fast as the client reads may have many
// seconds of it on the way. (The pictures a jump sends come before its answer
// and are shown, so a jump asked while a play runs goes out behind a pause.)
//
// Each answer is owed within its bound (LegacyLimits): a pause's within
// pauseAnswerMs, as the DVR answers it as it reads it; a jump's, or the
// jump back a fetch resumes a play with, within the call bound, as its
// pictures are read from disk first. Past the bound the answers can no
// longer be matched to the requests for certain.
//
// Not locked: the playback client keeps it under its control mutex.

#include <deque>

#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/thread/Deadline.h"

namespace Legacy {

class OwedAnswers {
public:
    // The requests the DVR answers with a pause: a pause, a jump, and the two
    // a time table's fetch sends during a play: the pause that holds the
    // play, and the jump back to the picture shown last that resumes it.
    enum class Request { None, Pause, Jump, Hold, Resume };

    // The verdict on a pause received.
    enum class Verdict {
        // It answers a request a later one replaced: it ends nothing.
        Replaced,
        // It answers the latest request (answered() tells which).
        Latest,
        // No request owes it: the DVR's end of a play or a step, or an
        // answer it sent twice.
        Unasked,
    };

    // A request goes out (None: a play or a step, which owes no answer); the
    // one owed before it is replaced.
    void sent(Request next, const LegacyLimits& limits);
    // A pause has come: the oldest answer owed is taken.
    Verdict answerReceived();
    // The latest request owed an answer; None once answered or replaced.
    Request latest() const { return _latest; }
    // What the last answer received answered (Latest).
    Request answered() const { return _answered; }
    // Answers still owed to requests a later one replaced.
    bool anyReplaced() const { return !_replaced.empty(); }

    // What the DVR sends now belongs to a play a pause stopped: a pause is
    // owed, replaced or not.
    bool framesOfPausedPlay() const;
    // A fetch's pause takes over the pause or jump back the latest play waits
    // for: the play goes on once the table has come, not at that answer.
    void holdForFetch();
    // The answer to a fetch's pause is still owed, replaced or not.
    bool holdOwed() const;

    // The bound of the oldest answer still waited for: a replaced request's,
    // or the latest request's when it is a pause (a jump's answer alone
    // holds nothing back). None when nothing is waited for.
    Deadline oldestBound() const;
    // That bound has passed.
    bool overdue() const;
    // Counts the overdue answers as come, oldest first: the replaced ones are
    // forgotten, and the latest request's, when it is overdue and nothing
    // older is owed, is taken as answered (its request returned; None when
    // it is not).
    Request countOverdueAsCome();

    // Nothing owed: a new connection.
    void clear();

private:
    struct Owed {
        Request request = Request::None;
        Deadline due = Deadline::None();
    };
    static bool pauses(Request request) {
        return request == Request::Pause || request == Request::Hold || request == Request::Resume;
    }

    Request _latest = Request::None;
    Deadline _latestDue = Deadline::None();
    Request _answered = Request::None;
    std::deque<Owed> _replaced;  // oldest first
};

}  // namespace Legacy
