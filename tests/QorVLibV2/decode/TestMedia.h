#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Test pictures and streams made in the test process: vertical colour bars
// encoded with libavcodec's encoders or libjpeg.
namespace testmedia {

struct Rgb {
    uint8_t r, g, b;
};

// Eight bars, kept away from the extremes so that a wrong range shows.
extern const Rgb kBars[8];
// A second set, used to tell pictures of two streams apart.
extern const Rgb kOtherBars[8];

// RGB24 picture of the bars.
std::vector<uint8_t> makeBars(int width, int height, const Rgb* bars = kBars);

using Packets = std::vector<std::vector<uint8_t>>;

// Encodes `frames` pictures of the bars with the named libavcodec encoder
// ("libx264" without B-frames, "mpeg4", "mjpeg"); one packet per frame, key
// frames every `gop` frames. A moving stream shifts the bars and adds noise
// from frame to frame, so that every frame carries real work.
Packets encode(const char* encoder, int width, int height, int frames, int gop = 10, const Rgb* bars = kBars,
               bool moving = false);

// Baseline JPEG of an RGB24 picture through libjpeg (standard tables), full
// range. The luma sampling factors over chroma's 1 x 1 choose the layout:
// 2 x 2 is 4:2:0 (libjpeg's default), 2 x 1 4:2:2, 1 x 2 4:4:0, 1 x 1 4:4:4.
std::vector<uint8_t> encodeJpeg(const uint8_t* rgb, int width, int height, int quality, int lumaH = 2, int lumaV = 2);

// Checks the centre of each bar of an RGBA picture against the colours.
::testing::AssertionResult barsMatch(const uint8_t* rgba, int width, int height, int tolerance,
                                     const Rgb* bars = kBars);

// Appends the 16 zero bytes the frame decoders add after every payload.
std::vector<uint8_t> padded(const std::vector<uint8_t>& payload);

}  // namespace testmedia
