#pragma once

#include <cstdint>

// Colour format codes: bits per pixel in bits 24-31, orientation in bits
// 16-23, layout number in bits 0-15.
int32_t getBytesPerPixel(int32_t colorFormat);
// Bytes of a picture of that size in that format; 0 for an unknown format or
// a negative size. Computed in 64 bits.
int64_t getOutputBufferSize(int32_t colorFormat, int64_t width, int64_t height);
int32_t getOrientation(int32_t colorFormat);
// Largest picture the decoders write: the frame size limit of H.264 level
// 6.2 (139264 macroblocks, e.g. 8192 x 4352). A header announcing more is
// treated as damaged, so that no outside value sizes a huge allocation.
constexpr int64_t kMaxPicturePixels = 139264LL * 256;
constexpr int64_t kMaxPictureBytes = kMaxPicturePixels * 4;

// True for the codes whose pictures the decoders can write (32 bits per pixel).
bool isSupportedColorFormat(int32_t colorFormat);
