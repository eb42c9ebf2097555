/*
 * Holds the arithmetic that converts between samples and 4-bit IMA ADPCM codes. A predictor and a
 * step index are the whole state, owned by the caller and updated with each code. The encoder runs
 * the decoder's own step after choosing a code, so both sides stay in the same state.
 */
#include "mediakit/codec/audio/IMAADPCM.h"

namespace {

constexpr int16_t stepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Small codes lower the index by one and large ones raise it by up to 8; the sign bit makes no
// difference, so both halves match.
constexpr int indexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

namespace imaadpcm {

int clampIndex(int index) {
    if (index < 0) {
        return 0;
    }
    if (index > MaxStepIndex) {
        return MaxStepIndex;
    }
    return index;
}

int16_t decodeNibble(int& predictor, int& index, int nibble) {
    nibble &= 0x0F;
    const int step = stepTable[clampIndex(index)];
    // Bits 4, 2 and 1 add a whole, half and quarter step to a base of one eighth. At index 0 (step
    // 7), code 7 adds 0 + 7 + 3 + 1 = 11 and moves the index to 8.
    int difference = step >> 3;
    if (nibble & 4) {
        difference += step;
    }
    if (nibble & 2) {
        difference += step >> 1;
    }
    if (nibble & 1) {
        difference += step >> 2;
    }
    if (nibble & 8) {
        difference = -difference;
    }
    predictor += difference;
    if (predictor > 32767) {
        predictor = 32767;
    } else if (predictor < -32767) {
        predictor = -32767;
    }
    index = clampIndex(index + indexTable[nibble]);
    return static_cast<int16_t>(predictor);
}

int encodeSample(int& predictor, int& index, int sample) {
    int step = stepTable[clampIndex(index)];
    int difference = sample - predictor;
    int nibble = 0;
    if (difference < 0) {
        nibble = 8;
        difference = -difference;
    }
    // Predictor 0, index 0, sample 10: 10 >= 7 sets bit 4 and leaves 3, then 3 >= 3 sets bit 2 and
    // leaves 0. Code 6 decodes to exactly 10.
    if (difference >= step) {
        nibble |= 4;
        difference -= step;
    }
    step >>= 1;
    if (difference >= step) {
        nibble |= 2;
        difference -= step;
    }
    step >>= 1;
    if (difference >= step) {
        nibble |= 1;
    }
    // Without this the predictor would follow the input instead of the decoder's output, and the
    // rounding errors would add up.
    decodeNibble(predictor, index, nibble);
    return nibble;
}

void decodeBlock(const uint8_t* data, int size, int predictor, int index, int16_t* output) {
    index = clampIndex(index);
    for (int i = 0; i < size; ++i) {
        output[2 * i] = decodeNibble(predictor, index, data[i] >> 4);
        output[2 * i + 1] = decodeNibble(predictor, index, data[i] & 0x0F);
    }
}

}  // namespace imaadpcm
