/*
 * Keeps the stamp of the picture handed on last, and playFrom copies it as a fixed target, so that
 * frames handed on meanwhile move _shownUs but not the point where catching up ends.
 */
#include "DIRALibrary/src/DIRA_Legacy/playback/ResumePoint.h"

namespace Legacy {

void ResumePoint::forget() {
    _shownUs.reset();
    _catching = false;
}

void ResumePoint::playFrom(bool forward, uint64_t run) {
    _catching = _shownUs.has_value();
    _forward = forward;
    _run = run;
    _fromUs = _shownUs.value_or(0);
}

bool ResumePoint::catchingUp(uint64_t run, uint64_t stampUs) const {
    if (!_catching || run != _run || stampUs == 0) {
        return false;
    }
    // Forward from 5000, a frame at 5000 still catches up and one at 5040 does not.
    return _forward ? stampUs <= _fromUs : stampUs >= _fromUs;
}

void ResumePoint::handedOn(uint64_t run, uint64_t stampUs) {
    if (stampUs == 0) {
        return;
    }
    if (_catching && run == _run && !catchingUp(run, stampUs)) {
        _catching = false;
    }
    _shownUs = stampUs;
}

}  // namespace Legacy
