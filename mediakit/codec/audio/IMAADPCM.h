#pragma once

#include <cstdint>

// The IMA ADPCM sample step shared by the packet layouts.
namespace imaadpcm {

constexpr int MaxStepIndex = 88;

int clampIndex(int index);

// Applies one 4-bit code to the predictor and step index and returns the new
// sample. The predictor saturates at -32767..32767 instead of wrapping.
int16_t decodeNibble(int& predictor, int& index, int nibble);

// Chooses the code that brings the reconstructed predictor closest to the
// sample, then applies it exactly as the decoder will.
int encodeSample(int& predictor, int& index, int sample);

// Decodes every byte of data into two samples, high nibble first.
void decodeBlock(const uint8_t* data, int size, int predictor, int index, int16_t* output);

}  // namespace imaadpcm
