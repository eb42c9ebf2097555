/*
 * Exercises byte order conversion, a bounds-checked buffer over caller memory, and a variant that
 * grows on write. Sequential calls work at the current position and advance it, while indexed
 * calls take an explicit offset and leave it alone; both honour the buffer's byte order for
 * multi-byte values. Many checks compare the exact text of the failed condition, so they also pin
 * which check fires first. Refused calls are expected to leave position, contents and capacity as
 * they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AssertText.h"
#include "basekit/AutoIncreasingBuffer.h"
#include "basekit/Buffer.h"
#include "basekit/ByteOrder.h"

namespace {

// Copies raw memory into a vector so that gtest compares contents rather than addresses and prints
// the bytes on a mismatch.
std::vector<unsigned char> bytes(const unsigned char* p, int n) { return std::vector<unsigned char>(p, p + n); }

// Each field read at every offset of a buffer, so unaligned places are covered,
// and written back to the same bytes.
template <typename T>
void checkRoundTrip(const std::vector<uint8_t>& field, T expected) {
    // A wrong field length ends this helper before std::copy could run past the single spare byte
    // at the end of the buffer. ASSERT_EQ returns from the helper only, so later round trips in
    // the calling test still run.
    ASSERT_EQ(field.size(), sizeof(T));
    // Eight consecutive offsets take in each remainder modulo 8, so even an 8-byte field gets
    // seven misaligned places whatever address the vector has.
    for (size_t offset = 0; offset < 8; ++offset) {
        // The 0xEE bytes are guards. For a uint32_t at offset 3 the buffer has 8 bytes: three
        // guards, the field, and one guard behind it.
        std::vector<uint8_t> buffer(offset + sizeof(T) + 1, 0xEE);
        std::copy(field.begin(), field.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        EXPECT_EQ(ByteOrder::readLE<T>(buffer.data() + offset), expected) << "offset " << offset;

        std::vector<uint8_t> written(buffer.size(), 0xEE);
        ByteOrder::writeLE<T>(written.data() + offset, expected);
        EXPECT_EQ(written, buffer) << "offset " << offset;  // neither byte around the field touched
    }
}

}  // namespace

// The expectations assume a little-endian host: converting to or from LittleEndian is then the
// identity and BigEndian means a swap. On a big-endian machine the first check would fail.
TEST(ByteOrder, SwapsAndConverts) {
    EXPECT_EQ(ByteOrder::nativeOrder(), LittleEndian);
    EXPECT_EQ(static_cast<int>(BigEndian), 1);
    EXPECT_EQ(static_cast<int>(LittleEndian), 2);
    EXPECT_EQ(ByteOrder::swap(static_cast<unsigned short>(0x1234)), 0x3412);
    EXPECT_EQ(ByteOrder::swap(static_cast<short>(0x00FF)), static_cast<short>(0xFF00));
    EXPECT_EQ(ByteOrder::swap(0x01020304u), 0x04030201u);
    // Signed input with the top bit set: bytes 80 00 00 01 become 01 00 00 80. A swap that shifted
    // the signed value right would smear the sign bit into the other bytes.
    EXPECT_EQ(ByteOrder::swap(static_cast<int>(0x80000001)), 0x01000080);
    EXPECT_EQ(ByteOrder::swap(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(ByteOrder::convertTo(LittleEndian, 0x01020304u), 0x01020304u);
    EXPECT_EQ(ByteOrder::convertTo(BigEndian, 0x01020304u), 0x04030201u);
    EXPECT_EQ(ByteOrder::convertFrom(BigEndian, static_cast<unsigned short>(0xABCD)), 0xCDAB);
}

TEST(ByteOrder, LittleEndianFieldsOfEveryWidthAndSign) {
    checkRoundTrip<uint8_t>({0xFE}, uint8_t{0xFE});
    checkRoundTrip<int8_t>({0xFE}, int8_t{-2});
    checkRoundTrip<uint16_t>({0x34, 0x12}, uint16_t{0x1234});
    checkRoundTrip<uint16_t>({0xFF, 0x80}, uint16_t{0x80FF});
    // The bytes give 0x80FF, which is 33023 unsigned and 33023 - 65536 = -32513 signed. The low
    // byte 0xFF would spoil the high byte if it were sign-extended before being combined.
    checkRoundTrip<int16_t>({0xFF, 0x80}, int16_t{-32513});
    checkRoundTrip<int16_t>({0xFE, 0xFF}, int16_t{-2});
    checkRoundTrip<uint32_t>({0x78, 0x56, 0x34, 0x12}, uint32_t{0x12345678});
    checkRoundTrip<uint32_t>({0x01, 0x00, 0x00, 0x80}, uint32_t{0x80000001});
    checkRoundTrip<int32_t>({0x01, 0x00, 0x00, 0x80}, INT32_MIN + 1);
    checkRoundTrip<int32_t>({0xFF, 0xFF, 0xFF, 0xFF}, int32_t{-1});
    checkRoundTrip<uint64_t>({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81}, uint64_t{0x8102030405060708});
    checkRoundTrip<int64_t>({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, int64_t{-2});
}

TEST(Buffer, DefaultHasNoMemory) {
    Buffer b;
    EXPECT_EQ(b.capacity(), 0);
    EXPECT_EQ(b.position(), 0);
    EXPECT_EQ(b.remaining(), 0);
    EXPECT_EQ(b.endian(), LittleEndian);
    // Length 1 also exceeds the zero bytes remaining, yet the missing memory is what gets
    // reported, so that check must come first.
    EXPECT_ASSERT_TEXT(b.get(1), "buffer_");
    EXPECT_ASSERT_TEXT(b.putUint8(0, 1), "buffer_");
}

TEST(Buffer, InitRefusesNullOrEmptyMemory) {
    unsigned char mem[4];
    EXPECT_ASSERT_TEXT(Buffer(nullptr, 4), "buf");
    EXPECT_ASSERT_TEXT(Buffer(mem, 0), "capacity > 0");
    Buffer b;
    EXPECT_ASSERT_TEXT(b.wrap(mem, -1), "capacity > 0");
    // The same object accepts valid memory after the refused wrap, and takes its byte order from
    // this call.
    b.wrap(mem, 4, BigEndian);
    EXPECT_EQ(b.capacity(), 4);
    EXPECT_EQ(b.endian(), BigEndian);
}

TEST(Buffer, BigEndianSequentialWriteThenReadPastEnd) {
    unsigned char mem[4] = {};
    Buffer b(mem, 4, BigEndian);
    b.putUint32(0x01020304u);
    EXPECT_EQ(bytes(mem, 4), (std::vector<unsigned char>{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(b.position(), 4);
    // A sequential read past the end reports remaining(), whereas an indexed access reports the
    // sum of index and length. The position stays at 4, so a failed read consumes nothing.
    EXPECT_ASSERT_TEXT(b.getUint8(), "remaining() >= length");
    EXPECT_EQ(b.position(), 4);
    b.seek(0);
    EXPECT_EQ(b.getUint32(), 0x01020304u);
    b.seek(0);
    EXPECT_EQ(b.getInt32(), 0x01020304);
}

TEST(Buffer, LittleEndianIndexedWriteLeavesPosition) {
    unsigned char mem[4] = {};
    Buffer b(mem, 4);
    b.putUint16(2, 0xABCD);
    EXPECT_EQ(mem[2], 0xCD);
    EXPECT_EQ(mem[3], 0xAB);
    EXPECT_EQ(b.position(), 0);
    EXPECT_EQ(b.getUint16(2), 0xABCD);
    EXPECT_EQ(b.position(), 0);
}

TEST(Buffer, TypedRoundTripInBothOrders) {
    for (Endian endian : {BigEndian, LittleEndian}) {
        unsigned char mem[32] = {};
        Buffer b(mem, sizeof(mem), endian);
        b.putUint8(0x81);
        b.putUint16(0xBEEF);
        b.putUint32(0xDEADBEEFu);
        b.putUint64(0x0102030405060708ull);
        // The sequential writes take 1 + 2 + 4 + 8 = 15 bytes, which puts the 64-bit value at
        // offset 7. The indexed writes that follow use bytes 16 to 28 and so overlap none of them.
        EXPECT_EQ(b.position(), 15);
        b.putUint64(20, 0x1122334455667788ull);
        b.putUint32(16, 0xCAFEBABEu);
        b.putUint8(28, 0x7F);
        EXPECT_EQ(b.position(), 15);
        if (endian == BigEndian) {
            EXPECT_EQ(bytes(mem + 1, 2), (std::vector<unsigned char>{0xBE, 0xEF}));
            EXPECT_EQ(mem[7], 0x01);
        } else {
            EXPECT_EQ(bytes(mem + 1, 2), (std::vector<unsigned char>{0xEF, 0xBE}));
            EXPECT_EQ(mem[7], 0x08);
        }
        b.seek(0);
        EXPECT_EQ(b.getUint8(), 0x81);
        EXPECT_EQ(b.getUint16(), 0xBEEF);
        EXPECT_EQ(b.getUint32(), 0xDEADBEEFu);
        EXPECT_EQ(b.getUint64(), 0x0102030405060708ull);
        EXPECT_EQ(b.getUint64(20), 0x1122334455667788ull);
        EXPECT_EQ(b.getUint32(16), 0xCAFEBABEu);
        EXPECT_EQ(b.getUint8(28), 0x7F);
        EXPECT_EQ(b.getUint16(1), 0xBEEF);
    }
}

TEST(Buffer, RawAccessChecks) {
    unsigned char mem[4] = {1, 2, 3, 4};
    unsigned char data[4] = {9, 9, 9, 9};
    Buffer b(mem, 4);
    struct Case {
        const char* name;
        void (*op)(Buffer&, const unsigned char*);
        const char* text;
    };
    // Lambdas without captures convert to the plain function pointer in Case. Cases with INT_MAX
    // have an index plus length beyond int, and must still fail the limit check instead of
    // wrapping to a negative sum. With a single argument, getUint32(1) takes an index but
    // putUint64(1) takes a value to write at the position. Sequential puts report the indexed
    // condition, unlike sequential reads.
    const Case cases[] = {
        {"get(0)", [](Buffer& x, const unsigned char*) { x.get(0); }, "length > 0"},
        {"get(-1, 1)", [](Buffer& x, const unsigned char*) { x.get(-1, 1); }, "index >= 0"},
        {"get(3, 2)", [](Buffer& x, const unsigned char*) { x.get(3, 2); }, "index + length <= limit_"},
        {"get(1, INT_MAX)", [](Buffer& x, const unsigned char*) { x.get(1, INT_MAX); }, "index + length <= limit_"},
        {"get(INT_MAX, 1)", [](Buffer& x, const unsigned char*) { x.get(INT_MAX, 1); }, "index + length <= limit_"},
        {"put(3, d, 2)", [](Buffer& x, const unsigned char* d) { x.put(3, d, 2); }, "index + length <= limit_"},
        {"put(INT_MAX, d, 2)", [](Buffer& x, const unsigned char* d) { x.put(INT_MAX, d, 2); },
         "index + length <= limit_"},
        {"put(d, 0)", [](Buffer& x, const unsigned char* d) { x.put(d, 0); }, "length > 0"},
        {"put(d, 5)", [](Buffer& x, const unsigned char* d) { x.put(d, 5); }, "index + length <= limit_"},
        {"put(-1, d, 1)", [](Buffer& x, const unsigned char* d) { x.put(-1, d, 1); }, "index >= 0"},
        {"fill(2, 0, 3)", [](Buffer& x, const unsigned char*) { x.fill(2, 0, 3); }, "index + length <= limit_"},
        {"fill(0, -1)", [](Buffer& x, const unsigned char*) { x.fill(0, -1); }, "length > 0"},
        {"getUint32(1)", [](Buffer& x, const unsigned char*) { x.getUint32(1); }, "index + length <= limit_"},
        {"putUint64(0, 1)", [](Buffer& x, const unsigned char*) { x.putUint64(0, 1); }, "index + length <= limit_"},
        {"putUint64(1)", [](Buffer& x, const unsigned char*) { x.putUint64(1); }, "index + length <= limit_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_ASSERT_TEXT(c.op(b, data), c.text);
        // Checking position and contents after each refusal also lets the cases share one buffer,
        // since none inherits changes from the one before.
        EXPECT_EQ(b.position(), 0);
        EXPECT_EQ(bytes(mem, 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    }
}

TEST(Buffer, SequentialGetAndPutAdvance) {
    unsigned char mem[6] = {10, 11, 12, 13, 14, 15};
    Buffer b(mem, 6);
    unsigned char* p = static_cast<unsigned char*>(b.get(2));
    // get returns a pointer into the wrapped memory, not a copy, and it points at the place where
    // the position stood before the advance.
    EXPECT_EQ(p, mem);
    EXPECT_EQ(b.position(), 2);
    EXPECT_EQ(b.buffer(), mem + 2);
    EXPECT_EQ(b.bufferAt(5), mem + 5);
    EXPECT_EQ(b.get(4, 2), mem + 4);
    EXPECT_EQ(b.position(), 2);
    const unsigned char data[2] = {0xAA, 0xBB};
    b.put(data, 2);
    EXPECT_EQ(b.position(), 4);
    EXPECT_EQ(mem[2], 0xAA);
    EXPECT_EQ(mem[3], 0xBB);
    EXPECT_EQ(b.remaining(), 2);
}

TEST(Buffer, FillUsesLowByte) {
    unsigned char mem[4] = {};
    Buffer b(mem, 4);
    // With three arguments fill takes index, value, length; with two it takes value, length and
    // starts at the position. Only the low byte of the value is stored, so 0x1FF writes 0xFF.
    b.fill(0, 0x1FF, 3);
    EXPECT_EQ(bytes(mem, 4), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(b.position(), 0);
    b.fill(0x7E, 2);
    EXPECT_EQ(b.position(), 2);
    EXPECT_EQ(bytes(mem, 4), (std::vector<unsigned char>{0x7E, 0x7E, 0xFF, 0x00}));
}

TEST(Buffer, SeekAndSkipBounds) {
    unsigned char mem[8];
    Buffer b(mem, 8);
    // The position may equal the capacity, which means nothing remains; one step further is
    // refused.
    b.seek(8);
    EXPECT_EQ(b.remaining(), 0);
    EXPECT_ASSERT_TEXT(b.seek(9), "position <= limit_");
    EXPECT_ASSERT_TEXT(b.seek(-1), "position >= 0");
    b.seek(6);
    EXPECT_ASSERT_TEXT(b.skip(3), "position_ + bytes <= limit_");
    // 6 + INT_MAX does not fit an int, so the limit check has to hold without relying on a wrapped
    // sum.
    EXPECT_ASSERT_TEXT(b.skip(INT_MAX), "position_ + bytes <= limit_");
    EXPECT_ASSERT_TEXT(b.skip(-7), "position_ + bytes >= 0");
    EXPECT_EQ(b.position(), 6);
    b.skip(2);
    EXPECT_EQ(b.position(), 8);
    b.skip(-8);
    EXPECT_EQ(b.position(), 0);
}

TEST(AutoIncreasingBuffer, GrowsToExactSizeAndResets) {
    AutoIncreasingBuffer b(16);
    EXPECT_EQ(b.capacity(), 16);
    b.putUint32(0, 0x11223344u);
    // Four bytes at index 14 end at 18, and the capacity becomes exactly that, with no rounding
    // up. The value written at 0 must survive the reallocation.
    b.putUint32(14, 0xA1B2C3D4u);
    EXPECT_EQ(b.capacity(), 18);
    EXPECT_EQ(b.position(), 0);
    EXPECT_EQ(b.getUint32(0), 0x11223344u);
    EXPECT_EQ(b.getUint32(14), 0xA1B2C3D4u);
    b.seek(3);
    // reset rewinds and zeroes the bytes but keeps the grown capacity.
    b.reset();
    EXPECT_EQ(b.position(), 0);
    EXPECT_EQ(b.capacity(), 18);
    for (int i = 0; i < 18; ++i) {
        EXPECT_EQ(*b.bufferAt(i), 0) << i;
    }
}

TEST(AutoIncreasingBuffer, SequentialAppendsGrowOncePerAppend) {
    AutoIncreasingBuffer b(1);
    b.putUint8(0x01);
    EXPECT_EQ(b.capacity(), 1);
    b.putUint16(0x0302);
    EXPECT_EQ(b.capacity(), 3);
    const char text[] = "hello";
    b.put(text, 5);
    EXPECT_EQ(b.capacity(), 8);
    b.fill(0x55, 4);
    EXPECT_EQ(b.capacity(), 12);
    // An indexed fill beyond the end grows to 20 + 2 = 22 while the position stays at 12.
    b.fill(20, 0x66, 2);
    EXPECT_EQ(b.capacity(), 22);
    EXPECT_EQ(b.position(), 12);
    EXPECT_EQ(*b.bufferAt(21), 0x66);
    b.setEndian(BigEndian);
    b.putUint64(0x0102030405060708ull);
    EXPECT_EQ(b.capacity(), 22);  // fits before the limit
    // The previous write filled 12 to 19, so this one starts at 20, ends at 28 and overwrites the
    // two 0x66 bytes.
    b.putUint64(0x0102030405060708ull);
    EXPECT_EQ(b.capacity(), 28);
    b.seek(0);
    EXPECT_EQ(b.getUint8(), 0x01);
    // Byte order applies at the moment of each access. The 16-bit value was written before the
    // switch to BigEndian, so it has to be read as LittleEndian.
    b.setEndian(LittleEndian);
    EXPECT_EQ(b.getUint16(), 0x0302);
    EXPECT_EQ(std::string(static_cast<const char*>(b.get(5)), 5), "hello");
    EXPECT_EQ(*b.bufferAt(11), 0x55);
    EXPECT_EQ(*b.bufferAt(20), 0x01);
    EXPECT_EQ(*b.bufferAt(27), 0x08);
}

TEST(AutoIncreasingBuffer, RefusesBadSizesWrapsAndImpossibleWrites) {
    EXPECT_ASSERT_TEXT(AutoIncreasingBuffer(0), "size > 0");
    AutoIncreasingBuffer b(4);
    unsigned char mem[4];
    // Both wrap forms used here fail unconditionally, so caller memory cannot replace the storage
    // this buffer grows.
    EXPECT_ASSERT_TEXT(b.wrap(mem, 4, BigEndian), "false");
    EXPECT_ASSERT_TEXT(b.wrap(mem, 4), "false");
    EXPECT_ASSERT_TEXT(b.reallocate(-1), "size > 0");
    // Writes that cannot be grown for are left to the Buffer's checks.
    EXPECT_ASSERT_TEXT(b.put(INT_MAX, mem, 4), "index + length <= limit_");
    EXPECT_ASSERT_TEXT(b.put(-1, mem, 4), "index >= 0");
    EXPECT_ASSERT_TEXT(b.fill(0, 0, 0), "length > 0");
    EXPECT_EQ(b.capacity(), 4);
}
