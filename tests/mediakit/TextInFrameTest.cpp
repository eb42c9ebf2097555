/*
 * Checks the 128-byte record in which TextInFrame stores its fields and a short text. A filled
 * sample frame is written and read in both byte orders, by position and by index, and the start of
 * the record is compared with fixed bytes. The text field takes 64 bytes from offset 60, and the
 * remaining tests cover its limit of 63 characters, the defaults of a new frame and the refusal of
 * a short buffer. Unlike MediaFrame, this frame can also be written at an index.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "basekit/Buffer.h"
#include "basekit/Exception.h"
#include "mediakit/TextInFrame.h"

namespace {

// The negative UTC offset and the flags with the top bit set exercise the sign and the full width
// of their fields. The text is well below the limit, so it survives a round trip unchanged.
TextInFrame sampleTextFrame() {
    TextInFrame frame;
    frame.setType(MEDIA_TYPE_TEXT_IN);
    frame.setSyncIndex(0x1234);
    frame.setSyncKeyID(0xA1B2C3D4);
    frame.setChannelMask(BitMask32(1U << 7));
    frame.setMediaID(0x0102030405060708ULL);
    frame.setDateTime(DateTime(2016, 3, 7, 9, 5, 3, -18000));
    frame.setPreviousPosition(111, 222);
    frame.setRelatedChannelMask(BitMask32(0x30));
    frame.setRecordingSectionID(77);
    frame.setFlags(BitMask32(0x80000001));
    frame.setText("ATM 4 card inserted");
    return frame;
}

// The UTC offset is compared separately from the date-time, and the text by content, since each
// frame returns its own pointer.
void expectSameFields(const TextInFrame& a, const TextInFrame& b) {
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.syncIndex(), b.syncIndex());
    EXPECT_EQ(a.syncKeyID(), b.syncKeyID());
    EXPECT_EQ(a.channelMask(), b.channelMask());
    EXPECT_EQ(a.mediaID(), b.mediaID());
    EXPECT_EQ(a.dateTime(), b.dateTime());
    EXPECT_EQ(a.dateTime().offsetUTC(), b.dateTime().offsetUTC());
    EXPECT_EQ(a.previousPosition(0), b.previousPosition(0));
    EXPECT_EQ(a.previousPosition(1), b.previousPosition(1));
    EXPECT_EQ(a.relatedChannelMask(), b.relatedChannelMask());
    EXPECT_EQ(a.recordingSectionID(), b.recordingSectionID());
    EXPECT_EQ(a.flags(), b.flags());
    EXPECT_STREQ(a.text(), b.text());
}

class TextInFrameByteOrderTest : public ::testing::TestWithParam<Endian> {};

TEST_P(TextInFrameByteOrderTest, WriteAndReadBackKeepEveryField) {
    uint8_t bytes[128 + 8];
    // Filled with a nonzero value so that bytes the writer skips cannot pass for zeros.
    memset(bytes, 0xEE, sizeof(bytes));
    Buffer out(bytes, sizeof(bytes), GetParam());
    out.skip(4);
    const TextInFrame written = sampleTextFrame();
    written.writeToBuffer(&out);
    EXPECT_EQ(4 + 128, out.position());
    // These offsets within the record hold no field and must still be written as zero: 12 to 15,
    // 40 to 47 and the last four after the text.
    for (int i : {12, 13, 14, 15, 40, 41, 42, 43, 44, 45, 46, 47, 124, 125, 126, 127}) {
        EXPECT_EQ(0, bytes[4 + i]) << i;
    }
    // Twenty bytes are the nineteen characters and the terminator.
    EXPECT_EQ(0, memcmp(bytes + 4 + 60, "ATM 4 card inserted", 20));

    Buffer in(bytes, sizeof(bytes), GetParam());
    in.skip(4);
    TextInFrame read;
    read.readFromBuffer(&in);
    EXPECT_EQ(4 + 128, in.position());
    expectSameFields(written, read);

    TextInFrame atIndex;
    Buffer again(bytes, sizeof(bytes), GetParam());
    // Reading at an index must not move the position, which stays 0 here.
    atIndex.readFromBuffer(&again, 4);
    EXPECT_EQ(0, again.position());
    expectSameFields(written, atIndex);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, TextInFrameByteOrderTest, ::testing::Values(BigEndian, LittleEndian));

TEST(TextInFrameTest, LayoutOfTheLeadingFieldsBigEndian) {
    uint8_t bytes[128];
    Buffer out(bytes, sizeof(bytes), BigEndian);
    sampleTextFrame().writeToBuffer(&out, 0);
    // Covers the first 32 bytes, up to the end of the date-time. The UTC offset is a signed count
    // of quarter hours: -18000 / 900 = -20, stored as 0xEC. The channel mask 1 << 7 appears as
    // 0x80.
    const uint8_t expected[] = {0x00, 0x03, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x00, 0x80, 0,    0, 0, 0,
                                1,    2,    3,    4,    5,    6,    7,    8,    0x07, 0xE0, 3,    7,    0xEC, 9, 5, 3};
    EXPECT_EQ(0, memcmp(expected, bytes, sizeof(expected)));
}

TEST(TextInFrameTest, NewFrameIsTextInWithAnEmptyText) {
    TextInFrame frame;
    EXPECT_EQ(MEDIA_TYPE_TEXT_IN, frame.type());
    EXPECT_STREQ("", frame.text());
    EXPECT_EQ(DateTime::InvalidDateTime, frame.dateTime());
    EXPECT_EQ(128, frame.length());
}

TEST(TextInFrameTest, LongTextsKeepTheirFirstSixtyThreeCharacters) {
    const std::string seventy(70, 'x');
    TextInFrame frame;
    frame.setText(seventy.c_str());
    // The 64th byte of the field is kept for the terminator, so 63 of the 70 characters remain.
    EXPECT_EQ(std::string(63, 'x'), frame.text());
    frame.setText("short");
    // A shorter text must end where it should and show nothing of the longer one before it.
    EXPECT_STREQ("short", frame.text());
}

TEST(TextInFrameTest, UnterminatedTextFromABufferIsCutAtSixtyThree) {
    uint8_t bytes[128];
    Buffer out(bytes, sizeof(bytes), BigEndian);
    sampleTextFrame().writeToBuffer(&out, 0);
    // Overwrites the whole field, offsets 60 to 123, terminator included. The reader has to end
    // the text itself, giving up the last character, or text() would run on past the field.
    memset(bytes + 60, 'y', 64);  // no terminator in the text field
    Buffer in(bytes, sizeof(bytes), BigEndian);
    TextInFrame read;
    read.readFromBuffer(&in);
    EXPECT_EQ(std::string(63, 'y'), read.text());
}

TEST(TextInFrameTest, ShortBufferFailsBeforeAnyFieldChanges) {
    // One byte short of a record; the size check must come before the first field is read, so the
    // frame and the position keep their values.
    uint8_t bytes[127] = {};
    Buffer in(bytes, sizeof(bytes), BigEndian);
    TextInFrame frame = sampleTextFrame();
    EXPECT_THROW(frame.readFromBuffer(&in), AssertionFailException);
    EXPECT_EQ(0, in.position());
    expectSameFields(sampleTextFrame(), frame);
}

}  // namespace
