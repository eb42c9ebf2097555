/*
 * Checks how four-character codes become 32-bit numbers and how CodecInfo holds five of them in
 * twenty bytes. It also covers the comparison of descriptions and the macros that split an audio
 * codec number.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "basekit/Exception.h"
#include "mediakit/codec/AudioCodecID.h"
#include "mediakit/codec/AudioInfo.h"
#include "mediakit/codec/CodecInfo.h"

namespace {

// Returns a string so that EXPECT_EQ compares the text and not two pointers.
std::string conditionOf(const AssertionFailException& e) { return e.message(); }

TEST(CodecInfoTest, MakeFourCCReadsFourCharactersLittleEndian) {
    // The first character goes into the lowest byte: h is 0x68, 2 is 0x32, 6 is 0x36 and 4 is
    // 0x34, which gives 0x34363268.
    EXPECT_EQ(0x34363268U, CodecInfo::makeFourCC("h264"));
    EXPECT_EQ(CodecInfo::CodecH264, CodecInfo::makeFourCC("h264"));
    EXPECT_EQ(AudioInfo::makeFourCC("ivne"), AudioInfo::CodecIVNE);
}

TEST(CodecInfoTest, MakeFourCCRejectsOtherLengths) {
    // Lengths 0, 3 and 5: empty, one too short and one too long.
    for (const char* text : {"", "h26", "h2645"}) {
        try {
            CodecInfo::makeFourCC(text);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const AssertionFailException& e) {
            EXPECT_EQ("strlen(code) == 4", conditionOf(e));
        }
    }
}

TEST(CodecInfoTest, FieldsLieInMemoryAsTwentyCharacters) {
    CodecInfo info(CodecInfo::CompanyKVRX, CodecInfo::ChipONVF, CodecInfo::CodecG726, 0, CodecInfo::BitRate16Kb);
    char bytes[20];
    memcpy(bytes, &info, sizeof(bytes));
    // The literal is split on purpose: written in one piece, the last \0 and the 16 after it would
    // be read as the single octal escape \016. The four zero bytes are the profile.
    EXPECT_EQ(0, memcmp(bytes,
                        "KVRXONVFg726\0\0\0\0"
                        "16Kb",
                        20));
}

TEST(CodecInfoTest, CapitalKBitRatesDifferFromLowerCaseValues) {
    EXPECT_NE(CodecInfo::BitRate16Kb, CodecInfo::Value16kb);
    EXPECT_NE(CodecInfo::BitRate32Kb, CodecInfo::Value32kb);
    // Codes shorter than four characters are filled up with a space, which is part of the value.
    EXPECT_EQ(CodecInfo::makeFourCC("A5s "), CodecInfo::ChipA5s);
    EXPECT_EQ(CodecInfo::makeFourCC("T.I."), CodecInfo::CompanyTI);
}

TEST(CodecInfoTest, EqualityComparesAllFiveFields) {
    const CodecInfo base(1, 2, 3, 4, 5);
    EXPECT_EQ(base, CodecInfo(1, 2, 3, 4, 5));
    // Each comparison changes one field only, so a field left out of the operator is found.
    EXPECT_NE(base, CodecInfo(9, 2, 3, 4, 5));
    EXPECT_NE(base, CodecInfo(1, 9, 3, 4, 5));
    EXPECT_NE(base, CodecInfo(1, 2, 9, 4, 5));
    EXPECT_NE(base, CodecInfo(1, 2, 3, 9, 5));
    EXPECT_NE(base, CodecInfo(1, 2, 3, 4, 9));
    EXPECT_EQ(CodecInfo(), CodecInfo(0, 0, 0, 0, 0));
}

TEST(CodecInfoTest, AudioCodecIdParts) {
    // Only bit 16 makes the type here: 0x20001 gives 0 although its upper half is 2, while 0x10002
    // gives 1.
    EXPECT_EQ(0U, AUDIO_CODEC_TYPE_FROM(0x20001));
    EXPECT_EQ(1U, AUDIO_CODEC_TYPE_FROM(0x10002));
    EXPECT_EQ(0U, AUDIO_CODEC_TYPE_FROM(0xFFFF));
    EXPECT_EQ(2U, AUDIO_CODEC_EXT_FROM(0x10002));
    EXPECT_EQ(1U, AUDIO_CODEC_EXT_FROM(AUDIO_CODEC_G711_ALAW));
}

TEST(AudioInfoTest, DefaultHasNoCodec) {
    AudioInfo info;
    EXPECT_EQ(0U, info.codec);
}

}  // namespace
