/*
 * Encodes PCM into IMA ADPCM blocks, each led by the state a decoder needs to start from it.
 */
#include "mediakit/codec/audio/ADPCMAudioEncoder.h"

#include "basekit/ByteOrder.h"
#include "mediakit/codec/audio/IMAADPCM.h"

int ADPCMAudioEncoder::encode(const int16_t* pcm, int pcmBytes, uint8_t* output) {
    // One output byte takes two samples, so a remainder under 4 bytes is dropped: 10 PCM bytes
    // give 2 pairs and a 6-byte block.
    const int pairs = pcmBytes > 0 ? pcmBytes / 4 : 0;
    // The header must hold the state from before this block's samples.
    ByteOrder::writeLE<int16_t>(output, _predictor);
    ByteOrder::writeLE<int16_t>(output + 2, _stepIndex);
    int predictor = _predictor;
    int index = imaadpcm::clampIndex(_stepIndex);
    for (int i = 0; i < pairs; ++i) {
        const int high = imaadpcm::encodeSample(predictor, index, pcm[2 * i]);
        const int low = imaadpcm::encodeSample(predictor, index, pcm[2 * i + 1]);
        output[4 + i] = static_cast<uint8_t>((high << 4) | low);
    }
    _predictor = static_cast<int16_t>(predictor);
    _stepIndex = static_cast<int16_t>(index);
    return 4 + pairs;
}
