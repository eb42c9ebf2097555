#include "basekit/ClockTick.h"

#include "basekit/thread/MonotonicClock.h"

uint32_t ClockTick::current() {
    // The low 32 bits of the process's clock in whole milliseconds.
    return static_cast<uint32_t>(static_cast<uint64_t>(MonotonicClock::Process().NowUs()) / 1000u);
}

uint32_t ClockTick::difference(uint32_t from, uint32_t to) {
    // Unsigned subtraction is exactly to - from modulo 2^32.
    return to - from;
}

uint32_t ClockTick::differenceFromCurrent(uint32_t from) { return difference(from, current()); }
