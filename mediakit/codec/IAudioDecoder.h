#pragma once

#include <cstdint>

class MediaFrame;

// Turns one compressed audio packet into 16-bit PCM samples. The caller's
// output array must hold 8 bytes per input byte (the largest expansion, G.726
// at 16 kbit/s). The byte count is set to the PCM bytes written.
class IAudioDecoder {
public:
    virtual ~IAudioDecoder() = default;
    virtual void open() = 0;
    virtual void close() = 0;
    // Decodes the frame's media data (not its option list).
    virtual bool decode(const MediaFrame& frame, int16_t* output, int& outputBytes) = 0;
    virtual bool decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) = 0;
};
