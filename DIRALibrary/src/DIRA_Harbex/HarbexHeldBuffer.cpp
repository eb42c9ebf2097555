#include "DIRALibrary/src/DIRA_Harbex/HarbexHeldBuffer.h"

#include <new>

namespace Harbex {

namespace {

// Frames that grow a little at a time do not reallocate each time.
constexpr size_t kGrowthStep = 64 * 1024;

}  // namespace

bool HeldBuffer::Fit(size_t size) {
    size = std::max<size_t>(size, 1);
    if (size <= m_capacity) {
        return true;
    }
    const size_t stepped = (size + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
    // A whole step where the bound leaves room for it, else the size itself.
    return Grow(stepped) || Grow(size);
}

bool HeldBuffer::FitExactly(size_t size) {
    size = std::max<size_t>(size, 1);
    return size <= m_capacity || Grow(size);
}

bool HeldBuffer::Grow(size_t want) {
    if (!m_held.tryAdd(want - m_capacity)) {
        return false;
    }
    m_bytes.reset();
    m_bytes.reset(new (std::nothrow) uint8_t[want]);
    if (!m_bytes) {
        m_held.remove(want);
        m_capacity = 0;
        return false;
    }
    m_capacity = want;
    return true;
}

void HeldBuffer::Release() {
    m_bytes.reset();
    m_held.remove(m_capacity);
    m_capacity = 0;
}

}  // namespace Harbex
