/*
 * Keeps byte counts in atomics at three levels: the counter, its chain of parents, and the
 * process. The public calls change the counter and then, through tryCount, count and uncount, each
 * parent in turn; the process total is touched once, by the counter that was called. A removal
 * passes on only what the counter really gave up, which keeps the levels in step.
 */
#include "basekit/util/HeldBytes.h"

namespace {
std::atomic<uint64_t> g_processHeld{0};
std::atomic<uint64_t> g_processPeak{0};

void RaiseTo(std::atomic<uint64_t>& peak, uint64_t value) {
    uint64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_acq_rel)) {
    }
}

// A remove beyond what was counted is the owner's fault; the count stays at 0
// rather than wrapping to a huge value.
uint64_t Subtract(std::atomic<uint64_t>& count, uint64_t n) {
    uint64_t seen = count.load(std::memory_order_relaxed);
    uint64_t next = 0;
    // A failed exchange reloads seen, so next is worked out afresh. With 10 held and n = 15, next
    // is 0 and the result is 10, the amount callers pass on.
    do {
        next = seen > n ? seen - n : 0;
    } while (!count.compare_exchange_weak(seen, next, std::memory_order_acq_rel));
    return seen - next;
}

void AddToProcess(uint64_t n) { RaiseTo(g_processPeak, g_processHeld.fetch_add(n, std::memory_order_acq_rel) + n); }
}  // namespace

HeldBytes::HeldBytes(uint64_t bound) : m_bound(bound) {}

HeldBytes::~HeldBytes() {
    const uint64_t left = m_held.load();
    if (m_parent != nullptr) {
        m_parent->uncount(left);
    }
    Subtract(g_processHeld, left);
}

bool HeldBytes::tryAdd(uint64_t n) {
    if (!tryCount(n)) {
        return false;
    }
    AddToProcess(n);
    return true;
}

void HeldBytes::add(uint64_t n) {
    count(n);
    AddToProcess(n);
}

void HeldBytes::remove(uint64_t n) {
    const uint64_t removed = Subtract(m_held, n);
    if (m_parent != nullptr) {
        m_parent->uncount(removed);
    }
    Subtract(g_processHeld, removed);
}

bool HeldBytes::fits(uint64_t n) const {
    const uint64_t bound = m_bound.load(std::memory_order_acquire);
    // Reserves nothing: another thread may take the room before the caller acts on the answer.
    return n <= bound && held() <= bound - n && (m_parent == nullptr || m_parent->fits(n));
}

bool HeldBytes::downToLowMark() const {
    return held() <= lowMark() && (m_parent == nullptr || m_parent->downToLowMark());
}

bool HeldBytes::tryCount(uint64_t n) {
    const uint64_t bound = m_bound.load(std::memory_order_acquire);
    uint64_t seen = m_held.load(std::memory_order_relaxed);
    do {
        // Compared without seen + n, which could overflow: bound 100 and n 30 admit seen up to 70.
        if (n > bound || seen > bound - n) {
            return false;
        }
    } while (!m_held.compare_exchange_weak(seen, seen + n, std::memory_order_acq_rel));
    // This counter already includes n here, so a parent's refusal must take it out again; the peak
    // rises only once every parent has agreed.
    if (m_parent != nullptr && !m_parent->tryCount(n)) {
        Subtract(m_held, n);
        return false;
    }
    RaiseTo(m_peak, seen + n);
    return true;
}

void HeldBytes::count(uint64_t n) {
    RaiseTo(m_peak, m_held.fetch_add(n, std::memory_order_acq_rel) + n);
    if (m_parent != nullptr) {
        m_parent->count(n);
    }
}

void HeldBytes::uncount(uint64_t n) {
    const uint64_t removed = Subtract(m_held, n);
    if (m_parent != nullptr) {
        m_parent->uncount(removed);
    }
}

uint64_t HeldBytes::ProcessHeld() { return g_processHeld.load(std::memory_order_acquire); }

uint64_t HeldBytes::ProcessPeak() { return g_processPeak.load(std::memory_order_acquire); }

// Restarts from what is held now, not from 0, so the peak does not start below the current count.
void HeldBytes::ResetProcessPeak() { g_processPeak.store(g_processHeld.load(), std::memory_order_release); }
