/*
 * Tests the parser of the 20-byte HR320 video header. The header function builds a valid header
 * with chosen size and format bytes, and each test reads it back through HR320VideoHeader or
 * spoils it to see it refused. Refusals are told apart by the text of the failed condition that
 * the exception carries.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "basekit/Exception.h"
#include "mediakit/codec/hr320/HR320VideoHeader.h"

namespace {

// The first five bytes are the start code and type that the constructor insists on; the rest start
// at zero.
struct HeaderBytes {
    uint8_t bytes[20] = {0x00, 0x00, 0x00, 0x01, 0x19};
};

HeaderBytes header(uint8_t size5, uint8_t size6, uint8_t format) {
    HeaderBytes h;
    h.bytes[5] = size5;
    h.bytes[6] = size6;
    h.bytes[11] = format;
    // A nonzero last byte lets the copy test notice if the twentieth byte is lost.
    h.bytes[19] = 0x77;
    return h;
}

TEST(HR320VideoHeaderTest, StreamSizeRoundsUpToWholeWordsTimesFour) {
    struct Case {
        uint8_t high;
        uint8_t low;
        uint32_t size;
    };
    // The 16-bit value, high byte first, is rounded up to a multiple of 4 and then multiplied by
    // 4: 257 becomes 260 and gives 1040, 5 becomes 8 and gives 32. 0xFFFF gives 262144, which
    // needs more than 16 bits.
    for (const Case c : {Case{0x01, 0x00, 1024}, Case{0x01, 0x01, 1040}, Case{0x01, 0x03, 1040}, Case{0x00, 0x05, 32},
                         Case{0x00, 0x00, 0}, Case{0xFF, 0xFF, 262144}}) {
        const HeaderBytes h = header(c.high, c.low, 0);
        EXPECT_EQ(c.size, HR320VideoHeader(h.bytes).streamSize()) << int(c.high) << " " << int(c.low);
    }
}

TEST(HR320VideoHeaderTest, PictureFormat) {
    struct Case {
        uint8_t format;
        bool cif;
        bool d1;
    };
    // 0x09 has the low bit of 0x01 set as well, yet counts as CIF alone; 0xF1 gives the same as
    // 0x01.
    for (const Case c : {Case{0x09, true, false}, Case{0x08, true, false}, Case{0x01, false, true},
                         Case{0x00, false, false}, Case{0xF1, false, true}}) {
        const HeaderBytes h = header(0, 0, c.format);
        const HR320VideoHeader parsed(h.bytes);
        EXPECT_EQ(c.cif, parsed.isCIF()) << int(c.format);
        EXPECT_EQ(c.d1, parsed.isD1()) << int(c.format);
    }
}

TEST(HR320VideoHeaderTest, CopiesTheTwentyBytes) {
    const HeaderBytes h = header(0x12, 0x34, 0x09);
    const HR320VideoHeader parsed(h.bytes);
    EXPECT_EQ(0, memcmp(h.bytes, parsed.bytes(), 20));
}

TEST(HR320VideoHeaderTest, StartCodeAndTypeAreCheckedInOrder) {
    struct Case {
        int index;
        uint8_t value;
        const char* condition;
    };
    for (const Case c :
         {Case{0, 0x01, "header[0] == 0x00"}, Case{1, 0x01, "header[1] == 0x00"}, Case{2, 0x01, "header[2] == 0x00"},
          Case{3, 0x00, "header[3] == 0x01"}, Case{4, 0x67, "header[4] == 0x19"}}) {
        HeaderBytes h = header(1, 0, 0);
        h.bytes[c.index] = c.value;
        // Spoils the type byte too, so that two checks would fail and the message shows which one
        // runs first.
        if (c.index < 4) {
            h.bytes[4] = 0x67;  // the first failing check is reported
        }
        try {
            HR320VideoHeader parsed(h.bytes);
            ADD_FAILURE() << "accepted a header failing " << c.condition;
        } catch (const AssertionFailException& e) {
            EXPECT_STREQ(c.condition, e.message());
        }
    }
}

TEST(HR320VideoHeaderTest, HeldBytesBoundTheHeaderAndTheStream) {
    const HeaderBytes h = header(0x01, 0x00, 0);  // stream of 1024 bytes
    // One byte short of a header is refused at construction, before a stream size can be read.
    EXPECT_THROW(HR320VideoHeader(h.bytes, 19), AssertionFailException);
    const HR320VideoHeader parsed(h.bytes, 20);
    EXPECT_TRUE(parsed.streamFits(1024));
    EXPECT_TRUE(parsed.streamFits(4096));
    EXPECT_FALSE(parsed.streamFits(1023));
    // A stream size smaller than the header itself describes no video bytes.
    const HeaderBytes tiny = header(0x00, 0x04, 0);  // 16 bytes
    // 16 bytes would fit into 1000, but the size includes the 20-byte header, so the answer is no.
    EXPECT_FALSE(HR320VideoHeader(tiny.bytes).streamFits(1000));
}

}  // namespace
