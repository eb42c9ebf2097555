#pragma once

// Byte counts in 64-bit arithmetic that saturate instead of wrapping, so a
// huge picture size can never pass a size check by overflowing.

#include <cstdint>
#include <limits>

namespace qorv {

inline uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// Pixels of a w x h picture.
inline uint64_t PixelCount(int32_t w, int32_t h) {
    return SaturatingMul(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
}

}  // namespace qorv
