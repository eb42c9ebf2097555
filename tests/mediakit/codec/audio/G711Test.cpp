/*
 * Checks G.711 conversion at three levels: single values through the g711 functions, buffers
 * through decodeAudio and encodeAudio, and packets through the decoder and encoder classes. The
 * 256 codes of each law are compared with spandsp as an independent reference, and then with
 * themselves after encoding and decoding again. The remaining tests fix sizes, unknown codec ids,
 * clipping and the largest error allowed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
}

#include "mediakit/codec/audio/G711.h"
#include "mediakit/codec/audio/QorAudioDecoder.h"
#include "mediakit/codec/audio/QorAudioEncoder.h"

namespace {

// Decodes a packet of one code, which must give exactly one 16-bit sample, so 2 bytes.
int16_t decodeOne(IAudioDecoder& decoder, uint8_t code) {
    int16_t sample = 0;
    int bytes = 0;
    EXPECT_TRUE(decoder.decode(&code, 1, &sample, bytes));
    EXPECT_EQ(2, bytes);
    return sample;
}

TEST(G711Test, KnownCodes) {
    PCMUQorAudioDecoder ulaw;
    PCMAQorAudioDecoder alaw;
    EXPECT_EQ(0, decodeOne(ulaw, 0xFF));
    EXPECT_EQ(-32124, decodeOne(ulaw, 0x00));
    EXPECT_EQ(32124, decodeOne(ulaw, 0x80));
    // A-law has no code for zero: its smallest values are 8 and -8, whereas mu-law decodes 0xFF to
    // 0.
    EXPECT_EQ(8, decodeOne(alaw, 0xD5));
    EXPECT_EQ(-8, decodeOne(alaw, 0x55));
    EXPECT_EQ(32256, decodeOne(alaw, 0xAA));
    EXPECT_EQ(-32256, decodeOne(alaw, 0x2A));
    EXPECT_EQ(0x10001U, alaw.codecID());
    EXPECT_EQ(0x10002U, ulaw.codecID());
}

TEST(G711Test, EveryCodeAgreesWithSpandsp) {
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<uint8_t>(code);
        EXPECT_EQ(alaw_to_linear(byte), g711::alawToLinear(byte)) << "A-law " << code;
        EXPECT_EQ(ulaw_to_linear(byte), g711::ulawToLinear(byte)) << "mu-law " << code;
    }
}

TEST(G711Test, EncodingADecodedValueGivesItsCodeBack) {
    for (int code = 0; code < 256; ++code) {
        const auto byte = static_cast<uint8_t>(code);
        const int16_t a = g711::alawToLinear(byte);
        EXPECT_EQ(a, g711::alawToLinear(g711::linearToAlaw(a))) << "A-law " << code;
        const int16_t u = g711::ulawToLinear(byte);
        // Values are compared, not codes, because mu-law has two codes for zero, 0x7F and 0xFF,
        // and encoding 0 can give back just one of them.
        EXPECT_EQ(u, g711::ulawToLinear(g711::linearToUlaw(u))) << "mu-law " << code;
    }
    // The extremes clip instead of wrapping.
    EXPECT_EQ(32124, g711::ulawToLinear(g711::linearToUlaw(32767)));
    // -32768 has no positive counterpart in 16 bits, so an encoder that simply negates it there
    // would go wrong.
    EXPECT_EQ(-32124, g711::ulawToLinear(g711::linearToUlaw(-32768)));
    EXPECT_EQ(32256, g711::alawToLinear(g711::linearToAlaw(32767)));
    EXPECT_EQ(-32256, g711::alawToLinear(g711::linearToAlaw(-32768)));
}

TEST(G711Test, FreeFunctionsSizesAndUnknownCodecs) {
    const uint8_t coded[3] = {0xFF, 0x00, 0x80};
    // Without an output buffer the call only reports the size needed: 3 codes make 6 bytes.
    EXPECT_EQ(6, decodeAudio(AUDIO_CODEC_G711_ULAW, coded, 3, nullptr));
    EXPECT_EQ(0, decodeAudio(0x20001, coded, 3, nullptr));
    EXPECT_EQ(0, decodeAudio(0x10003, coded, 3, nullptr));
    int16_t pcm[3] = {7, 7, 7};
    // An unknown codec must report 0 and leave the buffer alone, hence the 7s put there
    // beforehand.
    EXPECT_EQ(0, decodeAudio(0x10003, coded, 3, pcm));
    EXPECT_EQ(7, pcm[0]);

    const int16_t samples[3] = {0, 1000, -1000};
    EXPECT_EQ(3, encodeAudio(AUDIO_CODEC_G711_ALAW, samples, 6, nullptr));
    // An odd trailing byte is no sample: only whole samples are coded.
    uint8_t out[4] = {0, 0, 0, 0xEE};
    EXPECT_EQ(1, encodeAudio(AUDIO_CODEC_G711_ALAW, samples, 3, out));
    // 0xEE lies beyond the one code written and must survive.
    EXPECT_EQ(0xEE, out[3]);
    EXPECT_EQ(0, encodeAudio(AUDIO_CODEC_G711_ALAW, samples, 0, out));
}

TEST(G711Test, EncoderAndDecoderRoundTrip) {
    std::vector<int16_t> pcm;
    // Steps of 97 cover the whole range with 676 samples, and as 97 is odd, the low bits vary from
    // sample to sample.
    for (int i = -32768; i < 32768; i += 97) {
        pcm.push_back(static_cast<int16_t>(i));
    }
    PCMUQorAudioEncoder encoder;
    PCMUQorAudioDecoder decoder;
    std::vector<uint8_t> coded(pcm.size());
    const int codedBytes = encoder.encode(pcm.data(), static_cast<int>(pcm.size() * 2), coded.data());
    ASSERT_EQ(static_cast<int>(pcm.size()), codedBytes);
    std::vector<int16_t> decoded(pcm.size());
    int bytes = 0;
    ASSERT_TRUE(decoder.decode(coded.data(), codedBytes, decoded.data(), bytes));
    ASSERT_EQ(codedBytes * 2, bytes);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // mu-law keeps at least 4 significant bits: the error stays within
        // 1/16 of the magnitude plus the small-signal step.
        const int error = std::abs(pcm[i] - decoded[i]);
        // At the far end -32768 decodes to -32124: an error of 644 against a limit of 2048 + 40.
        EXPECT_LE(error, std::abs(pcm[i]) / 16 + 40) << pcm[i];
    }
}

TEST(G711Test, EmptyPacketFails) {
    PCMAQorAudioDecoder decoder;
    int16_t pcm[1];
    int bytes = 0;
    // An empty packet is a failure here, whereas the ADPCM decoders accept one and give no
    // samples.
    EXPECT_FALSE(decoder.decode(nullptr, 0, pcm, bytes));
    EXPECT_EQ(0, bytes);
}

}  // namespace
