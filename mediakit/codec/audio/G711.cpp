/*
 * Converts between 16-bit PCM and G.711 bytes, in A-law or mu-law. The buffer functions check
 * codec and size first, then pick the law from the codec's extension number and convert sample by
 * sample. A code holds a sign bit, a three-bit segment and a four-bit step within it, and steps
 * grow wider in higher segments. No state is kept between calls.
 */
#include "mediakit/codec/audio/G711.h"

#include <climits>

namespace {

constexpr int SIGN_BIT = 0x80;
constexpr int QUANT_MASK = 0x0F;
constexpr int SEG_SHIFT = 4;
constexpr int SEG_MASK = 0x70;
constexpr int BIAS = 0x84;
constexpr int CLIP = 8159;

// Upper bounds of the segments, inclusive, for magnitudes already scaled down: by 8 for A-law, by
// 4 for mu-law.
constexpr int16_t segAEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr int16_t segUEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};

int search(int value, const int16_t* table, int size) {
    for (int i = 0; i < size; ++i) {
        if (value <= table[i]) {
            return i;
        }
    }
    // A result equal to size means the value lies above the last segment.
    return size;
}

bool isKnown(eAudioCodecID codec) {
    return AUDIO_CODEC_TYPE_FROM(codec) == 1 && (AUDIO_CODEC_EXT_FROM(codec) == 1 || AUDIO_CODEC_EXT_FROM(codec) == 2);
}

}  // namespace

namespace g711 {

int16_t alawToLinear(uint8_t code) {
    // A-law codes travel with alternate bits inverted. The added 8 puts the result mid-step, so
    // 0xD5 decodes to 8 and 0x55 to -8.
    int a = code ^ 0x55;
    int t = (a & QUANT_MASK) << 4;
    int seg = (a & SEG_MASK) >> SEG_SHIFT;
    switch (seg) {
        case 0:
            t += 8;
            break;
        case 1:
            t += 0x108;
            break;
        default:
            t += 0x108;
            t <<= seg - 1;
    }
    return static_cast<int16_t>((a & SIGN_BIT) ? t : -t);
}

int16_t ulawToLinear(uint8_t code) {
    // Mu-law codes travel fully inverted: 0xFF becomes 0 and decodes to silence, while 0x00
    // decodes to -32124.
    int u = ~code & 0xFF;
    int t = ((u & QUANT_MASK) << 3) + BIAS;
    t <<= (u & SEG_MASK) >> SEG_SHIFT;
    return static_cast<int16_t>((u & SIGN_BIT) ? (BIAS - t) : (t - BIAS));
}

uint8_t linearToAlaw(int16_t sample) {
    int pcm = sample >> 3;
    int mask;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        // One's complement keeps -4096 within the table, as 4095.
        pcm = -pcm - 1;
    }
    int seg = search(pcm, segAEnd, 8);
    if (seg >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    // Sample 1000 scales to 125, segment 2, step 15: 0x2F, sent as 0xFA, which decodes to 1008.
    int aval = seg << SEG_SHIFT;
    if (seg < 2) {
        aval |= (pcm >> 1) & QUANT_MASK;
    } else {
        aval |= (pcm >> seg) & QUANT_MASK;
    }
    return static_cast<uint8_t>(aval ^ mask);
}

uint8_t linearToUlaw(int16_t sample) {
    int pcm = sample >> 2;
    int mask;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    if (pcm > CLIP) {
        pcm = CLIP;
    }
    // The bias makes segment bounds fall on powers of two. Sample 1000 gives 250 + 33 = 283,
    // segment 3, step 1, sent as 0xCE and decoded to 988. A clipped value reaches 8192, past the
    // table, and takes the largest code.
    pcm += BIAS >> 2;
    int seg = search(pcm, segUEnd, 8);
    if (seg >= 8) {
        return static_cast<uint8_t>(0x7F ^ mask);
    }
    int uval = (seg << 4) | ((pcm >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(uval ^ mask);
}

}  // namespace g711

int encodeAudio(eAudioCodecID codec, const int16_t* pcm, int pcmBytes, uint8_t* output) {
    if (!isKnown(codec) || pcmBytes <= 0) {
        return 0;
    }
    // One coded byte per whole sample; an odd trailing byte is not a sample.
    const int samples = pcmBytes / 2;
    if (output == nullptr) {
        return samples;
    }
    const bool alaw = AUDIO_CODEC_EXT_FROM(codec) == 1;
    for (int i = 0; i < samples; ++i) {
        output[i] = alaw ? g711::linearToAlaw(pcm[i]) : g711::linearToUlaw(pcm[i]);
    }
    return samples;
}

int decodeAudio(eAudioCodecID codec, const uint8_t* input, int size, int16_t* output) {
    // The upper limit keeps size * 2 from overflowing an int.
    if (!isKnown(codec) || size <= 0 || size > INT_MAX / 2) {
        return 0;
    }
    if (output == nullptr) {
        return size * 2;
    }
    const bool alaw = AUDIO_CODEC_EXT_FROM(codec) == 1;
    for (int i = 0; i < size; ++i) {
        output[i] = alaw ? g711::alawToLinear(input[i]) : g711::ulawToLinear(input[i]);
    }
    return size * 2;
}
