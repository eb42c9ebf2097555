#pragma once

// The audio decoders the codec adapter hands out (CodecAdapter::getDecoder),
// one row each with the codec description that selects it: the one table
// that the client layer maps the back-ends' audio codecs onto and that the
// audio fuzz target numbers its inputs by.

#include <cstddef>
#include <cstdint>

#include "mediakit/codec/CodecInfo.h"

enum class AudioDecoderKind : uint8_t {
    G726_16K,
    G726_24K,
    G726_32K,
    G726_40K,
    G711_ULAW,
    G711_ALAW,
    AdpcmIVNE,       // the HR320 decoder
    AdpcmHiSilicon,  // ADPCM after a 4-byte header
    AdpcmIMA,        // IMA ADPCM (DVI4) with no header, as for any other company
};
constexpr size_t kAudioDecoderKinds = 9;

// The description that selects the kind's decoder: codec, profile, bit rate
// and, for ADPCM, the company; chip 0. An unknown kind gets an empty one.
CodecInfo AudioDecoderInfo(AudioDecoderKind kind);
