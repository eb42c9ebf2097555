// Callback record layouts, their zeroed construction, and the fixed answers of
// the client function set.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenApiSDK/APIObject/APICallbackItem.h"
#include "OpenApiSDK/APIObject/APIObject.h"
#include "OpenApiSDK/APIObject/OpenApi.h"

namespace {

// Builds the record by placement new in the storage, so its bytes can be read back one by one. The
// byte loop starts behind the common header, because the type there is not zero for most records;
// padding inside the record counts as well.
template <typename Record>
void ExpectZeroedWithType(int32_t type) {
    // Fill the storage first so that zeroing is what the constructor did.
    alignas(Record) unsigned char storage[sizeof(Record)];
    std::memset(storage, 0xAB, sizeof(storage));
    auto* record = new (storage) Record();
    EXPECT_EQ(record->_resType, type);
    EXPECT_EQ(record->_nDataSize, 0);
    for (size_t i = sizeof(_APICallbackItem); i < sizeof(Record); ++i) {
        // A fatal check leaves only this helper: a bad record gives one message for its first bad
        // byte, and the caller goes on to the next record.
        ASSERT_EQ(storage[i], 0) << "byte " << i << " of record type " << type;
    }
    // The object lives in a plain array, so its destructor has to be called by hand.
    record->~Record();
}

// The type numbers are written out as literals, so a record whose type value changes fails here.
TEST(CallbackRecords, EveryRecordStartsZeroedWithItsType) {
    ExpectZeroedWithType<_CallbackItem_SiteInfo>(0);
    ExpectZeroedWithType<_CallbackItem_VideoFrame>(1);
    ExpectZeroedWithType<_CallbackItem_AudioFrame>(2);
    ExpectZeroedWithType<_CallbackItem_RelayList>(3);
    ExpectZeroedWithType<_CallbackItem_RelayStatus>(4);
    ExpectZeroedWithType<_CallbackItem_SearchStateMin>(5);
    ExpectZeroedWithType<_CallbackItem_SearchStateDay>(6);
    ExpectZeroedWithType<_CallbackItem_SearchPauseReason>(7);
    ExpectZeroedWithType<_CallbackItem_SearchExistEventDates>(8);
    ExpectZeroedWithType<_CallbackItem_SearchEventList>(9);
    ExpectZeroedWithType<_CallbackItem_SetupOSDImage>(10);
    ExpectZeroedWithType<_CallbackItem_SetupOSDSizeInfo>(11);
    ExpectZeroedWithType<_CallbackItem_NetworkEvent>(12);
}

TEST(ClientFunctions, VersionIsOnePointFour) { EXPECT_STREQ(OpenApi_GetVersion(), "1.4"); }

TEST(ClientFunctions, LiveAudioCodecDescriptions) {
    struct Row {
        eDIRACodecID codec;
        const char* codecName;
        const char* profile;
        const char* bitRate;
    };
    // The two G.711 rows share a codec and differ in the profile, the G.726 rows differ in the bit
    // rate. The last two rows expect all three fields at 0, while company and chip are still
    // filled in.
    const Row rows[] = {
        {DIRA_CODEC_IMA_ADPCM, "apcm", "dvi4", nullptr},
        {DIRA_CODEC_G711_ALAW, "g711", "pcma", nullptr},
        {DIRA_CODEC_G711_ULAW, "g711", "pcmu", nullptr},
        {DIRA_CODEC_G726_16K, "g726", nullptr, "16Kb"},
        {DIRA_CODEC_G726_24K, "g726", nullptr, "24Kb"},
        {DIRA_CODEC_G726_32K, "g726", nullptr, "32Kb"},
        {DIRA_CODEC_G726_40K, "g726", nullptr, "40Kb"},
        {DIRA_CODEC_H264, nullptr, nullptr, nullptr},
        {static_cast<eDIRACodecID>(77), nullptr, nullptr, nullptr},
    };
    // A null name stands for a field left at 0.
    auto fourcc = [](const char* text) { return text == nullptr ? 0u : CodecInfo::makeFourCC(text); };
    for (const Row& row : rows) {
        const CodecInfo info = APIObject::audioCodecInfo(row.codec);
        EXPECT_EQ(info.company, CodecInfo::makeFourCC("KVRX")) << row.codec;
        EXPECT_EQ(info.chip, CodecInfo::makeFourCC("ONVF")) << row.codec;
        EXPECT_EQ(info.codec, fourcc(row.codecName)) << row.codec;
        EXPECT_EQ(info.profile, fourcc(row.profile)) << row.codec;
        EXPECT_EQ(info.bitRate, fourcc(row.bitRate)) << row.codec;
    }
}

TEST(ClientFunctions, NonZeroHeadLooksAtTenBytes) {
    uint8_t block[16] = {0};
    EXPECT_FALSE(APIObject::hasNonZeroHead(block));
    // Index 10 is the first byte behind the ten looked at, so it must not count.
    block[10] = 1;
    EXPECT_FALSE(APIObject::hasNonZeroHead(block));
    // Index 9 is the last byte that counts.
    block[9] = 1;
    EXPECT_TRUE(APIObject::hasNonZeroHead(block));
    EXPECT_FALSE(APIObject::hasNonZeroHead(nullptr));
}

}  // namespace
