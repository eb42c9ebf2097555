/*
 * Reads the parts of a colour format code; codes outside the fixed list count as 0 bytes per
 * pixel, which makes their buffer size 0 and the format unsupported.
 */
#include "QorVLibV2/src/QorVLibV2/ColorFormat.h"

int32_t getBytesPerPixel(int32_t colorFormat) {
    switch (colorFormat) {
        case 0x10000007:
            return 2;
        case 0x18000001:
        case 0x18000004:
        case 0x18010001:
        case 0x18010004:
            return 3;
        case 0x20000002:
        case 0x20000005:
        case 0x20010002:
        case 0x20010005:
            return 4;
        default:
            return 0;
    }
}

int64_t getOutputBufferSize(int32_t colorFormat, int64_t width, int64_t height) {
    if (width < 0 || height < 0) return 0;
    return width * height * getBytesPerPixel(colorFormat);
}

int32_t getOrientation(int32_t colorFormat) {
    // 0x20010002 gives orientation 1; a field of 4 or more, as in 0x20050002, gives 0.
    int32_t orientation = (static_cast<uint32_t>(colorFormat) >> 16) & 0xFF;
    return orientation < 4 ? orientation : 0;
}

bool isSupportedColorFormat(int32_t colorFormat) { return getBytesPerPixel(colorFormat) == 4; }
