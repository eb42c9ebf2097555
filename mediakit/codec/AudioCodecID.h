#pragma once

#include <cstdint>

// An audio codec number: type << 16 | extension. Type 1 is G.711, with
// extension 1 for A-law and 2 for mu-law.
typedef uint32_t eAudioCodecID;

enum : uint32_t {
    AUDIO_CODEC_G711_ALAW = 0x10001,
    AUDIO_CODEC_G711_ULAW = 0x10002,
};

#define AUDIO_CODEC_TYPE_FROM(id)                                                     \
    ((static_cast<uint32_t>(id) >= 0x10000U && static_cast<uint32_t>(id) <= 0x1FFFFU) \
         ? (static_cast<uint32_t>(id) >> 16)                                          \
         : 0U)
#define AUDIO_CODEC_EXT_FROM(id) (static_cast<uint32_t>(id) & 0xFFFFU)
