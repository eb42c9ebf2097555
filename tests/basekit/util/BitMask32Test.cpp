/*
 * Checks a 32-bit mask through its public calls: bits go in by constructor, by index or from
 * another mask, and come out as a count, a number or binary text. Refused indexes must also leave
 * the mask unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "AssertText.h"
#include "basekit/BitMask32.h"
#include "basekit/FormatableBuffer.h"

namespace {

std::string text(const BitMask32& m) {
    FormatableBuffer<64> sink;
    return m.toString(&sink);
}

}  // namespace

TEST(BitMask32, BitsCountAndText) {
    BitMask32 m(5);
    EXPECT_TRUE(m.isSet(0));
    EXPECT_FALSE(m.isSet(1));
    EXPECT_TRUE(m.isSet(2));
    EXPECT_EQ(m.setCount(), 2);
    EXPECT_EQ(text(m), "0b" + std::string(29, '0') + "101");
    EXPECT_EQ(text(BitMask32()), "0b" + std::string(32, '0'));
    // Bit 31 prints first and bit 0 last, so an asymmetric order mistake shows in the value 5
    // above, while this value pins both ends. The prefix and 32 digits make 34 characters.
    EXPECT_EQ(text(BitMask32(0x80000001u)), "0b1" + std::string(30, '0') + "1");
    EXPECT_EQ(text(BitMask32(0x80000001u)).size(), 34u);
}

TEST(BitMask32, SetResetAndCompare) {
    BitMask32 m;
    EXPECT_TRUE(m.isEmpty());
    m.set(31);
    EXPECT_EQ(m.asUint32(), 0x80000000u);
    EXPECT_GT(m, BitMask32(1));
    EXPECT_LT(BitMask32(1), m);
    EXPECT_GE(m, m);
    EXPECT_LE(BitMask32(1), BitMask32(1));
    EXPECT_NE(m, BitMask32(1));
    EXPECT_EQ(m, BitMask32(0x80000000u));
    m.setAll();
    EXPECT_EQ(m.setCount(), 32);
    EXPECT_EQ(m.asUint32(), 0xFFFFFFFFu);
    m.resetAll();
    EXPECT_TRUE(m.isEmpty());
    EXPECT_EQ(m.setCount(), 0);

    BitMask32 low(0x0F);
    low.set(BitMask32(0xF0));
    EXPECT_EQ(low.asUint32(), 0xFFu);  // ORed in, not copied
    BitMask32 copy(low);
    EXPECT_EQ(copy.asUint32(), 0xFFu);
    copy = BitMask32(7);
    EXPECT_EQ(copy.asUint32(), 7u);
}

TEST(BitMask32, IndexOutOfRange) {
    BitMask32 m(0x12345678u);
    // The last index is INT_MIN, written as a subtraction because 2147483648 does not fit an int
    // literal.
    for (int index : {-1, 32, 1000, -2147483647 - 1}) {
        SCOPED_TRACE(index);
        EXPECT_ASSERT_TEXT(m.set(index), "0 <= index && index < 32");
        EXPECT_ASSERT_TEXT(m.isSet(index), "0 <= index && index < 32");
        EXPECT_EQ(m.asUint32(), 0x12345678u);
    }
}
