/*
 * Tests ADPCM audio in two packet layouts: a little-endian block with a 4-byte header, and the
 * Hr320 packet with a 16-byte big-endian one. Two builders write packets by hand and decodeAll
 * turns them into samples. The plain decoder is checked against worked numbers and then serves as
 * the reference for the Hr320 decoder, which must give the same samples for the same codes and
 * start state. The encoders are judged by a round trip: a tone goes through encoder and decoder,
 * and snrDb measures what was lost.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "basekit/Exception.h"
#include "mediakit/codec/audio/ADPCMAudioDecoder.h"
#include "mediakit/codec/audio/ADPCMAudioEncoder.h"
#include "mediakit/codec/hr320/Hr320AudioDecoder.h"
#include "mediakit/codec/hr320/Hr320AudioEncoder.h"

namespace {

// Little-endian ADPCM block: predictor, step index, then the code bytes.
std::vector<uint8_t> adpcmPacket(int16_t predictor, int16_t index, const std::vector<uint8_t>& codes, int skip = 0) {
    // The skipped bytes come before the block's own header; a decoder built with the same skip has
    // to step over them.
    std::vector<uint8_t> packet(static_cast<size_t>(skip), 0xAB);
    // Converted to unsigned first, so that a negative value splits into plain bytes: -200 is
    // 0xFF38 and goes out as 38 FF.
    const auto p = static_cast<uint16_t>(predictor);
    const auto i = static_cast<uint16_t>(index);
    packet.push_back(static_cast<uint8_t>(p & 0xFF));
    packet.push_back(static_cast<uint8_t>(p >> 8));
    packet.push_back(static_cast<uint8_t>(i & 0xFF));
    packet.push_back(static_cast<uint8_t>(i >> 8));
    packet.insert(packet.end(), codes.begin(), codes.end());
    return packet;
}

// Without ok the decoder must succeed; with ok the caller gets the result and judges it, which
// lets a test expect a failure.
std::vector<int16_t> decodeAll(IAudioDecoder& decoder, const std::vector<uint8_t>& packet, bool* ok = nullptr) {
    // Four samples per packet byte is twice what a byte of two 4-bit codes yields, and the extra
    // one keeps the buffer from being empty for an empty packet.
    std::vector<int16_t> pcm(packet.size() * 4 + 1);
    // Starts at -1 so that a decoder that leaves the count unset is noticed below.
    int bytes = -1;
    const bool result = decoder.decode(packet.data(), static_cast<int>(packet.size()), pcm.data(), bytes);
    if (ok != nullptr) {
        *ok = result;
    } else {
        EXPECT_TRUE(result);
    }
    EXPECT_GE(bytes, 0);
    // The decoder counts bytes, the vector samples. A negative count is raised to 0 first, as the
    // cast would turn it into a huge size.
    pcm.resize(static_cast<size_t>(std::max(bytes, 0)) / 2);
    return pcm;
}

// Mixes 440 Hz and 1230 Hz at 8000 samples a second. The weights 0.7 and 0.3 add up to 1, so no
// sample exceeds the amplitude and the cast to 16 bits cannot overflow while the amplitude itself
// fits.
std::vector<int16_t> tone(int count, double amplitude) {
    std::vector<int16_t> pcm(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        pcm[static_cast<size_t>(n)] = static_cast<int16_t>(
            amplitude * (0.7 * std::sin(2 * M_PI * 440.0 * n / 8000) + 0.3 * std::sin(2 * M_PI * 1230.0 * n / 8000)));
    }
    return pcm;
}

// Signal-to-noise ratio in decibels. The first skip samples are left out, since the step size is
// still adapting to the signal there.
double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded, size_t skip) {
    double signal = 0;
    double noise = 0;
    for (size_t i = skip; i < reference.size() && i < decoded.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double d = double(reference[i]) - decoded[i];
        noise += d * d;
    }
    // The floor of 1.0 avoids a division by zero when both signals are equal.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(ADPCMAudioDecoderTest, HundredAndFourBytesGiveTwoHundredSamples) {
    ADPCMAudioDecoder decoder(0);
    std::vector<uint8_t> codes(100, 0x00);
    // The high half of a byte is decoded first: 0x73 is code 7, then code 3.
    codes[0] = 0x73;
    const std::vector<int16_t> pcm = decodeAll(decoder, adpcmPacket(1000, 10, codes));
    ASSERT_EQ(200U, pcm.size());
    // Step 19 at index 10; code 7 adds 19/8 + 19 + 19/2 + 19/4 = 34.
    EXPECT_EQ(1034, pcm[0]);
    // Code 3 at index 10 + 8: step 41, adds 41/8 + 41/2 + 41/4 = 35.
    EXPECT_EQ(1034 + 35, pcm[1]);
}

TEST(ADPCMAudioDecoderTest, HeaderSkipAndClampedIndex) {
    ADPCMAudioDecoder plain(0);
    ADPCMAudioDecoder hisilicon(4);
    const std::vector<uint8_t> codes = {0x71, 0x9F, 0x44};
    EXPECT_EQ(decodeAll(plain, adpcmPacket(-200, 30, codes)), decodeAll(hisilicon, adpcmPacket(-200, 30, codes, 4)));
    // An index outside 0..88 is taken as the nearest end of the range.
    EXPECT_EQ(decodeAll(plain, adpcmPacket(0, 88, codes)), decodeAll(plain, adpcmPacket(0, 500, codes)));
    // -7 is stored as F9 FF. It has to be read as a signed number to be clamped to 0; read as
    // unsigned it would be 65529 and end up at 88.
    EXPECT_EQ(decodeAll(plain, adpcmPacket(0, 0, codes)), decodeAll(plain, adpcmPacket(0, -7, codes)));
}

TEST(ADPCMAudioDecoderTest, PredictorSaturatesInsteadOfWrapping) {
    ADPCMAudioDecoder decoder(0);
    // At index 88 the step is 32767, so code 7 adds 4095 + 32767 + 16383 + 8191 = 61436. From
    // 32700 that is far past 16 bits, and the sum has to be limited before it is stored.
    const std::vector<int16_t> up = decodeAll(decoder, adpcmPacket(32700, 88, {0x77}));
    ASSERT_EQ(2U, up.size());
    EXPECT_EQ(32767, up[0]);
    EXPECT_EQ(32767, up[1]);
    const std::vector<int16_t> down = decodeAll(decoder, adpcmPacket(-32700, 88, {0xFF}));
    // The lower limit is -32767, the mirror of the upper one, and not -32768.
    EXPECT_EQ(-32767, down[0]);
    EXPECT_EQ(-32767, down[1]);
}

TEST(ADPCMAudioDecoderTest, PacketsNoLongerThanTheirHeadersGiveNoSamples) {
    struct Case {
        int skip;
        size_t size;
    };
    // The sizes lie below and exactly at the header length, which is skip + 4. Such a packet
    // counts as decoded with 0 bytes, not as a failure.
    for (const Case c : {Case{0, 0}, Case{0, 3}, Case{0, 4}, Case{4, 7}, Case{4, 8}}) {
        ADPCMAudioDecoder decoder(c.skip);
        std::vector<uint8_t> packet(c.size, 0x11);
        int16_t pcm[4] = {};
        int bytes = -1;
        EXPECT_TRUE(decoder.decode(packet.data(), static_cast<int>(packet.size()), pcm, bytes));
        EXPECT_EQ(0, bytes) << c.skip << " " << c.size;
    }
}

TEST(ADPCMAudioEncoderTest, EncodesWhatTheDecoderReads) {
    const std::vector<int16_t> pcm = tone(1600, 12000);
    ADPCMAudioEncoder encoder;
    ADPCMAudioDecoder decoder(0);
    std::vector<int16_t> decoded;
    // Blocks of 320 samples carry the state on from block to block.
    for (size_t start = 0; start < pcm.size(); start += 320) {
        std::vector<uint8_t> block(4 + 160);
        // 640 bytes are 320 samples; at two samples a byte they make 160 code bytes, plus 4 of
        // header.
        ASSERT_EQ(164, encoder.encode(pcm.data() + start, 320 * 2, block.data()));
        const std::vector<int16_t> part = decodeAll(decoder, block);
        decoded.insert(decoded.end(), part.begin(), part.end());
    }
    ASSERT_EQ(pcm.size(), decoded.size());
    EXPECT_GT(snrDb(pcm, decoded, 100), 20.0);
}

std::vector<uint8_t> hr320Packet(uint8_t index, int16_t predictor, const std::vector<uint8_t>& codes) {
    // The 0xFF filler leaves the mark that fills the first 8 bytes; the other 8 header bytes are
    // set one by one below.
    std::vector<uint8_t> packet(16 + codes.size(), 0xFF);
    std::copy(codes.begin(), codes.end(), packet.begin() + 16);
    // Bytes 8, 9 and 11 carry a set top bit, which the parser must leave out: HeaderFields expects
    // sequence 5 and flags 3.
    packet[8] = 0x80;
    packet[9] = 0x05;
    packet[10] = index;
    packet[11] = 0x83;
    // High byte first, unlike the plain layout: 1000 is written as 03 E8.
    packet[12] = static_cast<uint8_t>(static_cast<uint16_t>(predictor) >> 8);
    packet[13] = static_cast<uint8_t>(static_cast<uint16_t>(predictor) & 0xFF);
    const size_t total = 16 + codes.size();
    // The length is stored in units of 16 bytes, rounded down: 64 gives 4, and 16 + 5 = 21 gives
    // 1. The 5-code packet still has to yield 10 samples, so decoding must go by the size passed
    // in, not by this field.
    packet[14] = static_cast<uint8_t>((total / 16) >> 8);
    packet[15] = static_cast<uint8_t>((total / 16) & 0xFF);
    return packet;
}

TEST(Hr320AudioDecoderTest, DecodesLikeTheLittleEndianLayout) {
    const std::vector<uint8_t> codes = {0x73, 0x10, 0xF8, 0x44, 0x29};
    Hr320AudioDecoder hr320;
    ADPCMAudioDecoder adpcm(0);
    const std::vector<int16_t> pcm = decodeAll(hr320, hr320Packet(10, 1000, codes));
    ASSERT_EQ(10U, pcm.size());
    EXPECT_EQ(decodeAll(adpcm, adpcmPacket(1000, 10, codes)), pcm);
    // Step index 0x7F (bits above the low 7 ignored) is clamped to 88.
    EXPECT_EQ(decodeAll(adpcm, adpcmPacket(1000, 88, codes)), decodeAll(hr320, hr320Packet(0xFF, 1000, codes)));
}

TEST(Hr320AudioDecoderTest, HeaderFields) {
    // 0x85 has its top bit set and must come back as index 5; 16 + 48 = 64 bytes are stored as 4
    // units and must come back as 64.
    const std::vector<uint8_t> packet = hr320Packet(0x85, -2, std::vector<uint8_t>(48, 0));
    Hr320AudioDecoder::HEADER_INFO info{};
    Hr320AudioDecoder::parseAudioHeader(packet.data(), info);
    EXPECT_EQ(0x03, info.flags);
    EXPECT_EQ(0x0005, info.sequence);
    EXPECT_EQ(64, info.packetLength);
    EXPECT_EQ(0x05, info.stepIndex);
    EXPECT_EQ(-2, info.predictor);
}

TEST(Hr320AudioDecoderTest, ShortAndUnmarkedPackets) {
    Hr320AudioDecoder decoder;
    bool ok = false;
    EXPECT_TRUE(decodeAll(decoder, std::vector<uint8_t>(16, 0xFF), &ok).empty());
    EXPECT_TRUE(ok);
    // Three zero bytes lack the mark as well, yet decoding succeeds: a packet too short for codes
    // is accepted before its mark matters.
    EXPECT_TRUE(decodeAll(decoder, std::vector<uint8_t>(3, 0x00), &ok).empty());
    EXPECT_TRUE(ok);

    std::vector<uint8_t> unmarked = hr320Packet(0, 0, {0x12, 0x34});
    // Clears one byte inside the first 32-bit word of the mark, which is why the message below
    // names buffer[0].
    unmarked[2] = 0x00;
    EXPECT_TRUE(decodeAll(decoder, unmarked, &ok).empty());
    EXPECT_FALSE(ok);
    Hr320AudioDecoder::HEADER_INFO info{};
    try {
        // Called directly, the parser throws on a bad mark, while decode above answers the same
        // packet with false and no samples.
        Hr320AudioDecoder::parseAudioHeader(unmarked.data(), info);
        FAIL() << "unmarked header parsed";
    } catch (const AssertionFailException& e) {
        EXPECT_STREQ("buffer[0] == 0xffffffff", e.message());
    }
}

TEST(Hr320AudioEncoderTest, WritesTheHeaderAndCodesTheDecoderReads) {
    const std::vector<int16_t> pcm = tone(640, 9000);
    Hr320AudioEncoder encoder;
    encoder.open();
    Hr320AudioDecoder decoder;
    std::vector<int16_t> decoded;
    for (size_t start = 0; start < pcm.size(); start += 320) {
        std::vector<uint8_t> packet(16 + 160);
        ASSERT_EQ(176, encoder.encode(pcm.data() + start, 640, packet.data()));
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(0xFF, packet[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(0, packet[8]);
        EXPECT_EQ(0, packet[9]);
        EXPECT_EQ(0, packet[11]);
        EXPECT_EQ(0, packet[14]);
        EXPECT_EQ(176 >> 4, packet[15]);
        // Only the first packet has a known start state, index 0 and predictor 0. Later packets
        // carry what the samples before them led to.
        if (start == 0) {
            EXPECT_EQ(0, packet[10]);
            EXPECT_EQ(0, packet[12]);
            EXPECT_EQ(0, packet[13]);
        }
        const std::vector<int16_t> part = decodeAll(decoder, packet);
        decoded.insert(decoded.end(), part.begin(), part.end());
    }
    ASSERT_EQ(pcm.size(), decoded.size());
    EXPECT_GT(snrDb(pcm, decoded, 100), 20.0);
}

}  // namespace
