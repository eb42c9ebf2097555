#pragma once

#include <cstdint>

// Looks for a three-component baseline frame header (FF C0 00 11 08) that
// begins before `limit` and lies wholly inside the frame; answers its
// height and width.
bool findJpegSOF0(const uint8_t* frame, int32_t size, int32_t limit, int32_t* width, int32_t* height);
