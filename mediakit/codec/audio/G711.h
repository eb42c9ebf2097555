#pragma once

#include <cstdint>

#include "mediakit/codec/AudioCodecID.h"

// G.711 sample conversions (both laws) after the common reference routines.
namespace g711 {
int16_t alawToLinear(uint8_t code);
int16_t ulawToLinear(uint8_t code);
uint8_t linearToAlaw(int16_t sample);
uint8_t linearToUlaw(int16_t sample);
}

// Encodes pcmBytes / 2 samples; returns the coded byte count (0 for an
// unknown codec). With a null output only the size is returned.
int encodeAudio(eAudioCodecID codec, const int16_t* pcm, int pcmBytes, uint8_t* output);
// Decodes size bytes, one sample each; returns the PCM byte count (0 for an
// unknown codec). With a null output only the size is returned.
int decodeAudio(eAudioCodecID codec, const uint8_t* input, int size, int16_t* output);
