/*
 * Packs 16-bit PCM into ADPCM packets behind a 16-byte header. The predictor and step index run on
 * from packet to packet until open clears them.
 */
#include "mediakit/codec/hr320/Hr320AudioEncoder.h"

#include "mediakit/codec/audio/IMAADPCM.h"

void Hr320AudioEncoder::open() {
    _predictor = 0;
    _stepIndex = 0;
}

int Hr320AudioEncoder::encode(const int16_t* pcm, int pcmBytes, uint8_t* output) {
    constexpr int headerSize = 16;
    // Four bytes make one pair of samples and one code byte; a remainder is left out, so 642 bytes
    // give 160 pairs.
    const int pairs = pcmBytes > 0 ? pcmBytes / 4 : 0;
    // The header must carry the state from before the first sample, as the decoder starts there,
    // so it is saved before the loop changes it.
    const int startPredictor = _predictor;
    const int startIndex = imaadpcm::clampIndex(_stepIndex);
    int predictor = startPredictor;
    int index = startIndex;
    for (int i = 0; i < pairs; ++i) {
        const int high = imaadpcm::encodeSample(predictor, index, pcm[2 * i]);
        const int low = imaadpcm::encodeSample(predictor, index, pcm[2 * i + 1]);
        output[headerSize + i] = static_cast<uint8_t>((high << 4) | low);
    }
    for (int i = 0; i < 8; ++i) {
        output[i] = 0xFF;
    }
    output[8] = 0;
    output[9] = 0;
    output[10] = static_cast<uint8_t>(startIndex & 0x7F);
    output[11] = 0;
    const auto startBits = static_cast<uint16_t>(static_cast<int16_t>(startPredictor));
    output[12] = static_cast<uint8_t>(startBits >> 8);
    output[13] = static_cast<uint8_t>(startBits & 0xFF);
    // The length counts 16-byte units, rounded down: 160 pairs make 176 bytes, stored as 11.
    const int lengthWord = (headerSize + pairs) >> 4;
    output[14] = static_cast<uint8_t>((lengthWord >> 8) & 0xFF);
    output[15] = static_cast<uint8_t>(lengthWord & 0xFF);
    _predictor = predictor;
    _stepIndex = index;
    return headerSize + pairs;
}
