#pragma once

// Colour conversion between RGB and YCbCr, packed/planar YUV layout changes,
// in-place flips, and change detection between consecutive pictures.
//
// Every routine works on caller-owned memory handed over as spans; a span
// shorter than the layout needs, a negative size or an odd width where pixel
// pairs are walked throws AssertionFailException before anything is written.
// The three in-place routines answer false instead and change nothing.

#include <cstdint>
#include <span>

// ---------------------------------------------------------------------------
// Shared helpers

// By value: a reference to one of two temporaries would dangle at the caller.
// _max yields its first argument when the two are equal, _min its second.
template <typename T>
inline T _min(const T& a, const T& b) {
    return (a < b) ? a : b;
}

template <typename T>
inline T _max(const T& a, const T& b) {
    return (a < b) ? b : a;
}

// ---------------------------------------------------------------------------
// Fixed conversion tables (BT.601, studio range), indexed by an 8-bit sample.

// Forward, units of 1/256.
extern const int32_t TY_R[256];
extern const int32_t TY_G[256];
extern const int32_t TY_B[256];
extern const int32_t TCr_R[256];
extern const int32_t TCr_G[256];
extern const int32_t TCr_B[256];
extern const int32_t TCb_R[256];
extern const int32_t TCb_G[256];
extern const int32_t TCb_B[256];
// Inverse, units of 1/65536.
extern const int32_t TYs[256];
extern const int32_t TR_Cr[256];
extern const int32_t TB_Cb[256];
extern const int32_t TG_Cb[256];
extern const int32_t TG_Cr[256];

// One YCbCr sample to one colour component, in floating point.
class CYUVTable {
public:
    static uint8_t GetB(int32_t y, int32_t cb, int32_t cr);
    static uint8_t GetG(int32_t y, int32_t cb, int32_t cr);
    static uint8_t GetR(int32_t y, int32_t cb, int32_t cr);
};

// ---------------------------------------------------------------------------
// Conversions. Chroma mode: 1 = 4:4:4, 4 = 4:1:1, anything else 4:2:2.

// BGR24 -> Y plane (w*h), Cr and Cb planes (w*h, w/2*h or ceil(w/4)*h).
void YUV_RGB24ToYUVPlanar(std::span<const uint8_t> src, std::span<uint8_t> yPlane, std::span<uint8_t> crPlane,
                          std::span<uint8_t> cbPlane, int32_t w, int32_t h, int32_t chromaMode);
// Y, Cb, Cr planes -> RGB24 (red first).
void YUV_YUVPlanarToRGB24(std::span<const uint8_t> yPlane, std::span<const uint8_t> cbPlane,
                          std::span<const uint8_t> crPlane, std::span<uint8_t> dst, int32_t w, int32_t h,
                          int32_t chromaMode);
// Bottom-up BGR24 -> top-down Y plane.
void YUV_RGB24ToYBuf(std::span<const uint8_t> src, std::span<uint8_t> yPlane, int32_t w, int32_t h);
// BGR24 -> one interleaved stream of the samples YUV_RGB24ToYUVPlanar writes.
void YUV_RGB24ToYUVPacked(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h,
                          int32_t chromaMode);
// BGR24 with rows padded to 4 bytes -> YUY2.
void YUV_RGB24ToYUY2(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// Bottom-up BGR24 (rows of 3*w bytes) -> top-down YUY2.
void YUV_RGB24FlipToYUY2(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// 24-bit pixels (red or blue first) -> UYVY.
void YUV_RGB24ToUYVY(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h, bool redFirst,
                     bool bottomUp);
// YUY2 -> blue, green, red in bytes 0-2 of 3- or 4-byte pixels.
void YUV_YUY2ToRGB(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h, int32_t bytesPerPixel,
                   bool bottomUp);
// UYVY -> bottom-up BGR24.
void YUV_UYVYToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// YUY2 holding two fields one after the other -> woven bottom-up BGR24.
void YUV_YUY2FieldsToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// 4:2:0 with side-by-side Cb|Cr chroma rows -> top-down BGR24.
void YUV_YUV420ToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// YV12 -> bottom-up BGR24 (JPEG coefficients).
void YUV_YV12ToRGB24(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// RGB24 sampled on a grid with a border of one step -> Y, Cr, Cb triples.
void YUV_SampleRGB24ToYCrCb(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h, uint16_t stepX,
                            uint16_t stepY);
// One pixel, floating point.
void YUV_RGBToYCrCb(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cr, uint8_t* cb);
// Layout changes; width and height must be even.
void YUV_YUY2ToYV12(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
void YUV_YV12ToYUV422P(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
void YUV_YV12ToYUY2(std::span<const uint8_t> src, std::span<uint8_t> dst, int32_t w, int32_t h);
// In place; false (nothing changed) for a null or too short buffer.
bool YUV_FlipRows(std::span<uint8_t> buf, unsigned rowBytes, unsigned rowCount);
bool YUV_Rotate180RGB24(std::span<uint8_t> buf, unsigned factor1, unsigned factor2);
bool YUV_Rotate180RGB32(std::span<uint8_t> buf, unsigned factor1, unsigned factor2);

// The decode library's flat YUY2 converters.
void QorVLibV2_YUY2To24(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height);
void QorVLibV2_YUY2To32(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height);
void QorVLibV2_YUY2To24BottomUp(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height);
void QorVLibV2_YUY2To32BottomUp(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// Change detection and rectangle packing

struct sRect {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;

    bool operator==(const sRect&) const = default;
};

struct WRECT {
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;

    bool operator==(const WRECT&) const = default;
};

struct sMosaicItem {
    uint16_t x;  // source position
    uint16_t y;
    uint16_t width;
    uint16_t height;
    uint16_t dx;  // position in the mosaic
    uint16_t dy;
};

struct sMosaicLayout {
    uint8_t reserved[8];
    sMosaicItem items[4];
    uint16_t width;  // mosaic size
    uint16_t height;
};
static_assert(sizeof(sMosaicLayout) == 60, "8 bytes, four 12-byte items, two sizes");

// Per-pixel comparison; the change map gets one byte per pixel (bit 0 set = changed).
int YUV_CompareYBuf(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<uint8_t> changed, int32_t w,
                    int32_t h, int32_t nLimit);
int YUV_CompareYUV422Buf(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<uint8_t> changed,
                         int32_t w, int32_t h, int32_t nLimit);
// Tightens the region to the cells that start runs of n changed cells.
bool YUV_ShrinkRectToRuns(std::span<const uint8_t> changed, int32_t rowLength, int32_t height, int32_t n, sRect* rect);
int YUV_GetChangedRectYUV422(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<uint8_t> changed,
                             int32_t w, int32_t h, int32_t nLimit, int32_t runLength, sRect* rect);
// Row spans: (start, end) per row of the map, -1/-1 for a row without change.
int YUV_GetChangedRowSpans(std::span<const uint8_t> changed, std::span<int64_t> spans, int32_t rowLength,
                           int32_t rowCount, sRect rect);
int YUV_GetChangedRowSpansYUV422(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<int64_t> spans,
                                 std::span<uint8_t> changed, int32_t w, int32_t h, int32_t nLimit, int32_t runLength,
                                 sRect* rect);
bool YUV_GetDenseBlockRect(std::span<const uint8_t> changed, int32_t w, int32_t h, int32_t threshold, sRect* rect);
bool YUV_GetDenseBlockRectWithSpans(std::span<const uint8_t> changed, std::span<int64_t> spans, int32_t w, int32_t h,
                                    int32_t threshold, sRect* rect, int* total);
// Bounding rectangles by a fixed luma threshold, with a 2-pixel border.
sRect YUV_CompareYUV422BufWT(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, int32_t w, int32_t h,
                             int32_t threshold, int32_t unused);
int YUV_GetChangedRectYUV422WT(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, void* unused1,
                               void* unused2, int32_t w, int32_t h, int32_t threshold, int32_t unused, sRect* rect);
int YUV_GetChangedBlockRectWithEdge(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, int32_t w, int32_t h,
                                    sRect* rect);
void YUV_GetEdgeMap(std::span<uint8_t> edgeMap, std::span<const uint8_t> yuy2, int32_t w, int32_t h, int32_t unused);
// Block statistics over 8x8 blocks; width and height must be multiples of 8.
void YUV_GetBlockMagnitude(std::span<int32_t> stats, std::span<const uint8_t> yuy2, int32_t w, int32_t h);
void YUV_GetBlockMagnitudeCached(std::span<int32_t> stats, std::span<const uint8_t> yuy2, std::span<uint8_t> bitmap,
                                 int32_t w, int32_t h);
void YUV_GetBlockDeviation(std::span<int32_t> deviations, std::span<int32_t> means, std::span<const uint8_t> yuy2,
                           int32_t w, int32_t h);
// Bounding rectangles on the block grid; nDeviation in hundredths of a percent.
int YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t> p, std::span<const int32_t> q, int32_t w, int32_t h,
                                         sRect* rect, int32_t nDeviation);
int YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t> p, std::span<const uint8_t> yuy2, int32_t w,
                                         int32_t h, sRect* rect, int32_t nDeviation);
int YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t> p, std::span<const int32_t> q,
                                         std::span<const uint8_t> yuy2, int32_t w, int32_t h, sRect* rect,
                                         int32_t nDeviation);
int YUV_GetChangedBlockRectWithDeviation2(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2,
                                          std::span<uint8_t> bitmap, std::span<int32_t> cache, int32_t w, int32_t h,
                                          sRect* rect, int32_t nDeviation);
int YUV_GetChangedBlockRectWithDeviationRect(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, int32_t w,
                                             int32_t h, sRect* rect, WRECT* wrect, int32_t nCount);
// Mosaic of up to four rectangles.
void YUV_SortRects(sMosaicLayout* layout);
// False (layout unchanged) when the mosaic would not fit 16-bit sizes.
bool YUV_PackRects(sMosaicLayout* layout);
void YUV_CopyPackedRects(std::span<const uint8_t> src, std::span<uint8_t> mosaic, const sMosaicLayout* layout,
                         int32_t srcWidth, int32_t unused);
