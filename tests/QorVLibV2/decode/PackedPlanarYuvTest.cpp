/*
 * Checks the conversions between packed and planar YUV, and from planar YUV to RGB, on pictures of
 * a few pixels whose bytes can be worked out by hand. Each test fills a small array, converts it
 * with explicit strides and compares single bytes or whole arrays. Where a conversion and its
 * inverse are both available, the round trip is tested as well as the position of individual
 * samples.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QorVLibV2/src/QorVLibV2/PackedPlanarYuv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns three planes and lends them out as pointer structures. The chroma size is given separately
// because it depends on the subsampling. The pointers hold until a vector is reallocated or the
// object dies, so the planes are filled before in() or out() is called.
struct Planes {
    Bytes y, u, v;
    Planes(size_t ySize, size_t cSize) : y(ySize, 0), u(cSize, 0), v(cSize, 0) {}
    YuvPlanes out(int yStride, int cStride) { return {y.data(), yStride, u.data(), cStride, v.data(), cStride}; }
    ConstYuvPlanes in(int yStride, int cStride) const {
        return {y.data(), yStride, u.data(), cStride, v.data(), cStride};
    }
};

TEST(PackedPlanarYuvTest, PackedRoundTripsThroughPlanar422) {
    const int w = 6, h = 3;
    Bytes packed(w * 2 * h);
    // The 36 values run from 3 to 248 without a repeat, so two swapped bytes cannot go unnoticed.
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 7 + 3);
    using Split = void (*)(const uint8_t*, int, const YuvPlanes&, int, int);
    using Join = void (*)(const ConstYuvPlanes&, uint8_t*, int, int, int);
    const std::pair<Split, Join> pairs[] = {{packedYUYVToPlanar422, planar422ToPackedYUYV},
                                            {packedUYVYToPlanar422, planar422ToPackedUYVY}};
    for (const auto& [split, join] : pairs) {
        Planes p(w * h, w / 2 * h);
        split(packed.data(), w * 2, p.out(w, w / 2), w, h);
        Bytes back(packed.size(), 0);
        join(p.in(w, w / 2), back.data(), w * 2, w, h);
        EXPECT_EQ(back, packed);
    }
    // YUYV: Y0 U Y1 V.
    Planes p(w * h, w / 2 * h);
    // A split and a join that both swapped U and V would still pass the round trip, so the
    // positions are checked once on their own.
    packedYUYVToPlanar422(packed.data(), w * 2, p.out(w, w / 2), w, h);
    EXPECT_EQ(p.y[1], packed[2]);
    EXPECT_EQ(p.u[0], packed[1]);
    EXPECT_EQ(p.v[0], packed[3]);
}

TEST(PackedPlanarYuvTest, Planar420TakesChromaFromEvenRows) {
    const int w = 4, h = 4;
    Bytes packed(w * 2 * h);
    for (int r = 0; r < h; ++r) {
        // The high four bits carry the row and the low ones the byte position. In UYVY the V of
        // the second pair in row 2 is byte 4 + 2 = 6, with the value 2 * 16 + 6 = 38.
        for (int i = 0; i < w * 2; ++i) packed[r * w * 2 + i] = static_cast<uint8_t>(r * 16 + i);
    }
    Planes p(w * h, w / 2 * h / 2);
    packedUYVYToPlanar420(packed.data(), w * 2, p.out(w, w / 2), w, h);
    EXPECT_EQ(p.u[0], packed[0]);              // row 0
    EXPECT_EQ(p.u[2], packed[2 * w * 2]);      // row 2
    EXPECT_EQ(p.v[3], packed[2 * w * 2 + 6]);  // row 2, second pair
    EXPECT_EQ(p.y[w * 3 + 1], packed[3 * w * 2 + 3]);

    // Back to packed: one chroma row for two picture rows, or a field doubled.
    Bytes out(w * 2 * h, 0);
    planar420ToPackedYUYV(p.in(w, w / 2), out.data(), w * 2, w, h, false);
    EXPECT_EQ(out[3 * w * 2 + 1], p.u[2]);
    EXPECT_EQ(out[3 * w * 2 + 2], p.y[3 * w + 1]);
    // With the last argument true, output rows 2 and 3 both repeat luma row 1, whose first sample
    // is 16 + 1 = 17. With false, each row kept its own luma.
    planar420ToPackedYUYV(p.in(w, w / 2), out.data(), w * 2, w, h, true);
    EXPECT_EQ(out[3 * w * 2 + 0], p.y[1 * w]);  // row 3 shows field row 1
    EXPECT_EQ(out[2 * w * 2 + 0], p.y[1 * w]);
    planar420ToPackedUYVY(p.in(w, w / 2), out.data(), w * 2, w, h);
    EXPECT_EQ(out[1], p.y[0]);
    EXPECT_EQ(out[0], p.u[0]);
}

TEST(PackedPlanarYuvTest, Packed411) {
    const Bytes packed = {10, 1, 2, 20, 3, 4, 11, 5, 6, 21, 7, 8};  // U Y0 Y1 V Y2 Y3, twice
    // Four pixels share one U and one V, so eight pixels take 12 packed bytes and fill two samples
    // in each chroma plane.
    Planes p(8, 2);
    packedUYYVYYToPlanar411(packed.data(), 12, p.out(8, 2), 8, 1);
    EXPECT_EQ(p.y, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p.u, (Bytes{10, 11}));
    EXPECT_EQ(p.v, (Bytes{20, 21}));
}

TEST(PackedPlanarYuvTest, Planar420ToRgbAndTheDispatcher) {
    struct Case {
        uint8_t y, u, v;
        uint8_t r, g, b;
    } cases[] = {
        {235, 128, 128, 255, 255, 255},
        {16, 128, 128, 0, 0, 0},
        {81, 90, 240, 254, 0, 0},
    };
    // The red row follows from the usual BT.601 limited-range factors: 1.164 * (81 - 16) + 1.596 *
    // (240 - 128) is about 254. Green and blue come out just below zero and are clamped to 0.
    for (const Case& c : cases) {
        Planes p(4, 1);
        p.y.assign(4, c.y);
        p.u[0] = c.u;
        p.v[0] = c.v;
        Bytes bgr(2 * 2 * 4, 0xEE);
        EXPECT_EQ(convertPlanar420(0x20000002, p.in(2, 1), bgr.data(), 8, 2, 2), 0x20000002);
        EXPECT_EQ(bgr[0], c.b);
        EXPECT_EQ(bgr[1], c.g);
        EXPECT_EQ(bgr[2], c.r);
        EXPECT_EQ(bgr[3], 0xEE);  // the fourth byte is not written
        Bytes rgb(2 * 2 * 3, 0);
        EXPECT_EQ(convertPlanar420(0x18000004, p.in(2, 1), rgb.data(), 6, 2, 2), 0x18000004);
        EXPECT_EQ(rgb[0], c.r);
        EXPECT_EQ(rgb[2], c.b);
    }
    // Bottom row first for orientation 1.
    Planes p(4, 1);
    p.y = {16, 16, 235, 235};
    p.u[0] = 128;
    p.v[0] = 128;
    Bytes rgb(2 * 2 * 3, 0);
    // The lower luma row is white, so with the bottom row first the output starts with 255 and the
    // black row begins at byte 6, one stride later.
    convertPlanar420(0x18010001, p.in(2, 1), rgb.data(), 6, 2, 2);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[6], 0);
    Bytes untouched(16, 0x55);
    // An unknown format yields a value other than the requested one and leaves the output alone; a
    // supported format is returned unchanged.
    EXPECT_EQ(convertPlanar420(0x12345678, p.in(2, 1), untouched.data(), 8, 2, 2), 0x10000008);
    EXPECT_EQ(untouched, Bytes(16, 0x55));
    EXPECT_EQ(getColorFormatLayout(0x20000005), 5);
    EXPECT_EQ(getColorFormatLayout(0x2000000A), 0);
    EXPECT_EQ(getColorFormatBitsPerPixel(0x18010004), 0x18);
}

}  // namespace
