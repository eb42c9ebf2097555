/*
 * Checks the conversion routines of YuvProcess.h against hand-worked bytes, against their lookup
 * tables and against one another. Small helpers push a single colour through the YUY2 routines,
 * and their results serve as expected values for other tests. The integer paths are checked
 * through their tables and a few known colours, the floating-point ones through their own
 * formulas. Marker bytes in many destinations reveal stray or missing writes, and the refusal
 * tests expect an AssertionFailException with the destination left as it was. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"
#include "basekit/Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Samples are widened to int so that a failed check prints numbers, not characters.
struct Ycc {
    int y;
    int cb;
    int cr;
};

// Converts one BGR pixel (doubled into a pair) through the YUY2 path.
Ycc forwardOf(uint8_t r, uint8_t g, uint8_t b) {
    const Bytes src{b, g, r, b, g, r, 0, 0};  // w = 2: 6 bytes of pixels, 2 of padding
    Bytes dst(4);
    YUV_RGB24ToYUY2(src, dst, 2, 1);
    // Both pixels of the pair have the same colour, so their lumas must agree whatever the colour
    // is.
    EXPECT_EQ(dst[0], dst[2]);
    // YUY2 stores a pair as Y0 Cb Y1 Cr, which puts the shared chroma at bytes 1 and 3.
    return Ycc{dst[0], dst[1], dst[3]};
}

// One YUY2 pair of identical luma to blue, green, red.
std::array<uint8_t, 3> inverseOf(uint8_t y, uint8_t cb, uint8_t cr) {
    const Bytes src{y, cb, y, cr};
    Bytes dst(6);
    // The 3 is bytes per pixel and false keeps the rows in source order. The six output bytes are
    // two pixels, which must be equal because luma and chroma are.
    YUV_YUY2ToRGB(src, dst, 2, 1, 3, false);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + 3, dst.begin() + 3));
    return {dst[0], dst[1], dst[2]};
}

// Repeatable noise from a linear congruential generator: the same n and seed give the same bytes,
// so a failure can be reproduced. The unsigned arithmetic wraps by definition.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    unsigned v = seed;
    for (auto& x : b) {
        v = v * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the lowest bits of such a generator repeat after very few
        // steps.
        x = static_cast<uint8_t>(v >> 16);
    }
    return b;
}

}  // namespace

TEST(YuvTables, HoldTruncatedProductsWithTheKnownOffsetsAtWholeNumbers) {
    EXPECT_EQ(TY_R[255], 16776);  // 255 * 0.257 * 256 = 16776.96
    EXPECT_EQ(TY_G[255], 32901);
    EXPECT_EQ(TY_B[255], 6397);
    // 125 * 0.257 * 256 is exactly 8224, so truncation has nothing to cut off.
    EXPECT_EQ(TY_R[125], 8224);  // whole number: exact for positive coefficients
    EXPECT_EQ(TCr_R[255], 28657);
    EXPECT_EQ(TCb_R[255], -9661);
    // 125 * 0.368 * 256 is exactly 11776, yet the entry is -11775. For the negative coefficients a
    // whole product is stored one closer to zero, here and at 250. Rebuilding the tables with
    // plain truncation would break these entries.
    EXPECT_EQ(TCr_G[125], -11775);
    EXPECT_EQ(TCr_G[250], -23551);
    EXPECT_EQ(TCr_G[124], -11681);  // -11681.79 truncated toward zero
    EXPECT_EQ(TCr_B[125], -2271);
    EXPECT_EQ(TCr_B[250], -4543);
    EXPECT_EQ(TCb_R[125], -4735);
    EXPECT_EQ(TCb_R[250], -9471);
    EXPECT_EQ(TCb_G[125], -9311);
    EXPECT_EQ(TCb_G[250], -18623);
    // The inverse tables are scaled by 65536 and take 16 off the luma first. At 235 the entry is
    // 219 * 76310 = 16711890, just above 255 * 65536 = 16711680, so studio white reaches full
    // white.
    EXPECT_EQ(TYs[16], 0);
    EXPECT_EQ(TYs[235], 219 * 76310);
    EXPECT_EQ(TR_Cr[0], -128 * 104635);
    EXPECT_EQ(TB_Cb[255], 127 * 132278);
    EXPECT_EQ(TG_Cb[0], 128 * 25690);
    EXPECT_EQ(TG_Cr[255], -127 * 53294);
    // All four chroma tables are straight lines through zero at index 128. Summing them checks the
    // 256 indexes in one expression, with 128 itself giving 0.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(TR_Cr[i] + TB_Cb[i] + TG_Cb[i] + TG_Cr[i], (i - 128) * (104635 + 132278 - 25690 - 53294));
    }
}

TEST(YuvForward, ExamplesAndStudioRangeForEveryInput) {
    const Ycc black = forwardOf(0, 0, 0);
    EXPECT_EQ(black.y, 16);
    EXPECT_EQ(black.cb, 128);
    EXPECT_EQ(black.cr, 128);
    const Ycc white = forwardOf(255, 255, 255);
    EXPECT_EQ(white.y, 235);
    EXPECT_EQ(white.cb, 128);
    EXPECT_EQ(white.cr, 128);
    // Worked from the tables: Y is (16776 + 4096) >> 8 = 81, Cb is (-9661 + 32768) >> 8 = 90 and
    // Cr is (28657 + 32768) >> 8 = 239. Cr is thus exactly at the top of its range.
    const Ycc red = forwardOf(255, 0, 0);
    EXPECT_EQ(red.y, 81);
    EXPECT_EQ(red.cb, 90);
    EXPECT_EQ(red.cr, 239);

    // No clamping is applied, so the tables alone must keep every result in range.
    for (int r = 0; r < 256; ++r) {
        // Steps of 3 and 5 keep the run short and still hit both ends, since 255 is divisible by
        // both. The tables are monotonic, so the extremes of the sums lie at those ends.
        for (int g = 0; g < 256; g += 3) {
            for (int b = 0; b < 256; b += 5) {
                // The offsets are the studio bases in the tables' scale of 256: 4096 is 16 * 256
                // and 32768 is 128 * 256. White gives (56074 + 4096) >> 8 = 235.
                const int y = (TY_R[r] + TY_G[g] + TY_B[b] + 4096) >> 8;
                const int cb = (TCb_R[r] + TCb_G[g] + TCb_B[b] + 32768) >> 8;
                const int cr = (TCr_R[r] + TCr_G[g] + TCr_B[b] + 32768) >> 8;
                // ASSERT rather than EXPECT stops at the first bad colour; a wrong table could
                // otherwise report hundreds of thousands of failures.
                ASSERT_TRUE(y >= 16 && y <= 235) << r << "," << g << "," << b;
                ASSERT_TRUE(cb >= 16 && cb <= 239) << r << "," << g << "," << b;
                ASSERT_TRUE(cr >= 16 && cr <= 239) << r << "," << g << "," << b;
            }
        }
    }
}

TEST(YuvInverse, NeutralChromaGivesGreysClampedAtTheEnds) {
    EXPECT_EQ(inverseOf(16, 128, 128), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(inverseOf(235, 128, 128), (std::array<uint8_t, 3>{255, 255, 255}));
    // Luma above 235 overshoots: 239 * 76310 >> 16 is 278, which has to clamp to 255 and not wrap
    // to 22. Luma 0 likewise falls below zero and has to give 0.
    EXPECT_EQ(inverseOf(255, 128, 128), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(inverseOf(0, 128, 128), (std::array<uint8_t, 3>{0, 0, 0}));
    // Red comes back close to red (blue, green, red order).
    const auto red = inverseOf(81, 90, 239);
    // The bounds leave room for rounding in both directions: with these samples red comes out near
    // 252, not 255.
    EXPECT_LE(red[0], 3);
    EXPECT_LE(red[1], 3);
    EXPECT_GE(red[2], 250);
}

TEST(YuvInverse, FourBytePixelsKeepTheirFourthByteAndBottomUpFlipsRows) {
    // 2 x 2: top row black, bottom row white.
    const Bytes src{16, 128, 16, 128, 235, 128, 235, 128};
    // 0x5A marks the fourth byte of the pixels. It must survive, because the conversion writes
    // blue, green and red and leaves that byte to the caller.
    Bytes dst(16, 0x5A);
    YUV_YUY2ToRGB(src, dst, 2, 2, 4, false);
    EXPECT_EQ(dst, (Bytes{0, 0, 0, 0x5A, 0, 0, 0, 0x5A, 255, 255, 255, 0x5A, 255, 255, 255, 0x5A}));
    Bytes flipped(16, 0x5A);
    // Same source, but the white bottom row must now be stored first.
    QorVLibV2_YUY2To32BottomUp(src, flipped, 2, 2);
    EXPECT_EQ(flipped, (Bytes{255, 255, 255, 0x5A, 255, 255, 255, 0x5A, 0, 0, 0, 0x5A, 0, 0, 0, 0x5A}));

    Bytes d24(12);
    QorVLibV2_YUY2To24(src, d24, 2, 2);
    EXPECT_EQ(d24, (Bytes{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255}));
    Bytes d24b(12);
    QorVLibV2_YUY2To24BottomUp(src, d24b, 2, 2);
    EXPECT_EQ(d24b, (Bytes{255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0}));
    // A different fill value shows that the fourth byte is kept as found rather than set to a
    // constant. Byte 8 is the first blue of the white second row.
    Bytes d32(16, 7);
    QorVLibV2_YUY2To32(src, d32, 2, 2);
    EXPECT_EQ(d32[3], 7);
    EXPECT_EQ(d32[8], 255);
}

TEST(YuvForward, Yuy2SkipsRowPaddingAndFlipReadsRowsLastFirst) {
    // Width 4 gives 12-byte rows that need no padding, width 6 gives 18-byte rows padded to 20.
    // Both cases are needed, as a routine that ignored padding would still pass at width 4.
    for (int w : {4, 6}) {
        const int h = 3;
        const size_t rowBytes = static_cast<size_t>(w) * 3;
        const size_t stride = (rowBytes + 3) / 4 * 4;
        EXPECT_EQ(stride - rowBytes, w == 6 ? 2u : 0u);
        const Bytes pixels = pattern(rowBytes * h, 7);
        // The padding holds 0xEE, so reading it as pixels would shift the later rows and show up
        // in the comparison.
        Bytes padded(stride * h, 0xEE);
        Bytes bottomUp(rowBytes * h);
        for (int r = 0; r < h; ++r) {
            std::memcpy(&padded[r * stride], &pixels[r * rowBytes], rowBytes);
            // The flipping routine takes its rows tightly packed, without the padding that
            // YUV_RGB24ToYUY2 expects.
            std::memcpy(&bottomUp[(h - 1 - r) * rowBytes], &pixels[r * rowBytes], rowBytes);
        }
        Bytes a(static_cast<size_t>(w) * h * 2);
        Bytes b(a.size());
        YUV_RGB24ToYUY2(padded, a, w, h);
        YUV_RGB24FlipToYUY2(bottomUp, b, w, h);
        EXPECT_EQ(a, b) << "w=" << w;
        // The chroma of each pair comes from its left pixel.
        const Ycc left = forwardOf(pixels[2], pixels[1], pixels[0]);
        EXPECT_EQ(a[0], left.y);
        EXPECT_EQ(a[1], left.cb);
        EXPECT_EQ(a[3], left.cr);
        // The second luma comes from the pair's right pixel, although its chroma is dropped.
        EXPECT_EQ(a[2], forwardOf(pixels[5], pixels[4], pixels[3]).y);
    }
}

TEST(YuvForward, UyvyIsYuy2ReorderedAndHonoursByteOrderAndFlip) {
    const int w = 4;
    const int h = 2;
    const Bytes bgr = pattern(w * h * 3, 3);
    Bytes rgb(bgr.size());
    Bytes bgrBottomUp(bgr.size());
    // Swapping the first and third byte gives the same picture with red first.
    for (int i = 0; i < w * h; ++i) {
        rgb[3 * i] = bgr[3 * i + 2];
        rgb[3 * i + 1] = bgr[3 * i + 1];
        rgb[3 * i + 2] = bgr[3 * i];
    }
    for (int r = 0; r < h; ++r) {
        std::memcpy(&bgrBottomUp[(h - 1 - r) * w * 3], &bgr[r * w * 3], w * 3);
    }
    Bytes yuy2(w * h * 2);
    // The reference comes from the flipping routine, whose source is the bottom-up copy, so its
    // output is in top-down order like the others.
    YUV_RGB24FlipToYUY2(bgrBottomUp, yuy2, w, h);
    Bytes fromBgr(yuy2.size());
    Bytes fromRgb(yuy2.size());
    Bytes fromFlipped(yuy2.size());
    // The first flag says that red comes first, the second that the rows are stored bottom-up.
    // Each source is paired with the flags that describe it, so the three results must be
    // identical.
    YUV_RGB24ToUYVY(bgr, fromBgr, w, h, false, false);
    YUV_RGB24ToUYVY(rgb, fromRgb, w, h, true, false);
    YUV_RGB24ToUYVY(bgrBottomUp, fromFlipped, w, h, false, true);
    EXPECT_EQ(fromBgr, fromRgb);
    EXPECT_EQ(fromBgr, fromFlipped);
    // Within a group UYVY is Cb Y0 Cr Y1 and YUY2 is Y0 Cb Y1 Cr, so the neighbours in each byte
    // pair change places.
    for (size_t g = 0; g < yuy2.size(); g += 4) {
        EXPECT_EQ(fromBgr[g], yuy2[g + 1]);
        EXPECT_EQ(fromBgr[g + 1], yuy2[g]);
        EXPECT_EQ(fromBgr[g + 2], yuy2[g + 3]);
        EXPECT_EQ(fromBgr[g + 3], yuy2[g + 2]);
    }

    // UYVY back to BGR24 lands bottom-up and agrees with the YUY2 path.
    Bytes viaUyvy(w * h * 3);
    Bytes viaYuy2(w * h * 3);
    YUV_UYVYToRGB24(fromBgr, viaUyvy, w, h);
    // The UYVY routine has no direction flag and writes bottom-up, hence the true here.
    YUV_YUY2ToRGB(yuy2, viaYuy2, w, h, 3, true);
    EXPECT_EQ(viaUyvy, viaYuy2);
}

TEST(YuvInverse, FieldsAreWovenIntoABottomUpFrame) {
    const int w = 2;
    const int h = 4;
    // Source rows 0,1 are field one, rows 2,3 field two; luma marks each row.
    const uint8_t luma[4] = {16, 60, 120, 235};
    Bytes src;
    // Neutral chroma turns each row into a grey, so one byte of a row is enough to identify it.
    for (uint8_t y : luma) {
        for (uint8_t byte : {y, uint8_t{128}, y, uint8_t{128}}) src.push_back(byte);
    }
    Bytes dst(w * h * 3);
    YUV_YUY2FieldsToRGB24(src, dst, w, h);
    // Picture rows top-down: field1 row0, field2 row0, field1 row1, field2 row1.
    const uint8_t expectedTopDown[4] = {inverseOf(16, 128, 128)[0], inverseOf(120, 128, 128)[0],
                                        inverseOf(60, 128, 128)[0], inverseOf(235, 128, 128)[0]};
    for (int r = 0; r < h; ++r) {
        // The frame is stored bottom-up: picture row 0 is found at stored row 3, byte 3 * 2 * 3 =
        // 18.
        EXPECT_EQ(dst[static_cast<size_t>(h - 1 - r) * w * 3], expectedTopDown[r]) << "row " << r;
    }
    // Twelve source bytes are exactly 2 x 3 pixels and the destination is larger than needed, so
    // the odd height alone causes the refusal: it cannot be split into two equal fields.
    EXPECT_THROW(YUV_YUY2FieldsToRGB24(Bytes(12), dst, 2, 3), AssertionFailException);
}

TEST(YuvPlanar, RoundTripsAndWritesChromaAsDenseAsItsMode) {
    const int w = 8;
    const int h = 2;
    struct Case {
        int mode;
        size_t chromaPerRow;
    };
    // Mode 1 keeps chroma for each pixel, modes 2 and 0 for each pair, and mode 4 for each group
    // of four.
    for (const Case c : {Case{1, 8}, Case{2, 4}, Case{0, 4}, Case{4, 2}}) {
        // Uniform colour per 4-pixel group, so every mode can carry it.
        Bytes bgr(w * h * 3);
        for (int i = 0; i < w * h; ++i) {
            // The groups are 0 and 1 in the first row, 2 and 3 in the second. Group 3 gives blue
            // 120, green 110, red 150.
            const int group = (i % w) / 4 + 2 * (i / w);
            bgr[3 * i] = static_cast<uint8_t>(40 * group);
            bgr[3 * i + 1] = static_cast<uint8_t>(200 - 30 * group);
            bgr[3 * i + 2] = static_cast<uint8_t>(90 + 20 * group);
        }
        const size_t chroma = c.chromaPerRow * h;
        Bytes y(w * h);
        // One spare marker byte per plane catches a chroma write past the mode's count, while the
        // last real sample must differ from the marker.
        Bytes cr(chroma + 1, 0xEE);
        Bytes cb(chroma + 1, 0xEE);
        YUV_RGB24ToYUVPlanar(bgr, y, cr, cb, w, h, c.mode);
        EXPECT_EQ(cr[chroma], 0xEE) << "mode " << c.mode;
        EXPECT_EQ(cb[chroma], 0xEE) << "mode " << c.mode;
        EXPECT_NE(cr[chroma - 1], 0xEE) << "mode " << c.mode;

        Bytes rgb(w * h * 3);
        // Mind the argument order: the forward call takes Cr before Cb, this one Cb before Cr. The
        // output also has red first where the input had blue first, so the comparisons below cross
        // bytes 0 and 2.
        YUV_YUVPlanarToRGB24(y, cb, cr, rgb, w, h, c.mode);
        for (int i = 0; i < w * h; ++i) {
            // Truncation on the way there and back costs a few levels, hence the tolerance of 3.
            EXPECT_NEAR(rgb[3 * i], bgr[3 * i + 2], 3) << "mode " << c.mode << " pixel " << i;
            EXPECT_NEAR(rgb[3 * i + 1], bgr[3 * i + 1], 3) << "mode " << c.mode << " pixel " << i;
            EXPECT_NEAR(rgb[3 * i + 2], bgr[3 * i], 3) << "mode " << c.mode << " pixel " << i;
        }

        // The packed stream holds the same samples, chroma ahead of the luma it goes with.
        Bytes packed(w * h + 2 * chroma);
        YUV_RGB24ToYUVPacked(bgr, packed, w, h, c.mode);
        size_t pi = 0;
        size_t ci = 0;
        for (int i = 0; i < w * h; ++i) {
            const int x = i % w;
            const bool left = x % 2 == 0;
            // Right-hand pixels bring chroma in mode 1 alone. Left-hand ones do so unless mode 4
            // is in use and the column is not a multiple of 4.
            const bool withChroma = left ? (c.mode != 4 || x % 4 == 0) : c.mode == 1;
            if (withChroma) {
                EXPECT_EQ(packed[pi++], cb[ci]);
                EXPECT_EQ(packed[pi++], cr[ci]);
                ++ci;
            }
            EXPECT_EQ(packed[pi++], y[i]);
        }
        // Reaching the exact end proves the stream length: in mode 4 that is 16 lumas plus 2 * 4
        // chroma bytes, 24 in all.
        EXPECT_EQ(pi, packed.size());
    }
}

TEST(YuvPlanar, LumaOnlyReadsABottomUpSource) {
    const int w = 3;
    const int h = 2;
    // The black row is stored first and is therefore the bottom of the picture. The second row,
    // white, white, red, must come out first. The odd width is allowed because no chroma is
    // shared.
    const Bytes bottomUp{0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 255};
    Bytes y(w * h);
    YUV_RGB24ToYBuf(bottomUp, y, w, h);
    EXPECT_EQ(y, (Bytes{235, 235, 81, 16, 16, 16}));
}

TEST(YuvFloat, CYUVTableTruncatesThenClamps) {
    // Unlike the integer tables, this conversion has no studio offset or gain: with neutral chroma
    // the luma comes back unchanged.
    EXPECT_EQ(CYUVTable::GetB(16, 128, 128), 16);
    EXPECT_EQ(CYUVTable::GetG(200, 128, 128), 200);
    EXPECT_EQ(CYUVTable::GetR(128, 128, 255), 255);  // 305.9
    EXPECT_EQ(CYUVTable::GetB(10, 0, 128), 0);       // 10 - 226.8
    EXPECT_EQ(CYUVTable::GetR(100, 128, 138), 114);  // 100 + 14.02
    EXPECT_EQ(CYUVTable::GetG(100, 138, 128), 96);   // 100 - 3.44
    EXPECT_EQ(CYUVTable::GetB(100, 138, 128), 117);  // 100 + 17.72
}

TEST(YuvFloat, Yuv420TakesChromaFromSideBySideRows) {
    const int w = 4;
    const int h = 2;
    // Y plane, then one chroma row: Cb Cb | Cr Cr.
    const Bytes src{100, 100, 100, 100, 50, 60, 70, 80, 118, 138, 128, 200};
    Bytes dst(w * h * 3);
    YUV_YUV420ToRGB24(src, dst, w, h);
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w;
        const int yv = src[i];
        // For width 4 the chroma row starts at byte 8 with two Cb samples, followed by two Cr
        // samples at byte 10. Each serves two neighbouring columns.
        const int cb = src[8 + x / 2];
        const int cr = src[8 + 2 + x / 2];
        EXPECT_EQ(dst[3 * i], CYUVTable::GetB(yv, cb, cr)) << i;
        EXPECT_EQ(dst[3 * i + 1], CYUVTable::GetG(yv, cb, cr)) << i;
        EXPECT_EQ(dst[3 * i + 2], CYUVTable::GetR(yv, cb, cr)) << i;
    }
    // An odd height reads one more chroma row than h / 2.
    Bytes small(3 * 3 * 3);
    // At 3 x 3 the luma takes 9 bytes and the chroma two rows of 3, so 15 bytes are needed and 12
    // are refused.
    EXPECT_THROW(YUV_YUV420ToRGB24(Bytes(3 * 3 + 3), small, 3, 3), AssertionFailException);
    EXPECT_NO_THROW(YUV_YUV420ToRGB24(Bytes(3 * 3 + 6), small, 3, 3));
}

TEST(YuvFloat, Yv12UsesJpegCoefficientsAndWritesBottomUp) {
    const int w = 2;
    const int h = 2;
    // Y, then Cr (one sample), then Cb (one sample).
    const Bytes src{16, 16, 200, 200, 228, 28};
    Bytes dst(w * h * 3);
    YUV_YV12ToRGB24(src, dst, w, h);
    // Top row (Y 16) is stored last.
    const double cb = 28 - 128.0;
    const double cr = 228 - 128.0;
    // The same clamp and truncation as the routine must give: for the top row blue is 16 - 177.2,
    // hence 0, and red is 16 + 140.2, hence 156.
    auto comp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    EXPECT_EQ(dst[9], comp(16 + 1.772 * cb));
    EXPECT_EQ(dst[10], comp(16 - 0.34414 * cb - 0.71414 * cr));
    EXPECT_EQ(dst[11], comp(16 + 1.402 * cr));
    EXPECT_EQ(dst[0], comp(200 + 1.772 * cb));
    EXPECT_EQ(dst[1], comp(200 - 0.34414 * cb - 0.71414 * cr));
    EXPECT_EQ(dst[2], comp(200 + 1.402 * cr));
    // An odd width reaches one chroma sample past the quarter plane.
    Bytes d3(3 * 2 * 3);
    // At 3 x 2 the quarter plane is 6 / 4 = 1 sample, so Cb starts at byte 7. Column 2 uses chroma
    // index 1, which is byte 8, so 9 bytes are needed.
    EXPECT_THROW(YUV_YV12ToRGB24(Bytes(6 + 1 + 1), d3, 3, 2), AssertionFailException);
    EXPECT_NO_THROW(YUV_YV12ToRGB24(Bytes(6 + 1 + 2), d3, 3, 2));
}

TEST(YuvFloat, SingleAndSampledPixels) {
    uint8_t y = 0;
    uint8_t cr = 0;
    uint8_t cb = 0;
    // The outputs are ordered Y, Cr, Cb, as they are in the sampled stream below.
    YUV_RGBToYCrCb(0, 0, 0, &y, &cr, &cb);
    EXPECT_EQ(y, 16);
    EXPECT_EQ(cr, 128);
    EXPECT_EQ(cb, 128);
    YUV_RGBToYCrCb(255, 0, 0, &y, &cr, &cb);
    EXPECT_EQ(y, 81);    // 65.5 + 16
    EXPECT_EQ(cr, 239);  // 111.996 + 128
    EXPECT_EQ(cb, 90);   // -37.842 + 128

    // 3 x 3 with steps 1: only the centre pixel (red first).
    Bytes src(27, 0);
    // Byte 12 is the red of pixel 4, the centre. The border is not sampled, so one triple is
    // written and the other three bytes keep their marker.
    src[12] = 255;
    Bytes dst(6, 0xEE);
    YUV_SampleRGB24ToYCrCb(src, dst, 3, 3, 1, 1);
    EXPECT_EQ(dst, (Bytes{81, 239, 90, 0xEE, 0xEE, 0xEE}));

    // 7 x 5 with steps 2 x 1: columns 2, 4; rows 1, 2, 3.
    Bytes big(7 * 5 * 3, 0);
    // Two columns times three rows make 6 samples of 3 bytes. A sample that was missed would still
    // show 0xEE instead of black.
    Bytes out(18, 0xEE);
    YUV_SampleRGB24ToYCrCb(big, out, 7, 5, 2, 1);
    for (size_t i = 0; i < 18; i += 3) {
        EXPECT_EQ((Bytes{out[i], out[i + 1], out[i + 2]}), (Bytes{16, 128, 128}));
    }
    EXPECT_THROW(YUV_SampleRGB24ToYCrCb(big, std::span<uint8_t>(out).first(17), 7, 5, 2, 1), AssertionFailException);

    // A step wider than the picture samples nothing rather than running away.
    Bytes none;
    EXPECT_NO_THROW(YUV_SampleRGB24ToYCrCb(src, none, 3, 3, 5, 5));
    // A step of 0 would not advance, so it is refused, whereas an oversized step is valid and
    // yields no samples.
    EXPECT_THROW(YUV_SampleRGB24ToYCrCb(src, dst, 3, 3, 0, 1), AssertionFailException);
}

TEST(YuvLayout, Yuy2ToYv12AndBack) {
    const int w = 4;
    const int h = 2;
    const Bytes yuy2 = pattern(w * h * 2, 11);
    // Twelve bits per pixel: 8 luma bytes, then 2 Cr and 2 Cb, 12 bytes in all.
    Bytes yv12(w * h * 3 / 2);
    YUV_YUY2ToYV12(yuy2, yv12, w, h);
    for (int i = 0; i < w * h; ++i) {
        EXPECT_EQ(yv12[i], yuy2[2 * i]);
    }
    // Cr plane at w*h, Cb at w*h*5/4, from the first row of the pair.
    EXPECT_EQ(yv12[8], yuy2[3]);
    EXPECT_EQ(yv12[9], yuy2[7]);
    EXPECT_EQ(yv12[10], yuy2[1]);
    EXPECT_EQ(yv12[11], yuy2[5]);

    Bytes back(w * h * 2);
    YUV_YV12ToYUY2(yv12, back, w, h);
    for (int row = 0; row < h; ++row) {
        for (int g = 0; g < w / 2; ++g) {
            const size_t o = static_cast<size_t>(row * w * 2 + g * 4);
            // Luma survives the round trip in both rows; the second row's own chroma was dropped
            // on the way to YV12.
            EXPECT_EQ(back[o], yuy2[o]);
            EXPECT_EQ(back[o + 2], yuy2[o + 2]);
            EXPECT_EQ(back[o + 1], yuy2[g * 4 + 1]);  // both rows carry the first row's chroma
            EXPECT_EQ(back[o + 3], yuy2[g * 4 + 3]);
        }
    }

    Bytes p422(w * h * 2);
    YUV_YV12ToYUV422P(yv12, p422, w, h);
    EXPECT_TRUE(std::equal(p422.begin(), p422.begin() + 8, yv12.begin()));
    // 4:2:2 needs chroma for each row, so the single YV12 chroma row appears twice, with the Cr
    // plane still ahead of Cb.
    EXPECT_EQ((Bytes(p422.begin() + 8, p422.begin() + 12)), (Bytes{yv12[8], yv12[9], yv12[8], yv12[9]}));
    EXPECT_EQ((Bytes(p422.begin() + 12, p422.end())), (Bytes{yv12[10], yv12[11], yv12[10], yv12[11]}));
}

TEST(YuvInPlace, FlipAndRotate) {
    Bytes one{1, 2, 3};
    EXPECT_TRUE(YUV_FlipRows(one, 3, 1));
    EXPECT_EQ(one, (Bytes{1, 2, 3}));
    Bytes three{1, 2, 3, 4, 5, 6};
    // With an odd number of rows the middle one stays where it is.
    EXPECT_TRUE(YUV_FlipRows(three, 2, 3));
    EXPECT_EQ(three, (Bytes{5, 6, 3, 4, 1, 2}));
    EXPECT_FALSE(YUV_FlipRows(std::span<uint8_t>(), 2, 3));
    // Four rows of 2 bytes need 8, but there are 6. The in-place routines report this by returning
    // false, not by throwing, and leave the data alone.
    EXPECT_FALSE(YUV_FlipRows(three, 2, 4));
    EXPECT_EQ(three, (Bytes{5, 6, 3, 4, 1, 2}));

    Bytes rgb{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Pixels change places as whole units, so the byte order within a pixel is kept.
    EXPECT_TRUE(YUV_Rotate180RGB24(rgb, 3, 3));
    EXPECT_EQ(rgb, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    Bytes rgba{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(YUV_Rotate180RGB32(rgba, 2, 4));
    EXPECT_EQ(rgba, (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));
    // 3 * 4 = 12 bytes are asked for and 8 are there.
    EXPECT_FALSE(YUV_Rotate180RGB32(rgba, 3, 4));
    EXPECT_FALSE(YUV_Rotate180RGB24(std::span<uint8_t>(), 1, 3));
    EXPECT_EQ(rgba, (Bytes{5, 6, 7, 8, 1, 2, 3, 4}));
}

// Every conversion refuses a source or destination one byte short of its
// layout, and an empty picture writes nothing.
TEST(YuvRefusal, ShortBuffersAreRefusedBeforeAnythingIsWritten) {
    using Call = std::function<void(std::span<const uint8_t>, std::span<uint8_t>)>;
    struct Case {
        const char* name;
        size_t srcBytes;
        size_t dstBytes;
        Call call;
    };
    // Constants initialised from literals can be read in the lambdas without a capture; plane is
    // an ordinary object and has to be captured.
    const int w = 4;
    const int h = 4;
    // Stands in for both chroma planes at once. Mode 1 needs 16 samples in each, so the planes are
    // large enough and the buffer under test decides the outcome.
    Bytes plane(16);
    // Sizes are the exact minimum for 4 x 4. Packed mode 4, for example, has 16 lumas and one Cb
    // and Cr for each of the four rows, and sampling with steps of 1 takes the inner 2 x 2 pixels.
    const std::vector<Case> cases = {
        {"YUY2ToRGB", 32, 64, [](auto s, auto d) { YUV_YUY2ToRGB(s, d, w, h, 4, false); }},
        {"UYVYToRGB24", 32, 48, [](auto s, auto d) { YUV_UYVYToRGB24(s, d, w, h); }},
        {"YUY2FieldsToRGB24", 32, 48, [](auto s, auto d) { YUV_YUY2FieldsToRGB24(s, d, w, h); }},
        {"RGB24ToYUY2", 48, 32, [](auto s, auto d) { YUV_RGB24ToYUY2(s, d, w, h); }},
        {"RGB24FlipToYUY2", 48, 32, [](auto s, auto d) { YUV_RGB24FlipToYUY2(s, d, w, h); }},
        {"RGB24ToUYVY", 48, 32, [](auto s, auto d) { YUV_RGB24ToUYVY(s, d, w, h, true, true); }},
        {"RGB24ToYBuf", 48, 16, [](auto s, auto d) { YUV_RGB24ToYBuf(s, d, w, h); }},
        {"RGB24ToYUVPacked", 48, 16 + 2 * 4, [](auto s, auto d) { YUV_RGB24ToYUVPacked(s, d, w, h, 4); }},
        {"YUV420ToRGB24", 24, 48, [](auto s, auto d) { YUV_YUV420ToRGB24(s, d, w, h); }},
        {"YV12ToRGB24", 24, 48, [](auto s, auto d) { YUV_YV12ToRGB24(s, d, w, h); }},
        {"YUY2ToYV12", 32, 24, [](auto s, auto d) { YUV_YUY2ToYV12(s, d, w, h); }},
        {"YV12ToYUV422P", 24, 32, [](auto s, auto d) { YUV_YV12ToYUV422P(s, d, w, h); }},
        {"YV12ToYUY2", 24, 32, [](auto s, auto d) { YUV_YV12ToYUY2(s, d, w, h); }},
        {"SampleRGB24ToYCrCb", 48, 3 * 4, [](auto s, auto d) { YUV_SampleRGB24ToYCrCb(s, d, w, h, 1, 1); }},
        {"RGB24ToYUVPlanar", 48, 16, [&plane](auto s, auto d) { YUV_RGB24ToYUVPlanar(s, d, plane, plane, w, h, 1); }},
        {"YUVPlanarToRGB24", 16, 48, [&plane](auto s, auto d) { YUV_YUVPlanarToRGB24(s, plane, plane, d, w, h, 1); }},
    };
    for (const Case& c : cases) {
        Bytes src(c.srcBytes, 100);
        Bytes dst(c.dstBytes, 0xEE);
        // The exact sizes must be accepted first; otherwise the refusals below could come from a
        // wrong number in the table.
        EXPECT_NO_THROW(c.call(src, dst)) << c.name;
        Bytes shortSrc(c.srcBytes - 1, 100);
        Bytes fresh(c.dstBytes, 0xEE);
        EXPECT_THROW(c.call(shortSrc, fresh), AssertionFailException) << c.name;
        EXPECT_EQ(fresh, Bytes(c.dstBytes, 0xEE)) << c.name;
        // The span hides the last byte of a full buffer, so the whole buffer can be checked for
        // writes afterwards.
        EXPECT_THROW(c.call(src, std::span<uint8_t>(fresh).first(c.dstBytes - 1)), AssertionFailException) << c.name;
        EXPECT_EQ(fresh, Bytes(c.dstBytes, 0xEE)) << c.name;
    }
    // A width or height of 0 writes nothing.
    Bytes untouched(8, 0xEE);
    // An empty source is enough when there is nothing to convert, even if the other dimension is
    // not 0.
    YUV_YUY2ToRGB(Bytes{}, untouched, 0, 5, 3, false);
    YUV_RGB24ToYUY2(Bytes{}, untouched, 6, 0);
    YUV_YV12ToRGB24(Bytes{}, untouched, 0, 0);
    YUV_YUV420ToRGB24(Bytes{}, untouched, 0, 4);
    EXPECT_EQ(untouched, Bytes(8, 0xEE));
    // Negative sizes, odd widths of pair-wise routines, a third bytes-per-pixel value.
    EXPECT_THROW(YUV_YUY2ToRGB(Bytes(64), untouched, -2, 2, 3, false), AssertionFailException);
    EXPECT_THROW(YUV_YUY2ToRGB(Bytes(64), untouched, 3, 1, 3, false), AssertionFailException);
    // At 2 bytes per pixel this would need 4 bytes and 8 are there, so the pixel size itself is
    // what gets refused.
    EXPECT_THROW(YUV_YUY2ToRGB(Bytes(64), untouched, 2, 1, 2, false), AssertionFailException);
    // A huge size cannot pass the check by overflowing.
    EXPECT_THROW(YUV_YUY2ToRGB(Bytes(64), untouched, 0x7FFFFFFE, 0x7FFFFFFF, 4, false), AssertionFailException);
    uint8_t* null = nullptr;
    EXPECT_THROW(YUV_RGBToYCrCb(1, 2, 3, null, null, null), AssertionFailException);
}
