/*
 * Converts pictures between RGB and several YCbCr layouts, planar and packed, and flips or rotates
 * pixel buffers in place. The picture converters share one pattern: assert the dimensions and
 * buffer sizes in saturating arithmetic, return early for an empty picture, then walk the rows
 * with raw pointers that check nothing more. A change to a loop therefore needs a matching change
 * to the assertions above it. Byte order, row direction and row padding differ from routine to
 * routine, so one cannot simply stand in for another.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"
#include "QorVLibV2/src/QorVLibV2/SizeArithmetic.h"
#include "basekit/Exception.h"

namespace {

// Chroma samples per row of a plane written by the forward planar routines.
uint64_t chromaPerRow(int32_t w, int32_t mode) {
    // Mode 1 keeps a sample for each pixel, mode 4 one for four pixels, and other values one for
    // each pair. Mode 4 rounds up because the forward loops store at x = 0, 4, 8 and so on: w = 6
    // stores at 0 and 4, and (6 + 3) / 4 = 2.
    const uint64_t uw = static_cast<uint64_t>(w);
    if (mode == 1) {
        return uw;
    }
    if (mode == 4) {
        return (uw + 3) / 4;
    }
    return uw / 2;
}

// The fields are ints because forward leaves the narrowing to a byte to its callers.
struct Yuv {
    int y;
    int cb;
    int cr;
};

// The offsets 16 and 128 (x 256) are added without a rounding half; the tables
// keep every result inside studio range, so nothing is clamped.
inline Yuv forward(uint8_t r, uint8_t g, uint8_t b) {
    return Yuv{(TY_R[r] + TY_G[g] + TY_B[b] + 4096) >> 8, (TCb_R[r] + TCb_G[g] + TCb_B[b] + 32768) >> 8,
               (TCr_R[r] + TCr_G[g] + TCr_B[b] + 32768) >> 8};
}

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Chroma terms of a pixel pair, computed once and shared by both pixels.
struct ChromaTerms {
    int r;
    int g;
    int b;
};

// Red depends on cr alone and blue on cb alone, while green takes a share of both. Signs are
// already in the tables, so inverseBgr just adds.
inline ChromaTerms chromaTerms(uint8_t cb, uint8_t cr) {
    return ChromaTerms{TR_Cr[cr], TG_Cb[cb] + TG_Cr[cr], TB_Cb[cb]};
}

// Writes blue, green, red.
inline void inverseBgr(uint8_t y, const ChromaTerms& c, uint8_t* out) {
    // Luma and chroma terms carry 16 fraction bits and are summed before the shift, so the
    // fraction is lost once, not twice. Strong chroma can push a sum below 0 or above 255, hence
    // the clamp after the shift.
    const int ly = TYs[y];
    out[0] = clampByte((ly + c.b) >> 16);
    out[1] = clampByte((ly + c.g) >> 16);
    out[2] = clampByte((ly + c.r) >> 16);
}

}  // namespace

// ---------------------------------------------------------------------------

void YUV_RGB24ToYUVPlanar(std::span<const uint8_t> src, std::span<uint8_t> yPlane, std::span<uint8_t> crPlane,
                          std::span<uint8_t> cbPlane, int32_t w, int32_t h, int32_t chromaMode) {
    // The cr plane comes before the cb plane in the parameters, the reverse of
    // YUV_YUVPlanarToRGB24. The types match, so the compiler will not notice a swapped pair.
    BK_ASSERT(w >= 0 && h >= 0);
    // The loop handles two pixels a step; an odd width would make the last step of a row take a
    // pixel that does not belong to it.
    BK_ASSERT(w % 2 == 0);
    const uint64_t n = qorv::PixelCount(w, h);
    const uint64_t chroma = qorv::SaturatingMul(chromaPerRow(w, chromaMode), static_cast<uint64_t>(h));
    BK_ASSERT(src.size() >= qorv::SaturatingMul(n, 3));
    BK_ASSERT(yPlane.size() >= n);
    BK_ASSERT(crPlane.size() >= chroma);
    BK_ASSERT(cbPlane.size() >= chroma);
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    const uint8_t* s = src.data();
    uint8_t* py = yPlane.data();
    uint8_t* pcr = crPlane.data();
    uint8_t* pcb = cbPlane.data();
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t x = 0; x < w; x += 2, s += 6) {
            // The source holds blue, green, red, so the outer bytes are swapped to suit forward's
            // parameter order.
            const Yuv left = forward(s[2], s[1], s[0]);
            // Chroma is picked from the left pixel, not averaged. Mode 4 also skips every second
            // pair, so w = 8 stores samples at x = 0 and 4, the two that chromaPerRow counts.
            if (chromaMode != 4 || x % 4 == 0) {
                *pcb++ = static_cast<uint8_t>(left.cb);
                *pcr++ = static_cast<uint8_t>(left.cr);
            }
            *py++ = static_cast<uint8_t>(left.y);
            const Yuv right = forward(s[5], s[4], s[3]);
            // In the other modes the right pixel's chroma is computed but dropped, and just its
            // luma is stored.
            if (chromaMode == 1) {
                *pcb++ = static_cast<uint8_t>(right.cb);
                *pcr++ = static_cast<uint8_t>(right.cr);
            }
            *py++ = static_cast<uint8_t>(right.y);
        }
    }
}

void YUV_YUVPlanarToRGB24(std::span<const uint8_t> yPlane, std::span<const uint8_t> cbPlane,
                          std::span<const uint8_t> crPlane, std::span<uint8_t> dst, int32_t w, int32_t h,
                          int32_t chromaMode) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    const uint64_t n = qorv::PixelCount(w, h);
    // Mode 4 reads no more than the forward routine writes (ceil(w/4) a row).
    const uint64_t chroma = qorv::SaturatingMul(chromaPerRow(w, chromaMode), static_cast<uint64_t>(h));
    BK_ASSERT(yPlane.size() >= n);
    BK_ASSERT(cbPlane.size() >= chroma);
    BK_ASSERT(crPlane.size() >= chroma);
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(n, 3));
    if (n == 0) {
        return;
    }

    const uint8_t* py = yPlane.data();
    const uint8_t* pcb = cbPlane.data();
    const uint8_t* pcr = crPlane.data();
    uint8_t* d = dst.data();
    // The factors are scaled by 65536, so 76310 is about 1.164: y = 16 gives 0 and y = 235 gives
    // 219 * 76310 >> 16 = 255 with neutral chroma. The first byte takes the cr term, so pixels
    // come out red, green, blue, while YUV_RGB24ToYUVPlanar reads blue first.
    auto put = [&d](int y, int cb, int cr) {
        const int ly = (y - 16) * 76310;
        d[0] = clampByte((ly + (cr - 128) * 104635) >> 16);
        d[1] = clampByte((ly - (cb - 128) * 25690 - (cr - 128) * 53294) >> 16);
        d[2] = clampByte((ly + (cb - 128) * 132278) >> 16);
        d += 3;
    };
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t x = 0; x < w; x += 2) {
            put(*py++, *pcb, *pcr);
            // With a chroma sample for each pixel, the pointers must also move between the two
            // pixels of a pair.
            if (chromaMode == 1) {
                ++pcb;
                ++pcr;
            }
            put(*py++, *pcb, *pcr);
            if (!(chromaMode == 4 && x % 4 == 0)) {
                ++pcb;
                ++pcr;
            }
        }
    }
}

// Extracts luma alone and turns the picture upside down: output row 0 comes from source row h - 1.
// Pixels are taken one at a time, so the width may be odd. Source rows must be packed without
// padding.
void YUV_RGB24ToYBuf(std::span<const uint8_t> src, std::span<uint8_t> yPlane, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(n, 3));
    BK_ASSERT(yPlane.size() >= n);
    if (n == 0) {
        return;
    }

    const size_t rowBytes = static_cast<size_t>(w) * 3;
    for (int32_t row = 0; row < h; ++row) {
        const uint8_t* s = src.data() + static_cast<size_t>(h - 1 - row) * rowBytes;
        uint8_t* py = yPlane.data() + static_cast<size_t>(row) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x, s += 3) {
            *py++ = static_cast<uint8_t>((TY_R[s[2]] + TY_G[s[1]] + TY_B[s[0]] + 4096) >> 8);
        }
    }
}

// Writes one interleaved stream with chroma ahead of the luma it belongs to. Mode 1 gives cb cr y
// for each pixel, the middle modes cb cr y y for each pair. In mode 4 every second pair is luma
// alone, so a row of four pixels is cb cr y y y y: 4 luma bytes plus 2 * 1 chroma bytes, the 6
// that the size check counts.
void YUV_RGB24ToYUVPacked(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h,
                          int32_t chromaMode) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    const uint64_t n = qorv::PixelCount(w, h);
    const uint64_t chroma = qorv::SaturatingMul(chromaPerRow(w, chromaMode), static_cast<uint64_t>(h));
    BK_ASSERT(src.size() >= qorv::SaturatingMul(n, 3));
    BK_ASSERT(dst.size() >= qorv::SaturatingAdd(n, qorv::SaturatingMul(chroma, 2)));
    if (n == 0) {
        return;
    }

    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t x = 0; x < w; x += 2, s += 6) {
            const Yuv left = forward(s[2], s[1], s[0]);
            if (chromaMode != 4 || x % 4 == 0) {
                *d++ = static_cast<uint8_t>(left.cb);
                *d++ = static_cast<uint8_t>(left.cr);
            }
            *d++ = static_cast<uint8_t>(left.y);
            const Yuv right = forward(s[5], s[4], s[3]);
            if (chromaMode == 1) {
                *d++ = static_cast<uint8_t>(right.cb);
                *d++ = static_cast<uint8_t>(right.cr);
            }
            *d++ = static_cast<uint8_t>(right.y);
        }
    }
}

namespace {

// One row of 24-bit pixels to YUY2 (or UYVY) groups; chroma from the left pixel.
void rowToPacked(const uint8_t* s, uint8_t* d, int32_t w, bool redFirst, bool uyvy) {
    // Green is the middle byte in both orders, so just the two outer indices trade places.
    const int ri = redFirst ? 0 : 2;
    const int bi = redFirst ? 2 : 0;
    for (int32_t x = 0; x < w; x += 2, s += 6, d += 4) {
        const Yuv left = forward(s[ri], s[1], s[bi]);
        // This repeats the luma sum of forward alone, because the right pixel's chroma has no
        // place in the group.
        const int yRight = (TY_R[s[3 + ri]] + TY_G[s[4]] + TY_B[s[3 + bi]] + 4096) >> 8;
        if (uyvy) {
            d[0] = static_cast<uint8_t>(left.cb);
            d[1] = static_cast<uint8_t>(left.y);
            d[2] = static_cast<uint8_t>(left.cr);
            d[3] = static_cast<uint8_t>(yRight);
        } else {
            d[0] = static_cast<uint8_t>(left.y);
            d[1] = static_cast<uint8_t>(left.cb);
            d[2] = static_cast<uint8_t>(yRight);
            d[3] = static_cast<uint8_t>(left.cr);
        }
    }
}

}  // namespace

// Keeps the row order and reads blue first. Unlike the other 24-bit readers here, it expects
// source rows padded to a multiple of four bytes.
void YUV_RGB24ToYUY2(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    const uint64_t rowBytes = qorv::SaturatingMul(static_cast<uint64_t>(w), 3);
    // For w = 6 a row has 18 bytes and gets (4 - 2) % 4 = 2 more, a stride of 20; two rows then
    // need 20 + 18 = 38 bytes. The outer remainder keeps a row that already fits, such as 12 bytes
    // for w = 4, from gaining four.
    const uint64_t stride = qorv::SaturatingAdd(rowBytes, (4 - rowBytes % 4) % 4);
    // The last row's padding is never read, so it need not be there.
    const uint64_t need = h == 0 ? 0
                                 : qorv::SaturatingAdd(qorv::SaturatingMul(stride, static_cast<uint64_t>(h - 1)),
                                                       rowBytes);
    BK_ASSERT(src.size() >= need);
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    for (int32_t row = 0; row < h; ++row) {
        rowToPacked(src.data() + static_cast<size_t>(row) * stride,
                    dst.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 2, w, false, false);
    }
}

// Reads the source from its last row up, so output row 0 is source row h - 1. The rows are packed
// here, so for a width not divisible by 4 this expects another source layout than YUV_RGB24ToYUY2.
void YUV_RGB24FlipToYUY2(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 3));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    const size_t rowBytes = static_cast<size_t>(w) * 3;
    for (int32_t row = 0; row < h; ++row) {
        rowToPacked(src.data() + static_cast<size_t>(h - 1 - row) * rowBytes,
                    dst.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 2, w, false, false);
    }
}

// Leaves byte order and direction to the caller; source rows are packed. With bottomUp and h = 4,
// output rows 0 to 3 come from source rows 3, 2, 1, 0.
void YUV_RGB24ToUYVY(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h, bool redFirst,
                     bool bottomUp) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 3));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    const size_t rowBytes = static_cast<size_t>(w) * 3;
    for (int32_t row = 0; row < h; ++row) {
        const int32_t srcRow = bottomUp ? h - 1 - row : row;
        rowToPacked(src.data() + static_cast<size_t>(srcRow) * rowBytes,
                    dst.data() + static_cast<size_t>(row) * static_cast<size_t>(w) * 2, w, redFirst, true);
    }
}

namespace {

// One row of YUY2 (or UYVY) groups to blue, green, red pixels of bpp bytes.
void packedRowToBgr(const uint8_t* s, uint8_t* d, int32_t w, int bpp, bool uyvy) {
    // A four-byte group is y cb y cr, or cb y cr y when uyvy is set. The loop below is the same
    // for both, so these four indices carry the whole difference.
    const int y0 = uyvy ? 1 : 0;
    const int cbi = uyvy ? 0 : 1;
    const int y1 = uyvy ? 3 : 2;
    const int cri = uyvy ? 2 : 3;
    for (int32_t x = 0; x < w; x += 2, s += 4) {
        const ChromaTerms c = chromaTerms(s[cbi], s[cri]);
        // Three bytes are written per pixel whatever bpp is. With bpp 4 the fourth byte keeps what
        // the caller's buffer held, so fill it beforehand if something reads it as alpha.
        inverseBgr(s[y0], c, d);
        d += bpp;
        inverseBgr(s[y1], c, d);
        d += bpp;
    }
}

}  // namespace

// Reads packed rows of 2 * w bytes and writes blue first. The channel count is limited to 3 or 4
// because it also serves as the step between pixels, and inverseBgr writes three bytes.
void YUV_YUY2ToRGB(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h, int32_t bytesPerPixel,
                   bool bottomUp) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    BK_ASSERT(bytesPerPixel == 3 || bytesPerPixel == 4);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), static_cast<uint64_t>(bytesPerPixel)));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    const size_t srcRow = static_cast<size_t>(w) * 2;
    const size_t dstRow = static_cast<size_t>(w) * static_cast<size_t>(bytesPerPixel);
    for (int32_t row = 0; row < h; ++row) {
        // The flip is applied to the target while the source is read straight through: with h = 4,
        // source row 0 lands in output row 3.
        const int32_t outRow = bottomUp ? h - 1 - row : row;
        packedRowToBgr(src.data() + static_cast<size_t>(row) * srcRow,
                       dst.data() + static_cast<size_t>(outRow) * dstRow, w, bytesPerPixel, false);
    }
}

// The output is bottom-up with no choice for the caller: source row 0 is written to the last
// output row.
void YUV_UYVYToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 3));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    const size_t srcRow = static_cast<size_t>(w) * 2;
    const size_t dstRow = static_cast<size_t>(w) * 3;
    for (int32_t row = 0; row < h; ++row) {
        packedRowToBgr(src.data() + static_cast<size_t>(row) * srcRow,
                       dst.data() + static_cast<size_t>(h - 1 - row) * dstRow, w, 3, true);
    }
}

void YUV_YUY2FieldsToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0);
    // Both halves of the source must have equal length. With h = 5, half would be 2 and source row
    // 4 would become picture row 2 * 2 + 1 = 5, beyond the picture.
    BK_ASSERT(h % 2 == 0);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 3));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }

    const size_t srcRow = static_cast<size_t>(w) * 2;
    const size_t dstRow = static_cast<size_t>(w) * 3;
    const int32_t half = h / 2;
    for (int32_t row = 0; row < h; ++row) {
        // Weave: first-field row k is picture row 2k, second-field row m is 2m + 1.
        const int32_t pictureRow = row < half ? 2 * row : 2 * (row - half) + 1;
        // The weave and the bottom-up flip are done in one step: with h = 4, source rows 0, 1, 2,
        // 3 are picture rows 0, 2, 1, 3 and land in output rows 3, 1, 2, 0.
        packedRowToBgr(src.data() + static_cast<size_t>(row) * srcRow,
                       dst.data() + static_cast<size_t>(h - 1 - pictureRow) * dstRow, w, 3, false);
    }
}

void YUV_YUV420ToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    // Row y reads chroma row y / 2, so an odd height needs one more chroma row.
    const uint64_t chromaRows = (static_cast<uint64_t>(h) + 1) / 2;
    BK_ASSERT(src.size() >= qorv::SaturatingAdd(n, qorv::SaturatingMul(chromaRows, static_cast<uint64_t>(w))));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(n, 3));
    if (n == 0) {
        return;
    }

    const size_t uw = static_cast<size_t>(w);
    // Chroma is first spread to full size by repeating samples, so the call needs 3 * n bytes of
    // scratch memory besides the output.
    std::vector<uint8_t> py(n, 0);
    std::vector<uint8_t> pcb(n, 0);
    std::vector<uint8_t> pcr(n, 0);
    const uint8_t* chroma = src.data() + n;
    for (int32_t y = 0; y < h; ++y) {
        // Two picture rows share a chroma row of w bytes, with cb in the left half and cr in the
        // right. For w = 8, pixel 5 reads cb at 5 / 2 = 2 and cr at 4 + 2 = 6.
        const uint8_t* crow = chroma + static_cast<size_t>(y / 2) * uw;
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * uw + static_cast<size_t>(x);
            py[i] = src[i];
            pcb[i] = crow[x / 2];
            pcr[i] = crow[uw / 2 + static_cast<size_t>(x / 2)];
        }
    }
    uint8_t* d = dst.data();
    for (size_t i = 0; i < n; ++i, d += 3) {
        // Pixels come out blue, green, red, and the rows keep the source order, unlike in
        // YUV_YV12ToRGB24.
        d[0] = CYUVTable::GetB(py[i], pcb[i], pcr[i]);
        d[1] = CYUVTable::GetG(py[i], pcb[i], pcr[i]);
        d[2] = CYUVTable::GetR(py[i], pcb[i], pcr[i]);
    }
}

void YUV_YV12ToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(n, 3));
    if (n == 0) {
        return;
    }
    const uint64_t quarter = qorv::SaturatingMul(static_cast<uint64_t>(w >> 1), static_cast<uint64_t>(h >> 1));
    // With an odd size the last row or column reaches one chroma sample past
    // the quarter plane; the check covers what is actually read.
    const uint64_t lastIndex = qorv::SaturatingMul(static_cast<uint64_t>((h - 1) >> 1), static_cast<uint64_t>(w >> 1)) +
                               static_cast<uint64_t>((w - 1) >> 1);
    BK_ASSERT(src.size() >= qorv::SaturatingAdd(qorv::SaturatingAdd(n, quarter), lastIndex + 1));

    // The planes follow each other without gaps: n luma bytes, then cr, then cb. Swapping the two
    // pointers would exchange the red and blue tints.
    const uint8_t* crPlane = src.data() + n;
    const uint8_t* cbPlane = crPlane + quarter;
    const size_t halfW = static_cast<size_t>(w >> 1);
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    // The clamp comes before the cast because converting a double outside the byte range to
    // uint8_t is undefined. The fraction is cut, not rounded: luma 100 with cb 138 gives 100 +
    // 17.72, stored as 117 in blue.
    auto component = [](double v) { return static_cast<uint8_t>(_max<double>(0.0, _min<double>(255.0, v))); };
    for (int32_t y = 0; y < h; ++y) {
        // Writes bottom-up: the first luma row fills the last output row.
        uint8_t* d = dst.data() + static_cast<size_t>(h - 1 - y) * rowBytes;
        const uint8_t* py = src.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int32_t x = 0; x < w; ++x, d += 3) {
            const size_t ci = static_cast<size_t>(y >> 1) * halfW + static_cast<size_t>(x >> 1);
            // Luma is used without taking off 16, so a grey of 16 stays 16 here, while
            // YUV_YUVPlanarToRGB24 turns it into 0.
            const double yy = py[x];
            const double cb = static_cast<double>(cbPlane[ci]) - 128.0;
            const double cr = static_cast<double>(crPlane[ci]) - 128.0;
            d[0] = component(yy + 1.772 * cb);
            d[1] = component(yy - 0.34414 * cb - 0.71414 * cr);
            d[2] = component(yy + 1.402 * cr);
        }
    }
}

// Computes one pixel in floating point and cuts the fraction: black gives 16, 128, 128, and white
// a luma of 0.8591 * 255 + 16, stored as 235. The factors keep the results between 15 and 240, so
// the casts need no clamp. Note that cr comes before cb in the parameters.
void YUV_RGBToYCrCb(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cr, uint8_t* cb) {
    BK_ASSERT(y != nullptr && cr != nullptr && cb != nullptr);
    const double dr = r;
    const double dg = g;
    const double db = b;
    *y = static_cast<uint8_t>(static_cast<int>(0.2569 * dr + 0.5044 * dg + 0.0978 * db + 16.0));
    *cr = static_cast<uint8_t>(static_cast<int>(0.4392 * dr - 0.3679 * dg - 0.0713 * db + 128.0));
    *cb = static_cast<uint8_t>(static_cast<int>(-0.1484 * dr - 0.2909 * dg + 0.4393 * db + 128.0));
}

namespace {

// Grid points step, 2*step, ... strictly below size - step, counted without
// walking them; in signed 64-bit so that a step larger than the size gives no
// points instead of wrapping.
uint64_t gridPoints(int32_t size, uint16_t step) {
    // For size 10 and step 3 the limit is 7, the points are 3 and 6, and (7 - 1) / 3 = 2. With
    // size 9 the limit is 6, which is itself excluded, so (6 - 1) / 3 = 1 point remains.
    const int64_t below = static_cast<int64_t>(size) - step;
    return below > step ? static_cast<uint64_t>((below - 1) / step) : 0;
}

}  // namespace

// Samples the picture on a grid that stays at least one step away from the edges and writes y, cr,
// cb triples without gaps, row by row. The source is read red first. A step too large for the
// picture yields no samples and no error.
void YUV_SampleRGB24ToYCrCb(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h, uint16_t stepX,
                            uint16_t stepY) {
    BK_ASSERT(w >= 0 && h >= 0);
    // A zero step would divide by zero in gridPoints and keep the loops below from advancing.
    BK_ASSERT(stepX > 0 && stepY > 0);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 3));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }
    // The count must agree with the two loops below, since they write without further checks;
    // change their bounds and gridPoints together.
    const uint64_t samples = qorv::SaturatingMul(gridPoints(w, stepX), gridPoints(h, stepY));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(samples, 3));

    uint8_t* d = dst.data();
    // The 64-bit counters keep y * w + x from overflowing on large pictures and let the last
    // addition pass the end without wrapping.
    for (int64_t y = stepY; y < static_cast<int64_t>(h) - stepY; y += stepY) {
        for (int64_t x = stepX; x < static_cast<int64_t>(w) - stepX; x += stepX) {
            const uint8_t* s = src.data() + static_cast<size_t>((y * w + x) * 3);
            YUV_RGBToYCrCb(s[0], s[1], s[2], &d[0], &d[1], &d[2]);
            d += 3;
        }
    }
}

// Reduces chroma to one sample for each 2 x 2 block by taking it from the upper row; the lower
// row's chroma is dropped, not averaged. Both sides must be even because the loop consumes two
// rows and two pixels at a time.
void YUV_YUY2ToYV12(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0 && h % 2 == 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(src.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(dst.size() >= qorv::SaturatingAdd(n, n / 2));
    if (n == 0) {
        return;
    }

    const size_t uw = static_cast<size_t>(w);
    uint8_t* yPlane = dst.data();
    // The cr plane comes first, then cb. For 4 x 2 pixels n is 8, so luma fills bytes 0 to 7, cr 8
    // and 9, and cb 10 and 11.
    uint8_t* crPlane = yPlane + n;
    uint8_t* cbPlane = crPlane + n / 4;
    for (int32_t row = 0; row < h; row += 2) {
        const uint8_t* s0 = src.data() + static_cast<size_t>(row) * uw * 2;
        const uint8_t* s1 = s0 + uw * 2;
        uint8_t* y0 = yPlane + static_cast<size_t>(row) * uw;
        uint8_t* y1 = y0 + uw;
        const size_t c = static_cast<size_t>(row / 2) * (uw / 2);
        for (size_t j = 0; j < uw / 2; ++j) {
            // A source group of four bytes is y cb y cr, so luma sits at offsets 0 and 2, cb at 1
            // and cr at 3.
            y0[2 * j] = s0[4 * j];
            y0[2 * j + 1] = s0[4 * j + 2];
            cbPlane[c + j] = s0[4 * j + 1];
            crPlane[c + j] = s0[4 * j + 3];
            y1[2 * j] = s1[4 * j];
            y1[2 * j + 1] = s1[4 * j + 2];
        }
    }
}

// Doubles the vertical chroma resolution by writing each chroma row twice, without interpolation;
// luma is copied as it is.
void YUV_YV12ToYUV422P(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0 && h % 2 == 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(src.size() >= qorv::SaturatingAdd(n, n / 2));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(n, 2));
    if (n == 0) {
        return;
    }

    const size_t halfW = static_cast<size_t>(w) / 2;
    std::memcpy(dst.data(), src.data(), n);
    const uint8_t* srcCr = src.data() + n;
    const uint8_t* srcCb = srcCr + n / 4;
    // The target chroma planes are n / 2 bytes each, twice the source's n / 4. For 4 x 4 pixels cr
    // starts at 16 in both, but cb moves from 20 to 24.
    uint8_t* dstCr = dst.data() + n;
    uint8_t* dstCb = dst.data() + n + n / 2;
    for (size_t r = 0; r < static_cast<size_t>(h) / 2; ++r) {
        for (size_t copy = 0; copy < 2; ++copy) {
            std::memcpy(dstCr + (2 * r + copy) * halfW, srcCr + r * halfW, halfW);
            std::memcpy(dstCb + (2 * r + copy) * halfW, srcCb + r * halfW, halfW);
        }
    }
}

void YUV_YV12ToYUY2(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 2 == 0 && h % 2 == 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(src.size() >= qorv::SaturatingAdd(n, n / 2));
    BK_ASSERT(dst.size() >= qorv::SaturatingMul(n, 2));
    if (n == 0) {
        return;
    }

    // Luma takes the even bytes of the whole output first; the loops below then fill the odd
    // bytes, so together the two passes leave no byte unwritten.
    for (size_t i = 0; i < n; ++i) {
        dst[2 * i] = src[i];
    }
    const size_t uw = static_cast<size_t>(w);
    const uint8_t* crPlane = src.data() + n;
    // Equals n + n / 4 exactly, because even sides make n a multiple of 4.
    const uint8_t* cbPlane = src.data() + n * 5 / 4;
    for (size_t i = 0; i + 2 <= static_cast<size_t>(h); i += 2) {
        for (size_t j = 0; j + 2 <= uw; j += 2) {
            const size_t ci = (i / 2) * (uw / 2) + j / 2;
            // One cb and cr pair serves a 2 x 2 block, so it is written into the group of both
            // rows. For w = 4, row 1 and j = 2 the group starts at 2 * (4 + 2) = 12, with cb at 13
            // and cr at 15.
            for (size_t row = i; row < i + 2; ++row) {
                uint8_t* d = dst.data() + 2 * (row * uw + j);
                d[1] = cbPlane[ci];
                d[3] = crPlane[ci];
            }
        }
    }
}

// Swaps rows in place from both ends towards the middle. A null or too small buffer gives false
// and is left unchanged, in contrast to the converters above, which assert.
bool YUV_FlipRows(std::span<uint8_t> buf, unsigned rowBytes, unsigned rowCount) {
    if (buf.data() == nullptr || buf.size() < qorv::SaturatingMul(rowBytes, rowCount)) {
        return false;
    }
    // Zero-byte rows fit any buffer: nothing to walk, however many there are.
    if (rowBytes == 0 || rowCount == 0) {
        return true;
    }
    // Half the count is enough because each step settles two rows: five rows swap 0 with 4 and 1
    // with 3, and row 2 stays. Going through all rows would undo the flip.
    for (size_t i = 0; i < rowCount / 2; ++i) {
        uint8_t* a = buf.data() + i * rowBytes;
        uint8_t* b = buf.data() + (rowCount - 1 - i) * static_cast<size_t>(rowBytes);
        std::swap_ranges(a, a + rowBytes, b);
    }
    return true;
}

namespace {

bool reversePixels(std::span<uint8_t> buf, unsigned factor1, unsigned factor2, size_t pixelBytes) {
    // The factors matter just by their product, which is a number of bytes, not pixels. A product
    // too large for 64 bits saturates and so fails the size test.
    const uint64_t bytes = qorv::SaturatingMul(factor1, factor2);
    if (buf.data() == nullptr || buf.size() < bytes) {
        return false;
    }
    // Reversing whole pixels, not bytes, turns the picture by 180 degrees and keeps the channel
    // order; rows must have no padding, or it would move into the picture. A remainder stays in
    // place: 10 bytes of 3-byte pixels give 3 pixels, and byte 9 is not touched.
    const size_t count = bytes / pixelBytes;
    for (size_t i = 0; i < count / 2; ++i) {
        uint8_t* a = buf.data() + i * pixelBytes;
        uint8_t* b = buf.data() + (count - 1 - i) * pixelBytes;
        std::swap_ranges(a, a + pixelBytes, b);
    }
    return true;
}

}  // namespace

// Row bytes and row count make a suitable pair, such as 12 and 2 for 4 x 2 pixels. Width and
// height would give 8 bytes and reverse just the first two pixels.
bool YUV_Rotate180RGB24(std::span<uint8_t> buf, unsigned factor1, unsigned factor2) {
    return reversePixels(buf, factor1, factor2, 3);
}

bool YUV_Rotate180RGB32(std::span<uint8_t> buf, unsigned factor1, unsigned factor2) {
    return reversePixels(buf, factor1, factor2, 4);
}

// ---------------------------------------------------------------------------

void QorVLibV2_YUY2To24(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height) {
    // This and the three functions below just fix the pixel size and row direction, so the even
    // width and buffer sizes that YUV_YUY2ToRGB asserts apply to them too.
    YUV_YUY2ToRGB(in, out, width, height, 3, false);
}

void QorVLibV2_YUY2To32(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height) {
    YUV_YUY2ToRGB(in, out, width, height, 4, false);
}

// Puts source row 0 into the last output row, the order of a bottom-up bitmap.
void QorVLibV2_YUY2To24BottomUp(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height) {
    YUV_YUY2ToRGB(in, out, width, height, 3, true);
}

// The output needs width * height * 4 bytes, although the fourth byte of each pixel is not
// written.
void QorVLibV2_YUY2To32BottomUp(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height) {
    YUV_YUY2ToRGB(in, out, width, height, 4, true);
}
