/*
 * Scans the leading bytes of a JPEG for a baseline frame header and reads the picture size from it
 * without decoding anything.
 */
#include "QorVLibV2/src/QorVLibV2/JpegHeaderProbe.h"

bool findJpegSOF0(const uint8_t* frame, int32_t size, int32_t limit, int32_t* width, int32_t* height) {
    if (frame == nullptr || size <= 0) return false;
    // The marker, length and precision take 5 bytes; height and width 4 more.
    for (int64_t i = 0; i < limit && i + 9 <= size; ++i) {
        const uint8_t* p = frame + i;
        if (p[0] == 0xFF && p[1] == 0xC0 && p[2] == 0x00 && p[3] == 0x11 && p[4] == 0x08) {
            // Both values are stored high byte first: 02 D0 gives 720.
            if (height) *height = (p[5] << 8) | p[6];
            if (width) *width = (p[7] << 8) | p[8];
            return true;
        }
    }
    return false;
}
