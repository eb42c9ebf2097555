/*
 * Tracks which sent requests still wait for a pause from the DVR: the newest sits in the _latest
 * members, those it displaced queue in _replaced in sending order. Each answer takes the front of
 * that queue before it may touch the newest. The delays of plain pause answers go into a small
 * ring, which sets the bound given to the next pause. An overdue bound is reported missing only at
 * a second overdue look in a row; the caller may then have the overdue entries counted as come.
 */
#include "DIRALibrary/src/DIRA_Legacy/playback/OwedAnswers.h"

#include <algorithm>
#include <utility>

namespace Legacy {

void OwedAnswers::sent(Request next, const LegacyLimits& limits) {
    // None is never queued: after Pause, None, Jump the queue holds only the Pause, and the Jump
    // is the latest.
    if (_latest != Request::None) {
        _replaced.push_back({_latest, _latestDue, _latestSentUs});
    }
    _latest = next;
    _latestSentUs = Deadline::NowUs();
    switch (next) {
        case Request::None:
            // A play or a step: no picture of it has come yet.
            _latestDue = Deadline::None();
            _runFresh = true;
            break;
        case Request::Jump:
        case Request::Resume:
            _latestDue = Deadline(limits.callMs);
            _runFresh = false;
            _nothingThere = false;
            break;
        case Request::Pause:
        case Request::Hold:
            _latestDue = Deadline(pauseBoundMs(limits));
            break;
    }
}

OwedAnswers::Verdict OwedAnswers::answerReceived() {
    if (!_replaced.empty()) {
        learnFrom(_replaced.front(), false);
        _replaced.pop_front();
        return Verdict::Replaced;
    }
    // Copied first, as the exchange below clears the request that learnFrom needs.
    const Owed latest{_latest, _latestDue, _latestSentUs};
    _answered = std::exchange(_latest, Request::None);
    _latestDue = Deadline::None();
    if (_answered == Request::None) {
        return Verdict::Unasked;
    }
    learnFrom(latest, true);
    return Verdict::Latest;
}

void OwedAnswers::learnFrom(const Owed& owed, bool latest) {
    if (!plainPause(owed.request)) {
        return;
    }
    // A negative delay counts as 0, and a huge one is capped before it is narrowed to 32 bits.
    const int64_t lateUs = std::max<int64_t>(Deadline::NowUs() - owed.sentUs, 0);
    const auto lateMs = static_cast<uint32_t>(std::min<int64_t>(lateUs / 1000, UINT32_MAX));
    _answersMs[_nextAnswer] = lateMs;
    _nextAnswer = (_nextAnswer + 1) % _answersMs.size();
    if (latest) {
        _missedBoundMs = 0;
    }
}

uint32_t OwedAnswers::pauseBoundMs(const LegacyLimits& limits) const {
    const uint32_t latest = *std::max_element(_answersMs.begin(), _answersMs.end());
    // Doubled in 64 bits so it cannot wrap: with answers of 300 and 900 ms and a missed bound of
    // 1000, this gives 2000 before clamping.
    const uint64_t shown = 2 * static_cast<uint64_t>(std::max(latest, _missedBoundMs));
    // Never below pauseAnswerMs, since std::clamp needs its low end not above its high end.
    const uint64_t ceiling = std::max(limits.pauseAnswerCeilingMs, limits.pauseAnswerMs);
    return static_cast<uint32_t>(std::clamp<uint64_t>(shown, limits.pauseAnswerMs, ceiling));
}

bool OwedAnswers::framesOfPausedPlay() const {
    return pauses(_latest) ||
           std::any_of(_replaced.begin(), _replaced.end(), [](const Owed& owed) { return pauses(owed.request); });
}

bool OwedAnswers::pauseOwed() const {
    return plainPause(_latest) ||
           std::any_of(_replaced.begin(), _replaced.end(), [](const Owed& owed) { return plainPause(owed.request); });
}

void OwedAnswers::holdForFetch() {
    if (_latest == Request::Pause || _latest == Request::Resume) {
        // Only the kind changes: the bound and the sending time stay those of the request already
        // out.
        _latest = Request::Hold;
    }
}

bool OwedAnswers::holdOwed() const {
    return _latest == Request::Hold || std::any_of(_replaced.begin(), _replaced.end(),
                                                   [](const Owed& owed) { return owed.request == Request::Hold; });
}

Deadline OwedAnswers::oldestBound() const {
    if (!_replaced.empty()) {
        return _replaced.front().due;
    }
    return pauses(_latest) ? _latestDue : Deadline::None();
}

bool OwedAnswers::overdue() const {
    const Deadline bound = oldestBound();
    return bound.Limited() && bound.Passed();
}

OwedAnswers::Overdue OwedAnswers::checkOverdue() {
    if (!overdue()) {
        _overdueSeen = false;
        return Overdue::None;
    }
    if (!_overdueSeen) {
        _overdueSeen = true;
        return Overdue::ReadFirst;
    }
    _overdueSeen = false;
    const Owed oldest = _replaced.empty() ? Owed{_latest, _latestDue, _latestSentUs} : _replaced.front();
    if (plainPause(oldest.request)) {
        _missedBoundMs = std::max(_missedBoundMs, oldest.due.LimitMs());
    }
    return Overdue::Missing;
}

OwedAnswers::Request OwedAnswers::countOverdueAsCome() {
    // Stops at the first entry still within its bound, even if a later one has passed.
    while (!_replaced.empty() && _replaced.front().due.Passed()) {
        _replaced.pop_front();
    }
    if (!_replaced.empty() || !pauses(_latest) || !_latestDue.Passed()) {
        return Request::None;
    }
    _latestDue = Deadline::None();
    return std::exchange(_latest, Request::None);
}

void OwedAnswers::clear() {
    _latest = Request::None;
    _latestDue = Deadline::None();
    _answered = Request::None;
    _replaced.clear();
    _overdueSeen = false;
    _runFresh = false;
    _nothingThere = false;
}

void OwedAnswers::forget() {
    clear();
    // Zeros never raise the maximum, so the next pause gets pauseAnswerMs.
    _answersMs.fill(0);
    _nextAnswer = 0;
    _missedBoundMs = 0;
}

}  // namespace Legacy
