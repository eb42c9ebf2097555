#pragma once

#include "mediakit/codec/IAudioDecoder.h"

// IMA ADPCM in the packet layout of IVNE devices: a 16-byte big-endian header
// (0xFFFFFFFF marker, step index in byte 10, predictor in bytes 12-13), then
// two 4-bit codes per byte, high nibble first.
class Hr320AudioDecoder : public IAudioDecoder {
public:
    static constexpr int HeaderSize = 16;

    struct HEADER_INFO {
        uint8_t flags;       // low 7 bits of byte 11
        uint16_t sequence;   // low 15 bits of bytes 8-9
        int packetLength;    // bytes 14-15 times 16
        uint16_t stepIndex;  // low 7 bits of byte 10
        int16_t predictor;   // bytes 12-13
    };

    void open() override {}
    void close() override {}
    bool decode(const MediaFrame& frame, int16_t* output, int& outputBytes) override;
    bool decode(const uint8_t* data, int size, int16_t* output, int& outputBytes) override;

    // Reads the 16 header bytes; the marker must be 0xFFFFFFFF.
    static void parseAudioHeader(const uint8_t* buffer, HEADER_INFO& info);
};
