/*
 * Finds which parts of a picture differ from an earlier one and packs picture regions into a
 * compact mosaic. One family of functions marks changed pixels in a byte map, then tightens a
 * rectangle to runs of set cells, finds dense 8 x 8 windows or derives row spans from that map.
 * Another compares per-block luma figures, either stored by an earlier call or computed on demand,
 * and bounds the differing 8 x 8 blocks. The public functions check sizes and arguments, then hand
 * raw pointers to unchecked helpers in the unnamed namespace. For a mosaic, YUV_PackRects must
 * fill in positions and size before YUV_CopyPackedRects copies pixels.
 */
#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/SizeArithmetic.h"
#include "basekit/Exception.h"

namespace {

// Multiplies in 64 bits and narrows only the result, so an intermediate product does not overflow
// an int.
int narrowArea(const sRect& r) { return static_cast<int>((r.right - r.left) * (r.bottom - r.top)); }

// Regions are half-open: right and bottom may equal w and h, and an empty region such as left ==
// right is accepted. The helpers index the map without checks of their own, so this test is what
// keeps their scans inside it.
bool regionInside(const sRect& r, int64_t w, int64_t h) {
    return 0 <= r.left && r.left <= r.right && r.right <= w && 0 <= r.top && r.top <= r.bottom && r.bottom <= h;
}

// Luma of pixel i: every byte of a luma plane, every other byte of YUY2.
template <size_t Stride>
int compareLuma(const uint8_t* buf1, const uint8_t* buf2, uint8_t* changed, uint64_t n, int32_t nLimit) {
    // Writes exactly one byte, 0 or 1, for each of the n pixels and returns how many are 1. buf2
    // is the reference that sets the tolerance, so swapping the buffers can change the result.
    int count = 0;
    for (uint64_t i = 0; i < n; ++i) {
        int a = buf1[i * Stride];
        int b = buf2[i * Stride];
        // Dark reference pixels measure their tolerance from white instead.
        if (b < 125) {
            a = 235 - a;
            b = 235 - b;
        }
        // After the mirroring b is at least 111, so dark pixels get a usable tolerance. With
        // nLimit 10, a = 45 and b = 35 become 190 and 200 and t is 20: 190 < 220 and 200 < 210, so
        // the pixel is unchanged. Unmirrored, t would be 3 and the same pair would count as
        // changed. Both tests are strict, so even equal pixels need t >= 1, which a positive
        // nLimit up to 111 ensures.
        const int t = b / nLimit;
        const bool unchanged = a < b + t && b < a + t;
        changed[i] = unchanged ? 0 : 1;
        count += unchanged ? 0 : 1;
    }
    return count;
}

// Only bit 0 of a cell counts; the other bits are ignored.
inline bool isSet(const uint8_t* map, int64_t rowLength, int64_t x, int64_t y) {
    return (map[y * rowLength + x] & 1) != 0;
}

// Tightens rect to runs of n + 1 set cells. Left and right come from horizontal runs alone, top
// and bottom from vertical runs alone, and both kinds must occur for a true result. The edges are
// written back even when the result is false, so the caller must not use rect as a region then.
bool shrinkImpl(const uint8_t* map, int64_t rowLength, int64_t n, sRect* rect) {
    const int64_t left = rect->left;
    const int64_t top = rect->top;
    const int64_t right = rect->right;
    const int64_t bottom = rect->bottom;
    // The minima start at the far edges and the maxima at the near ones, so the first run found
    // replaces them.
    int64_t minX = right;
    int64_t maxX = left;
    int64_t minY = bottom;
    int64_t maxY = top;
    bool horizontal = false;
    bool vertical = false;
    // A region without columns has no cells, however many rows it spans.
    for (int64_t y = top; y < bottom && left < right; ++y) {
        for (int64_t x = left; x < right; ++x) {
            if (!isSet(map, rowLength, x, y)) {
                continue;
            }
            // The run covers x to x + n inclusive, so its last cell must still lie in the region.
            // With n = 0 the inner loop is skipped and each set cell is a run of its own.
            if (x + n < right) {
                bool run = true;
                for (int64_t k = 1; k <= n && run; ++k) {
                    run = isSet(map, rowLength, x + k, y);
                }
                if (run) {
                    minX = _min(minX, x);
                    maxX = _max(maxX, x);
                    horizontal = true;
                }
            }
            if (y + n < bottom) {
                bool run = true;
                for (int64_t k = 1; k <= n && run; ++k) {
                    run = isSet(map, rowLength, x, y + k);
                }
                if (run) {
                    minY = _min(minY, y);
                    maxY = _max(maxY, y);
                    vertical = true;
                }
            }
        }
    }
    rect->left = minX;
    rect->top = minY;
    // maxX is the start of the rightmost run, so right becomes the index of that run's last cell.
    // For n = 2 and cells 5 to 9 set in one row, runs start at 5, 6 and 7, which gives left 5 and
    // right 9. The bottom edge is derived the same way.
    if (maxX + n < right) {
        rect->right = maxX + n;
    }
    if (maxY + n < bottom) {
        rect->bottom = maxY + n;
    }
    return horizontal && vertical;
}

// Counts of changed cells in the 8 x 8 windows whose top-left cell lies in
// row y; cells past the right or bottom edge of the map count as unchanged.
class WindowCounter {
public:
    // Holds the map pointer without copying the map, so the map must outlive the counter. Both
    // vectors have w entries, which is why callers return early for empty maps before building
    // one.
    WindowCounter(const uint8_t* map, int64_t w, int64_t h)
        : _map(map), _w(w), _h(h), _columns(static_cast<size_t>(w)), _counts(static_cast<size_t>(w)) {}

    // Returns a reference to the internal buffer, which the next call overwrites; finish with one
    // row before asking for another. Nothing is carried over between calls, so rows may be
    // requested in any order.
    const std::vector<int>& row(int64_t y) {
        const int64_t lastRow = _min<int64_t>(_h, y + 8);
        // First pass: the number of set cells in each column over at most 8 rows starting at y.
        for (int64_t x = 0; x < _w; ++x) {
            int sum = 0;
            for (int64_t r = y; r < lastRow; ++r) {
                sum += isSet(_map, _w, x, r) ? 1 : 0;
            }
            _columns[static_cast<size_t>(x)] = sum;
        }
        int window = 0;
        // Second pass: slides a window of 8 columns from right to left, adding the column that
        // enters and dropping the one that leaves. With _w = 20, x = 11 drops column 19 and keeps
        // 11 to 18, while x = 12 has nothing to drop because columns 12 to 19 are all still
        // needed.
        for (int64_t x = _w - 1; x >= 0; --x) {
            window += _columns[static_cast<size_t>(x)];
            if (x + 8 < _w) {
                window -= _columns[static_cast<size_t>(x + 8)];
            }
            _counts[static_cast<size_t>(x)] = window;
        }
        return _counts;
    }

private:
    const uint8_t* _map;
    int64_t _w;
    int64_t _h;
    std::vector<int> _columns;
    std::vector<int> _counts;
};

int rowSpansImpl(const uint8_t* map, int64_t* spans, int64_t rowLength, int64_t rowCount, const sRect& rect) {
    // All rowCount pairs are reset to -1, also those beyond the height of rect, so a row without a
    // span always reads as -1, -1.
    std::fill(spans, spans + 2 * rowCount, int64_t{-1});
    // An empty map has no spans; its other dimension may be huge, and the
    // counter is sized by the row length.
    if (rowLength == 0 || rowCount == 0) {
        return 0;
    }
    WindowCounter counter(map, rowLength, rowCount);
    int64_t total = 0;
    for (int64_t y = rect.top; y < rect.bottom; ++y) {
        const std::vector<int>& k = counter.row(y);
        // Spans are indexed from the top of rect, not from row 0 of the map: pair 0 belongs to row
        // rect.top.
        int64_t* span = spans + 2 * (y - rect.top);
        for (int64_t x = rect.left; x < rect.right; ++x) {
            // A position counts when anything in the window to its right and below is set, so a
            // span starts before the change itself. A lone set cell at (20, 10) is seen from x =
            // 13 to 20 in rows 3 to 10, which gives the span 13 to 28 in each of those rows.
            if (k[static_cast<size_t>(x)] > 0) {
                if (span[0] < 0) {
                    span[0] = x;
                }
                // The end is exclusive and is not clipped to the row length; a window starting
                // near the right edge can push it up to 7 past the row.
                span[1] = x + 8;
            }
        }
        if (span[0] >= 0) {
            total += span[1] - span[0];
        }
    }
    // Every row's span width is weighted by 8, the window height. The lone cell above gives 8 rows
    // of width 15, a sum of 120 and a result of 960, so overlapping windows are counted repeatedly
    // and this is not a pixel count.
    return static_cast<int>(total * 8);
}

// None means no pixel of the whole picture changed; NoRun means some did, but the given region
// lacks a horizontal or a vertical run of the wanted length.
enum class ChangeResult { None, NoRun, Found };

// Compare, tighten to runs, widen to the 8-pixel grid with one block of margin.
ChangeResult changedRectImpl(const uint8_t* buf1, const uint8_t* buf2, uint8_t* changed, int32_t w, int32_t h,
                             int32_t nLimit, int32_t runLength, sRect* rect) {
    // The comparison covers the whole picture, while the shrinking below looks only at the
    // incoming rect. A change outside that region therefore ends in NoRun, not None. rect is still
    // untouched when None is returned.
    if (compareLuma<2>(buf1, buf2, changed, qorv::PixelCount(w, h), nLimit) == 0) {
        return ChangeResult::None;
    }
    if (!shrinkImpl(changed, w, runLength, rect)) {
        return ChangeResult::NoRun;
    }
    // Left 21 lies in block 2, so it becomes (2 - 1) * 8 = 8, one whole block earlier. Left 5
    // would give -8, which the maximum lifts to 0.
    rect->left = _max<int64_t>(0, (rect->left / 8 - 1) * 8);
    rect->top = _max<int64_t>(0, (rect->top / 8 - 1) * 8);
    // Right 21 becomes (2 + 1) * 8 = 24, the end of its own block, and 24 becomes 32. Clipping to
    // w and h means these edges are multiples of 8 only when the picture size is or the clip does
    // not apply.
    rect->right = _min<int64_t>(w, (rect->right / 8 + 1) * 8);
    rect->bottom = _min<int64_t>(h, (rect->bottom / 8 + 1) * 8);
    return ChangeResult::Found;
}

// Scans the whole map whatever rect holds; the incoming rect only supplies the starting values of
// the minima and maxima. It is overwritten only when a dense window is found. spans and total are
// both optional and may be null.
bool denseImpl(const uint8_t* map, int64_t* spans, int64_t w, int64_t h, int32_t threshold, sRect* rect, int* total) {
    int64_t minX = rect->right;
    int64_t minY = rect->bottom;
    int64_t maxX = rect->left;
    int64_t maxY = rect->top;
    // A window is dense when more than twice threshold of its 64 cells are set. Threshold 10 needs
    // at least 21 set cells, and a threshold of 32 or more can never be met.
    const int64_t limit = 2 * static_cast<int64_t>(threshold);
    bool found = false;
    int64_t sum = 0;
    // An empty map has no dense block and no spans; its other dimension may
    // be huge, and the counter is sized by the width.
    if (w == 0 || h == 0) {
        if (spans != nullptr) {
            std::fill(spans, spans + 2 * h, int64_t{-1});
        }
        if (total != nullptr) {
            *total = 0;
        }
        return false;
    }
    WindowCounter counter(map, w, h);
    for (int64_t y = 0; y < h; ++y) {
        const std::vector<int>& k = counter.row(y);
        // Here pair y belongs to map row y, unlike rowSpansImpl, which counts from the top of its
        // rectangle.
        int64_t* span = spans != nullptr ? spans + 2 * y : nullptr;
        if (span != nullptr) {
            span[0] = -1;
            span[1] = -1;
        }
        for (int64_t x = 0; x < w; ++x) {
            const int count = k[static_cast<size_t>(x)];
            if (count > limit) {
                found = true;
                minX = _min(minX, x);
                maxX = _max(maxX, x + 8);
                minY = _min(minY, y);
                maxY = _max(maxY, y + 8);
            }
            // Spans take in every window with at least one set cell, so they do not depend on
            // threshold or on whether a dense window exists.
            if (span != nullptr && count > 0) {
                if (span[0] < 0) {
                    span[0] = x;
                }
                span[1] = x + 8;
            }
        }
        if (span != nullptr && span[0] >= 0) {
            sum += span[1] - span[0];
        }
    }
    if (total != nullptr) {
        *total = static_cast<int>(sum * 8);
    }
    if (found) {
        // Adds a margin of 8 on each side and clips to the map. The edges are not snapped to the
        // 8-pixel grid: a single dense window at x = 21 gives left 13 and right 37.
        rect->left = _max<int64_t>(0, minX - 8);
        rect->top = _max<int64_t>(0, minY - 8);
        rect->right = _min<int64_t>(w, maxX + 8);
        rect->bottom = _min<int64_t>(h, maxY + 8);
    }
    return found;
}

// Bounding rectangle of the pixels whose luma differs by at least threshold,
// inside a 2-pixel border. The YUY2 variant tests the row above y when it
// searches upward for the bottom edge; the luma-plane variant tests row y.
template <size_t Stride>
sRect thresholdRect(const uint8_t* buf1, const uint8_t* buf2, int64_t w, int64_t h, int threshold,
                    bool bottomTestsRowAbove) {
    // Differences are taken in int, so neither direction wraps around, and a difference equal to
    // threshold already counts.
    auto changed = [&](int64_t x, int64_t y) {
        const size_t i = static_cast<size_t>(y * w + x) * Stride;
        const int d = static_cast<int>(buf1[i]) - static_cast<int>(buf2[i]);
        return d >= threshold || -d >= threshold;
    };
    auto rowChanged = [&](int64_t y) {
        for (int64_t x = 2; x <= w - 3; ++x) {
            if (changed(x, y)) {
                return true;
            }
        }
        return false;
    };
    // Zero-sized pictures, and those where no row changed, yield this empty rectangle, whose area
    // of 0 is what callers return for no change.
    if (w == 0 || h == 0) {
        return sRect{2, 2, 2, 2};
    }
    sRect r{2, 2, w - 2, h - 2};
    // Reads r.top and r.bottom by reference, so it tests only the rows between the edges found so
    // far. Both vertical edges must be settled before the first call.
    auto columnChanged = [&](int64_t x) {
        for (int64_t y = r.top; y < r.bottom; ++y) {
            if (changed(x, y)) {
                return true;
            }
        }
        return false;
    };

    bool found = false;
    for (int64_t y = 2; y < h - 2 && !found; ++y) {
        if (rowChanged(y)) {
            r.top = y;
            found = true;
        }
    }
    if (!found) {
        return sRect{2, 2, 2, 2};
    }
    found = false;
    // Bottom is exclusive, so testing row y - 1 makes that row the last one inside. The search
    // stops above top + 1, where the YUY2 variant would only test row top again, already known to
    // have changed.
    for (int64_t y = h - 2; y > r.top + 1 && !found; --y) {
        if (rowChanged(bottomTestsRowAbove ? y - 1 : y)) {
            r.bottom = y;
            found = true;
        }
    }
    if (!found) {
        // No further row changed, so the rectangle is one row high.
        r.bottom = r.top + 1;
    }
    found = false;
    for (int64_t x = 2; x < w - 2 && !found; ++x) {
        if (columnChanged(x)) {
            r.left = x;
            found = true;
        }
    }
    if (!found) {
        r.left = 2;
        r.right = 2;
    }
    found = false;
    for (int64_t x = r.right; x > r.left && !found; --x) {
        if (columnChanged(x)) {
            r.right = x;
            found = true;
        }
    }
    // Whole YUY2 pixel pairs.
    if (r.left % 2 != 0) {
        r.left -= 1;
    }
    if (r.right % 2 != 0) {
        r.right += 1;
    }
    return r;
}

// Folds luma around the middle, so the result is 128 to 255: 10 and 245 both give 245. A block of
// 64 pixels thus sums to between 8192 and 16320, and never to 0.
inline int magnitude(int v) { return v >= 128 ? v : 255 - v; }

// Sum of g over the luma of YUY2 block i.
int64_t blockMagnitude(const uint8_t* yuy2, int64_t w, int64_t bw, int64_t i) {
    // Blocks are numbered row by row, bw to a row. Full 8 x 8 blocks are read with no clipping,
    // which is why callers require w and h to be multiples of 8.
    const int64_t x0 = (i % bw) * 8;
    const int64_t y0 = (i / bw) * 8;
    int64_t sum = 0;
    for (int64_t y = y0; y < y0 + 8; ++y) {
        const uint8_t* row = yuy2 + 2 * (y * w + x0);
        for (int64_t x = 0; x < 8; ++x) {
            sum += magnitude(row[2 * x]);
        }
    }
    return sum;
}

// Sum of absolute distances of the block's 64 luma values from mean. The mean is passed in rather
// than computed so that a picture can be measured against the stored mean of an earlier one.
int64_t blockAbsDeviation(const uint8_t* yuy2, int64_t w, int64_t bw, int64_t i, int64_t mean) {
    const int64_t x0 = (i % bw) * 8;
    const int64_t y0 = (i / bw) * 8;
    int64_t sum = 0;
    for (int64_t y = y0; y < y0 + 8; ++y) {
        const uint8_t* row = yuy2 + 2 * (y * w + x0);
        for (int64_t x = 0; x < 8; ++x) {
            const int64_t d = row[2 * x] - mean;
            sum += d < 0 ? -d : d;
        }
    }
    return sum;
}

// s1 and s2 differ by at least base * nDeviation / 10000 (hundredths of a percent).
inline bool differs(int64_t s1, int64_t s2, int64_t base, int32_t nDeviation) {
    // With base 10000 and nDeviation 150 the limit is 150, so 10150 and 9850 both differ from
    // 10000. The division drops fractions; when the limit comes to 0, equal sums satisfy the test
    // too.
    const int64_t t = base * nDeviation / 10000;
    return s1 - s2 >= t || s2 - s1 >= t;
}

// Bits run from the most significant end of each byte: block 10 is in byte 1 under mask 0x20.
// setBit uses the same order, so a bitmap can pass between the functions that share these helpers.
inline bool bitSet(const uint8_t* bitmap, int64_t i) { return (bitmap[i / 8] & (0x80 >> (i % 8))) != 0; }

inline void setBit(uint8_t* bitmap, int64_t i) {
    bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (0x80 >> (i % 8)));
}

// Bounding rectangle of the differing blocks of a bw x bh grid, searched from
// both ends so that a changed picture is usually settled early.
template <typename Differs>
int blockRect(int64_t bw, int64_t bh, Differs&& blockDiffers, sRect* rect) {
    // The searches never ask about the same block twice, and many blocks may not be asked about at
    // all, so a blockDiffers that computes its figures on demand does little work. In a 4 x 3 grid
    // where blocks 2, 4 and 9 differ, the forward search stops at 2 and the backward one at 9,
    // giving columns 1 to 2; the left scan then finds block 4, and the rectangle is 0, 0, 24, 24.
    const int64_t n = bw * bh;
    int64_t i0 = 0;
    while (i0 < n && !blockDiffers(i0)) {
        ++i0;
    }
    // An empty grid also leaves here, before bw is used as a divisor.
    if (i0 == n) {
        *rect = sRect{16, 16, 16, 16};
        return 0;
    }
    // The forward search goes row by row, so its first hit fixes the top row for good, but its
    // column is only a first guess for left and right.
    int64_t top = i0 / bw;
    int64_t bottom = top;
    int64_t minCol = i0 % bw;
    int64_t maxCol = minCol;
    int64_t left = minCol;
    int64_t right = minCol;
    int64_t i1 = n - 1;
    while (i1 > i0 && !blockDiffers(i1)) {
        --i1;
    }
    // When both searches meet at one block, that block is the whole result and no column scan is
    // needed.
    if (i1 > i0) {
        bottom = i1 / bw;
        minCol = _min(minCol, i1 % bw);
        maxCol = _max(maxCol, i1 % bw);
        left = minCol;
        // Goes from the outermost column inward, so the first hit is the final left edge. The
        // break leaves only the row loop; the changed value of left ends the column loop.
        for (int64_t c = 0; c < minCol && left == minCol; ++c) {
            // Row top was passed by the forward search left of minCol.
            for (int64_t row = top + 1; row <= bottom; ++row) {
                if (blockDiffers(row * bw + c)) {
                    left = c;
                    break;
                }
            }
        }
        right = maxCol;
        for (int64_t c = bw - 1; c > maxCol && right == maxCol; --c) {
            // Row bottom was passed by the backward search right of maxCol.
            for (int64_t row = top; row < bottom; ++row) {
                if (blockDiffers(row * bw + c)) {
                    right = c;
                    break;
                }
            }
        }
    }
    *rect = sRect{left * 8, top * 8, (right + 1) * 8, (bottom + 1) * 8};
    return narrowArea(*rect);
}

// Rounds up so that partial blocks at the edges count: 20 x 9 gives 3 * 2 = 6. Widening before
// adding 7 keeps the sum from overflowing for a w near the int32_t limit.
int64_t blocksOf(int32_t w, int32_t h) {
    return ((static_cast<int64_t>(w) + 7) / 8) * ((static_cast<int64_t>(h) + 7) / 8);
}

}  // namespace

// ---------------------------------------------------------------------------

int YUV_CompareYBuf(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<uint8_t> changed, int32_t w,
                    int32_t h, int32_t nLimit) {
    // nLimit divides the reference luma for every pixel, so zero must be stopped here.
    BK_ASSERT_TEXT(nLimit != 0, "nLimit");
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(buf1.size() >= n);
    BK_ASSERT(buf2.size() >= n);
    BK_ASSERT(changed.size() >= n);
    // Planes hold one byte per pixel, hence a stride of 1 and size checks against n itself.
    return compareLuma<1>(buf1.data(), buf2.data(), changed.data(), n, nLimit);
}

// The inputs hold two bytes per pixel but the map only one, so the buffers need 2n bytes and
// changed needs n. Chroma is not compared, so a pure colour change goes unnoticed.
int YUV_CompareYUV422Buf(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<uint8_t> changed,
                         int32_t w, int32_t h, int32_t nLimit) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT_TEXT(changed.data() != nullptr, "p_bChanged");
    BK_ASSERT_TEXT(nLimit != 0, "nLimit");
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(buf1.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(buf2.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(changed.size() >= n);
    return compareLuma<2>(buf1.data(), buf2.data(), changed.data(), n, nLimit);
}

// rect is both the region to search and the result. It is modified even when false is returned, so
// keep a copy if the old region is still needed.
bool YUV_ShrinkRectToRuns(std::span<const uint8_t> changed, int32_t rowLength, int32_t height, int32_t n, sRect* rect) {
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(rowLength >= 0 && height >= 0);
    BK_ASSERT(changed.size() >= qorv::PixelCount(rowLength, height));
    BK_ASSERT(regionInside(*rect, rowLength, height));
    return shrinkImpl(changed.data(), rowLength, n, rect);
}

// Returns 0 when no pixel changed, leaving rect alone, and -1 when changes lack the required runs,
// after rect has been altered by the shrinking. Otherwise rect holds the widened region and its
// area is returned. changed is filled in all three cases.
int YUV_GetChangedRectYUV422(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<uint8_t> changed,
                             int32_t w, int32_t h, int32_t nLimit, int32_t runLength, sRect* rect) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT_TEXT(changed.data() != nullptr, "p_bChanged");
    BK_ASSERT_TEXT(nLimit != 0, "nLimit");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(buf1.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(buf2.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(changed.size() >= n);
    BK_ASSERT(regionInside(*rect, w, h));
    switch (changedRectImpl(buf1.data(), buf2.data(), changed.data(), w, h, nLimit, runLength, rect)) {
        case ChangeResult::None:
            return 0;
        case ChangeResult::NoRun:
            return -1;
        case ChangeResult::Found:
            break;
    }
    return narrowArea(*rect);
}

int YUV_GetChangedRowSpans(std::span<const uint8_t> changed, std::span<int64_t> spans, int32_t rowLength,
                           int32_t rowCount, sRect rect) {
    BK_ASSERT(rowLength >= 0 && rowCount >= 0);
    BK_ASSERT(changed.size() >= qorv::PixelCount(rowLength, rowCount));
    BK_ASSERT(spans.size() >= qorv::SaturatingMul(static_cast<uint64_t>(rowCount), 2));
    BK_ASSERT(regionInside(rect, rowLength, rowCount));
    return rowSpansImpl(changed.data(), spans.data(), rowLength, rowCount, rect);
}

// Does the same comparison and widening as YUV_GetChangedRectYUV422, then derives spans for the
// final rectangle. spans is written only in the Found case; on 0 or -1 it keeps its old contents.
int YUV_GetChangedRowSpansYUV422(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, std::span<int64_t> spans,
                                 std::span<uint8_t> changed, int32_t w, int32_t h, int32_t nLimit, int32_t runLength,
                                 sRect* rect) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT_TEXT(changed.data() != nullptr, "p_bChanged");
    BK_ASSERT_TEXT(nLimit != 0, "nLimit");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    const uint64_t n = qorv::PixelCount(w, h);
    BK_ASSERT(buf1.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(buf2.size() >= qorv::SaturatingMul(n, 2));
    BK_ASSERT(changed.size() >= n);
    BK_ASSERT(spans.size() >= qorv::SaturatingMul(static_cast<uint64_t>(h), 2));
    BK_ASSERT(regionInside(*rect, w, h));
    switch (changedRectImpl(buf1.data(), buf2.data(), changed.data(), w, h, nLimit, runLength, rect)) {
        case ChangeResult::None:
            return 0;
        case ChangeResult::NoRun:
            return -1;
        case ChangeResult::Found:
            break;
    }
    // Uses the rectangle as just widened, so span pair 0 belongs to the new rect->top, and the
    // value returned is the span total instead of the area.
    return rowSpansImpl(changed.data(), spans.data(), w, h, *rect);
}

bool YUV_GetDenseBlockRect(std::span<const uint8_t> changed, int32_t w, int32_t h, int32_t threshold, sRect* rect) {
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(changed.size() >= qorv::PixelCount(w, h));
    return denseImpl(changed.data(), nullptr, w, h, threshold, rect, nullptr);
}

bool YUV_GetDenseBlockRectWithSpans(std::span<const uint8_t> changed, std::span<int64_t> spans, int32_t w, int32_t h,
                                    int32_t threshold, sRect* rect, int* total) {
    BK_ASSERT(rect != nullptr && total != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(changed.size() >= qorv::PixelCount(w, h));
    BK_ASSERT(spans.size() >= qorv::SaturatingMul(static_cast<uint64_t>(h), 2));
    return denseImpl(changed.data(), spans.data(), w, h, threshold, rect, total);
}

// Ignores its threshold argument: the luma limit is fixed at 32. The result has area 0 when
// nothing inside the 2-pixel border changed.
sRect YUV_CompareYUV422BufWT(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, int32_t w, int32_t h,
                             int32_t /*threshold*/, int32_t /*unused*/) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(buf1.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(buf2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    return thresholdRect<2>(buf1.data(), buf2.data(), w, h, 32, true);
}

int YUV_GetChangedRectYUV422WT(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, void* /*unused1*/,
                               void* /*unused2*/, int32_t w, int32_t h, int32_t threshold, int32_t unused,
                               sRect* rect) {
    BK_ASSERT(rect != nullptr);
    *rect = YUV_CompareYUV422BufWT(buf1, buf2, w, h, threshold, unused);
    return narrowArea(*rect);
}

// Expects one byte per pixel, the layout that YUV_GetEdgeMap writes, and uses a fixed limit of 30.
int YUV_GetChangedBlockRectWithEdge(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, int32_t w, int32_t h,
                                    sRect* rect) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(buf1.size() >= qorv::PixelCount(w, h));
    BK_ASSERT(buf2.size() >= qorv::PixelCount(w, h));
    *rect = thresholdRect<1>(buf1.data(), buf2.data(), w, h, 30, false);
    return narrowArea(*rect);
}

// Each result is the sum of the absolute luma differences to the upper-left and upper-right
// pixels, capped at 255: a pixel of 100 with neighbours 80 and 130 gives 20 + 30 = 50.
void YUV_GetEdgeMap(std::span<uint8_t> edgeMap, std::span<const uint8_t> yuy2, int32_t w, int32_t h,
                    int32_t /*unused*/) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(edgeMap.size() >= qorv::PixelCount(w, h));
    BK_ASSERT(yuy2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    if (qorv::PixelCount(w, h) == 0) {
        return;
    }
    const int64_t lw = w;
    auto luma = [&](int64_t x, int64_t y) { return static_cast<int>(yuy2[static_cast<size_t>(2 * (y * lw + x))]); };
    // Both loops start at 1 because the neighbours lie in the row above and the column before. Row
    // 0 and column 0 of the map are therefore not written and keep their old contents;
    // YUV_GetChangedBlockRectWithEdge does not read them, as they fall in its 2-pixel border.
    for (int64_t y = 1; y < h; ++y) {
        for (int64_t x = 1; x < lw; ++x) {
            const int c = luma(x, y);
            // At x = w - 1 the upper-right neighbour is the first pixel of row y.
            const int a = c - luma(x + 1, y - 1);
            const int b = c - luma(x - 1, y - 1);
            const int edge = (a < 0 ? -a : a) + (b < 0 ? -b : b);
            edgeMap[static_cast<size_t>(y * lw + x)] = static_cast<uint8_t>(_min(edge, 255));
        }
    }
}

// Stores one figure per block, which the YUV_GetChangedBlockRectWithDeviation overloads can later
// take as p in place of the picture itself.
void YUV_GetBlockMagnitude(std::span<int32_t> stats, std::span<const uint8_t> yuy2, int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(yuy2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(stats.size() >= static_cast<uint64_t>(n));
    const int64_t bw = w / 8;
    for (int64_t i = 0; i < n; ++i) {
        stats[static_cast<size_t>(i)] = static_cast<int32_t>(blockMagnitude(yuy2.data(), w, bw, i));
    }
}

// Computes only blocks whose bit is clear and then sets the bit. The bitmap vouches for stats, so
// its bits must be cleared whenever the picture changes, or the old figures stay in use.
void YUV_GetBlockMagnitudeCached(std::span<int32_t> stats, std::span<const uint8_t> yuy2, std::span<uint8_t> bitmap,
                                 int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(yuy2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(stats.size() >= static_cast<uint64_t>(n));
    BK_ASSERT(bitmap.size() >= static_cast<uint64_t>((n + 7) / 8));
    const int64_t bw = w / 8;
    for (int64_t i = 0; i < n; ++i) {
        if (!bitSet(bitmap.data(), i)) {
            stats[static_cast<size_t>(i)] = static_cast<int32_t>(blockMagnitude(yuy2.data(), w, bw, i));
            setBit(bitmap.data(), i);
        }
    }
}

// Fills two arrays that belong together: each deviation is measured around the mean stored at the
// same index, and the overload taking p and q needs both.
void YUV_GetBlockDeviation(std::span<int32_t> deviations, std::span<int32_t> means, std::span<const uint8_t> yuy2,
                           int32_t w, int32_t h) {
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(yuy2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(deviations.size() >= static_cast<uint64_t>(n));
    BK_ASSERT(means.size() >= static_cast<uint64_t>(n));
    const int64_t bw = w / 8;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t x0 = (i % bw) * 8;
        const int64_t y0 = (i / bw) * 8;
        int64_t sum = 0;
        for (int64_t y = y0; y < y0 + 8; ++y) {
            for (int64_t x = x0; x < x0 + 8; ++x) {
                sum += yuy2[static_cast<size_t>(2 * (y * w + x))];
            }
        }
        // The mean is rounded down: 32 pixels of 100 and 32 of 101 sum to 6432, which gives mean
        // 100 and a deviation of 32.
        const int64_t mean = sum / 64;
        means[static_cast<size_t>(i)] = static_cast<int32_t>(mean);
        deviations[static_cast<size_t>(i)] = static_cast<int32_t>(blockAbsDeviation(yuy2.data(), w, bw, i, mean));
    }
}

// Compares two sets of stored figures and reads no pixels, so w and h need not be multiples of 8.
// The rounded-up grid means rect can reach past the picture: w = 20 gives 3 columns and a right
// edge of up to 24. The tolerance is a share of the figure in p.
int YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t> p, std::span<const int32_t> q, int32_t w, int32_t h,
                                         sRect* rect, int32_t nDeviation) {
    BK_ASSERT_TEXT(p.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(q.data() != nullptr, "buf2");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(p.size() >= static_cast<uint64_t>(n));
    BK_ASSERT(q.size() >= static_cast<uint64_t>(n));
    auto test = [&](int64_t i) {
        const int64_t s1 = p[static_cast<size_t>(i)];
        return differs(s1, q[static_cast<size_t>(i)], s1, nDeviation);
    };
    return blockRect((static_cast<int64_t>(w) + 7) / 8, (static_cast<int64_t>(h) + 7) / 8, test, rect);
}

// p holds figures from YUV_GetBlockMagnitude for the earlier picture. The figures for yuy2 are
// computed inside the test, so only for blocks that the search visits.
int YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t> p, std::span<const uint8_t> yuy2, int32_t w,
                                         int32_t h, sRect* rect, int32_t nDeviation) {
    BK_ASSERT_TEXT(p.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(yuy2.data() != nullptr, "buf2");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(yuy2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(p.size() >= static_cast<uint64_t>(n));
    const int64_t bw = w / 8;
    auto test = [&](int64_t i) {
        const int64_t s1 = p[static_cast<size_t>(i)];
        return differs(s1, blockMagnitude(yuy2.data(), w, bw, i), s1, nDeviation);
    };
    return blockRect(bw, h / 8, test, rect);
}

// p holds deviations and q the means of the earlier picture.
int YUV_GetChangedBlockRectWithDeviation(std::span<const int32_t> p, std::span<const int32_t> q,
                                         std::span<const uint8_t> yuy2, int32_t w, int32_t h, sRect* rect,
                                         int32_t nDeviation) {
    BK_ASSERT_TEXT(p.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(yuy2.data() != nullptr, "buf2");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(yuy2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(p.size() >= static_cast<uint64_t>(n));
    BK_ASSERT(q.size() >= static_cast<uint64_t>(n));
    const int64_t bw = w / 8;
    auto test = [&](int64_t i) {
        const int64_t s1 = p[static_cast<size_t>(i)];
        // Measuring around the old mean makes an even change of brightness visible: a block flat
        // at 100 that turns flat at 110 gives 640, where its own mean would give 0.
        const int64_t s2 = blockAbsDeviation(yuy2.data(), w, bw, i, q[static_cast<size_t>(i)]);
        return differs(s1, s2, s1, nDeviation);
    };
    return blockRect(bw, h / 8, test, rect);
}

// bitmap and cache keep the figures of buf1 between calls, in the same form as
// YUV_GetBlockMagnitudeCached, so both functions can share them. Clear the bitmap when the
// contents of buf1 change.
int YUV_GetChangedBlockRectWithDeviation2(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2,
                                          std::span<uint8_t> bitmap, std::span<int32_t> cache, int32_t w, int32_t h,
                                          sRect* rect, int32_t nDeviation) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT(rect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(buf1.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(buf2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    const int64_t n = blocksOf(w, h);
    BK_ASSERT(bitmap.size() >= static_cast<uint64_t>((n + 7) / 8));
    BK_ASSERT(cache.size() >= static_cast<uint64_t>(n));
    const int64_t bw = w / 8;
    auto test = [&](int64_t i) {
        int64_t s1 = 0;
        // Fills the cache lazily: only blocks that the search reaches get a figure and a bit, and
        // the value is stored before the bit declares it valid.
        if (bitSet(bitmap.data(), i)) {
            s1 = cache[static_cast<size_t>(i)];
        } else {
            s1 = blockMagnitude(buf1.data(), w, bw, i);
            cache[static_cast<size_t>(i)] = static_cast<int32_t>(s1);
            setBit(bitmap.data(), i);
        }
        const int64_t s2 = blockMagnitude(buf2.data(), w, bw, i);
        // The tolerance is a share of the figure of buf2 here, not of the stored figure as in the
        // overloads above.
        return differs(s1, s2, s2, nDeviation);
    };
    return blockRect(bw, h / 8, test, rect);
}

// Compares pixels rather than block sums: a block differs when at least nCount of its pixels
// differ by 16 or more in luma. rect gives the region to search and receives the result, and wrect
// gets the same result as position and size.
int YUV_GetChangedBlockRectWithDeviationRect(std::span<const uint8_t> buf1, std::span<const uint8_t> buf2, int32_t w,
                                             int32_t h, sRect* rect, WRECT* wrect, int32_t nCount) {
    BK_ASSERT_TEXT(buf1.data() != nullptr, "buf1");
    BK_ASSERT_TEXT(buf2.data() != nullptr, "buf2");
    BK_ASSERT(rect != nullptr && wrect != nullptr);
    BK_ASSERT(w >= 0 && h >= 0);
    BK_ASSERT(w % 8 == 0 && h % 8 == 0);
    BK_ASSERT(buf1.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(buf2.size() >= qorv::SaturatingMul(qorv::PixelCount(w, h), 2));
    BK_ASSERT(regionInside(*rect, w, h));

    const int64_t lw = w;
    // At least one pixel is required even for an nCount of 0 or less; otherwise any comparison
    // with the count would be met too early.
    const int need = _max(1, nCount);
    auto blockDiffers = [&](int64_t col, int64_t row) {
        int count = 0;
        for (int64_t y = row * 8; y < row * 8 + 8; ++y) {
            for (int64_t x = col * 8; x < col * 8 + 8; ++x) {
                const size_t i = static_cast<size_t>(2 * (y * lw + x));
                const int d = static_cast<int>(buf1[i]) - static_cast<int>(buf2[i]);
                // The count advances only for a pixel that passes the difference test, and the
                // scan ends as soon as the block has enough of them.
                if ((d >= 16 || -d >= 16) && ++count >= need) {
                    return true;
                }
            }
        }
        return false;
    };

    // Rounding up treats the two sides differently: left 5 starts at block 1, dropping the partly
    // covered block 0, while right 21 ends after block 2 and takes in its pixels up to 24. Since w
    // and h are multiples of 8, this stays inside the picture.
    const int64_t l0 = (rect->left + 7) / 8;
    const int64_t t0 = (rect->top + 7) / 8;
    const int64_t r0 = (rect->right + 7) / 8;
    const int64_t b0 = (rect->bottom + 7) / 8;
    int64_t top = -1;
    int64_t minCol = 0;
    // A region without columns has no block, however many rows it spans.
    for (int64_t row = t0; row < b0 && top < 0 && l0 < r0; ++row) {
        for (int64_t col = l0; col < r0; ++col) {
            if (blockDiffers(col, row)) {
                top = row;
                minCol = col;
                break;
            }
        }
    }
    if (top < 0) {
        *rect = sRect{16, 16, 16, 16};
        *wrect = WRECT{16, 16, 0, 0};
        return 0;
    }
    int64_t maxCol = minCol;
    int64_t bottom = top;
    bool found = false;
    // Needs no stop at the forward hit: the block found there differs, so this search ends at row
    // top at the latest and found always becomes true.
    for (int64_t row = b0 - 1; row >= t0 && !found; --row) {
        for (int64_t col = r0 - 1; col >= l0; --col) {
            if (blockDiffers(col, row)) {
                bottom = row;
                minCol = _min(minCol, col);
                maxCol = _max(maxCol, col);
                found = true;
                break;
            }
        }
    }
    // The two column scans follow blockRect but stay within l0 to r0. They skip the parts of rows
    // top and bottom that the searches above have already passed.
    int64_t left = minCol;
    for (int64_t col = l0; col < minCol && left == minCol; ++col) {
        for (int64_t row = top + 1; row <= bottom; ++row) {
            if (blockDiffers(col, row)) {
                left = col;
                break;
            }
        }
    }
    int64_t right = maxCol;
    for (int64_t col = r0 - 1; col > maxCol && right == maxCol; --col) {
        for (int64_t row = top; row < bottom; ++row) {
            if (blockDiffers(col, row)) {
                right = col;
                break;
            }
        }
    }
    *rect = sRect{left * 8, top * 8, (right + 1) * 8, (bottom + 1) * 8};
    *wrect = WRECT{static_cast<uint16_t>(rect->left), static_cast<uint16_t>(rect->top),
                   static_cast<uint16_t>(rect->right - rect->left), static_cast<uint16_t>(rect->bottom - rect->top)};
    return narrowArea(*rect);
}

// ---------------------------------------------------------------------------
// Mosaic

namespace {

int sortValue(const sMosaicItem& item) { return _max<int>(item.width, item.height); }

// Uses 64-bit fields so that sums of positions and sizes can exceed 16 bits and be checked before
// they are stored in the layout.
struct Box {
    int64_t x;
    int64_t y;
    int64_t w;
    int64_t h;
};

// Boxes that merely touch do not overlap: with one ending at x = 10 and the other starting there,
// 10 < 10 fails.
bool overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Item 1 goes beside or below item 0 by their orientations.
void placeSecond(const Box& a, Box& b) {
    // A 100 x 20 item followed by a 30 x 90 one goes beside, at (100, 0), because 20 is not above
    // 45. With a first item of 100 x 80, 80 is above 45 and the second goes below, at (0, 80).
    // Either way the boxes only touch.
    const bool aWide = a.w >= a.h;
    const bool bWide = b.w >= b.h;
    bool below = false;
    if (aWide) {
        below = bWide || a.h > b.h / 2;
    } else {
        below = bWide && static_cast<double>(a.w) * 0.7 * 2.0 > static_cast<double>(b.w);
    }
    b.x = below ? 0 : a.w;
    b.y = below ? a.h : 0;
}

// Items 2 and 3: beside or below a placed item when enough of the item's
// matching side fits in the free room there, else at the right or bottom
// edge of the mosaic; of the admissible places the one that keeps the mosaic
// smallest wins. No place overlaps an item already placed.
void placeLater(const std::vector<Box>& placed, int64_t mosaicW, int64_t mosaicH, Box& item) {
    const bool wide = item.w >= item.h;
    // An item may overhang the present mosaic by about 30 percent: one 100 wide needs 70 free
    // columns, and the mosaic grows by the rest.
    const int64_t needW = static_cast<int64_t>(static_cast<double>(item.w) * 0.7);
    const int64_t needH = static_cast<int64_t>(static_cast<double>(item.h) * 0.7);
    std::vector<std::pair<int64_t, int64_t>> candidates;
    for (const Box& p : placed) {
        const std::pair<int64_t, int64_t> right{p.x + p.w, p.y};
        const std::pair<int64_t, int64_t> below{p.x, p.y + p.h};
        const bool rightFits = mosaicW - right.first >= needW && mosaicH - right.second >= needH;
        const bool belowFits = mosaicH - below.second >= needH && mosaicW - below.first >= needW;
        // The order of the candidates settles ties, since a later place must give a strictly
        // smaller area to win. Wide items thus prefer to go below and tall ones to the right.
        if (wide) {
            if (belowFits) candidates.push_back(below);
            if (rightFits) candidates.push_back(right);
        } else {
            if (rightFits) candidates.push_back(right);
            if (belowFits) candidates.push_back(below);
        }
    }
    // These two places start at the outer edge of the mosaic and so are free of every placed box.
    // They guarantee that the loop below always sets a position.
    if (wide) {
        candidates.emplace_back(0, mosaicH);
        candidates.emplace_back(mosaicW, 0);
    } else {
        candidates.emplace_back(mosaicW, 0);
        candidates.emplace_back(0, mosaicH);
    }

    int64_t bestArea = -1;
    for (const auto& [cx, cy] : candidates) {
        const Box at{cx, cy, item.w, item.h};
        bool free = true;
        for (const Box& p : placed) {
            if (overlaps(at, p)) {
                free = false;
                break;
            }
        }
        if (!free) {
            continue;
        }
        // The area is that of the whole mosaic after growing to hold the item, so a place inside
        // the present bounds costs nothing extra.
        const int64_t area = _max(mosaicW, cx + item.w) * _max(mosaicH, cy + item.h);
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            item.x = cx;
            item.y = cy;
        }
    }
}

}  // namespace

// Sorts the four items by their longer side, largest first, so that the biggest one anchors the
// mosaic. Only the source rectangle moves between slots; dx and dy stay where they are, so
// positions from an earlier packing no longer match afterwards.
void YUV_SortRects(sMosaicLayout* layout) {
    BK_ASSERT(layout != nullptr);
    int values[4];
    for (int i = 0; i < 4; ++i) {
        values[i] = sortValue(layout->items[i]);
    }
    for (int j = 0; j < 3; ++j) {
        for (int k = j + 1; k < 4; ++k) {
            if (values[j] < values[k]) {
                sMosaicItem& a = layout->items[j];
                sMosaicItem& b = layout->items[k];
                std::swap(a.x, b.x);
                std::swap(a.y, b.y);
                std::swap(a.width, b.width);
                std::swap(a.height, b.height);
                // The sort keys must move with the items, or later comparisons would use the wrong
                // sizes.
                std::swap(values[j], values[k]);
            }
        }
    }
}

// On success the caller's items come back in sorted order with dx, dy and the mosaic size filled
// in. On false nothing has been written.
bool YUV_PackRects(sMosaicLayout* layout) {
    BK_ASSERT(layout != nullptr);
    // Worked on a copy: a mosaic whose size would not fit 16 bits leaves the
    // caller's layout as it was.
    sMosaicLayout work = *layout;
    YUV_SortRects(&work);
    for (sMosaicItem& item : work.items) {
        item.dx = 0;
        item.dy = 0;
    }
    std::vector<Box> placed;
    // The largest item sits at the origin and its size is the starting size of the mosaic; the
    // loop only ever enlarges it.
    placed.push_back(Box{0, 0, work.items[0].width, work.items[0].height});
    int64_t mosaicW = work.items[0].width;
    int64_t mosaicH = work.items[0].height;
    for (int i = 1; i < 4; ++i) {
        sMosaicItem& item = work.items[i];
        if (static_cast<int64_t>(item.width) * item.height == 0) {
            break;
        }
        Box box{0, 0, item.width, item.height};
        if (i == 1) {
            placeSecond(placed[0], box);
        } else {
            placeLater(placed, mosaicW, mosaicH, box);
        }
        mosaicW = _max(mosaicW, box.x + box.w);
        mosaicH = _max(mosaicH, box.y + box.h);
        // Checked before the casts below, which would otherwise cut positions to 16 bits. Position
        // plus size is within the mosaic, so this one test covers dx and dy as well.
        if (mosaicW > 0xFFFF || mosaicH > 0xFFFF) {
            return false;
        }
        item.dx = static_cast<uint16_t>(box.x);
        item.dy = static_cast<uint16_t>(box.y);
        placed.push_back(box);
    }
    std::memcpy(layout->items, work.items, sizeof(work.items));
    layout->width = static_cast<uint16_t>(mosaicW);
    layout->height = static_cast<uint16_t>(mosaicH);
    return true;
}

// Both buffers hold two bytes per pixel. All items are checked in a first pass, before the mosaic
// is touched, and items without area are skipped in both passes.
void YUV_CopyPackedRects(std::span<const uint8_t> src, std::span<uint8_t> mosaic, const sMosaicLayout* layout,
                         int32_t srcWidth, int32_t /*unused*/) {
    BK_ASSERT(layout != nullptr);
    BK_ASSERT(srcWidth >= 0);
    const uint64_t mosaicW = layout->width;
    const uint64_t mosaicH = layout->height;
    BK_ASSERT(mosaic.size() >= mosaicW * mosaicH * 2);
    for (const sMosaicItem& item : layout->items) {
        if (item.width == 0 || item.height == 0) {
            continue;
        }
        BK_ASSERT(static_cast<uint64_t>(item.dx) + item.width <= mosaicW);
        BK_ASSERT(static_cast<uint64_t>(item.dy) + item.height <= mosaicH);
        BK_ASSERT(static_cast<int64_t>(item.x) + item.width <= srcWidth);
        // End of the item's last row, not of a full source row, so the source may stop right
        // there. For srcWidth 100 and a 20 x 4 item at (10, 5) this is 2 * (8 * 100 + 30) = 1660
        // bytes.
        const uint64_t lastByte = 2 *
                                  ((static_cast<uint64_t>(item.y) + item.height - 1) * static_cast<uint64_t>(srcWidth) +
                                   item.x + item.width);
        BK_ASSERT(src.size() >= lastByte);
    }

    // Packing can leave gaps between items; filling everything with 128 first gives them an even
    // grey instead of leftovers from earlier use.
    std::fill_n(mosaic.data(), static_cast<size_t>(mosaicW * mosaicH * 2), uint8_t{128});
    for (const sMosaicItem& item : layout->items) {
        if (item.width == 0 || item.height == 0) {
            continue;
        }
        const size_t rowBytes = static_cast<size_t>(item.width) * 2;
        for (size_t r = 0; r < item.height; ++r) {
            // Source rows are srcWidth pixels apart and mosaic rows mosaicW apart, so each row has
            // to be copied separately.
            const uint8_t* from = src.data() + 2 * ((item.y + r) * static_cast<size_t>(srcWidth) + item.x);
            uint8_t* to = mosaic.data() + 2 * ((item.dy + r) * mosaicW + item.dx);
            std::memcpy(to, from, rowBytes);
        }
    }
}
