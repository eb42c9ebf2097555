#pragma once

// The bytes of memory one buffer holds for what a peer sent, counted against
// the buffer's bound. A DVR may send faster than the client plays, or ignore
// pause and flow control altogether: every buffer it can fill counts here
// what it really holds (block and item sizes, not payload lengths) and
// refuses what would take it past its bound, so that a DVR never grows the
// client. The owner then stops reading where the protocol lets TCP hold the
// DVR back, or drops whole frames up to the next key frame.
//
// Two marks: the bound (the high mark), which nothing counted by tryAdd
// passes, and the low mark, half the bound, which a full buffer must come
// down to before it counts as having room again: a reader held back or
// dropping goes on there, and spare memory is kept only below it. Between
// the two a buffer that was full stays full, so that a reader does not
// resume for every frame taken out.
//
// A counter may also count into a parent: a bound over several buffers
// together (all channels of the decoders). What a child counts, its parent
// counts too, and a child takes what fits both.
//
// Every counter also adds to one process-wide count, so a test can ask what
// the client as a whole held at its peak; a parent does not add its
// children's bytes again. Lock-free: any thread may call.

#include <atomic>
#include <cstdint>

class HeldBytes {
public:
    explicit HeldBytes(uint64_t bound);
    // Hands back whatever is still counted, here and in the parent, so the
    // counts stay true when a buffer goes away full. A parent outlives its
    // children.
    ~HeldBytes();
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    // From now on what this counter counts is counted in parent too (null:
    // in none). Set while nothing is counted, before other threads count.
    void countInto(HeldBytes* parent) { m_parent = parent; }
    const HeldBytes* parent() const { return m_parent; }

    // Counts n more bytes if they fit within the bound, and the parent's;
    // false, with nothing counted, otherwise.
    bool tryAdd(uint64_t n);
    // Counts n more bytes whatever the bounds: for what the owner must keep
    // anyway (a single item on an empty buffer).
    void add(uint64_t n);
    // Hands back n bytes counted earlier.
    void remove(uint64_t n);
    // True when n more bytes would fit, here and in the parent.
    bool fits(uint64_t n) const;

    uint64_t held() const { return m_held.load(std::memory_order_acquire); }
    uint64_t peak() const { return m_peak.load(std::memory_order_acquire); }
    // The high mark.
    uint64_t bound() const { return m_bound.load(std::memory_order_acquire); }
    // A test's smaller bound; the next tryAdd reads it, and the low mark
    // follows it.
    void setBound(uint64_t bound) { m_bound.store(bound, std::memory_order_release); }
    // The level a full buffer comes down to before it has room again.
    uint64_t lowMark() const { return bound() / 2; }
    // True when this counter, and every one it counts into, holds no more
    // than its low mark.
    bool downToLowMark() const;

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
    // The counts of this counter and its parents, without the process count.
    bool tryCount(uint64_t n);
    void count(uint64_t n);
    void uncount(uint64_t n);

    std::atomic<uint64_t> m_bound;
    std::atomic<uint64_t> m_held{0};
    std::atomic<uint64_t> m_peak{0};
    std::atomic<bool> m_dropping{false};
    HeldBytes* m_parent = nullptr;
};
