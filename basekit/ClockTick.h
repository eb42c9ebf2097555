#pragma once

#include <cstdint>

// Millisecond clock for time-outs and intervals: the low 32 bits of the
// process's clock (MonotonicClock::Process) in whole milliseconds, so that a
// tick bounds what a Deadline bounds on the same time. It wraps after about
// 49.7 days, so only differences of tick values carry meaning.
class ClockTick {
public:
    static uint32_t current();

    // Milliseconds from `from` to `to`, correct across the wrap
    // (to - from modulo 2^32).
    static uint32_t difference(uint32_t from, uint32_t to);

    static uint32_t differenceFromCurrent(uint32_t from);
};
