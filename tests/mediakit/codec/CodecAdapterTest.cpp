/*
 * Checks which decoder or encoder CodecAdapter hands out for a CodecInfo, and that it keeps a
 * decoder while the same description is asked for. A table of descriptions drives the decoder
 * choice: the codec decides first, then the profile, bit rate or company tells the variants apart.
 * Another test walks the adapter's own decoder kinds and requires a different decoder for each.
 * The rest cover encoders, the refusal of video codecs and the conversion from AudioInfo, which
 * names no codec. The adapter returns plain pointers that the tests never delete.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <typeinfo>

#include "basekit/Exception.h"
#include "mediakit/codec/AudioDecoders.h"
#include "mediakit/codec/CodecAdapter.h"
#include "mediakit/codec/IAudioDecoder.h"
#include "mediakit/codec/IAudioEncoder.h"
#include "mediakit/codec/audio/ADPCMAudioDecoder.h"
#include "mediakit/codec/audio/ADPCMAudioEncoder.h"
#include "mediakit/codec/audio/G726AudioDecoder.h"
#include "mediakit/codec/audio/QorAudioDecoder.h"
#include "mediakit/codec/audio/QorAudioEncoder.h"
#include "mediakit/codec/hr320/Hr320AudioDecoder.h"

namespace {

// The chip is the same for every description made here, so the table varies only in codec,
// profile, bit rate and company.
CodecInfo audioInfo(uint32_t codec, uint32_t profile, uint32_t bitRate, uint32_t company = CodecInfo::CompanyKVRX) {
    return CodecInfo(company, CodecInfo::ChipONVF, codec, profile, bitRate);
}

// One row of the decoder table. A g726Rate of 0 means that the rate is not checked, and headerSkip
// counts only when the decoder turns out to be an ADPCMAudioDecoder. The type pointers can be kept
// because type_info objects live until the program ends.
struct DecoderChoice {
    const char* name;
    CodecInfo info;
    const std::type_info* type;  // null: no decoder
    int g726Rate;
    int headerSkip;
};

class DecoderChoiceTest : public ::testing::TestWithParam<DecoderChoice> {};

TEST_P(DecoderChoiceTest, PicksTheDecoderForTheCodec) {
    const DecoderChoice& choice = GetParam();
    CodecAdapter adapter;
    IAudioDecoder* decoder = adapter.getDecoder(choice.info);
    if (choice.type == nullptr) {
        EXPECT_EQ(nullptr, decoder);
        // A codec that cannot be made is asked for again, with the same answer.
        EXPECT_EQ(nullptr, adapter.getDecoder(choice.info));
        return;
    }
    ASSERT_NE(nullptr, decoder);
    // Compares the exact class of the object, so a class derived from the expected one would not
    // pass.
    EXPECT_EQ(*choice.type, typeid(*decoder));
    if (choice.g726Rate != 0) {
        // The cast is unchecked: a row with a nonzero rate must name G726AudioDecoder as its type.
        EXPECT_EQ(choice.g726Rate, static_cast<G726AudioDecoder*>(decoder)->bitRate());
    }
    if (auto* adpcm = dynamic_cast<ADPCMAudioDecoder*>(decoder)) {
        EXPECT_EQ(choice.headerSkip, adpcm->headerSkip());
    }
}

// Some rows mark the borders of the choice. G.711 with neither the A-law nor the mu-law profile
// gives no decoder, and neither does a G.726 bit rate in the lower-case spelling. The three adpcm
// rows share one codec, and the company selects no header skip, a skip of 4 bytes or a different
// decoder class. The last argument turns the row name into the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DecoderChoiceTest,
    ::testing::Values(
        DecoderChoice{"alaw", audioInfo(CodecInfo::CodecG711, CodecInfo::ProfilePCMA, 0), &typeid(PCMAQorAudioDecoder),
                      0, 0},
        DecoderChoice{"ulaw", audioInfo(CodecInfo::CodecG711, CodecInfo::ProfilePCMU, 0), &typeid(PCMUQorAudioDecoder),
                      0, 0},
        DecoderChoice{"g711other", audioInfo(CodecInfo::CodecG711, CodecInfo::ProfileBase, 0), nullptr, 0, 0},
        DecoderChoice{"g726_16", audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate16Kb), &typeid(G726AudioDecoder),
                      16000, 0},
        DecoderChoice{"g726_24", audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate24Kb), &typeid(G726AudioDecoder),
                      24000, 0},
        DecoderChoice{"g726_32", audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate32Kb), &typeid(G726AudioDecoder),
                      32000, 0},
        DecoderChoice{"g726_40", audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate40Kb), &typeid(G726AudioDecoder),
                      40000, 0},
        DecoderChoice{"g726_lowercase", audioInfo(CodecInfo::CodecG726, 0, CodecInfo::Value16kb), nullptr, 0, 0},
        DecoderChoice{"adpcm", audioInfo(CodecInfo::CodecAPCM, CodecInfo::ProfileDVI4, 0), &typeid(ADPCMAudioDecoder),
                      0, 0},
        DecoderChoice{"adpcm_hisi", audioInfo(CodecInfo::CodecAPCM, 0, 0, CodecInfo::CompanyHiSilicon),
                      &typeid(ADPCMAudioDecoder), 0, 4},
        DecoderChoice{"adpcm_ivne", audioInfo(CodecInfo::CodecAPCM, 0, 0, CodecInfo::CompanyIVNE),
                      &typeid(Hr320AudioDecoder), 0, 0},
        DecoderChoice{"aac", audioInfo(CodecInfo::CodecAAC, 0, 0), nullptr, 0, 0},
        DecoderChoice{"zero", CodecInfo(), nullptr, 0, 0}),
    [](const ::testing::TestParamInfo<DecoderChoice>& info) { return std::string(info.param.name); });

// The table of the decoders the adapter hands out names each once: every
// kind's description gets a decoder, and no two kinds the same one.
TEST(CodecAdapterTest, EveryDecoderKindSelectsADecoderOfItsOwn) {
    // The class name alone would not tell the kinds apart: the G.726 decoders share one class and
    // differ in bit rate, and the ADPCM decoders differ in header skip. Values that do not apply
    // are entered as 0.
    std::set<std::tuple<std::string, int, int>> decoders;
    for (size_t k = 0; k < kAudioDecoderKinds; ++k) {
        // A new adapter for each kind, so that no decoder from the round before can influence the
        // choice.
        CodecAdapter adapter;
        IAudioDecoder* decoder = adapter.getDecoder(AudioDecoderInfo(static_cast<AudioDecoderKind>(k)));
        ASSERT_NE(nullptr, decoder) << k;
        const auto* g726 = dynamic_cast<G726AudioDecoder*>(decoder);
        const auto* adpcm = dynamic_cast<ADPCMAudioDecoder*>(decoder);
        // The second part of emplace's result is false when an equal entry is already present,
        // which means two kinds led to the same decoder.
        EXPECT_TRUE(decoders
                        .emplace(typeid(*decoder).name(), g726 != nullptr ? g726->bitRate() : 0,
                                 adpcm != nullptr ? adpcm->headerSkip() : 0)
                        .second)
            << k;
    }
    // The count itself is one past the last kind and must give the empty description, not a read
    // beyond the table.
    EXPECT_EQ(AudioDecoderInfo(static_cast<AudioDecoderKind>(kAudioDecoderKinds)), CodecInfo());
}

TEST(CodecAdapterTest, KeepsTheDecoderWhileTheCodecInfoStaysTheSame) {
    CodecAdapter adapter;
    const CodecInfo g726at16 = audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate16Kb);
    IAudioDecoder* first = adapter.getDecoder(g726at16);
    ASSERT_NE(nullptr, first);
    // The same pointer must come back, so a caller can ask for the decoder at each frame without
    // losing the state it has built up.
    EXPECT_EQ(first, adapter.getDecoder(g726at16));

    IAudioDecoder* other = adapter.getDecoder(audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate32Kb));
    ASSERT_NE(nullptr, other);
    // Only the bit rate changed, and that is enough for another decoder. The rate is checked and
    // not the address, because a new object may be placed where an old one was.
    EXPECT_EQ(32000, static_cast<G726AudioDecoder*>(other)->bitRate());
}

TEST(CodecAdapterTest, EncoderChoice) {
    // One adapter serves all the requests, so each one also shows that a changed description
    // replaces the earlier choice.
    CodecAdapter adapter;
    IAudioEncoder* encoder = adapter.getEncoder(audioInfo(CodecInfo::CodecG711, CodecInfo::ProfilePCMU, 0));
    ASSERT_NE(nullptr, encoder);
    EXPECT_EQ(typeid(PCMUQorAudioEncoder), typeid(*encoder));
    encoder = adapter.getEncoder(audioInfo(CodecInfo::CodecG711, CodecInfo::ProfilePCMA, 0));
    ASSERT_NE(nullptr, encoder);
    EXPECT_EQ(typeid(PCMAQorAudioEncoder), typeid(*encoder));
    encoder = adapter.getEncoder(audioInfo(CodecInfo::CodecAPCM, 0, 0));
    ASSERT_NE(nullptr, encoder);
    EXPECT_EQ(typeid(ADPCMAudioEncoder), typeid(*encoder));
    // G.726 at this rate has a decoder in the table above but no encoder, so null is the expected
    // answer here.
    EXPECT_EQ(nullptr, adapter.getEncoder(audioInfo(CodecInfo::CodecG726, 0, CodecInfo::BitRate16Kb)));
}

TEST(CodecAdapterTest, NoVideoDecoderIsMadeHere) {
    CodecAdapter adapter;
    try {
        adapter.getVideoDecoder(audioInfo(CodecInfo::CodecH264, 0, 0));
        FAIL() << "a video decoder was made";
    } catch (const AssertionFailException& e) {
        // The message is the text of the asserted condition. A negated string literal is always
        // false, which makes the assertion fail and carry its explanation along.
        EXPECT_STREQ("!\"Video CODEC undefined.\"", e.message());
    }
}

TEST(CodecAdapterTest, AudioInfoConversionSetsCompanyAndChipOnly) {
    struct Case {
        uint32_t codec;
        bool known;
        uint32_t company;
        uint32_t chip;
    };
    // A known codec sets company and chip and leaves codec, profile and bit rate at 0. For an
    // unknown one the conversion returns false and the description stays all zero.
    const Case cases[] = {
        {AudioInfo::CodecIVNE, true, CodecInfo::CompanyIVNE, CodecInfo::ChipI320},
        {AudioInfo::CodecDVI4, true, CodecInfo::CompanyHiSilicon, CodecInfo::Chip3510},
        {AudioInfo::CodecIMAD, true, CodecInfo::CompanyTI, CodecInfo::Chip816x},
        {AudioInfo::CodecLPCM, false, 0, 0},
    };
    for (const Case& c : cases) {
        AudioInfo audio;
        audio.codec = c.codec;
        CodecInfo info;
        EXPECT_EQ(c.known, CodecAdapter::codecInfoFromAudioInfo(audio, info));
        EXPECT_EQ(CodecInfo(c.company, c.chip, 0, 0, 0), info);
        // No codec is named, so nothing is found.
        CodecAdapter adapter;
        EXPECT_EQ(nullptr, adapter.getDecoder(audio));
        EXPECT_EQ(nullptr, adapter.getEncoder(audio));
    }
}

}  // namespace
