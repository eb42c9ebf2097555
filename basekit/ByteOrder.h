#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Byte order of multi-byte values in a buffer.
enum Endian {
    BigEndian = 1,
    LittleEndian = 2,
};

// Byte swapping and conversion between the native order and a given order.
class ByteOrder {
public:
    static Endian nativeOrder() { return LittleEndian; }

    static short swap(short v) { return static_cast<short>(swap(static_cast<unsigned short>(v))); }
    static unsigned short swap(unsigned short v) { return __builtin_bswap16(v); }
    static int swap(int v) { return static_cast<int>(swap(static_cast<unsigned int>(v))); }
    static unsigned int swap(unsigned int v) { return __builtin_bswap32(v); }
    static unsigned long long swap(unsigned long long v) { return __builtin_bswap64(v); }

    static unsigned short convertTo(Endian endian, unsigned short v) { return endian == nativeOrder() ? v : swap(v); }
    static int convertTo(Endian endian, int v) { return endian == nativeOrder() ? v : swap(v); }
    static unsigned int convertTo(Endian endian, unsigned int v) { return endian == nativeOrder() ? v : swap(v); }
    static unsigned long long convertTo(Endian endian, unsigned long long v) {
        return endian == nativeOrder() ? v : swap(v);
    }

    // Converting from an order is the same exchange as converting to it.
    static unsigned short convertFrom(Endian endian, unsigned short v) { return convertTo(endian, v); }
    static int convertFrom(Endian endian, int v) { return convertTo(endian, v); }
    static unsigned int convertFrom(Endian endian, unsigned int v) { return convertTo(endian, v); }
    static unsigned long long convertFrom(Endian endian, unsigned long long v) { return convertTo(endian, v); }

    // An integer stored little-endian at any byte address: wire fields need
    // not be aligned, so the bytes are copied rather than dereferenced. A
    // signed T reads the two's complement value. The caller checks bounds:
    // exactly sizeof(T) bytes are read or written.
    template <typename T>
    static T readLE(const void* p) {
        static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "an integer of at most 64 bits");
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;  // the host is little-endian (asserted below)
    }
    template <typename T>
    static void writeLE(void* p, T v) {
        static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "an integer of at most 64 bits");
        std::memcpy(p, &v, sizeof v);
    }
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the system runs on little-endian hosts");
