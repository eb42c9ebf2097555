#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "SSFTestUtil.h"
#include "tests/support/DiraTime.h"

using namespace ssftest;
using VrH::AnsSSF;
using VrH::CVODChannelInfoTable;
using VrH::sSSFFrame;

namespace {

const Date kDate{2015, 3, 14, 10, 20, 30};

void ExpectTime(const _DIRA_SYSTEMTIME& t, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s,
                unsigned ms) {
    EXPECT_EQ(test_support::TimeText(t), test_support::TimeText(test_support::DiraTime(y, mo, d, h, mi, s, ms)));
}

VrH::StreamDate MakeDate(Date d) {
    VrH::StreamDate s;
    s.wYear = static_cast<uint16_t>(d.year);
    s.byMonth = static_cast<uint8_t>(d.month);
    s.byDay = static_cast<uint8_t>(d.day);
    s.byHour = static_cast<uint8_t>(d.hour);
    s.byMinute = static_cast<uint8_t>(d.minute);
    s.bySecond = static_cast<uint8_t>(d.second);
    return s;
}

// An exact-sized copy of the first n bytes, so that ASan sees any read past them.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& v, size_t n) {
    return std::vector<uint8_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

TEST(SSFIDName, NamesTheKnownIdsAndFormatsOthers) {
    const struct {
        unsigned id;
        const char* name;
    } cases[] = {
        {0xFFFF0000u, "SSF_GLOBAL"},
        {0xFFF10000u, "SSF_FILE_PROPERTIES"},
        {0xFFF20000u, "SSF_VIDEO_PROPERTIES"},
        {0xFFF30000u, "SSF_AUDIO_PROPERTIES"},
        {0xFFF40000u, "SSF_IFRAME_PROPERTIES"},
        {0xFFF50000u, "SSF_EVENTIDX_PROPERTIES"},
        {0xFFF60000u, "SSF_DATA"},
        {0xFFFA0000u, "SSF_IFRAME_INDEX"},
        {0xFFFB0000u, "SSF_EVENT_INDEX"},
        {0x00000000u, "Unknown VELTRO_H ID[0x00000000]"},
        {0xFFF70000u, "Unknown VELTRO_H ID[0xfff70000]"},
        {0x12AB34CDu, "Unknown VELTRO_H ID[0x12ab34cd]"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(VrH::GetSSFIDName(c.id), c.name) << std::hex << c.id;
    }
}

TEST(SSFPayloadCodec, ByLeadingBytes) {
    const struct {
        std::vector<uint8_t> payload;
        eDIRACodecID codec;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x01, 0x67}, DIRA_CODEC_H264},
        {{0x00, 0x00, 0x00, 0x01}, DIRA_CODEC_H264},
        {{0x00, 0x00, 0x01, 0xB6, 0x10}, DIRA_CODEC_MPEG4},
        {{0x00, 0x00, 0x01}, DIRA_CODEC_MPEG4},
        {{0x01, 0xB6}, DIRA_CODEC_MPEG4},
        {{0x01, 0x00, 0x00}, DIRA_CODEC_MPEG4},
        {{0x00, 0x00, 0x00, 0x02}, DIRA_CODEC_NONE},
        {{0x00, 0x00, 0x00}, DIRA_CODEC_NONE},
        {{0x00, 0x00}, DIRA_CODEC_NONE},
        {{0x01, 0x00}, DIRA_CODEC_NONE},
        {{0x01}, DIRA_CODEC_NONE},
        {{0xFF, 0xD8, 0xFF}, DIRA_CODEC_NONE},
        {{}, DIRA_CODEC_NONE},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> exact(c.payload);  // exact size: a longer look is an overread
        EXPECT_EQ(VrH::SSFPayloadCodec(exact.empty() ? nullptr : exact.data(), exact.size()), c.codec)
            << "length " << exact.size();
    }
}

TEST(SSFFrameTime, StreamDatePlusTimeStamp) {
    const struct {
        Date date;
        uint32_t stamp;
        unsigned y, mo, d, h, mi, s, ms;
    } cases[] = {
        {{2015, 3, 14, 10, 20, 30}, 61500, 2015, 3, 14, 10, 21, 31, 500},
        {{2015, 3, 14, 10, 20, 30}, 0, 2015, 3, 14, 10, 20, 30, 0},
        {{2015, 3, 14, 10, 20, 30}, 999, 2015, 3, 14, 10, 20, 30, 999},
        {{2015, 12, 31, 23, 59, 59}, 1001, 2016, 1, 1, 0, 0, 0, 1},
        {{2016, 2, 28, 23, 0, 0}, 3600000, 2016, 2, 29, 0, 0, 0, 0},
        // Before 1970, or without month or day: counted from 1970-01-01.
        {{1969, 12, 31, 23, 59, 59}, 2500, 1970, 1, 1, 0, 0, 2, 500},
        {{2015, 0, 14, 10, 20, 30}, 61000, 1970, 1, 1, 0, 1, 1, 0},
        {{2015, 3, 0, 10, 20, 30}, 0, 1970, 1, 1, 0, 0, 0, 0},
        // The largest time stamp still lands on a calendar day.
        {{2015, 3, 14, 0, 0, 0}, 0xFFFFFFFFu, 2015, 5, 2, 17, 2, 47, 295},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day << " + " << c.stamp);
        ExpectTime(VrH::SSFFrameTime(MakeDate(c.date), c.stamp), c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    }
}

// ---- header packets ---------------------------------------------------------------

TEST(SSFHeaderPacket, ReadsPropertyBlocksAndSkipsByStatedSize) {
    // 00 00 F1 FF 30 00 00 00: file properties, 48 bytes. The record takes
    // 41 bytes (its last text count is the 00 that starts the next block's
    // id); the next block starts 40 bytes after the header all the same.
    const std::vector<uint8_t> fileBody = FilePropertyBody(kDate);
    ASSERT_EQ(fileBody.size(), 41u);
    ASSERT_EQ(fileBody.back(), 0);
    const std::vector<uint8_t> fileBlock = Block(0xFFF10000u, Prefix(fileBody, 40));
    ASSERT_EQ(Prefix(fileBlock, 8), (std::vector<uint8_t>{0x00, 0x00, 0xF1, 0xFF, 0x30, 0x00, 0x00, 0x00}));

    LE audio;
    audio.u64(1).u64(2).u64(3).u64(4).u8(1).u16(8000).u8(1).u8(16).u16(0x0A0B).bytes8({1, 2, 3});
    LE iframe;
    iframe.u32(0xDEADBEEF).bytes8({9});
    LE event;
    event.u32(0x01020304).bytes8({});

    const auto data = Cat({SSFHeaderBytes(), fileBlock, Block(0xFFFA0000u, std::vector<uint8_t>(16, 0xAB)),
                           Block(0xFFF20000u, VideoPropertyBody(1920)), Block(0xFFF30000u, audio.b),
                           Block(0xFFF40000u, iframe.b), Block(0xFFF50000u, event.b),
                           Block(0x12345678u, std::vector<uint8_t>(20, 0))});

    CVODChannelInfoTable table;
    ASSERT_TRUE(table.ReadHeaderPacket(Answer(3, 0, data)));
    const VrH::sVODChannelInfo info = table.Get(3);
    EXPECT_TRUE(info.bPropertyValid);
    EXPECT_EQ(info.fileProperty.date.wYear, 2015);
    EXPECT_EQ(info.fileProperty.date.byMonth, 3);
    EXPECT_EQ(info.fileProperty.date.byDay, 14);
    EXPECT_EQ(info.fileProperty.date.bySecond, 30);
    EXPECT_EQ(info.fileProperty.qwField1, 0x1122334455667788ull);
    EXPECT_EQ(info.fileProperty.wField9, 8);
    EXPECT_EQ(info.videoProperty.wField3, 1920);
    EXPECT_EQ(info.videoProperty.wField4, 1080);
    EXPECT_EQ(info.videoProperty.parameter.data16, (std::vector<uint8_t>{0x67, 0x42}));
    EXPECT_EQ(info.videoProperty.parameter.data8, (std::vector<uint8_t>{0x68}));
    EXPECT_EQ(info.videoProperty.extra, (std::vector<uint8_t>{0xEE}));
    EXPECT_EQ(info.audioProperty.wField2, 8000);
    EXPECT_EQ(info.audioProperty.wField5, 0x0A0B);
    EXPECT_EQ(info.audioProperty.extra, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(info.iFrameProperty.dwField0, 0xDEADBEEFu);
    EXPECT_EQ(info.eventIndexProperty.dwField0, 0x01020304u);
    EXPECT_FALSE(table.Get(2).bPropertyValid);
}

TEST(SSFHeaderPacket, HeaderAloneOrIndexBlockOnly) {
    CVODChannelInfoTable table;
    // Only the 40-byte header, then 16 bytes that are no block: nothing set.
    EXPECT_TRUE(table.ReadHeaderPacket(Answer(0, 0, SSFHeaderBytes())));
    EXPECT_TRUE(table.ReadHeaderPacket(Answer(0, 0, Cat({SSFHeaderBytes(), std::vector<uint8_t>(16, 0x30)}))));
    EXPECT_FALSE(table.Get(0).bPropertyValid);
    sSSFFrame frame;
    EXPECT_FALSE(table.ReadDataPacket(Answer(0, 1, DataUnitBytes(0, {0, 0, 0, 1, 0x65})), frame));

    // One index block of 24 bytes: skipped, and the channel becomes valid.
    EXPECT_TRUE(table.ReadHeaderPacket(
        Answer(0, 0, Cat({SSFHeaderBytes(), Block(0xFFFA0000u, std::vector<uint8_t>(16, 0x41))}))));
    EXPECT_TRUE(table.Get(0).bPropertyValid);
    ASSERT_TRUE(table.ReadDataPacket(Answer(0, 1, DataUnitBytes(1500, {0, 0, 0, 1, 0x65})), frame));
    ExpectTime(frame.time, 1970, 1, 1, 0, 0, 1, 500);
}

TEST(SSFHeaderPacket, RefusedPackets) {
    CVODChannelInfoTable table;
    const auto good = Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody(kDate))});
    EXPECT_FALSE(table.ReadHeaderPacket(Answer(32, 0, good)));
    EXPECT_FALSE(table.ReadHeaderPacket(Answer(255, 0, good)));
    EXPECT_FALSE(table.ReadHeaderPacket(Answer(1, 0, {})));
    EXPECT_FALSE(table.ReadHeaderPacket(Answer(1, 0, Prefix(SSFHeaderBytes(), 39))));
    for (unsigned ch = 0; ch < CVODChannelInfoTable::kChannels; ++ch) {
        EXPECT_FALSE(table.Get(ch).bPropertyValid);
    }
    EXPECT_FALSE(table.Get(32).bPropertyValid);
}

// A block whose size is below its header or runs past the data ends the walk
// there: that block's property is not read and nothing after it is.
TEST(SSFHeaderPacket, MalformedBlockSizesStopTheWalk) {
    const auto fileBlock = Block(0xFFF10000u, FilePropertyBody(kDate));
    const auto videoBody = VideoPropertyBody(640);
    const uint32_t videoWhole = static_cast<uint32_t>(8 + videoBody.size());
    const struct {
        const char* name;
        uint32_t size;
        bool fileKept;
    } cases[] = {
        {"size 0", 0, true},
        {"size 7", 7, true},
        {"size one past the data", videoWhole + 1, true},
        {"size 0xFFFFFFFF", 0xFFFFFFFFu, true},
        {"size 0xFFFFFFF8", 0xFFFFFFF8u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CVODChannelInfoTable table;
        // Good file block, malformed video block, then a good audio block the
        // walk must not reach through the bad one.
        LE audio;
        audio.u64(0).u64(0).u64(0).u64(0).u8(0).u16(11025).u8(0).u8(0).u16(0).bytes8({});
        auto data = Cat({SSFHeaderBytes(), fileBlock, Block(0xFFF20000u, videoBody, c.size)});
        if (c.size < videoWhole) {
            data = Cat({data, Block(0xFFF30000u, audio.b)});
        }
        ASSERT_TRUE(table.ReadHeaderPacket(Answer(4, 0, data)));
        const auto info = table.Get(4);
        EXPECT_TRUE(info.bPropertyValid);
        EXPECT_EQ(info.fileProperty.date.wYear, 2015);
        EXPECT_EQ(info.videoProperty.wField3, 0);
        EXPECT_EQ(info.audioProperty.wField2, 0);
    }

    // The first block malformed, the good ones behind it: the walk ends at
    // once and reads nothing, but the channel's data units are taken from
    // then on (a channel must not go blank for good over one bad block).
    for (uint32_t size : {0u, 4u, 7u, 1000u}) {
        CVODChannelInfoTable table;
        ASSERT_TRUE(table.ReadHeaderPacket(
            Answer(5, 0, Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody(kDate), size), fileBlock}))));
        EXPECT_TRUE(table.Get(5).bPropertyValid) << size;
        EXPECT_EQ(table.Get(5).fileProperty.date.wYear, 0) << size;
        sSSFFrame frame;
        EXPECT_TRUE(table.ReadDataPacket(Answer(5, 1, DataUnitBytes(1500, {0, 0, 0, 1, 0x65})), frame)) << size;
    }
}

// A record whose fields run past the data is not kept: the channel keeps
// the property it had.
TEST(SSFHeaderPacket, PropertyShorterThanItsFieldsIsNotKept) {
    CVODChannelInfoTable table;
    ASSERT_TRUE(table.ReadHeaderPacket(
        Answer(6, 0, Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody(kDate, "keep"))}))));
    ASSERT_EQ(table.Get(6).fileProperty.strField11, "keep");

    const struct {
        const char* name;
        size_t index;
        uint8_t value;
    } cases[] = {
        {"first text count", 39, 200},
        {"second text count", 43, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Block sizes stay right, so the walk itself is well formed; a video
        // block follows and is still read.
        auto bad = FilePropertyBody({2020, 1, 2, 3, 4, 5}, "abc", "");
        ASSERT_EQ(bad.size(), 44u);
        bad[c.index] = c.value;
        ASSERT_TRUE(table.ReadHeaderPacket(Answer(
            6, 0, Cat({SSFHeaderBytes(), Block(0xFFF20000u, VideoPropertyBody(320)), Block(0xFFF10000u, bad)}))));
        const auto info = table.Get(6);
        EXPECT_EQ(info.fileProperty.strField11, "keep");
        EXPECT_EQ(info.fileProperty.date.wYear, 2015);
        EXPECT_EQ(info.videoProperty.wField3, 320);
    }
}

TEST(SSFHeaderPacket, LaterPacketReplacesBlockByBlock) {
    CVODChannelInfoTable table;
    ASSERT_TRUE(table.ReadHeaderPacket(Answer(7, 0,
                                              Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody(kDate)),
                                                   Block(0xFFF20000u, VideoPropertyBody(704))}))));
    ASSERT_TRUE(
        table.ReadHeaderPacket(Answer(7, 0, Cat({SSFHeaderBytes(), Block(0xFFF20000u, VideoPropertyBody(352))}))));
    const auto info = table.Get(7);
    EXPECT_EQ(info.fileProperty.date.wYear, 2015);
    EXPECT_EQ(info.videoProperty.wField3, 352);
}

// Every truncation of a valid header packet: no read outside the data, and
// a property only from a block that is whole. A block cut short ends the
// walk, yet the channel's properties are valid once a block header was met.
TEST(SSFHeaderPacket, EveryTruncationIsSafe) {
    const auto fileBlock = Block(0xFFF10000u, FilePropertyBody(kDate, "cam", "x"));
    const auto videoBlock = Block(0xFFF20000u, VideoPropertyBody(1280));
    const auto full = Cat({SSFHeaderBytes(), fileBlock, videoBlock});
    const size_t fileEnd = 40 + fileBlock.size();
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        CVODChannelInfoTable table;
        const bool read = table.ReadHeaderPacket(Answer(1, 0, Prefix(full, n)));
        EXPECT_EQ(read, n >= 40);
        const auto info = table.Get(1);
        EXPECT_EQ(info.bPropertyValid, n > 40 + 16);
        EXPECT_EQ(info.fileProperty.date.wYear, n >= fileEnd ? 2015 : 0);
        EXPECT_EQ(info.fileProperty.strField11, n >= fileEnd ? "cam" : "");
        EXPECT_EQ(info.videoProperty.wField3, n == full.size() ? 1280 : 0);
    }
}

// ---- data packets -----------------------------------------------------------------

class SSFDataPacket : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            table.ReadHeaderPacket(Answer(2, 0, Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody(kDate))}))));
    }
    CVODChannelInfoTable table;
};

TEST_F(SSFDataPacket, FrameWithTimeCodecAndPayloadView) {
    const std::vector<uint8_t> payload{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E};
    for (bool withParameter : {true, false}) {
        SCOPED_TRACE(withParameter);
        const AnsSSF answer = Answer(2, 1, DataUnitBytes(61500, payload, withParameter));
        sSSFFrame frame;
        ASSERT_TRUE(table.ReadDataPacket(answer, frame));
        EXPECT_EQ(frame.channel, 2u);
        EXPECT_EQ(frame.codec, DIRA_CODEC_H264);
        EXPECT_EQ(frame.dwTimeStamp, 61500u);
        ExpectTime(frame.time, 2015, 3, 14, 10, 21, 31, 500);
        ASSERT_EQ(frame.length, payload.size());
        // A view into the answer, not a copy.
        EXPECT_EQ(frame.data, answer.data.data() + answer.data.size() - payload.size());
        EXPECT_EQ(std::memcmp(frame.data, payload.data(), payload.size()), 0);
    }
}

TEST_F(SSFDataPacket, RefusedBeforeHeaderOrOnBadChannel) {
    sSSFFrame frame;
    EXPECT_FALSE(table.ReadDataPacket(Answer(3, 1, DataUnitBytes(0, {1, 0xB6})), frame));
    EXPECT_FALSE(table.ReadDataPacket(Answer(32, 1, DataUnitBytes(0, {1, 0xB6})), frame));
    EXPECT_EQ(frame.data, nullptr);
    ASSERT_TRUE(table.ReadDataPacket(Answer(2, 1, DataUnitBytes(0, {1, 0xB6})), frame));
    EXPECT_EQ(frame.codec, DIRA_CODEC_MPEG4);
}

// Every truncation: inside the fields before the payload the unit is
// dropped; inside the payload it is read with the bytes that are there.
TEST_F(SSFDataPacket, EveryTruncationIsDroppedOrShortened) {
    const std::vector<uint8_t> payload{0x00, 0x00, 0x01, 0xB6, 0x55, 0x66};
    const auto full = DataUnitBytes(2000, payload);
    const size_t head = full.size() - payload.size();
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        sSSFFrame frame;
        const AnsSSF answer = Answer(2, 1, Prefix(full, n));
        const bool read = table.ReadDataPacket(answer, frame);
        ASSERT_EQ(read, n >= head);
        if (read) {
            EXPECT_EQ(frame.length, n - head);
            ExpectTime(frame.time, 2015, 3, 14, 10, 20, 32, 0);
            EXPECT_EQ(frame.codec, n - head >= 3 ? DIRA_CODEC_MPEG4 : DIRA_CODEC_NONE);
        } else {
            EXPECT_EQ(frame.data, nullptr);
            EXPECT_EQ(frame.length, 0u);
        }
    }
}

TEST_F(SSFDataPacket, CountsPastTheDataAreRefused) {
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"parameter u16 count",
         [] {
             LE e;
             e.u32(4).u8(0).u32(0).u8(1).u8(0).u8(0).u16(0xFFFF).u8(0);
             return e.b;
         }()},
        {"parameter u8 count",
         [] {
             LE e;
             e.u32(4).u8(0).u32(0).u8(1).u8(0).u8(0).u16(0).u8(9).u8(1);
             return e.b;
         }()},
        {"unused bytes count",
         [] {
             LE e;
             e.u32(4).u8(0).u32(0).u8(0).u8(3).u8(1).u8(2);
             return e.b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sSSFFrame frame;
        EXPECT_FALSE(table.ReadDataPacket(Answer(2, 1, c.bytes), frame));
    }
}

TEST(SSFDataUnit, FlagsDoNotChangeTheLayout) {
    // Flag 0x40 announces two fields that are not read: they stay 0 and the
    // parameter-present byte follows the time stamp.
    LE e;
    e.u32(3).u8(0x40).u32(7).u8(0).bytes8({}).u8(0x00).u8(0x00).u8(0x01);
    VrH::CSSFDeserializer r(e.b.data(), e.b.size());
    VrH::DataUnit unit;
    ASSERT_TRUE(unit.Read(r));
    EXPECT_EQ(unit.byFlags, 0x40);
    EXPECT_EQ(unit.dwTotalUnitsSize, 0u);
    EXPECT_EQ(unit.dwTimeStamp, 7u);
    EXPECT_EQ(unit.nPayloadLength, 3u);
    EXPECT_EQ(r.RemainedSize(), 0u);
}

TEST(SSFSearchDecisions, IFramePlayRequest) {
    using R = VrH::eIFramePlayRequest;
    // The play value of the access layer: 0 is the recording's pace; 1 plays
    // at it too, yet asks for I-frame play as every value above 0 does.
    const struct {
        int mode;
        unsigned playValue;
        R request;
    } cases[] = {
        {1, 2, R::Forward},  {1, 64, R::Forward}, {1, 1, R::Forward}, {1, 0, R::None}, {2, 0, R::Backward},
        {2, 4, R::Backward}, {0, 2, R::None},     {3, 2, R::None},    {4, 2, R::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VrH::SSFIFramePlayRequest(c.mode, PlaySpeed::FromDiraValue(c.mode != 2, c.playValue)), c.request)
            << c.mode << " " << c.playValue;
    }
}

TEST(SSFSearchDecisions, LastVODChannelClose) {
    // An 8-channel DVR: only the answer for channel 7 ends the stop.
    for (unsigned ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(VrH::IsLastVODChannelClose(ch, 8), ch == 7) << ch;
    }
    // No channel count yet: every answer does.
    EXPECT_TRUE(VrH::IsLastVODChannelClose(0, 0));
    EXPECT_TRUE(VrH::IsLastVODChannelClose(31, 0));
    // More channels than are ever opened: the last opened is 31.
    EXPECT_FALSE(VrH::IsLastVODChannelClose(30, 64));
    EXPECT_TRUE(VrH::IsLastVODChannelClose(31, 64));
    EXPECT_TRUE(VrH::IsLastVODChannelClose(0, 1));
}
