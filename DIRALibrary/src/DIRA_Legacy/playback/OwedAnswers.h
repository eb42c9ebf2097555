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
// Each answer is owed within its bound (LegacyLimits): a pause's within what
// this DVR has shown it needs (pauseBoundMs), a jump's, or the jump back a
// fetch resumes a play with, within the call bound, as its pictures are read
// from disk first. Past the bound the answers can no longer be matched to
// the requests for certain. What the DVR has shown is kept across the
// connections of one session: a DVR that answers late answers late again.
//
// Not locked: the playback client keeps it under its control mutex.

#include <array>
#include <cstddef>
#include <cstdint>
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

    // The dispatcher's look at the oldest bound.
    enum class Overdue {
        // Nothing is past its bound.
        None,
        // Past it, first seen: the look comes again once what had come by
        // then has been read, as an answer may wait unread behind pictures.
        ReadFirst,
        // Past it, seen twice: the answer is missing.
        Missing,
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
    // A pause's answer is owed (a plain pause's, replaced or not): one the
    // DVR may send seconds late, unlike a jump's.
    bool pauseOwed() const;
    // A picture of the play, step or jump in force has come.
    void pictureCame() {
        _runFresh = false;
        _nothingThere = false;
    }
    // The last jump went to a time the day's table shows nothing recorded
    // at: until a picture comes or the DVR is put elsewhere, a play or step
    // from there has nothing to show.
    void jumpedWhereNothingIsRecorded() { _nothingThere = true; }
    // A pause no request asked for (Unasked) is the DVR's end of a play or a
    // step, or an answer it sent twice; which one cannot be told while no
    // picture of the play or step last sent has come, unless the DVR stands
    // where nothing is recorded: there it is the play's answer that nothing
    // is to be shown.
    bool unaskedUnplaceable() const { return _runFresh && !_nothingThere; }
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
    // The dispatcher looks at the oldest bound (the two-pass check); a
    // pause's answer found missing widens the bound of the pauses after it.
    Overdue checkOverdue();
    // Counts the overdue answers as come, oldest first: the replaced ones are
    // forgotten, and the latest request's, when it is overdue and nothing
    // older is owed, is taken as answered (its request returned; None when
    // it is not).
    Request countOverdueAsCome();

    // The bound of a pause's answer from now on: twice the latest this DVR
    // has answered one of its last kAnswersRemembered, or at least twice the
    // bound it last missed when no answer has come since (the answer may have
    // been late rather than lost), never under pauseAnswerMs nor over
    // pauseAnswerCeilingMs. Answers on time bring it back down: one late
    // answer does not hold every later pause for good.
    uint32_t pauseBoundMs(const LegacyLimits& limits) const;
    static constexpr size_t kAnswersRemembered = 4;

    // Nothing owed: a new connection to the same DVR, whose lateness is kept.
    void clear();
    // A new session: nothing is known of the DVR.
    void forget();

private:
    struct Owed {
        Request request = Request::None;
        Deadline due = Deadline::None();
        int64_t sentUs = 0;
    };
    static bool pauses(Request request) {
        return request == Request::Pause || request == Request::Hold || request == Request::Resume;
    }
    // Answered from the DVR's pause handling itself, not after a jump's
    // pictures read from disk: what its answer's lateness tells.
    static bool plainPause(Request request) { return request == Request::Pause || request == Request::Hold; }
    // An answer has come to a plain pause: how late it is tells how late the
    // DVR answers now; as the latest request's, it also ends the widening a
    // missing answer made (a replaced request's answer may be another's
    // overtaking a late one).
    void learnFrom(const Owed& owed, bool latest);

    Request _latest = Request::None;
    Deadline _latestDue = Deadline::None();
    int64_t _latestSentUs = 0;
    Request _answered = Request::None;
    std::deque<Owed> _replaced;  // oldest first
    bool _overdueSeen = false;
    bool _runFresh = false;
    bool _nothingThere = false;
    // How late the last pause answers of this session came (0: none), the
    // oldest overwritten next, and the bound a pause's answer last went
    // missing past (0: none since the last answer).
    std::array<uint32_t, kAnswersRemembered> _answersMs{};
    size_t _nextAnswer = 0;
    uint32_t _missedBoundMs = 0;
};

}  // namespace Legacy
