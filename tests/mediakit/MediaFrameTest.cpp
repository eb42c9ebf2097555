/*
 * Checks how MediaFrame turns its fields into a 64-byte header and back, and how it reaches the
 * media data and the option list that follow that header's description. A frame only points at its
 * bytes: the media data comes first and the options start right after it, so both sizes must be
 * set before options are looked up or data is copied. Most tests start from one filled sample
 * frame and compare headers field by field. The later tests build data with options by hand and
 * read it through the frame and a decoder. Failure cases check that a refused call leaves the
 * frame or the output as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "basekit/AutoIncreasingBuffer.h"
#include "basekit/Buffer.h"
#include "basekit/Exception.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/audio/QorAudioDecoder.h"

namespace {

// Nearly all values are distinct and nonzero, so a field that is skipped, swapped or cut short
// shows up in a comparison. The media size 1000 and the option size 24 add up to the 1024 bytes
// that the size and copy tests rely on; change one and those tests must change too.
MediaFrame sampleFrame() {
    MediaFrame frame;
    frame.setType(MEDIA_TYPE_AUDIO);
    frame.setSyncIndex(3);
    frame.setSyncKeyID(0x11223344);
    frame.setChannelMask(BitMask32(1U << 5));
    frame.setMediaDataSize(1000);
    frame.setMediaID(0x8877665544332211ULL);
    frame.setDateTime(DateTime(2024, 12, 31, 23, 59, 58, 32400));
    frame.setWidth(704);
    frame.setHeight(480);
    frame.setTimeStampScale(90000);
    frame.setTimeStamp(0x0000001234567890ULL);
    frame.setRelatedChannelMask(BitMask32(0x0F));
    frame.setOptionSize(24);
    frame.setAspectRatio(16, 9);
    return frame;
}

// Leaves out the data pointer, which the callers check themselves where it matters. The UTC offset
// is compared on its own, so a lost offset is caught whatever the DateTime comparison takes into
// account. EXPECT rather than ASSERT lets one run report every differing field.
void expectSameHeader(const MediaFrame& a, const MediaFrame& b) {
    EXPECT_EQ(a.type(), b.type());
    EXPECT_EQ(a.syncIndex(), b.syncIndex());
    EXPECT_EQ(a.syncKeyID(), b.syncKeyID());
    EXPECT_EQ(a.channelMask(), b.channelMask());
    EXPECT_EQ(a.mediaDataSize(), b.mediaDataSize());
    EXPECT_EQ(a.mediaID(), b.mediaID());
    EXPECT_EQ(a.dateTime(), b.dateTime());
    EXPECT_EQ(a.dateTime().offsetUTC(), b.dateTime().offsetUTC());
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.timeStampScale(), b.timeStampScale());
    EXPECT_EQ(a.timeStamp(), b.timeStamp());
    EXPECT_EQ(a.relatedChannelMask(), b.relatedChannelMask());
    EXPECT_EQ(a.optionSize(), b.optionSize());
    EXPECT_EQ(a.aspectX(), b.aspectX());
    EXPECT_EQ(a.aspectY(), b.aspectY());
}

class MediaFrameByteOrderTest : public ::testing::TestWithParam<Endian> {};

TEST_P(MediaFrameByteOrderTest, HeaderWrittenAndReadBackKeepsEveryField) {
    uint8_t bytes[2 + 64];
    // The nonzero fill makes the later zero checks meaningful: a padding byte that the writer left
    // alone would still read 0xEE.
    memset(bytes, 0xEE, sizeof(bytes));
    Buffer out(bytes, sizeof(bytes), GetParam());
    // Starting at 2 shows that the header is written relative to the current position, which
    // therefore ends at 2 + 64 = 66.
    out.skip(2);
    const MediaFrame written = sampleFrame();
    written.writeToBuffer(&out);
    EXPECT_EQ(66, out.position());
    // Header bytes 58 to 63 follow the two aspect bytes and carry no field, yet they must be
    // written as zero.
    for (int i = 58; i < 64; ++i) {
        EXPECT_EQ(0, bytes[2 + i]) << i;
    }

    Buffer in(bytes, sizeof(bytes), GetParam());
    in.skip(2);
    MediaFrame read;
    read.readFromBuffer(&in);
    EXPECT_EQ(66, in.position());
    expectSameHeader(written, read);
    // The header carries no pointer, so reading one gives a frame without data even though its
    // media size is 1000.
    EXPECT_EQ(nullptr, read.data());

    Buffer again(bytes, sizeof(bytes), GetParam());
    MediaFrame atIndex;
    // With an index the header is read from that absolute offset and the buffer's own position
    // stays at 0.
    atIndex.readFromBuffer(&again, 2);
    EXPECT_EQ(0, again.position());
    expectSameHeader(written, atIndex);
}

// Each run reads in the order it wrote, so it proves only that the two directions agree. The
// actual placing of the bytes is pinned by the big-endian layout test.
INSTANTIATE_TEST_SUITE_P(BothOrders, MediaFrameByteOrderTest, ::testing::Values(BigEndian, LittleEndian));

TEST(MediaFrameTest, BigEndianHeaderLayout) {
    uint8_t bytes[64];
    Buffer out(bytes, sizeof(bytes), BigEndian);
    sampleFrame().writeHeader(&out);
    // The date-time takes eight bytes: a two-byte year (2024 is 0x07E8), month, day, UTC offset,
    // hour, minute, second. The offset is stored in quarter hours to fit one byte: 32400 seconds /
    // 900 = 36.
    const uint8_t expected[64] = {0x00, 0x01, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44,  // type, sync index, sync key id
                                  0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x03, 0xE8,  // channel mask, media data size
                                  0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // media id
                                  0x07, 0xE8, 12,   31,   36,   23,   59,   58,    // date-time
                                  0x02, 0xC0, 0x01, 0xE0, 0x00, 0x01, 0x5F, 0x90,  // width, height, scale
                                  0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x90,  // time stamp
                                  0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x18,  // related mask, option size
                                  16,   9,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(0, memcmp(expected, bytes, 64));
}

TEST(MediaFrameTest, WritesIntoAGrowingBuffer) {
    // Eight bytes cannot hold the 64-byte header, so the buffer has to grow while the fields are
    // being written.
    AutoIncreasingBuffer grow(8);
    grow.setEndian(BigEndian);
    sampleFrame().writeToBuffer(&grow);
    EXPECT_EQ(64, grow.position());
    MediaFrame read;
    // Writing left the position at 64, so the header is read back by index 0 instead of from the
    // position.
    read.readFromBuffer(&grow, 0);
    expectSameHeader(sampleFrame(), read);
}

TEST(MediaFrameTest, NewFrameIsEmpty) {
    MediaFrame frame;
    EXPECT_EQ(MEDIA_TYPE_VIDEO, frame.type());
    EXPECT_EQ(0U, frame.mediaDataSize());
    EXPECT_EQ(0U, frame.dataSize());
    EXPECT_EQ(0U, frame.mediaID());
    EXPECT_EQ(0U, frame.timeStamp());
    EXPECT_EQ(0U, frame.timeStampScale());
    EXPECT_EQ(0, frame.width());
    EXPECT_EQ(0, frame.height());
    EXPECT_TRUE(frame.channelMask().isEmpty());
    EXPECT_EQ(nullptr, frame.data());
    EXPECT_EQ(DateTime::InvalidDateTime, frame.dateTime());
    // With no media data and no options the length is the header alone.
    EXPECT_EQ(64, frame.length());
}

TEST(MediaFrameTest, Sizes) {
    const MediaFrame frame = sampleFrame();
    // The length is the header plus both sizes: 64 + 1000 + 24 = 1088. The data size leaves out
    // the header.
    EXPECT_EQ(1088, frame.length());
    EXPECT_EQ(1024U, frame.dataSize());
    EXPECT_EQ(64, frame.headerSize());

    MediaFrame huge;
    huge.setMediaDataSize(0xFFFFFFFFU);
    huge.setOptionSize(0xFFFFFFFFU);
    // The sum has to be made in 64 bits; in 32 bits it would wrap to 0xFFFFFFFE. The length is an
    // int and stops at INT_MAX instead of overflowing.
    EXPECT_EQ(0x1FFFFFFFEULL, huge.dataSize());
    EXPECT_EQ(INT_MAX, huge.length());
}

TEST(MediaFrameTest, ChannelOfTheMask) {
    struct Case {
        unsigned mask;
        int channel;
    };
    // The channel is the index of the single set bit, so 1U << 17 gives 17. Masks with two bits,
    // such as 3 and 0x80000001, name no single channel and give -1.
    for (const Case c : {Case{1U, 0}, Case{1U << 31, 31}, Case{1U << 17, 17}, Case{3U, -1}, Case{0x80000001U, -1}}) {
        MediaFrame frame;
        frame.setChannelMask(BitMask32(c.mask));
        EXPECT_EQ(c.channel, frame.channel()) << c.mask;
    }
    MediaFrame empty;
    // An empty mask is a broken precondition and not a -1 case. The exception is caught by hand so
    // that its message, the text of the failed condition, can be compared.
    try {
        empty.channel();
        FAIL() << "an empty mask gave a channel";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("_channelMask.isEmpty() == false", e.message());
    }
}

TEST(MediaFrameTest, KeyFrameIsSyncIndexZero) {
    MediaFrame frame;
    // A new frame has sync index 0 and so already counts as a key frame.
    EXPECT_TRUE(frame.isKey());
    frame.setSyncIndex(1);
    EXPECT_FALSE(frame.isKey());
}

TEST(MediaFrameTest, CopyRefersToTheSameBytes) {
    uint8_t data[4] = {1, 2, 3, 4};
    MediaFrame frame = sampleFrame();
    frame.setData(data);
    MediaFrame copy;
    copy = frame;
    // Assignment copies the pointer and not the bytes, so the array must outlive both frames.
    EXPECT_EQ(static_cast<void*>(data), copy.data());
    expectSameHeader(frame, copy);
}

TEST(MediaFrameTest, IndexedWriteIsNotSupported) {
    uint8_t bytes[64];
    Buffer out(bytes, sizeof(bytes));
    try {
        // Writing works only at the buffer's position; even index 0 in a buffer of exactly the
        // right size is refused.
        sampleFrame().writeToBuffer(&out, 0);
        FAIL() << "indexed write accepted";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("false", e.message());
    }
}

TEST(MediaFrameTest, ShortBufferFailsBeforeAnyFieldChanges) {
    // One byte less than a header. The size has to be checked before the first field is read,
    // otherwise the frame would be left half overwritten and the position moved.
    uint8_t bytes[63] = {};
    Buffer in(bytes, sizeof(bytes));
    MediaFrame frame = sampleFrame();
    EXPECT_THROW(frame.readFromBuffer(&in), AssertionFailException);
    EXPECT_EQ(0, in.position());
    expectSameHeader(sampleFrame(), frame);
    EXPECT_THROW(frame.readFromBuffer(&in, -1), AssertionFailException);
}

TEST(MediaFrameTest, WriteDataCopiesMediaAndOptionsWithinTheData) {
    std::vector<uint8_t> data(1024);
    for (size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats only after 256 bytes, so a copy that starts a few bytes off does not
        // match.
        data[i] = static_cast<uint8_t>(i * 7);
    }
    MediaFrame frame = sampleFrame();
    frame.setData(data.data(), 1024);
    std::vector<uint8_t> out(1100, 0);
    Buffer buffer(out.data(), static_cast<int>(out.size()));
    frame.writeData(&buffer, 0, 1024);
    EXPECT_EQ(1024, buffer.position());
    EXPECT_EQ(0, memcmp(data.data(), out.data(), 1024));
    // Offset 1000 plus 24 ends exactly at 1024, the last range allowed. The bytes land behind the
    // first copy, since writing goes on from the buffer's position.
    frame.writeData(&buffer, 1000, 24);
    EXPECT_EQ(0, memcmp(data.data() + 1000, out.data() + 1024, 24));

    struct Case {
        uint32_t offset;
        uint32_t length;
        const char* condition;
    };
    // The offset must lie inside the data, so 1024 fails even with length 0. The end may equal the
    // size but not pass it: 1000 + 25 = 1025 fails. In the last case 1 + 0xFFFFFFFF would wrap to
    // 0 in 32 bits and slip through, hence the 64-bit sum in the condition.
    for (const Case c : {Case{1024, 0, "offset < dataSize()"}, Case{1024, 1, "offset < dataSize()"},
                         Case{1000, 25, "static_cast<uint64_t>(offset) + length <= dataSize()"},
                         Case{1, 0xFFFFFFFFU, "static_cast<uint64_t>(offset) + length <= dataSize()"}}) {
        try {
            frame.writeData(&buffer, c.offset, c.length);
            ADD_FAILURE() << c.offset << "+" << c.length << " accepted";
        } catch (const AssertionFailException& e) {
            EXPECT_STREQ(c.condition, e.message());
        }
    }
}

// Media data followed by a big-endian option list holding the codec option.
std::vector<uint8_t> audioWithCodecOption(size_t mediaBytes) {
    std::vector<uint8_t> bytes(mediaBytes, 0xFF);  // mu-law silence
    // The last two bytes are the option's length, 0x0014 = 20. With these 8 bytes ahead of it, the
    // list takes 28 bytes.
    const uint8_t list[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x14};
    bytes.insert(bytes.end(), list, list + sizeof(list));
    const char* fourCCs = "KVRXONVFg711pcmu";
    // Copies the sixteen characters without the terminator. The four zero bytes added next are the
    // bit rate and complete the twenty bytes of the option.
    bytes.insert(bytes.end(), fourCCs, fourCCs + 16);
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

TEST(MediaFrameTest, CodecInfoFromTheOptionList) {
    std::vector<uint8_t> bytes = audioWithCodecOption(10);
    MediaFrame frame;
    frame.setMediaDataSize(10);
    frame.setOptionSize(28);
    frame.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(frame.hasOption(MediaFrameOption::CODEC_INFO));
    EXPECT_FALSE(frame.hasOption(MediaFrameOption::TEXT_1));
    CodecInfo info;
    frame.codecInfo(info);
    EXPECT_EQ(CodecInfo(CodecInfo::CompanyKVRX, CodecInfo::ChipONVF, CodecInfo::CodecG711, CodecInfo::ProfilePCMU, 0),
              info);

    // Without the held count the caller vouches for the sizes.
    MediaFrame trusted = frame;
    trusted.setData(bytes.data());
    CodecInfo trustedInfo;
    trusted.codecInfo(trustedInfo);
    EXPECT_EQ(info, trustedInfo);
}

TEST(MediaFrameTest, CodecInfoLeftAloneWhenTheOptionCannotBeRead) {
    // Five different nonzero values, so that even a partly filled or cleared result is noticed.
    const CodecInfo untouched(1, 2, 3, 4, 5);
    std::vector<uint8_t> bytes = audioWithCodecOption(10);

    struct Case {
        const char* name;
        uint32_t optionSize;
        uint32_t held;
        int shortenOptionTo;  // -1: keep 20
    };
    // The complete data is 10 + 28 = 38 bytes. Holding 37 cuts the list short by one byte, and a
    // list size of 27 leaves one byte less than the 8 + 20 that the option needs. A length of 19
    // is one short of a full codec description.
    const Case cases[] = {
        {"no option list", 0, 38, -1},
        {"list beyond the bytes held", 28, 37, -1},
        {"option shorter than twenty bytes", 28, 38, 19},
        {"option data running past the list", 27, 38, -1},
        {"list too short for its header", 3, 38, -1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> copy = bytes;
        if (c.shortenOptionTo >= 0) {
            // Skips the 10 media bytes; byte 7 of the list is the low byte of the big-endian
            // option length.
            copy[10 + 7] = static_cast<uint8_t>(c.shortenOptionTo);
        }
        MediaFrame frame;
        frame.setMediaDataSize(10);
        frame.setOptionSize(c.optionSize);
        frame.setData(copy.data(), c.held);
        CodecInfo info = untouched;
        frame.codecInfo(info);
        EXPECT_EQ(untouched, info) << c.name;
    }
}

TEST(MediaFrameTest, DecodersTakeOnlyTheMediaDataAndOnlyWhenHeld) {
    std::vector<uint8_t> bytes = audioWithCodecOption(160);
    MediaFrame frame;
    frame.setMediaDataSize(160);
    frame.setOptionSize(28);
    frame.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    PCMUQorAudioDecoder decoder;
    std::vector<int16_t> pcm(2000, 7);
    int outputBytes = 0;
    ASSERT_TRUE(decoder.decode(frame, pcm.data(), outputBytes));
    // Each mu-law byte becomes one 16-bit sample, so 160 bytes give 320. Sample 160 keeps its fill
    // value 7, which shows that the 28 option bytes were not decoded as sound.
    EXPECT_EQ(320, outputBytes);
    EXPECT_EQ(0, pcm[159]);
    EXPECT_EQ(7, pcm[160]);

    // Only 100 of the 160 media bytes are held now, so the decoder must refuse the frame and not
    // decode the part that is there.
    frame.setData(bytes.data(), 100);
    outputBytes = 0;
    EXPECT_FALSE(decoder.decode(frame, pcm.data(), outputBytes));
    EXPECT_EQ(0, outputBytes);
}

TEST(MediaFrameTest, TextAndNumberOptions) {
    uint8_t list[64];
    MediaFrameOptionList writer;
    writer.initToWrite(list, sizeof(list));
    writer.add(MediaFrameOption::TEXT_6, 5, "hello");  // no terminator
    const uint32_t value = 0xCAFEBABE;
    writer.add(MediaFrameOption::UINT32_VALUE, 4, &value);
    const int32_t triple[3] = {-1, 2, 300000};
    writer.add(MediaFrameOption::INT32_TRIPLE, 12, triple);

    MediaFrame frame;
    // The media size stays 0, so the option list begins at the first data byte.
    frame.setOptionSize(static_cast<uint32_t>(writer.length()));
    frame.setData(list, static_cast<uint32_t>(writer.length()));
    char text[4];
    frame.optionText(MediaFrameOption::TEXT_6, text, sizeof(text));
    // The target's size includes the terminator: four characters of room keep three letters.
    EXPECT_STREQ("hel", text);
    char wide[16];
    frame.optionText(MediaFrameOption::TEXT_6, wide, sizeof(wide));
    EXPECT_STREQ("hello", wide);
    frame.optionText(MediaFrameOption::TEXT_11, wide, sizeof(wide));
    // A missing option must clear the target, which still holds "hello" from the call before.
    EXPECT_STREQ("", wide);
    uint32_t read = 0;
    EXPECT_TRUE(frame.optionUint32(read));
    EXPECT_EQ(value, read);
    int32_t values[3] = {};
    EXPECT_TRUE(frame.optionInt32Triple(values));
    // The values cover a negative number and one that does not fit in 16 bits.
    EXPECT_EQ(-1, values[0]);
    EXPECT_EQ(2, values[1]);
    EXPECT_EQ(300000, values[2]);
}

}  // namespace
