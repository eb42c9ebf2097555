/*
 * Checks how up to four rectangles are packed into one mosaic and how their pixels are then copied
 * out of a source picture. YUV_PackRects orders the items by longest side, sets their destinations
 * and the mosaic size, and YUV_CopyPackedRects uses that layout to fill the mosaic. Fixed examples
 * pin down the placement choices, while seeded random rounds check general rules such as no
 * overlap and a tight outline. The copy is compared pixel by pixel with an owner worked out
 * independently from the layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "QorVLibV2/src/QorVLibV2/YuvProcess.h"
#include "basekit/Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Size {
    uint16_t w;
    uint16_t h;
};

// Builds a layout whose stale contents can be recognised: destinations start at 77, so a reset to
// 0 is visible, and the reserved bytes hold 0xA5 to show that packing leaves them alone.
sMosaicLayout layoutOf(std::array<Size, 4> sizes) {
    sMosaicLayout l{};
    std::fill(std::begin(l.reserved), std::end(l.reserved), uint8_t{0xA5});
    for (int i = 0; i < 4; ++i) {
        l.items[i].x = static_cast<uint16_t>(i);  // tags the item through the sort
        l.items[i].width = sizes[i].w;
        l.items[i].height = sizes[i].h;
        l.items[i].dx = 77;
        l.items[i].dy = 77;
    }
    return l;
}

// The sort key: 50 x 5 counts as 50 and so ranks ahead of 30 x 30, despite its smaller area.
int valueOf(const sMosaicItem& i) { return std::max(i.width, i.height); }

// Edges are half-open, so rectangles that merely touch do not overlap: one ending at 100 and one
// starting at 100 are fine.
bool overlap(const sMosaicItem& a, const sMosaicItem& b) {
    return a.dx < b.dx + b.width && b.dx < a.dx + a.width && a.dy < b.dy + b.height && b.dy < a.dy + a.height;
}

// Number of items the packing placed: item 0 and those before the first empty one.
int placedCount(const sMosaicLayout& l) {
    int n = 1;
    // An item with one zero side can still sort ahead of real ones, as 300 x 0 has the value 300.
    // Counting stops there, and real items behind it count as not placed.
    while (n < 4 && l.items[n].width * l.items[n].height != 0) {
        ++n;
    }
    return n;
}

}  // namespace

TEST(YuvMosaic, SortExchangesSourcesByLongestSideOnly) {
    sMosaicLayout l = layoutOf({Size{10, 20}, Size{50, 5}, Size{30, 30}, Size{40, 1}});
    for (int i = 0; i < 4; ++i) {
        l.items[i].dx = static_cast<uint16_t>(100 + i);
    }
    YUV_SortRects(&l);
    // The values 20, 50, 30, 40 sort downwards to 50, 40, 30, 20, which are tags 1, 3, 2, 0.
    const int expectedTags[4] = {1, 3, 2, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.items[i].x, expectedTags[i]);
        EXPECT_EQ(l.items[i].dx, 100 + i);  // destinations stay in place
    }

    // Not stable: of two equal values, the exchanges can reverse their order.
    sMosaicLayout u = layoutOf({Size{5, 5}, Size{10, 10}, Size{5, 5}, Size{10, 10}});
    YUV_SortRects(&u);
    // The two tens keep their order, 1 then 3, but the two fives come out as 2 then 0.
    const int unstable[4] = {1, 3, 2, 0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(u.items[i].x, unstable[i]);
    }
}

TEST(YuvMosaic, SecondItemFollowsTheOrientationTable) {
    struct Case {
        Size a;
        Size b;
        uint16_t dx;
        uint16_t dy;
        uint16_t w;
        uint16_t h;
    };
    // The larger item is listed first in each case, so sorting changes nothing and items[1] is b.
    // In the last two rows the compared figure is 1.4 times the first width: 60 gives 84, 50 gives
    // 70.
    const Case cases[] = {
        {{100, 50}, {60, 40}, 0, 50, 100, 90},   // wide, wide
        {{100, 50}, {30, 60}, 0, 50, 100, 110},  // wide, tall, 50 > 30
        {{100, 20}, {30, 60}, 100, 0, 130, 60},  // wide, tall, 20 <= 30
        {{40, 100}, {30, 60}, 40, 0, 70, 100},   // tall, tall
        {{60, 100}, {80, 30}, 0, 100, 80, 130},  // tall, wide, 84 > 80
        {{50, 100}, {80, 40}, 50, 0, 130, 100},  // tall, wide, 70 <= 80
    };
    for (const Case& c : cases) {
        sMosaicLayout l = layoutOf({c.a, c.b, Size{0, 0}, Size{0, 0}});
        EXPECT_TRUE(YUV_PackRects(&l));
        EXPECT_EQ(l.items[0].dx, 0);
        EXPECT_EQ(l.items[0].dy, 0);
        EXPECT_EQ(l.items[1].dx, c.dx) << c.a.w << "x" << c.a.h << " + " << c.b.w << "x" << c.b.h;
        EXPECT_EQ(l.items[1].dy, c.dy) << c.a.w << "x" << c.a.h << " + " << c.b.w << "x" << c.b.h;
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
        // The empty items must lose their initial 77.
        EXPECT_EQ(l.items[2].dx, 0);
        EXPECT_EQ(l.items[3].dy, 0);
        EXPECT_EQ(l.reserved[0], 0xA5);
    }
}

TEST(YuvMosaic, PackedItemsLieInsideTheMosaicWithoutOverlap) {
    unsigned seed = 12345;
    // The fixed seed makes the rounds repeatable, so the round number in a failure message is
    // enough to find the case again.
    auto next = [&seed](unsigned range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint16_t>((seed >> 8) % range);
    };
    for (int round = 0; round < 5000; ++round) {
        std::array<Size, 4> sizes{};
        for (Size& s : sizes) {
            // Mostly real rectangles, now and then an empty one.
            s.w = next(10) == 0 ? 0 : static_cast<uint16_t>(1 + next(300));
            s.h = next(10) == 0 ? 0 : static_cast<uint16_t>(1 + next(300));
        }
        sMosaicLayout l = layoutOf(sizes);
        ASSERT_TRUE(YUV_PackRects(&l));

        for (int i = 0; i + 1 < 4; ++i) {
            ASSERT_GE(valueOf(l.items[i]), valueOf(l.items[i + 1])) << "round " << round;
        }
        std::vector<int> tags;
        for (const sMosaicItem& it : l.items) {
            tags.push_back(it.x);
            // The tag in x leads back to the input, proving that a size moved together with its
            // source position. The sorted tags below prove that no item was lost or doubled.
            ASSERT_EQ(it.width, sizes[it.x].w);
            ASSERT_EQ(it.height, sizes[it.x].h);
        }
        std::sort(tags.begin(), tags.end());
        ASSERT_EQ(tags, (std::vector<int>{0, 1, 2, 3}));

        const int placed = placedCount(l);
        int right = 0;
        int bottom = 0;
        for (int i = 0; i < 4; ++i) {
            const sMosaicItem& it = l.items[i];
            if (i >= placed) {
                ASSERT_EQ(it.dx, 0);
                ASSERT_EQ(it.dy, 0);
                continue;
            }
            ASSERT_LE(it.dx + it.width, l.width) << "round " << round << " item " << i;
            ASSERT_LE(it.dy + it.height, l.height) << "round " << round << " item " << i;
            right = std::max(right, it.dx + it.width);
            bottom = std::max(bottom, it.dy + it.height);
            for (int j = 0; j < i; ++j) {
                ASSERT_FALSE(overlap(it, l.items[j])) << "round " << round << " items " << j << ", " << i;
            }
        }
        // Equality, not just containment: the mosaic may be no larger than the outline of the
        // placed items.
        ASSERT_EQ(l.width, right) << "round " << round;
        ASSERT_EQ(l.height, bottom) << "round " << round;
    }
}

TEST(YuvMosaic, SmallItemsFillFreeRoomBeforeGrowingTheMosaic) {
    // 100 x 50 over 60 x 40 leaves a 40 x 40 hole right of the second item.
    sMosaicLayout l = layoutOf({Size{100, 50}, Size{60, 40}, Size{40, 40}, Size{0, 0}});
    EXPECT_TRUE(YUV_PackRects(&l));
    // 50 + 40 = 90 is the height the first two items already need, so the third must not change
    // it.
    EXPECT_EQ(l.width, 100);
    EXPECT_EQ(l.height, 90);
    EXPECT_EQ(l.items[2].dx, 60);
    EXPECT_EQ(l.items[2].dy, 50);
}

TEST(YuvMosaic, AMosaicBeyondSixteenBitsIsRefused) {
    sMosaicLayout l = layoutOf({Size{40000, 60000}, Size{30000, 50000}, Size{0, 0}, Size{0, 0}});
    // The tall items go side by side, and 40000 + 30000 = 70000 exceeds 65535. After the refusal
    // the layout must match this copy byte for byte, including the destinations of 77.
    const sMosaicLayout before = l;
    EXPECT_FALSE(YUV_PackRects(&l));
    EXPECT_EQ(0, std::memcmp(&l, &before, sizeof l));
}

TEST(YuvMosaic, CopyFillsGreyAndLaterItemsPrevail) {
    const int srcW = 16;
    const int srcH = 8;
    Bytes src(srcW * srcH * 2);
    for (size_t i = 0; i < src.size(); ++i) {
        // The period of 251 is not a multiple of the 32-byte row, so neighbouring rows differ and
        // a wrong source row is noticed.
        src[i] = static_cast<uint8_t>(i % 251);
    }
    unsigned seed = 99;
    auto next = [&seed](unsigned range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<uint16_t>((seed >> 8) % range);
    };
    for (int round = 0; round < 300; ++round) {
        sMosaicLayout l{};
        for (sMosaicItem& it : l.items) {
            it.width = next(srcW + 1);
            it.height = next(srcH + 1);
            // The range shrinks with the item's width, so x + width stays within the source; the +
            // 1 keeps the range above zero for a full-width item.
            it.x = next(static_cast<unsigned>(srcW - it.width + 1));
            it.y = next(static_cast<unsigned>(srcH - it.height + 1));
        }
        ASSERT_TRUE(YUV_PackRects(&l));
        // Items the packing did not place stay at the origin; keep them inside.
        bool inside = true;
        for (const sMosaicItem& it : l.items) {
            if (it.width && it.height && (it.dx + it.width > l.width || it.dy + it.height > l.height)) {
                inside = false;
            }
        }
        // An unplaced item can be larger than the mosaic it sits in. The copy would refuse such a
        // layout, so the round is skipped.
        if (!inside) {
            continue;
        }
        // The four extra bytes guard the end of the mosaic and also keep the buffer non-empty when
        // nothing was placed.
        Bytes mosaic(static_cast<size_t>(l.width) * l.height * 2 + 4, 0xEE);
        YUV_CopyPackedRects(src, mosaic, &l, srcW, 0);
        for (int y = 0; y < l.height; ++y) {
            for (int x = 0; x < l.width; ++x) {
                int owner = -1;
                // The search does not stop at the first hit: unplaced items at the origin may
                // cover placed ones, and the highest index has to win.
                for (int i = 0; i < 4; ++i) {
                    const sMosaicItem& it = l.items[i];
                    if (x >= it.dx && x < it.dx + it.width && y >= it.dy && y < it.dy + it.height) {
                        owner = i;
                    }
                }
                const size_t m = 2 * (static_cast<size_t>(y) * l.width + x);
                if (owner < 0) {
                    ASSERT_EQ(mosaic[m], 128);
                    ASSERT_EQ(mosaic[m + 1], 128);
                } else {
                    const sMosaicItem& it = l.items[owner];
                    // The offset inside the item is added to its source corner, then doubled for
                    // two bytes per pixel.
                    const size_t s = 2 * (static_cast<size_t>(it.y + y - it.dy) * srcW + it.x + x - it.dx);
                    ASSERT_EQ(mosaic[m], src[s]);
                    ASSERT_EQ(mosaic[m + 1], src[s + 1]);
                }
            }
        }
        ASSERT_EQ(mosaic[mosaic.size() - 1], 0xEE);
    }
}

TEST(YuvMosaic, CopyRefusesMosaicsAndSourcesTooSmallForTheItems) {
    const int srcW = 16;
    Bytes src(srcW * 8 * 2, 1);
    sMosaicLayout l{};
    // Fields are x, y, width, height, dx, dy. The items cover columns 0 to 3 and 4 to 5 of a 6 x 3
    // mosaic, and the first is one row shorter.
    l.items[0] = sMosaicItem{0, 0, 4, 2, 0, 0};
    l.items[1] = sMosaicItem{8, 4, 2, 3, 4, 0};
    l.width = 6;
    l.height = 3;
    Bytes mosaic(6 * 3 * 2, 0xEE);
    EXPECT_NO_THROW(YUV_CopyPackedRects(src, mosaic, &l, srcW, 0));
    // Row 2 left of the second item is grey.
    EXPECT_EQ(mosaic[2 * (2 * 6 + 0)], 128);
    EXPECT_EQ(mosaic[2 * (2 * 6 + 4)], 1);

    Bytes fresh(6 * 3 * 2, 0xEE);
    // The mosaic needs 6 * 3 * 2 = 36 bytes, so 35 are refused.
    EXPECT_THROW(YUV_CopyPackedRects(src, std::span<uint8_t>(fresh).first(35), &l, srcW, 0), AssertionFailException);
    // The second item ends in source row 6 after column 9, so 2 * (6 * 16 + 10) = 212 bytes are
    // needed; this span has 210.
    EXPECT_THROW(YUV_CopyPackedRects(std::span<const uint8_t>(src).first(2 * (6 * srcW + 9)), fresh, &l, srcW, 0),
                 AssertionFailException);
    // With a source width of 9 the second item, ending at 8 + 2 = 10, would run past its row.
    EXPECT_THROW(YUV_CopyPackedRects(src, fresh, &l, 9, 0), AssertionFailException);
    sMosaicLayout outside = l;
    // 5 + 2 = 7 lies beyond the mosaic width of 6.
    outside.items[1].dx = 5;
    EXPECT_THROW(YUV_CopyPackedRects(src, fresh, &outside, srcW, 0), AssertionFailException);
    EXPECT_EQ(fresh, Bytes(6 * 3 * 2, 0xEE));
    // An item of zero size copies nothing and is not checked.
    sMosaicLayout empty = l;
    empty.items[2] = sMosaicItem{500, 500, 0, 9, 500, 500};
    EXPECT_NO_THROW(YUV_CopyPackedRects(src, fresh, &empty, srcW, 0));
}
