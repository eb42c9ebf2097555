/*
 * Pins down the exact results of the YUV change-detection routines on small synthetic pictures
 * whose answers can be worked out by hand. The tests climb from per-pixel change maps to
 * rectangles, row spans and dense windows, then to statistics over 8 x 8 blocks and the rectangles
 * built from them. Many calls take a rectangle that is the search region on entry and the result
 * on return, so it is set again before reuse. Most tests end with undersized buffers or regions
 * outside the picture, which must raise AssertionFailException.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"
#include "basekit/Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A YUY2 picture of one luma value with neutral chroma.
struct Yuy2 {
    int w;
    int h;
    Bytes bytes;

    // Each pixel takes two bytes, luma first and then a chroma byte; 128 is the neutral chroma
    // value.
    Yuy2(int width, int height, uint8_t luma) : w(width), h(height), bytes(static_cast<size_t>(width) * height * 2) {
        for (size_t i = 0; i < bytes.size(); i += 2) {
            bytes[i] = luma;
            bytes[i + 1] = 128;
        }
    }
    // Only the luma byte is written and nothing is range checked. With w = 64, pixel (20, 12) is
    // byte 2 * (12 * 64 + 20) = 1576.
    void set(int x, int y, uint8_t luma) { bytes[2 * (static_cast<size_t>(y) * w + x)] = luma; }
    // col and row count 8 x 8 blocks, not pixels: fillBlock(3, 2, v) covers x 24..31 and y 16..23.
    void fillBlock(int col, int row, uint8_t luma) {
        for (int y = row * 8; y < row * 8 + 8; ++y) {
            for (int x = col * 8; x < col * 8 + 8; ++x) {
                set(x, y, luma);
            }
        }
    }
};

// Gives back the assertion's message, or a fixed text when nothing is thrown, so that a missing
// exception shows up as a plain string mismatch. Other exception types pass through and fail the
// test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AssertionFailException& e) {
        return e.message();
    }
    return "no exception";
}

}  // namespace

TEST(YuvCompare, CountsAndMapsChangedPixels) {
    const int w = 8;
    const int h = 2;
    Bytes a(w * h, 200);
    // The 0xEE filling proves that unchanged cells are written as 0 and not merely skipped.
    Bytes map(w * h, 0xEE);
    EXPECT_EQ(YUV_CompareYBuf(a, a, map, w, h, 20), 0);
    EXPECT_EQ(map, Bytes(w * h, 0));

    // Tolerance b / nLimit: 200 / 20 = 10 either way.
    Bytes b = a;
    b[0] = 209;  // |a - b| = 9 < 10
    b[1] = 211;  // tolerance 211/20 = 10, difference 11
    b[2] = 190;  // tolerance 9, difference 10
    // Dark reference pixels measure from 235: b = 100 -> 135, tolerance 6.
    a[3] = 105;
    b[3] = 100;  // mirrored 130 vs 135: 5 < 6
    a[4] = 93;
    // 235 - 93 = 142 against 235 - 100 = 135 differs by 7, which is over the tolerance 135 / 20 =
    // 6.
    b[4] = 100;  // mirrored 142 vs 135: 7
    // Cells 1, 2 and 4 are the three counted; the map below shows the same ones.
    EXPECT_EQ(YUV_CompareYBuf(a, b, map, w, h, 20), 3);
    EXPECT_EQ(map, (Bytes{0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A limit above every reference value makes the tolerance 0: all changed.
    EXPECT_EQ(YUV_CompareYBuf(a, a, map, w, h, 1000), w * h);

    // The YUY2 form reads every other byte.
    Yuy2 p(w, h, 200);
    Yuy2 q(w, h, 200);
    q.set(5, 1, 100);
    EXPECT_EQ(YUV_CompareYUV422Buf(p.bytes, q.bytes, map, w, h, 20), 1);
    // Pixel (5, 1) is cell 1 * 8 + 5 = 13; the map has one cell per pixel, although the picture
    // has two bytes.
    EXPECT_EQ(map[13], 1);
}

// The exception's message is the name of the offending argument, which lets each case tell which
// check fired.
TEST(YuvCompare, PreconditionsCarryTheirNames) {
    Bytes a(16);
    Bytes map(8);
    // The tolerance is a quotient by nLimit, so a limit of 0 cannot be used.
    EXPECT_EQ(messageOf([&] { YUV_CompareYBuf(a, a, map, 8, 1, 0); }), "nLimit");
    EXPECT_EQ(messageOf([&] { YUV_CompareYUV422Buf({}, a, map, 8, 1, 20); }), "buf1");
    EXPECT_EQ(messageOf([&] { YUV_CompareYUV422Buf(a, {}, map, 8, 1, 20); }), "buf2");
    EXPECT_EQ(messageOf([&] { YUV_CompareYUV422Buf(a, a, {}, 8, 1, 20); }), "p_bChanged");
    EXPECT_EQ(messageOf([&] { YUV_CompareYUV422Buf(a, a, map, 8, 1, 0); }), "nLimit");
    try {
        YUV_CompareYBuf(a, a, map, 8, 1, 0);
    } catch (const AssertionFailException& e) {
        // Only the tail of the path is looked for, as what stands before it can differ between
        // builds.
        EXPECT_NE(std::string(e.file()).find("QorVLibV2/src/QorVLibV2/YuvProcess"), std::string::npos);
        EXPECT_NE(std::string(e.function()).find("YUV_CompareYBuf"), std::string::npos);
    }
    // Short pictures or maps are refused and the map is left alone.
    Bytes fresh(8, 0xEE);
    // An 8 x 1 picture needs 8 luma bytes, 16 YUY2 bytes and 8 map cells; each of these three
    // calls has one buffer that is one element short.
    EXPECT_THROW(YUV_CompareYBuf(Bytes(7), Bytes(8), fresh, 8, 1, 20), AssertionFailException);
    EXPECT_THROW(YUV_CompareYUV422Buf(Bytes(15), Bytes(16), fresh, 8, 1, 20), AssertionFailException);
    EXPECT_THROW(YUV_CompareYUV422Buf(Bytes(16), Bytes(16), std::span<uint8_t>(fresh).first(7), 8, 1, 20),
                 AssertionFailException);
    EXPECT_EQ(fresh, Bytes(8, 0xEE));
}

TEST(YuvChangedRect, RunsDecideAndTheResultIsWidenedToTheGrid) {
    const int w = 64;
    const int h = 32;
    Yuy2 p(w, h, 200);
    Yuy2 q(w, h, 200);
    q.set(20, 12, 50);
    Bytes map(w * h);

    sRect rect{0, 0, w, h};
    EXPECT_EQ(YUV_GetChangedRectYUV422(p.bytes, p.bytes, map, w, h, 20, 1, &rect), 0);
    // With no change the result is 0 and the region keeps its entry value.
    EXPECT_EQ(rect, (sRect{0, 0, w, h}));

    // -1 is distinct from 0: a pixel did change, but a lone pixel does not make a run of length 1.
    EXPECT_EQ(YUV_GetChangedRectYUV422(p.bytes, q.bytes, map, w, h, 20, 1, &rect), -1);

    // Run length 0: any changed pixel is a run; {20,12,20,12} widens to {8,0,24,16}.
    rect = sRect{0, 0, w, h};
    // The area is that of the widened rectangle, 16 * 16 = 256. Here left 20 rounds down to 16 and
    // moves one more step of 8 to 8, while right 20 only rounds up to 24; 12 likewise gives 0 and
    // 16.
    EXPECT_EQ(YUV_GetChangedRectYUV422(p.bytes, q.bytes, map, w, h, 20, 0, &rect), 256);
    EXPECT_EQ(rect, (sRect{8, 0, 24, 16}));

    // A 4 x 3 patch holds horizontal runs of 3 and vertical runs of 2.
    for (int y = 12; y < 15; ++y) {
        for (int x = 20; x < 24; ++x) {
            q.set(x, y, 50);
        }
    }
    // YUV_ShrinkRectToRuns works on a finished map, so the comparison has to run first.
    YUV_CompareYUV422Buf(p.bytes, q.bytes, map, w, h, 20);
    sRect runs{0, 0, w, h};
    EXPECT_TRUE(YUV_ShrinkRectToRuns(map, w, h, 2, &runs));
    // Right 23 and bottom 14 are the last changed column and row themselves, unlike the widened
    // rectangles, whose right and bottom lie past the change.
    EXPECT_EQ(runs, (sRect{20, 12, 23, 14}));
    sRect tooLong{0, 0, w, h};
    // The patch does have horizontal runs of 3, but its vertical runs stop at 2, so one direction
    // alone is not enough.
    EXPECT_FALSE(YUV_ShrinkRectToRuns(map, w, h, 3, &tooLong));

    // A region reaching outside the map is refused.
    sRect outside{0, 0, w + 1, h};
    EXPECT_THROW(YUV_ShrinkRectToRuns(map, w, h, 1, &outside), AssertionFailException);
    EXPECT_THROW(YUV_GetChangedRectYUV422(p.bytes, q.bytes, map, w, h, 20, 1, &outside), AssertionFailException);
    EXPECT_THROW(YUV_ShrinkRectToRuns(std::span<const uint8_t>(map).first(w * h - 1), w, h, 1, &runs),
                 AssertionFailException);
}

TEST(YuvRowSpans, SlidingWindowsGiveOneSpanPerRow) {
    const int w = 64;
    const int h = 32;
    Bytes map(w * h, 0);
    map[12 * w + 20] = 1;
    // The 99 filling shows that rows without a hit are really set to -1.
    std::vector<int64_t> spans(2 * h, 99);
    // Windows with their top-left cell in x 13..20, y 5..12 contain the cell.
    EXPECT_EQ(YUV_GetChangedRowSpans(map, spans, w, h, sRect{0, 0, w, h}), 8 * 15 * 8);
    for (int y = 0; y < h; ++y) {
        const bool hit = y >= 5 && y <= 12;
        EXPECT_EQ(spans[2 * y], hit ? 13 : -1) << y;
        // The end is exclusive: the last window starts at 20 and reaches 20 + 8 = 28.
        EXPECT_EQ(spans[2 * y + 1], hit ? 28 : -1) << y;
    }
    // Spans are indexed from the region's top row; the window stops at the map's edge.
    Bytes edge(w * h, 0);
    edge[(h - 1) * w + (w - 1)] = 1;
    // The cell is (63, 31), so windows start at x 56..63 and y 24..31. With the region's top at
    // 20, these are span rows 4 to 11.
    EXPECT_EQ(YUV_GetChangedRowSpans(edge, spans, w, h, sRect{40, 20, w, h}), 8 * 8 * 15);
    EXPECT_EQ(spans[2 * 4], 56);
    // 63 + 8 = 71 lies beyond the width of 64: the end of a span is not cut at the picture's edge,
    // and code that uses it as a column must allow for that.
    EXPECT_EQ(spans[2 * 4 + 1], 71);
    EXPECT_EQ(spans[2 * 3], -1);

    EXPECT_THROW(YUV_GetChangedRowSpans(map, std::span<int64_t>(spans).first(2 * h - 1), w, h, sRect{0, 0, w, h}),
                 AssertionFailException);
    EXPECT_THROW(YUV_GetChangedRowSpans(map, spans, w, h, sRect{0, 0, w, h + 1}), AssertionFailException);

    // The YUY2 form: compare, widen, then spans over the widened region.
    Yuy2 p(w, h, 200);
    Yuy2 q(w, h, 200);
    q.set(20, 12, 50);
    Bytes changed(w * h);
    sRect rect{0, 0, w, h};
    // The widened region {8,0,24,16} still holds the window starts x 13..20 and y 5..12, so the
    // total equals the one from the full map.
    EXPECT_EQ(YUV_GetChangedRowSpansYUV422(p.bytes, q.bytes, spans, changed, w, h, 20, 0, &rect), 8 * 15 * 8);
    EXPECT_EQ(rect, (sRect{8, 0, 24, 16}));
    EXPECT_EQ(spans[2 * 5], 13);
    EXPECT_EQ(spans[2 * 5 + 1], 28);
    // The previous call narrowed rect, so the full region has to be restored.
    rect = sRect{0, 0, w, h};
    // The result codes match the rectangle routine's: -1 for changes without a long enough run, 0
    // for no change.
    EXPECT_EQ(YUV_GetChangedRowSpansYUV422(p.bytes, q.bytes, spans, changed, w, h, 20, 1, &rect), -1);
    rect = sRect{0, 0, w, h};
    EXPECT_EQ(YUV_GetChangedRowSpansYUV422(p.bytes, p.bytes, spans, changed, w, h, 20, 0, &rect), 0);
    EXPECT_THROW(YUV_GetChangedRowSpansYUV422(p.bytes, q.bytes, std::span<int64_t>(spans).first(2 * h - 1), changed, w,
                                              h, 20, 0, &rect),
                 AssertionFailException);
}

TEST(YuvDense, DenseWindowsBoundTheRectangle) {
    const int w = 64;
    const int h = 32;
    Bytes map(w * h, 0);
    for (int y = 8; y < 16; ++y) {
        for (int x = 16; x < 24; ++x) {
            map[y * w + x] = 1;
        }
    }
    // Threshold 20: windows holding more than 40 of the 64 cells, x 14..18, y 6..10.
    sRect rect{0, 0, w, h};
    EXPECT_TRUE(YUV_GetDenseBlockRect(map, w, h, 20, &rect));
    // The outermost dense windows start at 14 and 18 across, 6 and 10 down. A margin of 8 is added
    // around them: 14 - 8 = 6, 6 - 8 cut to 0, 18 + 8 + 8 = 34 and 10 + 8 + 8 = 26.
    EXPECT_EQ(rect, (sRect{6, 0, 34, 26}));
    sRect none{1, 2, 3, 4};
    // Threshold 32 asks for more than 64 cells, which an 8 x 8 window cannot hold; the rectangle
    // must then stay as it was.
    EXPECT_FALSE(YUV_GetDenseBlockRect(map, w, h, 32, &none));
    EXPECT_EQ(none, (sRect{1, 2, 3, 4}));

    std::vector<int64_t> spans(2 * h, 99);
    int total = 0;
    rect = sRect{0, 0, w, h};
    EXPECT_TRUE(YUV_GetDenseBlockRectWithSpans(map, spans, w, h, 20, &rect, &total));
    EXPECT_EQ(rect, (sRect{6, 0, 34, 26}));
    // Rows 1..15 see the block in windows x 9..23.
    EXPECT_EQ(total, 15 * 22 * 8);
    EXPECT_EQ(spans[0], -1);
    EXPECT_EQ(spans[2], 9);
    EXPECT_EQ(spans[3], 31);
    EXPECT_EQ(spans[2 * 16], -1);

    EXPECT_THROW(YUV_GetDenseBlockRect(std::span<const uint8_t>(map).first(w * h - 1), w, h, 20, &rect),
                 AssertionFailException);
    EXPECT_THROW(
        YUV_GetDenseBlockRectWithSpans(map, std::span<int64_t>(spans).first(2 * h - 1), w, h, 20, &rect, &total),
        AssertionFailException);
}

TEST(YuvThresholdRect, BothRoutinesBoundTheChangeInsideTheBorder) {
    const int w = 32;
    const int h = 16;
    Yuy2 p(w, h, 100);
    Bytes lumaP(w * h, 100);
    struct Variant {
        const char* name;
        // Receives the changed picture in both forms; each variant uses the one its routine reads
        // and compares it with the unchanged picture captured from the test.
        std::function<sRect(const Yuy2&, const Bytes&)> run;
    };
    const std::vector<Variant> variants = {
        {"YUY2",
         [&](const Yuy2& q, const Bytes&) {
             sRect r{};
             const int area = YUV_GetChangedRectYUV422WT(p.bytes, q.bytes, nullptr, nullptr, w, h, 7, 0, &r);
             EXPECT_EQ(area, (r.right - r.left) * (r.bottom - r.top));
             // The routine that returns its rectangle directly must agree with the one that fills
             // it in and returns the area.
             EXPECT_EQ(r, YUV_CompareYUV422BufWT(p.bytes, q.bytes, w, h, 7, 0));
             return r;
         }},
        {"luma",
         [&](const Yuy2&, const Bytes& q) {
             sRect r{};
             const int area = YUV_GetChangedBlockRectWithEdge(lumaP, q, w, h, &r);
             EXPECT_EQ(area, (r.right - r.left) * (r.bottom - r.top));
             return r;
         }},
    };
    for (const Variant& v : variants) {
        Yuy2 q(w, h, 100);
        Bytes lumaQ(w * h, 100);
        // No change gives an empty rectangle at the inner corner of the border, not {0,0,0,0}.
        EXPECT_EQ(v.run(q, lumaQ), (sRect{2, 2, 2, 2})) << v.name;

        q.set(11, 7, 160);
        lumaQ[7 * w + 11] = 160;
        // Left 11 comes out as the even column 10 while right stays at the inner border, w - 2 =
        // 30. Top and bottom fit the row: 7 and, exclusive, 8.
        EXPECT_EQ(v.run(q, lumaQ), (sRect{10, 7, w - 2, 8})) << v.name;

        Yuy2 all(w, h, 160);
        Bytes lumaAll(w * h, 160);
        EXPECT_EQ(v.run(all, lumaAll), (sRect{2, 2, w - 2, h - 2})) << v.name;

        // Changes in the 2-pixel border are not seen.
        Yuy2 border(w, h, 100);
        Bytes lumaBorder(w * h, 100);
        border.set(1, 5, 200);
        lumaBorder[5 * w + 1] = 200;
        EXPECT_EQ(v.run(border, lumaBorder), (sRect{2, 2, 2, 2})) << v.name;
    }
    // Fixed thresholds: 32 on YUY2 luma, 30 on luma planes.
    Yuy2 q(w, h, 100);
    q.set(10, 5, 131);
    // 131 differs by 31 and is ignored, 132 differs by 32 and counts, so the YUY2 threshold is
    // inclusive.
    EXPECT_EQ(YUV_CompareYUV422BufWT(p.bytes, q.bytes, w, h, 1, 0), (sRect{2, 2, 2, 2}));
    q.set(10, 5, 132);
    EXPECT_EQ(YUV_CompareYUV422BufWT(p.bytes, q.bytes, w, h, 1, 0).top, 5);
    Bytes lumaQ(w * h, 100);
    // 70 differs by exactly 30 and counts, 71 below by 29 does not; here the change is towards
    // dark, so the sign does not matter.
    lumaQ[5 * w + 10] = 70;
    sRect r{};
    YUV_GetChangedBlockRectWithEdge(lumaP, lumaQ, w, h, &r);
    EXPECT_EQ(r.top, 5);
    lumaQ[5 * w + 10] = 71;
    YUV_GetChangedBlockRectWithEdge(lumaP, lumaQ, w, h, &r);
    EXPECT_EQ(r, (sRect{2, 2, 2, 2}));

    // The bottom edge search: YUY2 tests the row above, luma tests the row itself.
    Yuy2 twoRows(w, h, 100);
    twoRows.set(6, 4, 200);
    twoRows.set(6, 9, 200);
    // The same two changed rows, 4 and 9, end at 10 here but at 9 in the luma routine below, so
    // the two results are not interchangeable.
    EXPECT_EQ(YUV_CompareYUV422BufWT(p.bytes, twoRows.bytes, w, h, 0, 0), (sRect{6, 4, w - 2, 10}));
    Bytes lumaTwo(w * h, 100);
    lumaTwo[4 * w + 6] = 200;
    lumaTwo[9 * w + 6] = 200;
    YUV_GetChangedBlockRectWithEdge(lumaP, lumaTwo, w, h, &r);
    EXPECT_EQ(r, (sRect{6, 4, w - 2, 9}));

    EXPECT_EQ(messageOf([&] { YUV_CompareYUV422BufWT({}, p.bytes, w, h, 0, 0); }), "buf1");
    EXPECT_EQ(messageOf([&] { YUV_GetChangedBlockRectWithEdge(lumaP, {}, w, h, &r); }), "buf2");
    EXPECT_THROW(YUV_CompareYUV422BufWT(p.bytes, std::span<const uint8_t>(p.bytes).first(w * h * 2 - 1), w, h, 0, 0),
                 AssertionFailException);
    EXPECT_THROW(YUV_GetChangedBlockRectWithEdge(lumaP, std::span<const uint8_t>(lumaP).first(w * h - 1), w, h, &r),
                 AssertionFailException);
}

TEST(YuvEdgeMap, SumsDifferencesToTheUpperNeighbours) {
    const int w = 4;
    const int h = 2;
    Yuy2 pic(w, h, 0);
    // Each written cell sums the differences to the upper left and upper right pixels: 25 gives
    // |25 - 10| + |25 - 30| = 20, and 0 gives 20 + 40 = 60. The last one, |250 - 30| + |250 - 100|
    // = 370, is capped at 255.
    const uint8_t rows[2][4] = {{10, 20, 30, 40}, {100, 25, 0, 250}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            pic.set(x, y, rows[y][x]);
        }
    }
    Bytes map(w * h, 0xEE);
    YUV_GetEdgeMap(map, pic.bytes, w, h, 0);
    // Row 0 and column 0 are not written; x = w - 1 pairs with the first pixel of row y.
    EXPECT_EQ(map, (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 20, 60, 255}));
    EXPECT_THROW(YUV_GetEdgeMap(std::span<uint8_t>(map).first(7), pic.bytes, w, h, 0), AssertionFailException);
}

TEST(YuvBlocks, MagnitudeDeviationAndCache) {
    const int w = 16;
    const int h = 8;
    Yuy2 pic(w, h, 100);
    pic.fillBlock(1, 0, 200);
    pic.set(8, 0, 0);
    std::vector<int32_t> stats(2, -1);
    YUV_GetBlockMagnitude(stats, pic.bytes, w, h);
    // Dark luma counts from the other end: 100 adds 255 - 100 = 155 and 0 adds 255, while 200 adds
    // its own value.
    EXPECT_EQ(stats[0], 64 * 155);
    EXPECT_EQ(stats[1], 63 * 200 + 255);

    // The 7s are markers: a block whose bit is set must keep its entry, any other is computed and
    // its bit set.
    std::vector<int32_t> cached{7, 7};
    Bytes bitmap{0x40};  // block 1 already known
    YUV_GetBlockMagnitudeCached(cached, pic.bytes, bitmap, w, h);
    EXPECT_EQ(cached[0], 64 * 155);
    EXPECT_EQ(cached[1], 7);
    // Bits run from the high end, block 0 at 0x80 and block 1 at 0x40, so both known make 0xC0.
    EXPECT_EQ(bitmap[0], 0xC0);

    std::vector<int32_t> dev(2);
    std::vector<int32_t> mean(2);
    YUV_GetBlockDeviation(dev, mean, pic.bytes, w, h);
    EXPECT_EQ(mean[0], 100);
    EXPECT_EQ(dev[0], 0);
    EXPECT_EQ(mean[1], (63 * 200) / 64);  // 196
    // Deviation is the sum of absolute distances from the truncated mean, on plain luma without
    // mirroring: 63 * |200 - 196| + |0 - 196| = 448.
    EXPECT_EQ(dev[1], 63 * 4 + 196);

    // Whole blocks only, and every array must hold a value per block.
    EXPECT_THROW(YUV_GetBlockMagnitude(stats, Bytes(12 * 8 * 2), 12, 8), AssertionFailException);
    EXPECT_THROW(YUV_GetBlockMagnitude(std::span<int32_t>(stats).first(1), pic.bytes, w, h), AssertionFailException);
    EXPECT_THROW(YUV_GetBlockMagnitudeCached(cached, pic.bytes, std::span<uint8_t>(), w, h), AssertionFailException);
    EXPECT_THROW(YUV_GetBlockDeviation(dev, std::span<int32_t>(mean).first(1), pic.bytes, w, h),
                 AssertionFailException);
}

namespace {

// 64 x 40 pixels: 8 x 5 blocks.
constexpr int kW = 64;
constexpr int kH = 40;

// The result the routines agreed on: the bounding rectangle in pixels and the area they returned
// for it.
struct DeviationRun {
    sRect rect;
    int area;
};

// Runs every block-deviation routine on a reference and a current picture
// and checks that they agree.
DeviationRun allDeviationRoutines(const Yuy2& ref, const Yuy2& cur) {
    // 8 x 5 blocks; it must follow kW and kH, as must the 5 bitmap bytes below, which hold one bit
    // per block.
    const size_t n = 40;
    std::vector<int32_t> magRef(n);
    std::vector<int32_t> magCur(n);
    std::vector<int32_t> devRef(n);
    std::vector<int32_t> meanRef(n);
    YUV_GetBlockMagnitude(magRef, ref.bytes, kW, kH);
    YUV_GetBlockMagnitude(magCur, cur.bytes, kW, kH);
    YUV_GetBlockDeviation(devRef, meanRef, ref.bytes, kW, kH);

    sRect a{};
    // The element type of the second span picks the overload: int32_t means ready block
    // magnitudes, uint8_t means a YUY2 picture to be measured during the call.
    const int areaA = YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(magRef),
                                                           std::span<const int32_t>(magCur), kW, kH, &a, 1000);
    sRect b{};
    const int areaB = YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(magRef),
                                                           std::span<const uint8_t>(cur.bytes), kW, kH, &b, 1000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(areaA, areaB);
    // An empty bitmap marks no block as cached, so this routine has to work out the reference
    // magnitudes itself.
    Bytes bitmap(5, 0);
    std::vector<int32_t> cache(n, 0);
    sRect c{};
    const int areaC = YUV_GetChangedBlockRectWithDeviation2(ref.bytes, cur.bytes, bitmap, cache, kW, kH, &c, 1000);
    EXPECT_EQ(a, c);
    EXPECT_EQ(areaA, areaC);
    return DeviationRun{a, areaA};
}

}  // namespace

TEST(YuvBlockRect, DeviationRoutinesBoundDifferingBlocks) {
    Yuy2 ref(kW, kH, 150);
    // As before, no change is an empty rectangle away from the origin, here at (16, 16).
    EXPECT_EQ(allDeviationRoutines(ref, ref).rect, (sRect{16, 16, 16, 16}));
    EXPECT_EQ(allDeviationRoutines(ref, ref).area, 0);

    Yuy2 one = ref;
    one.fillBlock(3, 2, 250);
    const DeviationRun single = allDeviationRoutines(ref, one);
    EXPECT_EQ(single.rect, (sRect{24, 16, 32, 24}));
    EXPECT_EQ(single.area, 64);

    Yuy2 two = ref;
    two.fillBlock(1, 1, 250);
    two.fillBlock(5, 3, 250);
    const DeviationRun pair = allDeviationRoutines(ref, two);
    // The union of block (1, 1), which is {8,8,16,16}, and block (5, 3), which is {40,24,48,32}.
    EXPECT_EQ(pair.rect, (sRect{8, 8, 48, 32}));
    EXPECT_EQ(pair.area, 40 * 24);

    // A block left of the first and right of the last widens the columns.
    Yuy2 four = two;
    // Both new blocks lie in row 2, between the first and last changed rows, so a search that
    // looked only at those two rows would miss the wider columns.
    four.fillBlock(0, 2, 250);
    four.fillBlock(7, 2, 250);
    EXPECT_EQ(allDeviationRoutines(ref, four).rect, (sRect{0, 8, 64, 32}));

    // A tolerance of 0 makes every block differ.
    std::vector<int32_t> p(40, 5);
    sRect r{};
    EXPECT_EQ(
        YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(p), std::span<const int32_t>(p), kW, kH, &r, 0),
        kW * kH);

    // Means and deviations against a picture: a textured reference (mean 150,
    // deviation 640 a block, tolerance 64) and one block with stronger texture.
    Yuy2 checker(kW, kH, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            checker.set(x, y, (x + y) % 2 ? 160 : 140);
        }
    }
    std::vector<int32_t> dev(40);
    std::vector<int32_t> mean(40);
    YUV_GetBlockDeviation(dev, mean, checker.bytes, kW, kH);
    // Every pixel is 10 away from the mean of 150, so a block sums to 64 * 10 = 640.
    EXPECT_EQ(dev[0], 640);
    EXPECT_EQ(mean[0], 150);
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(dev), std::span<const int32_t>(mean),
                                                   std::span<const uint8_t>(checker.bytes), kW, kH, &r, 1000),
              0);
    Yuy2 textured = checker;
    for (int y = 24; y < 32; ++y) {
        for (int x = 40; x < 48; ++x) {
            // The block's mean is still 150, but its deviation rises to 64 * 30 = 1920, so this
            // change is one of texture and not of brightness.
            textured.set(x, y, (x + y) % 2 ? 180 : 120);
        }
    }
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(dev), std::span<const int32_t>(mean),
                                                   std::span<const uint8_t>(textured.bytes), kW, kH, &r, 1000),
              64);
    EXPECT_EQ(r, (sRect{40, 24, 48, 32}));
}

TEST(YuvBlockRect, ReferenceMagnitudesAreCachedUntilTheCallerDropsThem) {
    Yuy2 ref(kW, kH, 150);
    Yuy2 cur = ref;
    cur.fillBlock(2, 2, 250);
    Bytes bitmap(5, 0);
    std::vector<int32_t> cache(40, 0);
    sRect r{};
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviation2(ref.bytes, cur.bytes, bitmap, cache, kW, kH, &r, 1000), 64);
    // The cache holds the reference's magnitude, 9600, even for the block that differs in the
    // current picture.
    EXPECT_EQ(cache[2 * 8 + 2], 64 * 150);
    // With every block cached, buf1 is no longer read: the same answer from another picture.
    for (uint8_t& b : bitmap) {
        b = 0xFF;
    }
    // Luma 10 would differ from the current picture in every block, so an unchanged result shows
    // that the cached values were used.
    Yuy2 other(kW, kH, 10);
    sRect again{};
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviation2(other.bytes, cur.bytes, bitmap, cache, kW, kH, &again, 1000), 64);
    EXPECT_EQ(again, r);

    // An empty buf1 is refused even though the bitmap marks every block as cached.
    EXPECT_EQ(messageOf([&] { YUV_GetChangedBlockRectWithDeviation2({}, cur.bytes, bitmap, cache, kW, kH, &r, 1); }),
              "buf1");
    // Four bytes carry 32 bits, too few for 40 blocks.
    EXPECT_THROW(YUV_GetChangedBlockRectWithDeviation2(ref.bytes, cur.bytes, std::span<uint8_t>(bitmap).first(4), cache,
                                                       kW, kH, &r, 1),
                 AssertionFailException);
    EXPECT_THROW(YUV_GetChangedBlockRectWithDeviation2(ref.bytes, cur.bytes, bitmap,
                                                       std::span<int32_t>(cache).first(39), kW, kH, &r, 1),
                 AssertionFailException);
    std::vector<int32_t> shortStats(39);
    EXPECT_EQ(messageOf([&] {
                  YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(), std::span<const int32_t>(cache), kW,
                                                       kH, &r, 1);
              }),
              "buf1");
    EXPECT_THROW(YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(shortStats),
                                                      std::span<const int32_t>(cache), kW, kH, &r, 1),
                 AssertionFailException);
    EXPECT_THROW(YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t>(cache),
                                                      std::span<const uint8_t>(cur.bytes).first(100), kW, kH, &r, 1),
                 AssertionFailException);
}

TEST(YuvBlockRect, RegionVariantCountsStrongPixelsInsideTheRegion) {
    Yuy2 ref(kW, kH, 150);
    sRect r{0, 0, kW, kH};
    // Filled with the same result as position and size: {8,8,48,32} in r becomes {8,8,40,24} here.
    WRECT wr{};
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, ref.bytes, kW, kH, &r, &wr, 1), 0);
    EXPECT_EQ(r, (sRect{16, 16, 16, 16}));
    EXPECT_EQ(wr, (WRECT{16, 16, 0, 0}));

    Yuy2 two = ref;
    two.fillBlock(1, 1, 250);
    two.fillBlock(5, 3, 250);
    r = sRect{0, 0, kW, kH};
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, two.bytes, kW, kH, &r, &wr, 4), 40 * 24);
    EXPECT_EQ(r, (sRect{8, 8, 48, 32}));
    EXPECT_EQ(wr, (WRECT{8, 8, 40, 24}));

    // Region edges round up to the block grid: left 9 starts at column 2.
    r = sRect{9, 0, kW, kH};
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, two.bytes, kW, kH, &r, &wr, 4), 64);
    EXPECT_EQ(r, (sRect{40, 24, 48, 32}));

    // Three pixels differing by 16: enough for a count of 3, not of 4; 15 never counts.
    Yuy2 few = ref;
    few.set(16, 16, 166);
    few.set(17, 16, 134);
    few.set(18, 17, 166);
    few.set(19, 17, 165);
    // A count of 0 still reports just this one block, so blocks without a strong pixel stay out
    // and 0 acts like 1 here.
    for (int count : {0, 1, 3}) {
        // r is both region and result; without the reset the second pass would search only the
        // block found by the first.
        r = sRect{0, 0, kW, kH};
        EXPECT_EQ(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, few.bytes, kW, kH, &r, &wr, count), 64) << count;
    }
    r = sRect{0, 0, kW, kH};
    EXPECT_EQ(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, few.bytes, kW, kH, &r, &wr, 4), 0);

    EXPECT_EQ(messageOf([&] { YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, {}, kW, kH, &r, &wr, 1); }), "buf2");
    // One block column beyond the picture, so the region itself is at fault while both pictures
    // are complete.
    sRect outside{0, 0, kW + 8, kH};
    EXPECT_THROW(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, two.bytes, kW, kH, &outside, &wr, 1),
                 AssertionFailException);
    EXPECT_THROW(YUV_GetChangedBlockRectWithDeviationRect(ref.bytes, std::span<const uint8_t>(two.bytes).first(10), kW,
                                                          kH, &r, &wr, 1),
                 AssertionFailException);
}
