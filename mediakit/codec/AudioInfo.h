#pragma once

#include <cstdint>

#include "mediakit/codec/CodecInfo.h"

// An audio codec code with four numbers from a DVR's remote audio description
// (three 32-bit values and two 16-bit values widened to 32 bits).
class AudioInfo {
public:
    AudioInfo() = default;

    static constexpr uint32_t makeFourCC(const char* code) { return CodecInfo::makeFourCC(code); }

    uint32_t codec = 0;
    uint32_t value1;
    uint32_t value2;
    uint32_t value3;
    uint32_t value4;

    static const uint32_t CodecLPCM;
    static const uint32_t CodecDVI4;
    static const uint32_t CodecIMAD;
    static const uint32_t CodecIVNE;
};
