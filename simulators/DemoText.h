#pragma once

// Text the demo DVRs draw into their pictures: 5 x 7 glyphs, each pixel a
// scale x scale block, one blank column between characters.

#include <array>
#include <cstdint>
#include <string>

#include "simulators/VideoEncoder.h"

namespace peer::demo_picture {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
// Row r of a glyph, bit 4 the leftmost column; all zero for a character without a glyph.
std::array<uint8_t, kGlyphRows> Glyph(char c);
// The width a text takes at a scale.
constexpr int TextWidth(int characters, int scale) { return (characters * (kGlyphColumns + 1) - 1) * scale; }
// Draws the text with its top left corner at (x, y); the background is left as it is.
void DrawText(YuvPicture& picture, const std::string& text, int x, int y, int scale, Yuv colour);

}  // namespace peer::demo_picture
