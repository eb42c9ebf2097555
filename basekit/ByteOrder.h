#pragma once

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
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the system runs on little-endian hosts");
