#pragma once

#include <cstdint>

class IAudioEncoder {
public:
    virtual ~IAudioEncoder() = default;
    virtual void open() = 0;
    virtual void close() = 0;
    // Encodes pcmBytes bytes of 16-bit samples; returns the coded byte count.
    virtual int encode(const int16_t* pcm, int pcmBytes, uint8_t* output) = 0;
};
