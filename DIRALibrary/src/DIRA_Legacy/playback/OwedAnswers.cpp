#include "DIRALibrary/src/DIRA_Legacy/playback/OwedAnswers.h"

#include <algorithm>
#include <utility>

namespace Legacy {

void OwedAnswers::sent(Request next, const LegacyLimits& limits) {
    if (_latest != Request::None) {
        _replaced.push_back({_latest, _latestDue});
    }
    _latest = next;
    if (next == Request::None) {
        _latestDue = Deadline::None();
    } else {
        _latestDue = Deadline(next == Request::Jump || next == Request::Resume ? limits.callMs : limits.pauseAnswerMs);
    }
}

OwedAnswers::Verdict OwedAnswers::answerReceived() {
    if (!_replaced.empty()) {
        _replaced.pop_front();
        return Verdict::Replaced;
    }
    _answered = std::exchange(_latest, Request::None);
    _latestDue = Deadline::None();
    return _answered == Request::None ? Verdict::Unasked : Verdict::Latest;
}

bool OwedAnswers::framesOfPausedPlay() const {
    return pauses(_latest) ||
           std::any_of(_replaced.begin(), _replaced.end(), [](const Owed& owed) { return pauses(owed.request); });
}

void OwedAnswers::holdForFetch() {
    if (_latest == Request::Pause || _latest == Request::Resume) {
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

OwedAnswers::Request OwedAnswers::countOverdueAsCome() {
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
}

}  // namespace Legacy
