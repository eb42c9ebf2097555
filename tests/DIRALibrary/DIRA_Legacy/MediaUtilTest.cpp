/*
 * Checks the helpers that interpret a frame's bytes and its codec identifiers. The payload tests
 * build a buffer in one vendor's layout, wrap it in a frame with or without a codec description,
 * and ask where the real media data starts and how long it is; -1 means the frame is refused. The
 * remaining tests walk tables from product codes to companies and from codec descriptions to audio
 * codec ids.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/SyncOptions.h"

using namespace Legacy;

namespace {

constexpr uint32_t fourCC(const char* code) { return CodecInfo::makeFourCC(code); }

// A frame over media bytes followed, when a codec is given, by a big-endian
// option list holding its codec description.
struct TestFrame {
    std::vector<uint8_t> bytes;
    MediaFrame frame;

    // The media size is taken before the option list is appended, so it counts the media bytes
    // alone. codec16 must have 16 readable characters, since that many are copied.
    TestFrame(std::vector<uint8_t> media, const char* codec16 = nullptr, uint16_t height = 0) {
        bytes = std::move(media);
        const uint32_t mediaSize = static_cast<uint32_t>(bytes.size());
        uint32_t optionSize = 0;
        if (codec16 != nullptr) {
            const uint8_t list[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x14};
            bytes.insert(bytes.end(), list, list + sizeof(list));
            bytes.insert(bytes.end(), codec16, codec16 + 16);
            bytes.insert(bytes.end(), 4, 0);
            optionSize = 28;
        }
        frame.setMediaDataSize(mediaSize);
        frame.setOptionSize(optionSize);
        frame.setHeight(height);
        // The pointer is taken last because the inserts above may move the vector's storage.
        frame.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
};

std::vector<uint8_t> countPrefixed(uint32_t count, size_t total) {
    std::vector<uint8_t> media(total, 0xAB);
    memcpy(media.data(), &count, 4);  // little-endian host
    return media;
}

// The stream length goes in as a big-endian count of 4-byte words at bytes 5 and 6: 2500 is
// 0x09C4, stored as 09 C4. total must be at least 12 to reach the format byte.
std::vector<uint8_t> hr320(uint16_t streamWords, uint8_t format, size_t total) {
    std::vector<uint8_t> media(total, 0x11);
    const uint8_t head[] = {0x00, 0x00, 0x00, 0x01, 0x19};
    memcpy(media.data(), head, sizeof(head));
    media[5] = static_cast<uint8_t>(streamWords >> 8);
    media[6] = static_cast<uint8_t>(streamWords);
    media[11] = format;
    return media;
}

TEST(MediaUtilTest, PayloadLayouts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> media;
        const char* codec;
        int offset;
        uint32_t length;
        uint32_t codecOut;
    };
    const uint32_t h264 = fourCC("h264");
    // With a count prefix the payload starts behind the count and its words: a count of 2 gives 4
    // + 2 * 4 = 12, leaving 88 of 100 bytes. The whole-frame cases start with a count too, so
    // their offset of 0 shows that it is not taken as a prefix. For IVNE, 40 words are 160 bytes,
    // less a header of 20.
    const std::vector<Case> cases = {
        {"count prefix without codec", countPrefixed(2, 100), nullptr, 12, 88, h264},
        {"count prefix of zero words", countPrefixed(0, 4), nullptr, 4, 0, h264},
        {"HiSi 3531 whole", countPrefixed(2, 100), "HiSi3531mjpgBase", 0, 100, fourCC("mjpg")},
        {"HiSi 3521 whole", countPrefixed(2, 50), "HiSi3521h264Base", 0, 50, h264},
        {"HiSi 352d whole", countPrefixed(2, 50), "HiSi352dh264Base", 0, 50, h264},
        {"T.I. whole", countPrefixed(9, 60), "T.I.816xmpg4Base", 0, 60, fourCC("mpg4")},
        {"KVRX ONVF whole", countPrefixed(9, 60), "KVRXONVFh264Base", 0, 60, h264},
        {"HiSi other chip: count prefix", countPrefixed(1, 40), "HiSi3520mpg4Base", 8, 32, fourCC("mpg4")},
        {"IVNE not D1, stream equals data", hr320(40, 0x00, 160), "IVNEI320h264Base", 20, 140, h264},
    };
    for (const Case& c : cases) {
        TestFrame t(c.media, c.codec);
        // Starts non-zero so that the case expecting a length of 0 shows it was written. codec
        // goes in as h264 and keeps that value where the frame has no description.
        uint32_t length = 12345;
        uint32_t codec = h264;
        EXPECT_EQ(RealMediaStartOffsetAndLength(&t.frame, &length, codec), c.offset) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
        EXPECT_EQ(codec, c.codecOut) << c.name;
    }
}

TEST(MediaUtilTest, IvneD1HalvesTheHeight) {
    // 2500 words: a stream of 10000 bytes.
    TestFrame t(hr320(2500, 0x01, 10000), "IVNEI320h264Base", 576);
    uint32_t length = 0;
    uint32_t codec = 0;
    EXPECT_EQ(RealMediaStartOffsetAndLength(&t.frame, &length, codec), 20);
    EXPECT_EQ(length, 9980u);
    // The call halves the height in the frame passed in, so the caller sees 288 afterwards.
    EXPECT_EQ(t.frame.height(), 288);
}

TEST(MediaUtilTest, FramesWithoutAValidPayloadAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> media;
        const char* codec;
    };
    // A count of 3 needs 4 + 12 = 16 bytes where 12 are there. For 0xFFFFFFFF the offset would
    // wrap to 0 in 32 bits and look valid. A count of 2 over 8 media bytes ends at 12, within the
    // bytes held but past the media. For IVNE, 10 words are 40 bytes against 200, 100 words are
    // 400, and 0 words fall short of the 20-byte header.
    const std::vector<Case> cases = {
        {"count beyond the data", countPrefixed(3, 12), nullptr},
        {"count that would overflow 32 bits", countPrefixed(0xFFFFFFFFu, 64), nullptr},
        {"too short for a count", std::vector<uint8_t>(3, 0), nullptr},
        {"count reaching into the option list", countPrefixed(2, 8), "HiSi3520h264Base"},
        {"unknown company", countPrefixed(0, 16), "AMBAA5s_h264Base"},
        {"IVNE without its header", countPrefixed(0, 64), "IVNEI320h264Base"},
        {"IVNE shorter than a header", std::vector<uint8_t>(12, 0), "IVNEI320h264Base"},
        {"IVNE not D1, stream differs from data", hr320(10, 0x00, 200), "IVNEI320h264Base"},
        {"IVNE D1 stream beyond the data", hr320(100, 0x01, 200), "IVNEI320h264Base"},
        {"IVNE stream shorter than its header", hr320(0, 0x01, 200), "IVNEI320h264Base"},
    };
    for (const Case& c : cases) {
        TestFrame t(c.media, c.codec);
        uint32_t length = 0;
        uint32_t codec = 0;
        EXPECT_EQ(RealMediaStartOffsetAndLength(&t.frame, &length, codec), -1) << c.name;
    }
}

TEST(MediaUtilTest, MediaSizeBeyondTheHeldBytesIsRefused) {
    std::vector<uint8_t> bytes = countPrefixed(0, 16);
    MediaFrame frame;
    // Claims 64 media bytes where 16 are held. The count of 0 is valid by itself, so the refusal
    // rests on the size alone.
    frame.setMediaDataSize(64);
    frame.setData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    uint32_t length = 0;
    uint32_t codec = 0;
    EXPECT_EQ(RealMediaStartOffsetAndLength(&frame, &length, codec), -1);
}

TEST(MediaUtilTest, CompanyOfProductCodes) {
    // 204 and 208 belong to different companies, so the hundreds digit does not decide. A code
    // without a company, here 999, gives 0.
    const struct {
        uint32_t code;
        uint32_t company;
    } cases[] = {{204, fourCC("HiSi")},  {508, fourCC("HiSi")},
                 {904, fourCC("HiSi")},  {208, fourCC("IVNE")},
                 {308, fourCC("IVNE")},  {616, fourCC("IVNE")},
                 {1008, fourCC("T.I.")}, {1102, fourCC("T.I.")},
                 {1104, fourCC("T.I.")}, {999, 0u}};
    for (const auto& c : cases) {
        ProductInfo product(2, c.code, "", "");
        EXPECT_EQ(CodecInfoCompanyByProductInfo(&product), c.company) << c.code;
    }
}

TEST(MediaUtilTest, AudioCodecIds) {
    // The rate picks the G.726 variant and the profile the G.711 one; a value without a match
    // gives DIRA_CODEC_NONE. The recorded flag matters in one row: apcm with dvi4 is IMA ADPCM
    // when live and has no codec when recorded.
    const struct {
        const char* codec;
        const char* profile;
        const char* rate;
        eDIRACodecID live;
        eDIRACodecID recorded;
    } cases[] = {
        {"g726", "Base", "16Kb", DIRA_CODEC_G726_16K, DIRA_CODEC_G726_16K},
        {"g726", "Base", "24Kb", DIRA_CODEC_G726_24K, DIRA_CODEC_G726_24K},
        {"g726", "Base", "32Kb", DIRA_CODEC_G726_32K, DIRA_CODEC_G726_32K},
        {"g726", "Base", "40Kb", DIRA_CODEC_G726_40K, DIRA_CODEC_G726_40K},
        {"g726", "Base", "64Kb", DIRA_CODEC_NONE, DIRA_CODEC_NONE},
        {"g711", "pcma", "____", DIRA_CODEC_G711_ALAW, DIRA_CODEC_G711_ALAW},
        {"g711", "pcmu", "____", DIRA_CODEC_G711_ULAW, DIRA_CODEC_G711_ULAW},
        {"g711", "dvi4", "____", DIRA_CODEC_NONE, DIRA_CODEC_NONE},
        {"apcm", "dvi4", "____", DIRA_CODEC_IMA_ADPCM, DIRA_CODEC_NONE},
        {"apcm", "ima_", "____", DIRA_CODEC_NONE, DIRA_CODEC_NONE},
        {"aac_", "Base", "____", DIRA_CODEC_NONE, DIRA_CODEC_NONE},
    };
    for (const auto& c : cases) {
        CodecInfo info(fourCC("HiSi"), fourCC("3531"), fourCC(c.codec), fourCC(c.profile), fourCC(c.rate));
        EXPECT_EQ(LegacyAudioCodecId(info, false), c.live) << c.codec << " " << c.profile << " " << c.rate;
        EXPECT_EQ(LegacyAudioCodecId(info, true), c.recorded) << c.codec << " " << c.profile << " " << c.rate;
    }
}

}  // namespace
