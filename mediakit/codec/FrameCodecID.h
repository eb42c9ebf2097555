#pragma once

#include <cstdint>

// Codec of one compressed frame handed from a back-end to a listener and on
// to the decoders.
enum eDIRACodecID : int32_t {
    DIRA_CODEC_NONE = 0,
    DIRA_CODEC_JPEG = 1,
    DIRA_CODEC_H264 = 2,
    DIRA_CODEC_MPEG4 = 3,
    DIRA_CODEC_CUBIC = 4,
    DIRA_CODEC_IMA_ADPCM = 5,
    DIRA_CODEC_G711_ALAW = 6,
    DIRA_CODEC_G711_ULAW = 7,
    DIRA_CODEC_G726_16K = 8,
    DIRA_CODEC_G726_24K = 9,
    DIRA_CODEC_G726_32K = 10,
    DIRA_CODEC_G726_40K = 11
};
