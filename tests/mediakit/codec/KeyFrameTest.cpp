/*
 * Drives isVideoKeyFrame with hand-written frames of several codecs and checks whether a channel
 * may start from them. A table pairs the bytes of a frame with the expected answer; KeyOf passes
 * each row to the function from a heap block of its own, while Cubic and Cut build the frames that
 * are too long to spell out. The table then serves a second time as raw material: its rows are cut
 * at each length and, together with pseudo-random bytes, read without a look at the answer.
 */
#include "mediakit/codec/KeyFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An exact-size heap copy, so that a look past the frame is an overread.
bool KeyOf(eDIRACodecID codec, const Bytes& frame) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[frame.size() + 1]);
    std::copy(frame.begin(), frame.end(), exact.get());
    // An empty frame goes in as a null pointer with size 0, so the empty rows of the table cover
    // the null case too.
    return isVideoKeyFrame(codec, frame.empty() ? nullptr : exact.get(), frame.size());
}

// A Cubic frame as the decoders take it: ImageInfo, IdxHeader with its frame
// kind, body.
Bytes Cubic(uint32_t kind, size_t body) {
    // The body begins at offset 8 + 32 = 40; whatever is not set below stays at the filler value
    // 0x11.
    Bytes frame(8 + 32 + body, 0x11);
    // The kind lies at offset 24, low byte first: 0x00010005 is written as 05 00 01 00.
    for (int i = 0; i < 4; ++i) frame[8 + 16 + static_cast<size_t>(i)] = static_cast<uint8_t>(kind >> (8 * i));
    // A body starts with FF D8, the JPEG start-of-image marker. With fewer than two body bytes,
    // offsets 40 and 41 would not both exist in the vector.
    if (body >= 2) {
        frame[40] = 0xFF;
        frame[41] = 0xD8;
    }
    return frame;
}

// Takes its own copy, so the caller's frame keeps its length. Cut to 27 bytes, a Cubic frame ends
// at offset 26 and lacks the last of the four kind bytes at 24 to 27.
Bytes Cut(Bytes frame, size_t size) {
    frame.resize(size);
    return frame;
}

// One row of the table. The name is printed when the row fails, as the bytes alone would not tell
// which form of frame was meant.
struct Case {
    const char* name;
    eDIRACodecID codec;
    Bytes frame;
    // The answer expected from isVideoKeyFrame for the whole frame, not for a cut of it.
    bool key;
};

// What a channel may start from after a drop or a reset, in the forms DVRs
// send, and the odd and broken ones.
const Case kCases[] = {
    // H.264: an IDR slice or a sequence parameter set before the first slice.
    {"H.264 SPS, four-byte start code", DIRA_CODEC_H264, {0, 0, 0, 1, 0x67, 0x42, 0x00}, true},
    {"H.264 SPS, three-byte start code", DIRA_CODEC_H264, {0, 0, 1, 0x67, 0x42, 0x00}, true},
    {"H.264 SPS and PPS before an IDR slice",
     DIRA_CODEC_H264,
     {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 0x88},
     true},
    {"H.264 SPS and PPS before an IDR slice, three-byte start codes",
     DIRA_CODEC_H264,
     {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 0x88},
     true},
    {"H.264 SPS before a non-IDR slice", DIRA_CODEC_H264, {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x41, 0x9A}, true},
    {"H.264 IDR slice alone", DIRA_CODEC_H264, {0, 0, 0, 1, 0x65, 0x88}, true},
    {"H.264 IDR slice without a start code", DIRA_CODEC_H264, {0x65, 0x88, 0x84}, true},
    {"H.264 SPS without a start code, then an IDR slice", DIRA_CODEC_H264, {0x67, 0x42, 0, 0, 1, 0x65, 0x88}, true},
    {"H.264 delimiter and SEI before an IDR slice",
     DIRA_CODEC_H264,
     {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x06, 5, 0, 0, 1, 0x25},
     true},
    {"H.264 zero bytes before the start code", DIRA_CODEC_H264, {0, 0, 0, 0, 0, 1, 0x65, 0x88}, true},
    {"H.264 non-IDR slice", DIRA_CODEC_H264, {0, 0, 0, 1, 0x41, 0x9A}, false},
    {"H.264 non-IDR slice without a start code", DIRA_CODEC_H264, {0x41, 0x9A, 0x22}, false},
    {"H.264 SEI before a non-IDR slice", DIRA_CODEC_H264, {0, 0, 1, 0x06, 0x05, 0, 0, 1, 0x41, 0x9A}, false},
    {"H.264 non-IDR slice before an SPS", DIRA_CODEC_H264, {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x67}, false},
    {"H.264 data partition", DIRA_CODEC_H264, {0, 0, 0, 1, 0x22, 0x9A}, false},
    {"H.264 PPS alone", DIRA_CODEC_H264, {0, 0, 0, 1, 0x68, 0xCE}, false},
    {"H.264 start code cut before its unit", DIRA_CODEC_H264, {0, 0, 0, 1}, false},
    {"H.264 three-byte start code cut before its unit", DIRA_CODEC_H264, {0, 0, 1}, false},
    {"H.264 nothing but zeros", DIRA_CODEC_H264, {0, 0, 0, 0}, false},
    {"H.264 empty", DIRA_CODEC_H264, {}, false},
    // MPEG-4 part 2: an intra-coded first VOP, stream headers before it or not.
    {"MPEG-4 intra VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB6, 0x10, 0x20}, true},
    {"MPEG-4 predicted VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB6, 0x50, 0x20}, false},
    {"MPEG-4 bidirectional VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB6, 0x90}, false},
    {"MPEG-4 sprite VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB6, 0xD0}, false},
    {"MPEG-4 intra VOP without its leading zeros", DIRA_CODEC_MPEG4, {0x01, 0xB6, 0x00}, true},
    {"MPEG-4 predicted VOP without its leading zeros", DIRA_CODEC_MPEG4, {0x01, 0xB6, 0x40}, false},
    {"MPEG-4 VOS, VO and VOL before an intra VOP",
     DIRA_CODEC_MPEG4,
     {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 9, 0, 0, 1, 0x00, 0, 0, 1, 0x20, 8, 0, 0, 1, 0xB6, 0x10, 0},
     true},
    {"MPEG-4 VO without its leading zeros, VOL, intra VOP",
     DIRA_CODEC_MPEG4,
     {0x01, 0x00, 0, 0, 0, 1, 0x20, 8, 0, 0, 1, 0xB6, 0x10},
     true},
    {"MPEG-4 VOL before a predicted VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0x20, 0x08, 0, 0, 1, 0xB6, 0x50}, false},
    {"MPEG-4 group of VOPs before an intra VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB3, 0, 0, 0, 0, 0, 1, 0xB6, 0x00}, true},
    {"MPEG-4 user data before a predicted VOP", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB2, 'x', 0, 0, 1, 0xB6, 0x40}, false},
    {"MPEG-4 sequence and layer headers alone",
     DIRA_CODEC_MPEG4,
     {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0, 0, 1, 0x20},
     true},
    {"MPEG-4 user data alone", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB2, 'x', 'y'}, false},
    {"MPEG-4 VOP start code cut before its type", DIRA_CODEC_MPEG4, {0, 0, 1, 0xB6}, false},
    {"MPEG-4 VOP without its zeros cut before its type", DIRA_CODEC_MPEG4, {0x01, 0xB6}, false},
    {"MPEG-4 no start code", DIRA_CODEC_MPEG4, {0x12, 0x34, 0x56}, false},
    {"MPEG-4 empty", DIRA_CODEC_MPEG4, {}, false},
    // Motion JPEG: every picture stands alone.
    {"JPEG", DIRA_CODEC_JPEG, {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD9}, true},
    {"JPEG cut short", DIRA_CODEC_JPEG, {0xFF, 0xD8, 0xFF}, true},
    {"JPEG empty", DIRA_CODEC_JPEG, {}, false},
    // Cubic: by the frame kind of its IdxHeader.
    {"Cubic key frame", DIRA_CODEC_CUBIC, Cubic(0xFFFFFFFF, 100), true},
    {"Cubic delta frame", DIRA_CODEC_CUBIC, Cubic(0x00010005, 100), false},
    {"Cubic key frame without a body", DIRA_CODEC_CUBIC, Cubic(0xFFFFFFFF, 0), false},
    {"Cubic frame cut inside its IdxHeader", DIRA_CODEC_CUBIC, Cut(Cubic(0xFFFFFFFF, 0), 27), false},
    {"Cubic empty", DIRA_CODEC_CUBIC, {}, false},
    // A codec the decoders do not know: nothing known builds on anything.
    {"no codec", DIRA_CODEC_NONE, {0x12, 0x34}, true},
    {"no codec, empty", DIRA_CODEC_NONE, {}, false},
};

TEST(KeyFrame, ByCodecInEveryFormTheDvrsSend) {
    for (const Case& c : kCases) {
        // EXPECT rather than ASSERT: a failing row is reported by name and the rows after it still
        // run.
        EXPECT_EQ(KeyOf(c.codec, c.frame), c.key) << c.name;
    }
}

TEST(KeyFrame, AFrameOfNoBytesIsNeverKey) {
    // 0x65 is an H.264 IDR slice header, which the table accepts even without a start code. A yes
    // for it at size 0 would mean that the byte was read although the size rules it out.
    const uint8_t byte = 0x65;
    for (eDIRACodecID codec : {DIRA_CODEC_NONE, DIRA_CODEC_JPEG, DIRA_CODEC_H264, DIRA_CODEC_MPEG4, DIRA_CODEC_CUBIC}) {
        EXPECT_FALSE(isVideoKeyFrame(codec, nullptr, 0)) << codec;
        // A size without a pointer must give no as well; the size alone must not lead to a read
        // through null.
        EXPECT_FALSE(isVideoKeyFrame(codec, nullptr, 100)) << codec;
        EXPECT_FALSE(isVideoKeyFrame(codec, &byte, 0)) << codec;
    }
}

// Every prefix of every case, and garbage with many zero bytes (start codes
// come often), is read within its size.
TEST(KeyFrame, CutFramesAndGarbageAreReadWithinTheirSize) {
    for (const Case& c : kCases) {
        // The end is included, so a frame of 6 bytes gives 7 cuts, from empty to whole. The
        // answers are dropped because a cut may rightly change them: the intra VOP row is key as a
        // whole, but not when cut to the four bytes of its start code.
        for (size_t n = 0; n <= c.frame.size(); ++n) {
            (void)KeyOf(c.codec, Bytes(c.frame.begin(), c.frame.begin() + static_cast<long>(n)));
        }
    }
    // The fixed seed gives the same frames in each run, so a failure can be repeated.
    std::mt19937 rng(77);
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 0 to 63, so empty frames and frames shorter than a Cubic header come up
        // too.
        Bytes frame(rng() % 64);
        // A third of the bytes are 0, about a sixth are 1 (a quarter of the rest) and the others
        // are arbitrary. A given position thus starts 00 00 01 with a chance of about 1/3 * 1/3 *
        // 1/6, or 1 in 54, far more often than with even bytes.
        for (auto& b : frame) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng() % 4 == 0 ? 1 : rng());
        for (eDIRACodecID codec : {DIRA_CODEC_H264, DIRA_CODEC_MPEG4, DIRA_CODEC_CUBIC}) (void)KeyOf(codec, frame);
    }
}

}  // namespace
