#pragma once

// The buffer a Harbex connection reads a DVR's message into: grown to the
// largest message met (never allocated up front), its capacity counted in the
// connection's HeldBytes, and refused growth past the counter's bound, so a
// DVR never makes the client hold more. A message that does not fit is read
// through with SkipBytes and dropped. Used by the connection's own thread
// only; the counter may be read from any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "basekit/util/HeldBytes.h"

namespace Harbex {

class HeldBuffer {
public:
    explicit HeldBuffer(HeldBytes& held) : m_held(held) {}
    ~HeldBuffer() { Release(); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    // Room for size bytes (at least one), grown when needed; what the buffer
    // held is not kept. False, with nothing changed, when growing would take
    // the counter past its bound.
    bool Fit(size_t size);
    // Room for exactly size bytes (at least one), for a buffer that holds one
    // frame and never grows: a window of many small frames counts the bytes
    // they hold, not a growth step each.
    bool FitExactly(size_t size);
    uint8_t* data() { return m_bytes.get(); }
    size_t capacity() const { return m_capacity; }
    // Frees the bytes and hands their count back.
    void Release();

private:
    // Replaces the bytes with want of them, counted; false when the counter's
    // bound refuses them.
    bool Grow(size_t want);

    HeldBytes& m_held;
    std::unique_ptr<uint8_t[]> m_bytes;
    size_t m_capacity = 0;
};

// Reads and drops count bytes in pieces of a small scratch; false when they
// did not all come. Source has int Read(void*, int) answering the count read.
template <class Source>
bool SkipBytes(Source& source, uint64_t count) {
    uint8_t scratch[16384];
    while (count > 0) {
        const int piece = static_cast<int>(std::min<uint64_t>(count, sizeof(scratch)));
        if (source.Read(scratch, piece) != piece) {
            return false;
        }
        count -= static_cast<uint64_t>(piece);
    }
    return true;
}

}  // namespace Harbex
