#pragma once

#include "mediakit/codec/IAudioEncoder.h"

// Writes the layout ADPCMAudioDecoder reads (without a vendor prefix),
// carrying predictor and step index from block to block.
class ADPCMAudioEncoder : public IAudioEncoder {
public:
    void open() override {}
    void close() override {}
    int encode(const int16_t* pcm, int pcmBytes, uint8_t* output) override;

private:
    int16_t _predictor = 0;
    int16_t _stepIndex = 0;
};
