/*
 * Keeps the ADPCM state between encode calls, so one stream needs its own encoder.
 */
#pragma once

#include "mediakit/codec/IAudioEncoder.h"

// Writes the packet layout Hr320AudioDecoder reads.
class Hr320AudioEncoder : public IAudioEncoder {
public:
    void open() override;
    void close() override {}
    int encode(const int16_t* pcm, int pcmBytes, uint8_t* output) override;

private:
    int _predictor = 0;
    int _stepIndex = 0;
};
