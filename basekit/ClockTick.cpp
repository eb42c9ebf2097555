#include "basekit/ClockTick.h"

#include <ctime>

uint32_t ClockTick::current() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

uint32_t ClockTick::difference(uint32_t from, uint32_t to) {
    // Unsigned subtraction is exactly to - from modulo 2^32.
    return to - from;
}

uint32_t ClockTick::differenceFromCurrent(uint32_t from) { return difference(from, current()); }
