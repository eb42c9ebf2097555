#pragma once
// Multi-byte wire fields for the simulated DVRs and the tests that build or
// check raw bytes. Written byte by byte on purpose, apart from the client's
// own readers, so a fault in those cannot hide behind the same code here.
// The caller checks bounds: exactly sizeof(T) bytes are read or written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace wire {

template <typename T>
T getLE(const void* at) {
    static_assert(std::is_unsigned_v<T>, "an unsigned wire field");
    const auto* p = static_cast<const uint8_t*>(at);
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | static_cast<T>(p[i]) << (8 * i));
    return v;
}

template <typename T>
T getBE(const void* at) {
    static_assert(std::is_unsigned_v<T>, "an unsigned wire field");
    const auto* p = static_cast<const uint8_t*>(at);
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v << 8 | p[i]);
    return v;
}

template <typename T>
void putLE(void* at, T v) {
    static_assert(std::is_unsigned_v<T>, "an unsigned wire field");
    auto* p = static_cast<uint8_t*>(at);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <typename T>
void putBE(void* at, T v) {
    static_assert(std::is_unsigned_v<T>, "an unsigned wire field");
    auto* p = static_cast<uint8_t*>(at);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
}

// The same at an offset into a byte string or buffer.
template <typename T>
T getLE(const std::string& bytes, size_t offset) {
    return getLE<T>(bytes.data() + offset);
}
template <typename T>
T getBE(const std::string& bytes, size_t offset) {
    return getBE<T>(bytes.data() + offset);
}
template <typename T>
void putLE(std::vector<uint8_t>& bytes, size_t offset, T v) {
    putLE<T>(bytes.data() + offset, v);
}

}  // namespace wire
