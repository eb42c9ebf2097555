#pragma once

// The bytes of memory one buffer holds for what a peer sent, counted against
// the buffer's bound. A DVR may send faster than the client plays, or ignore
// pause and flow control altogether: every buffer it can fill counts here
// what it really holds (block and item sizes, not payload lengths) and
// refuses what would take it past its bound, so that a DVR never grows the
// client. The owner then stops reading where the protocol lets TCP hold the
// DVR back, or drops whole frames up to the next key frame.
//
// Every counter also adds to one process-wide count, so a test can ask what
// the client as a whole held at its peak. Lock-free: any thread may call.

#include <atomic>
#include <cstdint>

class HeldBytes {
public:
    explicit HeldBytes(uint64_t bound);
    // Hands back whatever is still counted, so the process-wide count stays
    // true when a buffer goes away full.
    ~HeldBytes();
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // Counts n more bytes if they fit within the bound; false, with nothing
    // counted, otherwise.
    bool tryAdd(uint64_t n);
    // Counts n more bytes whatever the bound: for what the owner must keep
    // anyway (a single item on an empty buffer).
    void add(uint64_t n);
    // Hands back n bytes counted earlier.
    void remove(uint64_t n);
    // True when n more bytes would fit.
    bool fits(uint64_t n) const;

    uint64_t held() const { return m_held.load(std::memory_order_acquire); }
    uint64_t peak() const { return m_peak.load(std::memory_order_acquire); }
    uint64_t bound() const { return m_bound.load(std::memory_order_acquire); }
    // A test's smaller bound; the next tryAdd reads it.
    void setBound(uint64_t bound) { m_bound.store(bound, std::memory_order_release); }

    // Dropping on a full buffer is traced once, not once a frame: true the
    // first time after the buffer last had room (the caller traces then).
    bool startDropping() { return !m_dropping.exchange(true, std::memory_order_acq_rel); }
    // The buffer has room again: the next drop is news.
    void stopDropping() { m_dropping.store(false, std::memory_order_release); }
    bool dropping() const { return m_dropping.load(std::memory_order_acquire); }

    // Bytes all counters of the process hold now, and at most since the last
    // ResetProcessPeak.
    static uint64_t ProcessHeld();
    static uint64_t ProcessPeak();
    static void ResetProcessPeak();

private:
    void counted(uint64_t held);

    std::atomic<uint64_t> m_bound;
    std::atomic<uint64_t> m_held{0};
    std::atomic<uint64_t> m_peak{0};
    std::atomic<bool> m_dropping{false};
};
