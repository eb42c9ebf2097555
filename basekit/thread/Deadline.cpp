/*
 * Turns millisecond limits into fixed ends in microseconds on the process's clock and waits
 * against them.
 */
#include "basekit/thread/Deadline.h"

namespace {

// An end past every clock's reach counts as none.
int64_t EndAfter(int64_t startUs, uint32_t limitMs) {
    const int64_t span = int64_t{limitMs} * 1000;
    // Compared before adding, so the sum cannot overflow. The cap stays one below INT64_MAX, which
    // means no limit.
    return startUs > INT64_MAX - 1 - span ? INT64_MAX - 1 : startUs + span;
}

}  // namespace

Deadline::Deadline(uint32_t limitMs) : m_endUs(EndAfter(NowUs(), limitMs)), m_limitMs(limitMs) {}

Deadline Deadline::After(int64_t momentUs, uint32_t limitMs) { return Deadline(EndAfter(momentUs, limitMs), limitMs); }

int Deadline::LeftMs() const {
    if (!Limited()) {
        return INT_MAX;
    }
    const int64_t now = NowUs();
    // 1999 microseconds left count as 1 ms, 999 as 0.
    if (now >= m_endUs || m_endUs - now < 1000) {
        return 0;
    }
    const int64_t ms = (m_endUs - now) / 1000;
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX - 1;
}

bool Deadline::Wait(Mutex& lock, Condition& changed) const {
    if (!Limited()) {
        changed.wait();
        return true;
    }
    if (Passed()) {
        return false;
    }
    MonotonicClock::Process().WaitUntil(lock, changed, m_endUs);
    // True also when the end came during the wait; the next call then returns false.
    return true;
}
