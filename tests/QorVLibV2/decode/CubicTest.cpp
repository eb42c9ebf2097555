/*
 * Checks a decoder of JPEG pictures carried in frames with a 40-byte prefix, where key frames set
 * a picture and delta frames paste a rectangle onto it. Test frames are built by wrapping a
 * freshly encoded JPEG in a hand-made prefix, decoded through the library's slot interface, or by
 * a decoder object directly, and judged by sampling pixels with a tolerance. A slot carries its
 * key picture from one call to the next, so the order of decodes within a test matters. Tests that
 * decode through slots each use their own number and release it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>

#include "QorVLibV2/src/QorVLibV2/KvrCubicDecoder.h"
#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "TestMedia.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testmedia::Rgb;

// The prefix fields the tests vary. A key frame with w and h left at 0 takes its size from the
// JPEG body; for a delta, x, y, w and h give the rectangle to paste.
struct Idx {
    uint8_t scanMode = 0;
    uint8_t quality = 75;
    bool key = true;
    uint16_t x = 0, y = 0, w = 0, h = 0;
};

// Lays out 8 bytes, a 32-byte header and then the body. Counted from the frame's start, scanMode
// is byte 10, quality byte 11, the key mark bytes 24 to 27 and the rectangle bytes 32 to 39. Bytes
// not set here stay zero.
Bytes cubicFrame(const Idx& idx, const Bytes& body) {
    Bytes f(40 + body.size(), 0);
    std::copy(body.begin(), body.end(), f.begin() + 40);
    uint8_t* h = f.data() + 8;
    h[2] = idx.scanMode;
    h[3] = idx.quality;
    // All ones or all zeros, so the copy below gives the same bytes on a machine of either byte
    // order.
    const uint32_t kind = idx.key ? 0xFFFFFFFFu : 0;
    std::memcpy(h + 16, &kind, 4);
    const uint16_t v[4] = {idx.x, idx.y, idx.w, idx.h};
    // Low byte first, written by hand so as not to depend on the machine: a width of 320 (0x0140)
    // is stored as 0x40, 0x01.
    for (int i = 0; i < 4; ++i) {
        h[24 + 2 * i] = static_cast<uint8_t>(v[i]);
        h[25 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    }
    return f;
}

// lumaH and lumaV are the luma sampling factors: 2 and 2 halve the colour resolution both ways, 1
// and 1 keep it whole (4:4:4).
Bytes solidJpeg(int w, int h, Rgb c, int quality = 90, int lumaH = 2, int lumaV = 2) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = c.r;
        rgb[i + 1] = c.g;
        rgb[i + 2] = c.b;
    }
    return testmedia::encodeJpeg(rgb.data(), w, h, quality, lumaH, lumaV);
}

Bytes barsJpeg(int w, int h, int quality = 90) {
    Bytes rgb = testmedia::makeBars(w, h);
    return testmedia::encodeJpeg(rgb.data(), w, h, quality);
}

// The JPEG from its frame header on: what a DVR sends without tables.
Bytes withoutTables(const Bytes& jpeg) {
    // Starts past the two-byte start marker and cuts at the first FF C0, the baseline frame
    // header, so quantisation tables standing before it are lost. Without such a marker the result
    // is empty.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return Bytes(jpeg.begin() + static_cast<long>(i), jpeg.end());
    }
    return {};
}

// The length passed is that of the padded copy, not of the frame. The copy is gone on return, so
// callers that then read info->picture count on the picture being kept elsewhere.
bool decode(int slot, const Bytes& frame, FrameInfo* info, int32_t format = QORV_COLOR_RGBA32) {
    Bytes data = testmedia::padded(frame);
    return QorVLibV2_Decode(QORV_DECODER_CUBIC, slot, data.data(), static_cast<int32_t>(data.size()), format, info);
}

// Assumes four bytes a pixel and rows that follow each other without gaps; y counts rows in buffer
// order.
const uint8_t* pixel(const FrameInfo& info, int x, int y) {
    return info.picture + (static_cast<size_t>(y) * info.width + x) * 4;
}

::testing::AssertionResult near(const uint8_t* p, Rgb c, int tol = 8) {
    // The fourth byte is not compared. The tolerance absorbs the loss of JPEG coding.
    if (std::abs(p[0] - c.r) <= tol && std::abs(p[1] - c.g) <= tol && std::abs(p[2] - c.b) <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << " want "
                                         << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

const Rgb kPatch = {200, 40, 40};

TEST(CubicHeadersTest, QualityByteSelectsTheStoredHeader) {
    // Pairs hold both ends of each range, so a limit moved by one shows: 20 still picks 10 while
    // 21 picks 25. Values above 100 fall back to 65.
    const int table[][2] = {{0, 10},   {20, 10},   {21, 25},  {40, 25},  {41, 50}, {55, 50},
                            {56, 65},  {69, 65},   {70, 75},  {85, 75},  {86, 90}, {95, 90},
                            {96, 100}, {100, 100}, {101, 65}, {150, 65}, {255, 65}};
    for (const auto& row : table) EXPECT_EQ(getStoredJpegHeader(row[0]).quality, row[1]) << row[0];
}

TEST(CubicHeadersTest, StoredHeadersHoldTheAnnexKTables) {
    // Quality 50 scales the base tables by 100 percent, so its entries are the standard's own
    // numbers.
    const sStoredJpegHeader& q50 = getStoredJpegHeader(50);
    const uint8_t* h = q50.header;
    EXPECT_EQ(h[0], 0xFF);
    EXPECT_EQ(h[1], 0xD8);
    // Nine bytes are compared: the ninth is the literal's own terminator, which matches the zero
    // that ends the JFIF identifier.
    EXPECT_EQ(std::memcmp(h + 2, "\xFF\xE0\x00\x10JFIF", 9), 0);
    // Each offset follows from the segment before it: a segment takes its length field plus 2
    // marker bytes. The JFIF segment at 2 takes 16 + 2, so the comment starts at 20; that takes 42
    // + 2, so the first table starts at 64, with its values from 69.
    EXPECT_EQ(std::memcmp(h + 20, "\xFF\xFE\x00\x2A", 4), 0);
    EXPECT_EQ(std::memcmp(h + 64, "\xFF\xDB\x00\x43\x00", 5), 0);
    // Zigzag order: 16, 11, 12, 14, 12, 10 ... of K.1.
    EXPECT_EQ(h[69], 16);
    EXPECT_EQ(h[70], 11);
    EXPECT_EQ(h[71], 12);
    EXPECT_EQ(h[72], 14);
    EXPECT_EQ(h[73], 12);
    EXPECT_EQ(h[74], 10);
    EXPECT_EQ(std::memcmp(h + 133, "\xFF\xDB\x00\x43\x01", 5), 0);
    EXPECT_EQ(h[138], 17);  // K.2 starts 17, 18, 18
    // Length 0x01A2 is 418 bytes, what the four standard Huffman tables take together in a single
    // segment.
    EXPECT_EQ(std::memcmp(h + 202, "\xFF\xC4\x01\xA2\x00", 5), 0);
    const sStoredJpegHeader& q100 = getStoredJpegHeader(100);
    // At quality 100 the scale is 0, and each entry is raised to 1, since a quantiser of 0 is not
    // allowed.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(q100.header[69 + i], 1);
    const sStoredJpegHeader& q10 = getStoredJpegHeader(10);
    EXPECT_EQ(q10.header[69], 80);  // (16 * 500 + 50) / 100
    EXPECT_EQ(q10.header[138], 85);
}

TEST(CubicDecoderTest, FramesTooShortToSplitFail) {
    CKvrCubicDecoder decoder;
    Bytes frame(64, 0);
    // 7 ends before the header begins, 39 is one byte short of the whole prefix, and 40 has the
    // prefix but no body.
    for (int size : {7, 39, 40}) {
        int32_t out = 0;
        EXPECT_EQ(decoder.Prepare(frame.data(), size, QORV_COLOR_RGBA32, &out), QORV_CUBIC_FAILURE) << size;
    }
    decoder.Close();
}

TEST(CubicDecoderTest, DeltaBeforeAnyKeyAndKeyWithoutSizeFail) {
    CKvrCubicDecoder decoder;
    Idx delta;
    delta.key = false;
    delta.w = 16;
    delta.h = 16;
    // The body is a good JPEG of the rectangle's size, so only the lack of a key picture can make
    // this fail.
    Bytes d = cubicFrame(delta, solidJpeg(16, 16, kPatch));
    int32_t out = 0;
    EXPECT_EQ(decoder.Prepare(d.data(), static_cast<int32_t>(d.size()), QORV_COLOR_RGBA32, &out), QORV_CUBIC_FAILURE);
    Idx key;  // width 0: size from the body, which has no frame header
    Bytes k = cubicFrame(key, Bytes(600, 0x33));
    EXPECT_EQ(decoder.Prepare(k.data(), static_cast<int32_t>(k.size()), QORV_COLOR_RGBA32, &out), QORV_CUBIC_FAILURE);
    decoder.Close();
}

TEST(CubicDecoderTest, KeyFramesWholeOrWithoutTables) {
    const int slot = 40;
    struct Case {
        const char* name;
        Bytes body;
        uint8_t quality;
        uint16_t w, h;
        bool colours;
    } cases[] = {
        {"whole JPEG, size in header", barsJpeg(320, 240), 3, 320, 240, true},
        {"whole JPEG, size from the body", barsJpeg(320, 240), 3, 0, 0, true},
        {"tables stripped, quality 50", withoutTables(barsJpeg(320, 240, 50)), 50, 320, 240, true},
        {"tables stripped, quality 75", withoutTables(barsJpeg(320, 240, 75)), 80, 320, 240, true},
        // The wrong stored tables still decode, with visibly wrong colours.
        {"tables stripped, wrong quality byte", withoutTables(barsJpeg(320, 240, 50)), 100, 320, 240, false},
    };
    // A whole JPEG brings its own tables, so the quality byte 3 does no harm there. For stripped
    // bodies the byte picks the tables: 80 selects the stored 75, while 100 selects tables of
    // ones, which leave coefficients coded at quality 50 far too small.
    for (const Case& c : cases) {
        Idx idx;
        idx.quality = c.quality;
        idx.w = c.w;
        idx.h = c.h;
        FrameInfo info;
        ASSERT_TRUE(decode(slot, cubicFrame(idx, c.body), &info)) << c.name;
        EXPECT_EQ(info.width, 320) << c.name;
        EXPECT_EQ(info.height, 240) << c.name;
        EXPECT_EQ(info.size, 320 * 240 * 4) << c.name;
        EXPECT_EQ(static_cast<bool>(testmedia::barsMatch(info.picture, 320, 240, 10)), c.colours) << c.name;
    }
    QorVLibV2_Release(slot);
}

TEST(CubicDecoderTest, DeltaRectangleIsPastedMirroredOntoTheKeyPicture) {
    const int slot = 41;
    Idx key;
    key.w = 320;
    key.h = 240;
    FrameInfo info;
    ASSERT_TRUE(decode(slot, cubicFrame(key, barsJpeg(320, 240)), &info));

    // Orientation 0: a rectangle at y = 0 of height h lands at H - h.
    Idx delta;
    delta.key = false;
    delta.x = 48;
    delta.y = 0;
    delta.w = 64;
    delta.h = 32;
    ASSERT_TRUE(decode(slot, cubicFrame(delta, solidJpeg(64, 32, kPatch)), &info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    // The rectangle covers columns 48 to 111 and, mirrored, rows 240 - 0 - 32 = 208 to 239, so
    // (80, 224) is inside it.
    EXPECT_TRUE(near(pixel(info, 80, 240 - 16), kPatch));
    EXPECT_TRUE(near(pixel(info, 80, 16), testmedia::kBars[2]));
    EXPECT_TRUE(near(pixel(info, 200, 230), testmedia::kBars[5]));

    // Each delta shows the key picture with its own rectangle only.
    delta.x = 240;
    delta.w = 32;
    ASSERT_TRUE(decode(slot, cubicFrame(delta, solidJpeg(32, 32, kPatch)), &info));
    // The first rectangle's place shows the bars again, so a delta must not be pasted into the
    // stored key picture itself.
    EXPECT_TRUE(near(pixel(info, 80, 240 - 16), testmedia::kBars[2]));
    EXPECT_TRUE(near(pixel(info, 256, 240 - 16), kPatch));

    // Orientation 1 (bottom row first): no mirroring.
    delta.x = 48;
    delta.w = 64;
    ASSERT_TRUE(decode(slot, cubicFrame(delta, solidJpeg(64, 32, kPatch)), &info, 0x20010002));
    EXPECT_TRUE(near(pixel(info, 80, 16), kPatch));
    EXPECT_TRUE(near(pixel(info, 80, 240 - 16), testmedia::kBars[2]));
    QorVLibV2_Release(slot);
}

TEST(CubicDecoderTest, RectanglesThatDoNotFitAreRefused) {
    const int slot = 42;
    Idx key;
    key.w = 320;
    key.h = 240;
    FrameInfo info;
    ASSERT_TRUE(decode(slot, cubicFrame(key, barsJpeg(320, 240)), &info));
    struct Case {
        const char* name;
        uint16_t x, y, w, h;
        int jpegW, jpegH;
    } cases[] = {
        {"mirrored above the top", 0, 230, 64, 32, 64, 32},
        {"past the right edge", 300, 0, 64, 32, 64, 32},
        {"x near 65535", 65500, 0, 64, 32, 64, 32},
        {"taller than the picture", 0, 0, 64, 480, 64, 480},
        {"JPEG larger than the rectangle", 0, 0, 64, 32, 64, 48},
        {"JPEG smaller than the rectangle", 0, 0, 64, 32, 32, 32},
        {"empty rectangle", 0, 0, 0, 0, 16, 16},
    };
    // Mirrored, the first case would start at row 240 - 230 - 32 = -22. In the third, 65500 + 64
    // is 65564, which cut to 16 bits would be 28 and seem to fit, so the sum needs a wider type.
    for (const Case& c : cases) {
        Idx delta;
        delta.key = false;
        delta.x = c.x;
        delta.y = c.y;
        delta.w = c.w;
        delta.h = c.h;
        EXPECT_FALSE(decode(slot, cubicFrame(delta, solidJpeg(c.jpegW, c.jpegH, kPatch)), &info)) << c.name;
    }
    // The decoder is still good.
    Idx delta;
    delta.key = false;
    delta.w = 16;
    delta.h = 16;
    // No new key was sent: a refused delta must leave the stored key picture usable.
    EXPECT_TRUE(decode(slot, cubicFrame(delta, solidJpeg(16, 16, kPatch)), &info));
    QorVLibV2_Release(slot);
}

TEST(CubicDecoderTest, KeyLargerThanItsHeaderFailsAndLeavesAZeroedPicture) {
    const int slot = 43;
    Idx key;
    key.w = 160;  // the JPEG is 320 x 240
    key.h = 120;
    FrameInfo info;
    EXPECT_FALSE(decode(slot, cubicFrame(key, barsJpeg(320, 240)), &info));
    Idx delta;
    delta.key = false;
    delta.w = 16;
    delta.h = 16;
    // The failed key still sets the size and a blank picture, so this delta is accepted, unlike
    // one sent before any key.
    ASSERT_TRUE(decode(slot, cubicFrame(delta, solidJpeg(16, 16, kPatch)), &info));
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_TRUE(near(pixel(info, 8, 120 - 8), kPatch));
    // Outside the pasted square, which covers columns 0 to 15 and rows 104 to 119. All four bytes
    // must be zero, so no leftover memory shows.
    const uint8_t* p = pixel(info, 100, 50);
    EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
    QorVLibV2_Release(slot);
}

TEST(CubicDecoderTest, FieldPictureReportsHalfItsHeight) {
    const int slot = 44;
    Idx key;
    key.scanMode = 0x21;
    key.w = 320;
    key.h = 240;
    FrameInfo info;
    ASSERT_TRUE(decode(slot, cubicFrame(key, barsJpeg(320, 240)), &info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 120);
    EXPECT_EQ(info.size, 320 * 120 * 4);
    // The delta leaves scanMode at 0, yet the height stays 120: the halving is remembered from the
    // key.
    Idx delta;
    delta.key = false;
    delta.w = 32;
    delta.h = 32;
    ASSERT_TRUE(decode(slot, cubicFrame(delta, solidJpeg(32, 32, kPatch)), &info));
    EXPECT_EQ(info.height, 120);
    EXPECT_TRUE(near(pixel(info, 16, 120 - 16), kPatch));
    QorVLibV2_Release(slot);
}

TEST(CubicDecoderTest, HugeKeyHeaderIsRefused) {
    Idx key;
    // 60000 x 60000 x 4 is 14.4 thousand million bytes, beyond any 32-bit size, while the body is
    // only 64 x 64.
    key.w = 60000;
    key.h = 60000;
    FrameInfo info;
    EXPECT_FALSE(decode(46, cubicFrame(key, barsJpeg(64, 64)), &info));
    QorVLibV2_Release(46);
}

TEST(CubicDecoderTest, RepeatedKeyAndDeltaPicturesKeepTheirColour) {
    // 4:4:4 pictures, key and delta alike, each size several times in a row.
    const int slot = 47;
    const Rgb background = {96, 28, 28};
    Idx key;
    key.w = 320;
    key.h = 240;
    const Bytes keyFrame = cubicFrame(key, solidJpeg(320, 240, background, 95, 1, 1));
    Idx delta;
    delta.key = false;
    delta.x = 48;
    delta.w = 64;
    delta.h = 32;
    const Bytes deltaFrame = cubicFrame(delta, solidJpeg(64, 32, kPatch, 95, 1, 1));
    // Repeats would show colour that drifts from one decode to the next, and the last key that a
    // delta leaves no trace at the background sample.
    const Bytes* sequence[] = {&keyFrame, &keyFrame, &keyFrame, &deltaFrame, &deltaFrame, &deltaFrame, &keyFrame};
    for (size_t i = 0; i < std::size(sequence); ++i) {
        FrameInfo info;
        ASSERT_TRUE(decode(slot, *sequence[i], &info)) << i;
        // Full colour resolution and quality 95 allow a tolerance of 2 in place of 8. The point
        // (200, 120) lies outside the delta's rectangle.
        EXPECT_TRUE(near(pixel(info, 200, 120), background, 2)) << i;
        if (sequence[i] == &deltaFrame) {
            EXPECT_TRUE(near(pixel(info, 80, 240 - 16), kPatch, 2)) << i;
        }
    }
    QorVLibV2_Release(slot);
}

TEST(CubicDecoderTest, GarbageNeverCrashes) {
    const int slot = 45;
    Idx key;
    key.w = 64;
    key.h = 64;
    FrameInfo info;
    Bytes jpeg = barsJpeg(64, 64);
    std::vector<Bytes> hostile = {
        cubicFrame(key, Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2))),
        cubicFrame(key, Bytes(jpeg.begin(), jpeg.begin() + 3)),
        cubicFrame(key, Bytes(5000, 0xFF)),
        cubicFrame(key, withoutTables(Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() - 40)))),
    };
    // Results are ignored here and in the random loop: a frame may be decoded or refused, but the
    // call must return.
    for (const Bytes& h : hostile) decode(slot, h, &info);
    // Random headers over real bodies: rectangles anywhere, any size.
    std::mt19937 rng(7);
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    const std::vector<Bytes> bodies = {jpeg, withoutTables(barsJpeg(64, 64, 50)), solidJpeg(16, 16, kPatch),
                                       withoutTables(solidJpeg(32, 16, kPatch, 50))};
    for (int i = 0; i < 200; ++i) {
        Idx idx;
        idx.key = rng() % 4 == 0;
        idx.scanMode = static_cast<uint8_t>(rng() % 3 == 0 ? 0x20 : 0);
        idx.quality = static_cast<uint8_t>(rng());
        // A third of the values span all 16 bits; the rest stay below 80, close to the size of the
        // bodies, so that fits and near misses both get a chance.
        idx.x = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 80);
        idx.y = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 80);
        idx.w = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 80);
        idx.h = static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % 80);
        const int32_t format = rng() % 2 ? QORV_COLOR_RGBA32 : 0x20010002;
        decode(slot, cubicFrame(idx, bodies[rng() % bodies.size()]), &info, format);
    }
    key.scanMode = 0;
    // A good key must decode correctly whatever size or picture the frames before it left in the
    // slot.
    ASSERT_TRUE(decode(slot, cubicFrame(key, jpeg), &info));
    EXPECT_TRUE(testmedia::barsMatch(info.picture, 64, 64, 10));
    QorVLibV2_Release(slot);
}

}  // namespace
