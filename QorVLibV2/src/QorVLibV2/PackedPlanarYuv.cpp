/*
 * Converts pictures between packed and planar YUV, and from planar 4:2:0 to RGB bytes. Shared
 * loops in the unnamed namespace do the work, except for 4:1:1, which has its own; the exported
 * functions only fix their byte order, chroma row rule and row direction. convertPlanar420 picks
 * one of these functions by colour format code. No state is kept between calls and no buffer size
 * is checked, so the caller's strides and planes must fit the width and height.
 */
#include "QorVLibV2/src/QorVLibV2/PackedPlanarYuv.h"

namespace {

// Byte offsets of Y0, U, Y1, V inside one packed 4:2:2 pair.
struct PairLayout {
    int y0, u, y1, v;
};
constexpr PairLayout kYUYV = {0, 1, 2, 3};
// A group holds U at byte 0, Y0 at 1, V at 2 and Y1 at 3.
constexpr PairLayout kUYVY = {1, 0, 3, 2};

void packedToPlanar(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height, PairLayout l,
                    bool chroma420) {
    if (width <= 0 || height <= 0) return;  // no pixels: nothing to walk, however many rows
    for (int r = 0; r < height; ++r) {
        // The row offset is computed in 64 bits, since row times stride can exceed an int in a
        // large buffer.
        const uint8_t* s = src + static_cast<int64_t>(r) * srcStride;
        uint8_t* y = dst.y + static_cast<int64_t>(r) * dst.yStride;
        // For 4:2:0 the chroma of odd rows is dropped, not averaged: row 4 fills chroma row 2 and
        // row 5 fills none. An odd height of 5 still needs 3 chroma rows.
        const bool takeChroma = !chroma420 || r % 2 == 0;
        const int chromaRow = chroma420 ? r / 2 : r;
        uint8_t* u = dst.u + static_cast<int64_t>(chromaRow) * dst.uStride;
        uint8_t* v = dst.v + static_cast<int64_t>(chromaRow) * dst.vStride;
        // Works on whole pairs only; with a width of 7 the last pixel would be left unwritten,
        // hence the even widths.
        for (int x = 0; x + 1 < width; x += 2, s += 4) {
            y[x] = s[l.y0];
            y[x + 1] = s[l.y1];
            if (takeChroma) {
                u[x / 2] = s[l.u];
                v[x / 2] = s[l.v];
            }
        }
    }
}

void planarToPacked(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height, PairLayout l,
                    int chromaRowShift, bool fieldDoubling) {
    if (width <= 0 || height <= 0) return;
    for (int r = 0; r < height; ++r) {
        // The two halvings add up: with field doubling and a chroma shift of 1, picture row 5
        // takes luma row 2 and chroma row 1, so one chroma row serves four picture rows.
        const int srcRow = fieldDoubling ? r / 2 : r;
        const uint8_t* y = src.y + static_cast<int64_t>(srcRow) * src.yStride;
        const int chromaRow = srcRow >> chromaRowShift;
        const uint8_t* u = src.u + static_cast<int64_t>(chromaRow) * src.uStride;
        const uint8_t* v = src.v + static_cast<int64_t>(chromaRow) * src.vStride;
        uint8_t* d = dst + static_cast<int64_t>(r) * dstStride;
        for (int x = 0; x + 1 < width; x += 2, d += 4) {
            d[l.y0] = y[x];
            d[l.y1] = y[x + 1];
            d[l.u] = u[x / 2];
            d[l.v] = v[x / 2];
        }
    }
}

uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void planar420ToRgbBytes(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height,
                         int bytesPerPixel, bool bottomUp, bool redFirst) {
    if (width <= 0 || height <= 0) return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* y = src.y + static_cast<int64_t>(r) * src.yStride;
        const uint8_t* u = src.u + static_cast<int64_t>(r / 2) * src.uStride;
        const uint8_t* v = src.v + static_cast<int64_t>(r / 2) * src.vStride;
        // Bottom-up output changes only the target row: with a height of 4, source row 0 goes to
        // row 3.
        const int outRow = bottomUp ? height - 1 - r : r;
        uint8_t* d = dst + static_cast<int64_t>(outRow) * dstStride;
        for (int x = 0; x < width; ++x, d += bytesPerPixel) {
            // Coefficients are scaled by 65536, so 76310 stands for about 1.164, and the shift by
            // 16 scales back. For Y 81, U 90, V 240 the sums shift down to 254, -1 and -2, which
            // clamp8 turns into red 254, green 0 and blue 0. The clamp must come before the
            // narrowing to a byte, or -1 would wrap to 255. The largest sums stay far below the
            // int32_t limit.
            const int32_t yy = 76310 * (y[x] - 16);
            const int32_t cb = u[x / 2] - 128;
            const int32_t cr = v[x / 2] - 128;
            const uint8_t red = clamp8((yy + 104635 * cr) >> 16);
            const uint8_t green = clamp8((yy - 25690 * cb - 53294 * cr) >> 16);
            const uint8_t blue = clamp8((yy + 132278 * cb) >> 16);
            d[0] = redFirst ? red : blue;
            d[1] = green;
            d[2] = redFirst ? blue : red;
        }
    }
}

}  // namespace

void packedYUYVToPlanar420(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height) {
    packedToPlanar(src, srcStride, dst, width, height, kYUYV, true);
}
void packedUYVYToPlanar420(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height) {
    packedToPlanar(src, srcStride, dst, width, height, kUYVY, true);
}
void packedUYVYToPlanar422(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height) {
    packedToPlanar(src, srcStride, dst, width, height, kUYVY, false);
}
void packedYUYVToPlanar422(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height) {
    packedToPlanar(src, srcStride, dst, width, height, kYUYV, false);
}
void planar422ToPackedYUYV(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height) {
    planarToPacked(src, dst, dstStride, width, height, kYUYV, 0, false);
}
void planar422ToPackedUYVY(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height) {
    planarToPacked(src, dst, dstStride, width, height, kUYVY, 0, false);
}

void packedUYYVYYToPlanar411(const uint8_t* src, int srcStride, const YuvPlanes& dst, int width, int height) {
    if (width <= 0 || height <= 0) return;
    for (int r = 0; r < height; ++r) {
        const uint8_t* s = src + static_cast<int64_t>(r) * srcStride;
        uint8_t* y = dst.y + static_cast<int64_t>(r) * dst.yStride;
        uint8_t* u = dst.u + static_cast<int64_t>(r) * dst.uStride;
        uint8_t* v = dst.v + static_cast<int64_t>(r) * dst.vStride;
        // Six bytes give four pixels that share one U and one V. Every row has its own chroma row,
        // and pixels beyond the last full group of four are not written.
        for (int x = 0; x + 3 < width; x += 4, s += 6) {
            u[x / 4] = s[0];
            y[x] = s[1];
            y[x + 1] = s[2];
            v[x / 4] = s[3];
            y[x + 2] = s[4];
            y[x + 3] = s[5];
        }
    }
}

void planar420ToPackedYUYV(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height,
                           bool fieldDoubling) {
    planarToPacked(src, dst, dstStride, width, height, kYUYV, 1, fieldDoubling);
}
void planar420ToPackedUYVY(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height) {
    planarToPacked(src, dst, dstStride, width, height, kUYVY, 1, false);
}

void planar420ToBGR(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height, int bytesPerPixel,
                    bool bottomUp) {
    planar420ToRgbBytes(src, dst, dstStride, width, height, bytesPerPixel, bottomUp, false);
}
void planar420ToRGB(const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width, int height, int bytesPerPixel,
                    bool bottomUp) {
    planar420ToRgbBytes(src, dst, dstStride, width, height, bytesPerPixel, bottomUp, true);
}

int32_t convertPlanar420(int32_t colorFormat, const ConstYuvPlanes& src, uint8_t* dst, int dstStride, int width,
                         int height) {
    switch (colorFormat) {
        case 0x10000007:
            planar420ToPackedYUYV(src, dst, dstStride, width, height, false);
            break;
        case 0x18000001:
        case 0x18010001:
            // The two codes of a case pair differ only in bit 16, which selects bottom row first.
            planar420ToBGR(src, dst, dstStride, width, height, 3, colorFormat == 0x18010001);
            break;
        case 0x18000004:
        case 0x18010004:
            planar420ToRGB(src, dst, dstStride, width, height, 3, colorFormat == 0x18010004);
            break;
        case 0x20000002:
        case 0x20010002:
            planar420ToBGR(src, dst, dstStride, width, height, 4, colorFormat == 0x20010002);
            break;
        case 0x20000005:
        case 0x20010005:
            planar420ToRGB(src, dst, dstStride, width, height, 4, colorFormat == 0x20010005);
            break;
        default:
            // dst is untouched here, so the caller has to look at the returned code before using
            // it. A request for 0x10000008 itself also ends here and gets its own code back.
            return 0x10000008;
    }
    return colorFormat;
}

int32_t getColorFormatLayout(int32_t colorFormat) {
    const int32_t layout = colorFormat & 0xFFFF;
    // 0x18010004 gives 4, since the mask drops bit 16 and the top byte; a low half of 9 or more
    // gives 0.
    return layout < 9 ? layout : 0;
}

// 0x18000001 gives 24 and 0x20010005 gives 32. The cast makes the shift unsigned, so a code with
// its top bit set brings in no sign bits.
int32_t getColorFormatBitsPerPixel(int32_t colorFormat) { return (static_cast<uint32_t>(colorFormat) >> 24) & 0xFF; }
