/*
 * Keeps a checked copy of a frame's header and works out from it how long the frame is.
 */
#include "mediakit/codec/hr320/HR320VideoHeader.h"

#include <cstring>

#include "basekit/Exception.h"

void HR320VideoHeader::set(const uint8_t* header) {
    BK_ASSERT(header[0] == 0x00);
    BK_ASSERT(header[1] == 0x00);
    BK_ASSERT(header[2] == 0x00);
    BK_ASSERT(header[3] == 0x01);
    BK_ASSERT(header[4] == 0x19);
    memcpy(_header, header, HeaderSize);
}

void HR320VideoHeader::set(const uint8_t* header, uint32_t heldBytes) {
    BK_ASSERT(heldBytes >= HeaderSize);
    set(header);
}

uint32_t HR320VideoHeader::streamSize() const {
    const uint32_t value = (static_cast<uint32_t>(_header[5]) << 8) | _header[6];
    // The big-endian value is rounded up to a multiple of 4 and counts 4-byte units: bytes 01 02
    // give 258, rounded to 260, so 1040 bytes.
    return ((value + 3U) & ~3U) * 4U;
}

bool HR320VideoHeader::streamFits(uint32_t heldBytes) const {
    const uint32_t size = streamSize();
    // A header never set is all zeros, gives size 0 and is refused here.
    return size >= static_cast<uint32_t>(HeaderSize) && size <= heldBytes;
}
