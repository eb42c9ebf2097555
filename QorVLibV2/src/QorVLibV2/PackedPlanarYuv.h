#pragma once

#include <cstdint>

// Packed and planar YUV layout changes and 4:2:0 to RGB conversion, row by
// row over caller memory (no decode path uses them). Widths are in pixels
// and even (a multiple of 4 for 4:1:1); strides are in bytes. The caller
// provides planes that hold the rows and strides it names.

struct YuvPlanes {
    uint8_t* y;
    int yStride;
    uint8_t* u;
    int uStride;
    uint8_t* v;
    int vStride;
};

struct ConstYuvPlanes {
    const uint8_t* y;
    int yStride;
    const uint8_t* u;
    int uStride;
    const uint8_t* v;
    int vStride;
};

// 1, 2: packed 4:2:2 to planar 4:2:0, chroma taken from the even rows.
void packedYUYVToPlanar420(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height);
void packedUYVYToPlanar420(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height);
// 3, 4: packed 4:2:2 to planar 4:2:2.
void packedUYVYToPlanar422(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height);
void packedYUYVToPlanar422(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height);
// 5, 6: planar 4:2:2 to packed 4:2:2.
void planar422ToPackedYUYV(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height);
void planar422ToPackedUYVY(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height);
// 7: packed U Y0 Y1 V Y2 Y3 (six bytes for four pixels) to planar 4:1:1.
void packedUYYVYYToPlanar411(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height);
// 8: planar 4:2:0 to packed Y0 U Y1 V, one chroma row for two picture rows.
// In field-doubling mode the planes hold height / 2 rows (one field) and
// each of them is written to two picture rows.
void planar420ToPackedYUYV(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height,
                           bool fieldDoubling);
// 9: planar 4:2:0 to packed U Y0 V Y1.
void planar420ToPackedUYVY(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height);
// 10, 11: planar 4:2:0 to B, G, R (10) or R, G, B (11) bytes, 3 or 4 bytes
// a pixel (the fourth is not written), optionally bottom row first.
// ITU-R BT.601 limited range in 16.16 fixed point.
void planar420ToBGR(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height, int bytesPerPixel,
                    bool bottomUp);
void planar420ToRGB(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height, int bytesPerPixel,
                    bool bottomUp);

// Converts planar 4:2:0 to the layout a colour format code names and
// answers the code used; an unknown code is replaced by 0x10000008 and
// nothing is converted.
int32_t convertPlanar420(int32_t colorFormat, const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width,
                         int height);

// Layout number of a code (bits 0-15 when below 9, else 0) and its
// bits-per-pixel byte.
int32_t getColorFormatLayout(int32_t colorFormat);
int32_t getColorFormatBitsPerPixel(int32_t colorFormat);
