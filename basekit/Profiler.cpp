/*
 * Keeps running figures for a stream of samples without storing the samples: init() sets the start
 * tick and clears the figures, sample() folds in a value and the gap before it, and the averages
 * are worked out on request.
 */
#include "basekit/Profiler.h"

#include "basekit/ClockTick.h"

Profiler::Profiler() : Profiler("") {}

Profiler::Profiler(const char* name) : _name(name ? name : "") { init(); }

void Profiler::init() {
    _start = ClockTick::current();
    _last = _start;
    // The largest value, so that the first interval takes its place.
    _minInterval = 0xFFFFFFFFu;
    _maxInterval = 0;
    _count = 0;
    _lastValue = 0;
    _minValue = 0xFFFFFFFFu;
    _maxValue = 0;
    _sum = 0;
}

void Profiler::sample(uint32_t value) {
    uint32_t now = ClockTick::current();
    uint32_t interval = ClockTick::difference(_last, now);
    _last = now;
    if (interval < _minInterval) {
        _minInterval = interval;
    }
    if (interval > _maxInterval) {
        _maxInterval = interval;
    }
    ++_count;
    _lastValue = value;
    _sum += value;
    if (value < _minValue) {
        _minValue = value;
    }
    if (value > _maxValue) {
        _maxValue = value;
    }
}

uint32_t Profiler::elapsed() const { return ClockTick::difference(_start, _last); }

uint32_t Profiler::elapsed(uint32_t tick) const { return ClockTick::difference(_start, tick); }

double Profiler::averageInterval() const {
    // The first gap runs from the start, so n samples close n gaps: start 1000, samples at 1010
    // and 1030 give 30 / 2 = 15.
    return _count == 0 ? 0.0 : static_cast<double>(elapsed()) / static_cast<double>(_count);
}

double Profiler::averageValue() const {
    return _count == 0 ? 0.0 : static_cast<double>(_sum) / static_cast<double>(_count);
}
