/*
 * Checks the G.726 decoder against streams made by spandsp's encoder. speechLikeSignal supplies
 * the input, encodeG726 packs it at a given bit rate and snrDb rates what the decoder gives back.
 * Besides quality, the tests fix the number of samples per byte and show that the decoder keeps
 * its state, including the bits of a half-received code, from one packet to the next. An
 * unsupported rate must fail at decoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <spandsp/telephony.h>
#include <spandsp/g726.h>
}

#include "mediakit/codec/audio/G726AudioDecoder.h"

namespace {

// Three tones at 8000 samples a second, swelling and fading three times a second so that the codec
// has to keep adapting.
std::vector<int16_t> speechLikeSignal(int count) {
    std::vector<int16_t> pcm(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        const double t = n / 8000.0;
        // Moves between 0.2 and 1.0. The tone weights add up to 1, so the result stays within 8000
        // and fits 16 bits.
        const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t);
        pcm[static_cast<size_t>(n)] = static_cast<int16_t>(8000 * envelope *
                                                           (0.5 * std::sin(2 * M_PI * 300 * t) +
                                                            0.3 * std::sin(2 * M_PI * 1100 * t) +
                                                            0.2 * std::sin(2 * M_PI * 2300 * t)));
    }
    return pcm;
}

// Encodes with spandsp's own encoder in the packing the decoder expects.
std::vector<uint8_t> encodeG726(int bitRate, const std::vector<int16_t>& pcm) {
    // A null state makes spandsp allocate one, which g726_free releases below. The packing has to
    // match the decoder's, or the codes would be taken from the wrong bits.
    g726_state_t* encoder = g726_init(nullptr, bitRate, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    EXPECT_NE(nullptr, encoder);
    // One byte per sample is more than enough, since the highest rate uses 5 bits.
    std::vector<uint8_t> coded(pcm.size());
    const int bytes = g726_encode(encoder, coded.data(), pcm.data(), static_cast<int>(pcm.size()));
    g726_free(encoder);
    coded.resize(static_cast<size_t>(bytes));
    return coded;
}

double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    double signal = 0;
    double noise = 0;
    // Skip the adaptation at the start.
    for (size_t i = 400; i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - decoded[i];
        noise += d * d;
    }
    // The floor of 1.0 avoids a division by zero for a perfect match.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(G726AudioDecoderTest, FortyBytesAtSixteenKilobitsGiveOneHundredSixtySamples) {
    G726AudioDecoder decoder(16000);
    std::vector<uint8_t> packet(40, 0x5A);
    std::vector<int16_t> pcm(40 * 4);
    int bytes = 0;
    ASSERT_TRUE(decoder.decode(packet.data(), 40, pcm.data(), bytes));
    // 16000 bits for 8000 samples a second is 2 bits a sample, so 40 bytes hold 160 samples of 2
    // bytes.
    EXPECT_EQ(320, bytes);
}

TEST(G726AudioDecoderTest, RoundTripQualityRisesWithTheRate) {
    const std::vector<int16_t> pcm = speechLikeSignal(8000);
    // Low enough that the first rate passes the comparison with its predecessor.
    double previous = -100;
    for (int bitRate : {16000, 24000, 32000, 40000}) {
        const std::vector<uint8_t> coded = encodeG726(bitRate, pcm);
        // At 24000 a sample takes 3 bits, so 8000 samples make 3000 bytes.
        ASSERT_EQ(pcm.size() * static_cast<size_t>(bitRate / 8000) / 8, coded.size());
        G726AudioDecoder decoder(bitRate);
        // Four samples a byte is the yield of the lowest rate; the higher ones give fewer.
        std::vector<int16_t> decoded(coded.size() * 4);
        int bytes = 0;
        // Packets of 40 bytes, decoded one after another on one state.
        std::vector<int16_t> all;
        for (size_t start = 0; start < coded.size(); start += 40) {
            const int size = static_cast<int>(std::min<size_t>(40, coded.size() - start));
            ASSERT_TRUE(decoder.decode(coded.data() + start, size, decoded.data(), bytes));
            all.insert(all.end(), decoded.begin(), decoded.begin() + bytes / 2);
        }
        // At 24000 a packet of 40 bytes holds 106 codes and 2 spare bits. The total is right only
        // if those bits are joined to the next packet.
        EXPECT_EQ(pcm.size(), all.size()) << bitRate;
        const double snr = snrDb(pcm, all);
        // Each further bit per sample has to bring more than 3 dB.
        EXPECT_GT(snr, previous + 3.0) << bitRate;
        EXPECT_GT(snr, 5.0) << bitRate;
        previous = snr;
    }
    EXPECT_GT(previous, 25.0);
}

TEST(G726AudioDecoderTest, StateCarriesAcrossPackets) {
    const std::vector<uint8_t> coded = encodeG726(24000, speechLikeSignal(800));
    G726AudioDecoder whole(24000);
    G726AudioDecoder split(24000);
    std::vector<int16_t> a(coded.size() * 4);
    std::vector<int16_t> b(coded.size() * 4);
    int bytesA = 0;
    ASSERT_TRUE(whole.decode(coded.data(), static_cast<int>(coded.size()), a.data(), bytesA));
    // Split at a byte that cuts a 3-bit code in two.
    int first = 0;
    int second = 0;
    // 7 bytes are 56 bits: 18 whole codes and two bits of the 19th, whose last bit opens the
    // second part.
    ASSERT_TRUE(split.decode(coded.data(), 7, b.data(), first));
    ASSERT_TRUE(split.decode(coded.data() + 7, static_cast<int>(coded.size()) - 7, b.data() + first / 2, second));
    EXPECT_EQ(bytesA, first + second);
    a.resize(static_cast<size_t>(bytesA / 2));
    b.resize(static_cast<size_t>((first + second) / 2));
    // The samples must be identical, not just close: any state lost at the split would show from
    // there on.
    EXPECT_EQ(a, b);
}

TEST(G726AudioDecoderTest, UnknownRateMakesNoStateAndDecodesNothing) {
    // Construction with an unsupported rate does not throw; the failure shows in decode, which
    // returns false and leaves 0 bytes.
    G726AudioDecoder decoder(8000);
    uint8_t packet[4] = {1, 2, 3, 4};
    int16_t pcm[32];
    int bytes = 0;
    EXPECT_FALSE(decoder.decode(packet, 4, pcm, bytes));
    EXPECT_EQ(0, bytes);
}

}  // namespace
