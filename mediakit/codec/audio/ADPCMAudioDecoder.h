#pragma once

#include "mediakit/codec/IAudioDecoder.h"

// IMA ADPCM packets: an optional vendor prefix (4 bytes on HiSilicon
// devices), then a little-endian int16 predictor and int16 step index, then
// two 4-bit codes per byte, high nibble first. Each packet carries its own
// state, so nothing is kept between packets.
class ADPCMAudioDecoder : public IAudioDecoder {
public:
    explicit ADPCMAudioDecoder(int headerSkip) : _headerSkip(headerSkip) {}

    void open() override {}
    void close() override {}
    bool decode(const MediaFrame& frame, int16_t* output, int& outputBytes) override;
    bool decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) override;

    int headerSkip() const { return _headerSkip; }

private:
    int _headerSkip;
};
