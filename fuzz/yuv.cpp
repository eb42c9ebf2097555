// The YUV routines with arbitrary picture sizes: the span routines with
// buffers of any length (they must refuse what does not fit), and the packed /
// planar conversions over planes of exactly the size their contract names.
// Input: [routine][w][h][extra][buffer bytes].
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/PackedPlanarYuv.h"
#include "basekit/Exception.h"
#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"

namespace {

// Buffers filled from the input, cycled, of exactly the length asked.
std::vector<uint8_t> filled(size_t n, const uint8_t* data, size_t size) {
    // Zeroed at first and then filled by repeating the input: n = 5 over two bytes a, b gives a b
    // a b a. With size 0 the loop does not run, which keeps i % size from dividing by zero and
    // leaves the buffer all zeros.
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n && size > 0; ++i) {
        out[i] = data[i % size];
    }
    return out;
}

// The span routines: sizes straight from the input (negative ones too), each
// buffer its own length taken from the input.
void spanRoutines(uint8_t which, int32_t w, int32_t h, uint8_t extra, const uint8_t* data, size_t size) {
    // The source is as long as the input left after the control bytes, while the other lengths
    // come from extra alone, so neither has any tie to w and h.
    const size_t srcLen = size;
    // The remainder keeps the buffer below 4096 bytes and makes its length jump about: extra 42
    // gives 4074, extra 43 gives 4171 - 4096 = 75, and extra 0 gives an empty buffer.
    const size_t dstLen = (size_t{extra} * 97) % 4096;
    auto src = filled(srcLen, data, size);
    auto dst = filled(dstLen, data, size);
    auto p2 = filled(dstLen / 2, data, size);
    auto p3 = filled(dstLen / 3, data, size);
    // Runs from 0 to 3. The same byte also sets dstLen and the flags taken below, so these vary
    // together and not independently.
    const int32_t mode = extra & 3;
    // The caller comes here only with the top bit set; 0x80 is a multiple of 16, so the low four
    // bits alone choose the case.
    switch (which % 16) {
        case 0:
            YUV_RGB24ToYUVPlanar(src, dst, p2, p3, w, h, mode);
            break;
        case 1:
            // Here src, p2 and p3 are the three input planes and dst takes the result, the reverse
            // of their roles in case 0.
            YUV_YUVPlanarToRGB24(src, p2, p3, dst, w, h, mode);
            break;
        case 2:
            YUV_RGB24ToYBuf(src, dst, w, h);
            break;
        case 3:
            YUV_RGB24ToYUVPacked(src, dst, w, h, mode);
            break;
        case 4:
            YUV_RGB24ToYUY2(src, dst, w, h);
            break;
        case 5:
            YUV_RGB24FlipToYUY2(src, dst, w, h);
            break;
        case 6:
            YUV_RGB24ToUYVY(src, dst, w, h, extra & 4, extra & 8);
            break;
        case 7:
            YUV_YUY2ToRGB(src, dst, w, h, extra & 4 ? 4 : 3, extra & 8);
            break;
        case 8:
            YUV_UYVYToRGB24(src, dst, w, h);
            break;
        case 9:
            YUV_YUY2FieldsToRGB24(src, dst, w, h);
            break;
        case 10:
            YUV_YUV420ToRGB24(src, dst, w, h);
            break;
        case 11:
            YUV_YV12ToRGB24(src, dst, w, h);
            break;
        case 12:
            // The two numbers are the low three and the high three bits of extra, each from 0 to
            // 7.
            YUV_SampleRGB24ToYCrCb(src, dst, w, h, static_cast<uint16_t>(extra & 7), static_cast<uint16_t>(extra >> 5));
            break;
        case 13:
            YUV_YUY2ToYV12(src, dst, w, h);
            break;
        case 14:
            YUV_YV12ToYUV422P(src, dst, w, h);
            break;
        default: {
            // These calls run in a row on one dst, so each starts from the bytes the one before it
            // left. The casts to unsigned turn a negative size into a huge one: -64 becomes
            // 4294967232.
            YUV_YV12ToYUY2(src, dst, w, h);
            (void)YUV_FlipRows(dst, static_cast<unsigned>(w), static_cast<unsigned>(h));
            (void)YUV_Rotate180RGB24(dst, static_cast<unsigned>(w), static_cast<unsigned>(h));
            (void)YUV_Rotate180RGB32(dst, static_cast<unsigned>(w), static_cast<unsigned>(h));
            QorVLibV2_YUY2To24(src, dst, w, h);
            QorVLibV2_YUY2To32(src, dst, w, h);
            QorVLibV2_YUY2To24BottomUp(src, dst, w, h);
            QorVLibV2_YUY2To32BottomUp(src, dst, w, h);
            break;
        }
    }
}

// The packed / planar conversions: even widths (a multiple of 4 for 4:1:1),
// any height, strides of the row plus up to 3 spare bytes, planes holding
// exactly the rows the conversion names.
void planeRoutines(uint8_t which, int w, int h, uint8_t extra, const uint8_t* data, size_t size) {
    // Added to every stride below, from 0 to 3 bytes, so that rows are also met that do not start
    // where the pixels of the last one end.
    const int spare = extra & 3;
    // Rounded up, since an odd last row still needs chroma of its own: h = 5 gives 3 rows.
    const int chromaRows420 = (h + 1) / 2;
    const int cw = w / 2;
    // Both factors are widened before the multiplication. Zero rows give an empty vector, so h = 0
    // hands the conversions planes without any bytes.
    auto buffer = [&](int stride, int rows) { return filled(size_t(stride) * size_t(rows), data, size); };
    const int yStride = w + spare;
    const int cStride = cw + spare;
    // Cases 0 to 3 share one body, as do 4 and 5, and 9 and 10 in the default; inside them the
    // same remainder picks the function.
    switch (which % 11) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Packed 4:2:2 to planar 4:2:0 (0, 1) or 4:2:2 (2, 3).
            using ToPlanar = void (*)(const uint8_t*, int, const YuvPlanes&, int, int);
            // The order must follow the case numbers: the first two entries are the 4:2:0 ones,
            // for which chromaRows below is halved. Moving an entry across that border would give
            // its planes the wrong number of chroma rows.
            static constexpr ToPlanar kToPlanar[4] = {packedYUYVToPlanar420, packedUYVYToPlanar420,
                                                      packedUYVYToPlanar422, packedYUYVToPlanar422};
            const int chromaRows = which % 11 < 2 ? chromaRows420 : h;
            auto src = buffer(2 * w + spare, h);
            auto y = buffer(yStride, h), u = buffer(cStride, chromaRows), v = buffer(cStride, chromaRows);
            const YuvPlanes dst{y.data(), yStride, u.data(), cStride, v.data(), cStride};
            kToPlanar[which % 11](src.data(), 2 * w + spare, dst, w, h);
            break;
        }
        case 4:
        case 5: {
            // 4:2:2 halves the chroma in width only, so u and v have h rows here and not
            // chromaRows420.
            auto y = buffer(yStride, h), u = buffer(cStride, h), v = buffer(cStride, h);
            auto dst = buffer(2 * w + spare, h);
            const ConstYuvPlanes src{y.data(), yStride, u.data(), cStride, v.data(), cStride};
            (which % 11 == 4 ? planar422ToPackedYUYV : planar422ToPackedUYVY)(src, dst.data(), 2 * w + spare, w, h);
            break;
        }
        case 6: {
            // Rounded down to whole groups of four pixels: w = 6 becomes 4. A group takes six
            // packed bytes, four of Y and one each of U and V, hence w4 * 3 / 2 for a row and w4 /
            // 4 for the chroma strides.
            const int w4 = w / 4 * 4;
            const int qStride = w4 / 4 + spare;
            auto src = buffer(w4 * 3 / 2 + spare, h);
            auto y = buffer(w4 + spare, h), u = buffer(qStride, h), v = buffer(qStride, h);
            const YuvPlanes dst{y.data(), w4 + spare, u.data(), qStride, v.data(), qStride};
            packedUYYVYYToPlanar411(src.data(), w4 * 3 / 2 + spare, dst, w4, h);
            break;
        }
        case 7: {
            const bool fields = extra & 4;
            // With fields set the planes hold half the picture's rows and the height passed is
            // rows * 2. For h = 7 that is 3 luma rows, 2 chroma rows and a height of 6, so an odd
            // last row of dst is not asked for.
            const int rows = fields ? h / 2 : h;
            const int crows = fields ? (rows + 1) / 2 : chromaRows420;
            auto y = buffer(yStride, rows), u = buffer(cStride, crows), v = buffer(cStride, crows);
            auto dst = buffer(2 * w + spare, h);
            const ConstYuvPlanes src{y.data(), yStride, u.data(), cStride, v.data(), cStride};
            planar420ToPackedYUYV(src, dst.data(), 2 * w + spare, w, fields ? rows * 2 : h, fields);
            break;
        }
        case 8: {
            auto y = buffer(yStride, h), u = buffer(cStride, chromaRows420), v = buffer(cStride, chromaRows420);
            auto dst = buffer(2 * w + spare, h);
            const ConstYuvPlanes src{y.data(), yStride, u.data(), cStride, v.data(), cStride};
            planar420ToPackedUYVY(src, dst.data(), 2 * w + spare, w, h);
            break;
        }
        default: {
            // Bit 2 picks the bytes per pixel and bit 3 the last argument; bits 0 and 1 are
            // already used for spare.
            const int bpp = extra & 4 ? 4 : 3;
            auto y = buffer(yStride, h), u = buffer(cStride, chromaRows420), v = buffer(cStride, chromaRows420);
            auto dst = buffer(bpp * w + spare, h);
            const ConstYuvPlanes src{y.data(), yStride, u.data(), cStride, v.data(), cStride};
            (which % 11 == 9 ? planar420ToBGR : planar420ToRGB)(src, dst.data(), bpp * w + spare, w, h, bpp, extra & 8);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Four control bytes and at least one byte to fill the buffers from.
    if (size < 5 || size > 65536) {
        return 0;
    }
    const uint8_t which = data[0];
    const uint8_t wb = data[1];
    const uint8_t hb = data[2];
    const uint8_t extra = data[3];
    data += 4;
    size -= 4;
    if (which & 0x80) {
        // Sizes from -64 to 191, so negative and odd ones are met. Sizes and
        // buffers that do not fit are refused by the routines' precondition
        // checks (AssertionFailException); anything else must run clean.
        try {
            spanRoutines(which, int32_t{wb} - 64, int32_t{hb} - 64, extra, data, size);
        } catch (const AssertionFailException&) {
        }
    } else {
        // Widths are even, from 0 to 128, and heights run from 0 to 64. No exception is caught on
        // this path: the buffers are built to fit, so one that is thrown here ends the run as a
        // failure.
        planeRoutines(which, (wb % 65) * 2, hb % 65, extra, data, size);
    }
    return 0;
}
