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
    do {
        next = seen > n ? seen - n : 0;
    } while (!count.compare_exchange_weak(seen, next, std::memory_order_acq_rel));
    return seen - next;
}
}  // namespace

HeldBytes::HeldBytes(uint64_t bound) : m_bound(bound) {}

HeldBytes::~HeldBytes() { Subtract(g_processHeld, m_held.load()); }

bool HeldBytes::tryAdd(uint64_t n) {
    const uint64_t bound = m_bound.load(std::memory_order_acquire);
    uint64_t seen = m_held.load(std::memory_order_relaxed);
    do {
        if (n > bound || seen > bound - n) {
            return false;
        }
    } while (!m_held.compare_exchange_weak(seen, seen + n, std::memory_order_acq_rel));
    counted(seen + n);
    RaiseTo(g_processPeak, g_processHeld.fetch_add(n, std::memory_order_acq_rel) + n);
    return true;
}

void HeldBytes::add(uint64_t n) {
    counted(m_held.fetch_add(n, std::memory_order_acq_rel) + n);
    RaiseTo(g_processPeak, g_processHeld.fetch_add(n, std::memory_order_acq_rel) + n);
}

void HeldBytes::remove(uint64_t n) { Subtract(g_processHeld, Subtract(m_held, n)); }

bool HeldBytes::fits(uint64_t n) const {
    const uint64_t bound = m_bound.load(std::memory_order_acquire);
    return n <= bound && held() <= bound - n;
}

void HeldBytes::counted(uint64_t held) { RaiseTo(m_peak, held); }

uint64_t HeldBytes::ProcessHeld() { return g_processHeld.load(std::memory_order_acquire); }

uint64_t HeldBytes::ProcessPeak() { return g_processPeak.load(std::memory_order_acquire); }

void HeldBytes::ResetProcessPeak() { g_processPeak.store(g_processHeld.load(), std::memory_order_release); }
