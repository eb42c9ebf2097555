/*
 * Encodes colour-bar pictures at run time, sends them through the library's slot functions and
 * compares the returned pixels with the bars. A slot number stands for a decoder that lives on
 * between calls, so the packets of a stream go in encoding order until a release ends that
 * decoder. The tests use different slot numbers and release them when done, because slots outlive
 * a single test. Two tests drive a decoder object directly, since the slot functions return just
 * true or false and not the reason for a failure. Others feed damaged or oversized input and then
 * expect the same slot to decode a good picture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "QorVLibV2/src/QorVLibV2/FFDecoders.h"
#include "QorVLibV2/src/QorVLibV2/QorVLibV2.h"
#include "TestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using Bytes = std::vector<uint8_t>;
using testmedia::padded;

// The padded copy dies when this function returns, yet callers read info->picture afterwards, so
// the picture must live in memory that outlasts the input. The size handed on is measured after
// padding, not taken from the bare payload.
bool decodeIn(int type, int slot, const Bytes& payload, FrameInfo* info, int32_t format = QORV_COLOR_RGBA32) {
    Bytes data = padded(payload);
    return QorVLibV2_Decode(type, slot, data.data(), static_cast<int32_t>(data.size()), format, info);
}

// One row of the parameterised test. The name becomes part of the GoogleTest test name, so it must
// be unique and made of letters, digits and underscores. The tolerance goes to barsMatch and
// leaves room for the losses of lossy coding; the JPEG rows use 8, the others 10.
struct StreamCase {
    const char* name;
    const char* encoder;
    int type;
    int width, height;
    int tolerance;
};

class StreamDecodeTest : public ::testing::TestWithParam<StreamCase> {};

// The packets go through one slot in order, since later ones may depend on pictures decoded before
// them. The size check also fixes the row layout: for 1366x768 it expects 1366 * 768 * 4 =
// 4,196,352 bytes, so rows follow each other with no alignment gap even though 1366 is an awkward
// width.
TEST_P(StreamDecodeTest, DecodesToRgbaWithTheBarsColours) {
    const StreamCase& c = GetParam();
    const int slot = 10;
    testmedia::Packets packets = testmedia::encode(c.encoder, c.width, c.height, 4, 3);
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 0; i < packets.size(); ++i) {
        // A new FrameInfo for each packet, so that a field the library failed to write cannot pass
        // with the value of the previous frame.
        FrameInfo info;
        ASSERT_TRUE(decodeIn(c.type, slot, packets[i], &info)) << "frame " << i;
        EXPECT_EQ(info.colorFormat, QORV_COLOR_RGBA32);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.size, c.width * c.height * 4);
        EXPECT_TRUE(testmedia::barsMatch(info.picture, info.width, info.height, c.tolerance)) << "frame " << i;
    }
    // The parameter rows share slot 10, so the release lets the next row start with a new decoder
    // instead of one set up for another codec or size.
    QorVLibV2_Release(slot);
}

// The sizes mix whole and partial macroblocks. 176x144 is exactly 11 x 9 blocks of 16. 1366 is not
// a multiple of 16, so H.264 codes 86 blocks, 1376 pixels, and crops 10; likewise 1080 lines are
// coded as 1088 and cropped by 8. A decoder that reported the coded size would fail here.
INSTANTIATE_TEST_SUITE_P(Streams, StreamDecodeTest,
                         ::testing::Values(StreamCase{"H264_1920x1080", "libx264", QORV_DECODER_H264, 1920, 1080, 10},
                                           StreamCase{"H264_1366x768", "libx264", QORV_DECODER_H264, 1366, 768, 10},
                                           StreamCase{"H264_176x144", "libx264", QORV_DECODER_H264, 176, 144, 10},
                                           StreamCase{"MPEG4_704x480", "mpeg4", QORV_DECODER_MPEG4, 704, 480, 10},
                                           StreamCase{"MPEG4_1366x768", "mpeg4", QORV_DECODER_MPEG4, 1366, 768, 10},
                                           StreamCase{"MJPEG_1920x1080", "mjpeg", QORV_DECODER_JPEG, 1920, 1080, 8},
                                           StreamCase{"MJPEG_1366x768", "mjpeg", QORV_DECODER_JPEG, 1366, 768, 8},
                                           StreamCase{"MJPEG_352x288", "mjpeg", QORV_DECODER_JPEG, 352, 288, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Even threads decode H.264 and odd ones Motion JPEG, each in its own slot from 100 to 107. Each
// round ends with a release, so decoders are opened and closed while other threads are decoding,
// which exercises state shared between slots as well as the decoding itself.
TEST(LibraryFrontTest, ChannelsOpenAndDecodeAtTheSameTime) {
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 3, 10);
    testmedia::Packets mjpeg = testmedia::encode("mjpeg", 352, 288, 1);
    constexpr int kThreads = 8;
    // Sized before the threads start and never resized, so each thread can increment its own
    // element without a lock. The packets are shared too, but the threads just read them.
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop goes on changing it while the thread
        // runs. The other captures are references, which stay valid since the threads are joined
        // before the locals go away.
        threads.emplace_back([&, t] {
            const int slot = 100 + t;
            for (int round = 0; round < 3; ++round) {
                for (const Bytes& p : (t % 2 ? mjpeg : h264)) {
                    FrameInfo info;
                    // The decode comes first in the condition, so the picture is looked at only
                    // after a successful call. Threads count successes, and the expectations are
                    // checked after the join.
                    if (decodeIn(t % 2 ? QORV_DECODER_JPEG : QORV_DECODER_H264, slot, p, &info) &&
                        testmedia::barsMatch(info.picture, info.width, info.height, 10)) {
                        ++good[t];
                    }
                }
                QorVLibV2_Release(slot);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Three rounds of three H.264 packets give 9 for even threads; three rounds of one JPEG give 3
    // for odd ones.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], t % 2 ? 3 : 9) << t;
}

TEST(LibraryFrontTest, SlotOutOfRangeChangesNothing) {
    testmedia::Packets jpeg = testmedia::encode("mjpeg", 176, 144, 1);
    // Covers a negative index, 128 and a number far outside. The width of 7 is a marker that must
    // survive, which shows that a bad slot is refused before the caller's structure is filled in.
    // Releasing such a slot must be harmless as well.
    for (int slot : {-1, 128, 1000}) {
        FrameInfo info;
        info.width = 7;
        EXPECT_FALSE(decodeIn(QORV_DECODER_JPEG, slot, jpeg[0], &info)) << slot;
        EXPECT_EQ(info.width, 7);
        QorVLibV2_Release(slot);
    }
    QorVLibV2_Release(20);  // holds nothing: harmless
}

// Only h264[0] brings the parameter set, which makes the later packets a test for whether the old
// decoder is still there: they decode with it and fail without it.
TEST(LibraryFrontTest, TypeZeroKeepsTheDecoderAnUnknownTypeDropsIt) {
    const int slot = 11;
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 4, 10);
    FrameInfo info;
    ASSERT_TRUE(decodeIn(QORV_DECODER_H264, slot, h264[0], &info));
    // The refused call must not consume the packet, because the same h264[1] is sent again next
    // and has to decode as the direct successor of h264[0].
    EXPECT_FALSE(decodeIn(0, slot, h264[1], &info));
    // Still the same decoder: a frame without a parameter set decodes.
    EXPECT_TRUE(decodeIn(QORV_DECODER_H264, slot, h264[1], &info));
    EXPECT_FALSE(decodeIn(5, slot, h264[2], &info));
    // A fresh decoder cannot size a frame without a parameter set.
    EXPECT_FALSE(decodeIn(QORV_DECODER_H264, slot, h264[3], &info));
    QorVLibV2_Release(slot);
}

// Decodes the same packets in three slots side by side: from plain memory, from a
// reference-counted buffer with room for padding, and from one without. The slots must not share
// picture memory, because expected.picture is still read after the second slot has decoded.
TEST(LibraryFrontTest, BytesInAnFFmpegBufferDecodeAsCopiedOnesAndAreLeftFree) {
    struct Case {
        const char* encoder;
        int type;
    } cases[] = {{"libx264", QORV_DECODER_H264}, {"mjpeg", QORV_DECODER_JPEG}, {"mpeg4", QORV_DECODER_MPEG4}};
    const int copied = 30, shared = 31, unpadded = 32;
    for (const Case& c : cases) {
        testmedia::Packets packets = testmedia::encode(c.encoder, 352, 288, 4, 2);
        // Holds the test's own reference to each buffer until the slots are released, so that the
        // reference count can be inspected at the end.
        std::vector<AVBufferRef*> buffers;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes data = padded(packets[i]);
            const auto size = static_cast<int32_t>(data.size());
            FrameInfo expected;
            ASSERT_TRUE(QorVLibV2_Decode(c.type, copied, data.data(), size, QORV_COLOR_RGBA32, &expected));

            AVBufferRef* buffer = av_buffer_alloc(data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            ASSERT_NE(buffer, nullptr);
            buffers.push_back(buffer);
            // FFmpeg's readers may run past the end of the data, so the padding must exist and be
            // zero. Clearing the whole buffer before copying the payload leaves the tail at zero.
            std::memset(buffer->data, 0, buffer->size);
            std::memcpy(buffer->data, data.data(), data.size());
            FrameInfo info;
            ASSERT_TRUE(QorVLibV2_DecodeBuffer(c.type, shared, buffer, buffer->data, size, QORV_COLOR_RGBA32, &info))
                << c.encoder << " frame " << i;
            // Must hold before memcmp runs, since info.size is used as the length for both
            // pictures.
            ASSERT_EQ(info.size, expected.size);
            EXPECT_EQ(std::memcmp(info.picture, expected.picture, static_cast<size_t>(info.size)), 0)
                << c.encoder << " frame " << i;
            // Without room for the input padding the bytes are copied as usual.
            AVBufferRef* tight = av_buffer_alloc(data.size());
            ASSERT_NE(tight, nullptr);
            std::memcpy(tight->data, data.data(), data.size());
            EXPECT_TRUE(QorVLibV2_DecodeBuffer(c.type, unpadded, tight, tight->data, size, QORV_COLOR_RGBA32, &info));
            // The test drops its reference right after the call, so the third slot has to decode
            // later packets without relying on this memory.
            av_buffer_unref(&tight);
        }
        QorVLibV2_Release(copied);
        QorVLibV2_Release(shared);
        QorVLibV2_Release(unpadded);
        // A decoder may hold on to a frame's buffer until its next decode,
        // never past its release.
        for (AVBufferRef*& buffer : buffers) {
            // A buffer is writable when exactly one reference to it is left. That one is the
            // test's own, so a result of 1 shows that the decoder has let go. The check makes
            // sense only after the three releases above.
            EXPECT_EQ(av_buffer_is_writable(buffer), 1) << c.encoder;
            // Unreferencing also sets the pointer to null, which is why the loop takes the vector
            // elements by reference.
            av_buffer_unref(&buffer);
        }
    }
}

// The second packet decodes only with what the first one taught the decoder, so its failure after
// the release shows that nothing was carried over. The failed attempt must leave the slot usable,
// as h264[0] then decodes in it.
TEST(LibraryFrontTest, ReleaseThenDecodeStartsAFreshDecoder) {
    const int slot = 12;
    testmedia::Packets h264 = testmedia::encode("libx264", 352, 288, 2, 10);
    FrameInfo info;
    ASSERT_TRUE(decodeIn(QORV_DECODER_H264, slot, h264[0], &info));
    QorVLibV2_Release(slot);
    EXPECT_FALSE(decodeIn(QORV_DECODER_H264, slot, h264[1], &info));
    EXPECT_TRUE(decodeIn(QORV_DECODER_H264, slot, h264[0], &info));
    QorVLibV2_Release(slot);
}

TEST(LibraryFrontTest, TypeAndSizeChangesInOneSlot) {
    const int slot = 13;
    testmedia::Packets small = testmedia::encode("libx264", 352, 288, 2, 10);
    // The large streams use other bar colours than the small ones, so a picture left over from the
    // previous stream would not match even if the reported size were right.
    testmedia::Packets large = testmedia::encode("libx264", 704, 576, 2, 10, testmedia::kOtherBars);
    testmedia::Packets jpegSmall = testmedia::encode("mjpeg", 176, 144, 1);
    testmedia::Packets jpegLarge = testmedia::encode("mjpeg", 1366, 768, 1, 10, testmedia::kOtherBars);
    FrameInfo info;
    ASSERT_TRUE(decodeIn(QORV_DECODER_H264, slot, small[0], &info));
    ASSERT_TRUE(decodeIn(QORV_DECODER_H264, slot, small[1], &info));
    // A new parameter set with a new size starts a new decoder on that frame.
    ASSERT_TRUE(decodeIn(QORV_DECODER_H264, slot, large[0], &info));
    EXPECT_EQ(info.width, 704);
    EXPECT_EQ(info.height, 576);
    EXPECT_TRUE(testmedia::barsMatch(info.picture, 704, 576, 10, testmedia::kOtherBars));
    ASSERT_TRUE(decodeIn(QORV_DECODER_H264, slot, large[1], &info));
    EXPECT_EQ(info.width, 704);
    // H.264, then Motion JPEG in the same slot, growing.
    ASSERT_TRUE(decodeIn(QORV_DECODER_JPEG, slot, jpegSmall[0], &info));
    EXPECT_EQ(info.width, 176);
    EXPECT_TRUE(testmedia::barsMatch(info.picture, 176, 144, 8));
    ASSERT_TRUE(decodeIn(QORV_DECODER_JPEG, slot, jpegLarge[0], &info));
    EXPECT_EQ(info.width, 1366);
    EXPECT_EQ(info.height, 768);
    EXPECT_TRUE(testmedia::barsMatch(info.picture, 1366, 768, 8, testmedia::kOtherBars));
    QorVLibV2_Release(slot);
}

TEST(LibraryFrontTest, OnlyThirtyTwoBitFormatsAreAccepted) {
    const int slot = 14;
    testmedia::Packets jpeg = testmedia::encode("mjpeg", 176, 144, 1);
    // The top byte of a format is its bits per pixel: 0x10 is 16, 0x18 is 24, 0x12 is 18, and none
    // of them is 32. The format is still reported back in the refused FrameInfo.
    for (int32_t format : {0x10000007, 0x18000001, 0x18010004, 0x12345678}) {
        FrameInfo info;
        EXPECT_FALSE(decodeIn(QORV_DECODER_JPEG, slot, jpeg[0], &info, format)) << std::hex << format;
        EXPECT_EQ(info.colorFormat, format);
    }
    // These three have 0x20, that is 32 bits, in the top byte. The last one also sets the
    // orientation part to 1, which must not get it refused.
    for (int32_t format : {0x20000002, 0x20000005, 0x20010002}) {
        FrameInfo info;
        EXPECT_TRUE(decodeIn(QORV_DECODER_JPEG, slot, jpeg[0], &info, format)) << std::hex << format;
        EXPECT_EQ(info.colorFormat, format);
    }
    QorVLibV2_Release(slot);
}

TEST(LibraryFrontTest, FailedPreparationWritesOnlyTheColourFormat) {
    // The filler has no 0xFF byte, so no JPEG marker can be found in it and preparation fails. The
    // three different numbers below would also reveal a field written into the wrong place.
    Bytes garbage(500, 0x42);
    FrameInfo info;
    info.width = 11;
    info.height = 12;
    info.size = 13;
    EXPECT_FALSE(decodeIn(QORV_DECODER_JPEG, 15, garbage, &info));
    EXPECT_EQ(info.colorFormat, QORV_COLOR_RGBA32);
    EXPECT_EQ(info.width, 11);
    EXPECT_EQ(info.height, 12);
    EXPECT_EQ(info.size, 13);
    EXPECT_EQ(info.picture, nullptr);
    QorVLibV2_Release(15);
}

// Inserts a comment segment of `length` bytes right after SOI.
Bytes withComment(const Bytes& jpeg, size_t length) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xFE);
    // A segment's length field is big-endian and counts its own two bytes. For length 1100 it
    // holds 1102, or 0x044E, written as 04 4E. The helper therefore works up to a length of 65533.
    out.push_back(static_cast<uint8_t>((length + 2) >> 8));
    out.push_back(static_cast<uint8_t>(length + 2));
    out.insert(out.end(), length, 'c');
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(MotionJpegTest, FrameHeaderBeyondTheFirst1024BytesIsRefused) {
    testmedia::Packets jpeg = testmedia::encode("mjpeg", 176, 144, 1);
    // The inserted segment takes 2 + 1102 bytes after the 2 bytes of SOI, so the frame header
    // cannot start before offset 1106. The letters inside the segment hold no 0xFF and cannot be
    // mistaken for a marker. The same decoder must then accept the version with the short comment,
    // so a refusal leaves it usable.
    Bytes late = padded(withComment(jpeg[0], 1100));
    CFFJpegDecoder decoder;
    ASSERT_EQ(decoder.Init(), QORV_OK);
    int32_t outputSize = 0;
    EXPECT_EQ(decoder.Prepare(late.data(), static_cast<int32_t>(late.size()), QORV_COLOR_RGBA32, &outputSize),
              QORV_NO_JPEG_FRAME_HEADER);
    Bytes early = padded(withComment(jpeg[0], 100));
    EXPECT_EQ(decoder.Prepare(early.data(), static_cast<int32_t>(early.size()), QORV_COLOR_RGBA32, &outputSize),
              QORV_OK);
    EXPECT_EQ(outputSize, 176 * 144 * 4);
    decoder.Close();
}

TEST(MotionJpegTest, ThumbnailBeforeThePictureFailsCleanly) {
    // An EXIF-style thumbnail carries its own frame header, which the probe
    // finds first: the probed size is too small for the real picture.
    Bytes rgbMain = testmedia::makeBars(352, 288);
    Bytes rgbThumb = testmedia::makeBars(16, 16);
    Bytes main = testmedia::encodeJpeg(rgbMain.data(), 352, 288, 90);
    Bytes thumb = testmedia::encodeJpeg(rgbThumb.data(), 16, 16, 90);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    // The length covers itself (2), the Exif signature (6) and the thumbnail. It has to fit in 16
    // bits, which a 16x16 picture does easily.
    const size_t length = 2 + 6 + thumb.size();
    jpeg.push_back(static_cast<uint8_t>(length >> 8));
    jpeg.push_back(static_cast<uint8_t>(length));
    const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    jpeg.insert(jpeg.end(), exif, exif + 6);
    jpeg.insert(jpeg.end(), thumb.begin(), thumb.end());
    // The first two bytes of the main picture are skipped because its SOI was already written at
    // the front.
    jpeg.insert(jpeg.end(), main.begin() + 2, main.end());
    FrameInfo info;
    // The probe announces 16 * 16 * 4 = 1024 bytes while the decoded picture needs 352 * 288 * 4 =
    // 405,504, so going on would write far beyond the announced output.
    EXPECT_FALSE(decodeIn(QORV_DECODER_JPEG, 16, jpeg, &info));
    // The slot recovers with the next ordinary frame.
    EXPECT_TRUE(decodeIn(QORV_DECODER_JPEG, 16, main, &info));
    EXPECT_TRUE(testmedia::barsMatch(info.picture, 352, 288, 8));
    QorVLibV2_Release(16);
}

TEST(MotionJpegTest, FullRangePicturesKeepTheirBlacksAndWhites) {
    // 4:2:0, 4:2:2, 4:4:0 and 4:4:4 full-range pictures from libjpeg.
    const int sampling[][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}};
    // The picture size stays the same for the four samplings, so between two calls in this slot
    // just the chroma layout changes, and the conversion has to follow it.
    for (const auto& s : sampling) {
        Bytes rgb = testmedia::makeBars(320, 240);
        Bytes jpeg = testmedia::encodeJpeg(rgb.data(), 320, 240, 95, s[0], s[1]);
        FrameInfo info;
        ASSERT_TRUE(decodeIn(QORV_DECODER_JPEG, 17, jpeg, &info)) << s[0] << "x" << s[1];
        EXPECT_TRUE(testmedia::barsMatch(info.picture, 320, 240, 6)) << s[0] << "x" << s[1];
    }
    QorVLibV2_Release(17);
}

// Same-size pictures decoded one after the other in one slot: every one keeps
// its colour, not only the first (a full-range picture read as limited range
// turns (96,28,28) into about (92,14,15)).
TEST(RepeatedDecodeTest, EveryPictureOfTheSameSizeKeepsItsColour) {
    const testmedia::Rgb c = {96, 28, 28};
    // With one colour in all eight bars there are no edges for subsampled chroma to blur, which
    // allows a much tighter tolerance than in the other tests.
    const testmedia::Rgb flat[8] = {c, c, c, c, c, c, c, c};
    const int w = 352, h = 288, repeats = 5;
    const Bytes rgb = testmedia::makeBars(w, h, flat);
    auto jpeg = [&](int lumaH, int lumaV) {
        // Repeats one encoded picture, so any difference between the decoded results comes from
        // state kept in the slot and not from the input.
        return testmedia::Packets(repeats, testmedia::encodeJpeg(rgb.data(), w, h, 95, lumaH, lumaV));
    };
    struct Case {
        const char* name;
        int type;
        testmedia::Packets pictures;
    } cases[] = {
        {"full-range JPEG 4:2:0", QORV_DECODER_JPEG, jpeg(2, 2)},
        {"full-range JPEG 4:2:2", QORV_DECODER_JPEG, jpeg(2, 1)},
        {"full-range JPEG 4:4:0", QORV_DECODER_JPEG, jpeg(1, 2)},
        {"full-range JPEG 4:4:4", QORV_DECODER_JPEG, jpeg(1, 1)},
        {"Motion JPEG stream", QORV_DECODER_JPEG, testmedia::encode("mjpeg", w, h, repeats, 1, flat)},
        {"limited-range H.264", QORV_DECODER_H264, testmedia::encode("libx264", w, h, repeats, 10, flat)},
    };
    const int slot = 22;
    for (const Case& k : cases) {
        ASSERT_EQ(k.pictures.size(), static_cast<size_t>(repeats)) << k.name;
        for (int i = 0; i < repeats; ++i) {
            FrameInfo info;
            ASSERT_TRUE(decodeIn(k.type, slot, k.pictures[i], &info)) << k.name << " picture " << i;
            // A tolerance of 2 is needed to catch the wrong range: red would be off by just 4,
            // from 96 to 92, though green would be off by 14.
            EXPECT_TRUE(testmedia::barsMatch(info.picture, info.width, info.height, 2, flat))
                << k.name << " picture " << i;
        }
        QorVLibV2_Release(slot);
    }
}

TEST(Mpeg4Test, FramesBeforeTheFirstLayerHeaderFail) {
    const int slot = 18;
    testmedia::Packets mp4 = testmedia::encode("mpeg4", 352, 288, 3, 10);
    FrameInfo info;
    CFFMpeg4Decoder decoder;
    ASSERT_EQ(decoder.Init(), QORV_OK);
    Bytes p = padded(mp4[1]);
    int32_t outputSize = 0;
    // Asks the decoder itself, because the slot function used below would hide which error it was.
    // Init comes before Prepare and Close ends the direct use.
    EXPECT_EQ(decoder.Prepare(p.data(), static_cast<int32_t>(p.size()), QORV_COLOR_RGBA32, &outputSize),
              QORV_NO_MPEG4_LAYER);
    decoder.Close();
    EXPECT_FALSE(decodeIn(QORV_DECODER_MPEG4, slot, mp4[1], &info));
    ASSERT_TRUE(decodeIn(QORV_DECODER_MPEG4, slot, mp4[0], &info));
    // Later frames without a layer header decode at the remembered size.
    ASSERT_TRUE(decodeIn(QORV_DECODER_MPEG4, slot, mp4[1], &info));
    EXPECT_EQ(info.width, 352);
    EXPECT_TRUE(testmedia::barsMatch(info.picture, 352, 288, 10));
    QorVLibV2_Release(slot);
}

TEST(HostileInputTest, HugeAnnouncedSizesAllocateNothing) {
    // A frame header announcing 65535 x 65535 would need 16 GiB of pixels.
    testmedia::Packets jpeg = testmedia::encode("mjpeg", 176, 144, 1);
    Bytes huge = jpeg[0];
    bool patched = false;
    // The bound of nine bytes keeps the writes at i + 5 to i + 8 inside the frame. Those are the
    // height and width fields, which follow the marker, the length and the precision byte.
    for (size_t i = 0; i + 9 <= huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            for (int k = 5; k < 9; ++k) huge[i + k] = 0xFF;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    FrameInfo info;
    // 65535 * 65535 * 4 is 17,179,344,900 and does not fit in 32 bits; cut to a signed 32-bit
    // number it would be -524,284. The size must therefore be judged before it is narrowed.
    EXPECT_FALSE(decodeIn(QORV_DECODER_JPEG, 21, huge, &info));
    EXPECT_TRUE(decodeIn(QORV_DECODER_JPEG, 21, jpeg[0], &info));
    QorVLibV2_Release(21);
}

TEST(HostileInputTest, DamagedFramesNeverCrashAndTheSlotRecovers) {
    // A fixed seed makes each run damage the same bytes, so a failure can be reproduced.
    std::mt19937 rng(99);
    struct Stream {
        int type;
        testmedia::Packets packets;
    };
    std::vector<Stream> streams = {{QORV_DECODER_H264, testmedia::encode("libx264", 352, 288, 3, 10)},
                                   {QORV_DECODER_MPEG4, testmedia::encode("mpeg4", 352, 288, 3, 10)},
                                   {QORV_DECODER_JPEG, testmedia::encode("mjpeg", 352, 288, 1)}};
    const int slot = 19;
    for (const Stream& s : streams) {
        const Bytes& key = s.packets[0];
        std::vector<Bytes> hostile = {
            Bytes(key.begin(), key.begin() + static_cast<long>(key.size() / 2)),  // truncated
            Bytes(key.begin(), key.begin() + 12),                                 // headers cut
            Bytes(1, 0),                                                          // one byte
            Bytes(3000, 0xFF),                                                    // garbage
        };
        for (int k = 0; k < 6; ++k) {  // random damage
            Bytes b = key;
            // Up to 20 bytes change, fewer if a position is drawn twice or a byte gets its old
            // value.
            for (int j = 0; j < 20; ++j) b[rng() % b.size()] = static_cast<uint8_t>(rng());
            hostile.push_back(b);
        }
        Bytes random(2000);
        for (auto& x : random) x = static_cast<uint8_t>(rng());
        hostile.push_back(random);
        for (const Bytes& h : hostile) {
            FrameInfo info;
            Bytes data = padded(h);
            // The result is ignored on purpose: a damaged frame may still decode. What counts is
            // that the call returns and that the slot works after the release below.
            QorVLibV2_Decode(s.type, slot, data.data(), static_cast<int32_t>(data.size()), QORV_COLOR_RGBA32, &info);
        }
        QorVLibV2_Release(slot);
        FrameInfo info;
        EXPECT_TRUE(decodeIn(s.type, slot, key, &info)) << s.type;
        EXPECT_TRUE(testmedia::barsMatch(info.picture, 352, 288, 10)) << s.type;
        QorVLibV2_Release(slot);
    }
    FrameInfo info;
    // Called without decodeIn, which would supply its own valid pointer and size. A null pointer
    // with a positive size, a zero size and a negative size must each be refused.
    EXPECT_FALSE(QorVLibV2_Decode(QORV_DECODER_JPEG, slot, nullptr, 100, QORV_COLOR_RGBA32, &info));
    Bytes one(1, 0);
    EXPECT_FALSE(QorVLibV2_Decode(QORV_DECODER_JPEG, slot, one.data(), 0, QORV_COLOR_RGBA32, &info));
    EXPECT_FALSE(QorVLibV2_Decode(QORV_DECODER_JPEG, slot, one.data(), -5, QORV_COLOR_RGBA32, &info));
    QorVLibV2_Release(slot);
}

}  // namespace
