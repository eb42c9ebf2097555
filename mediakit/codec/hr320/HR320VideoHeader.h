#pragma once

#include <cstdint>

// The 20-byte header that IVNE devices put in front of each video frame:
// start code 00 00 00 01, type byte 0x19, the stream size in bytes 5-6 and the
// picture format in byte 11.
class HR320VideoHeader {
public:
    static constexpr int HeaderSize = 20;

    HR320VideoHeader() = default;
    // data must hold at least HeaderSize bytes.
    explicit HR320VideoHeader(const uint8_t* data) { set(data); }
    // The same from a frame of heldBytes bytes; fewer than HeaderSize fails.
    HR320VideoHeader(const uint8_t* data, uint32_t heldBytes) { set(data, heldBytes); }

    // Checks the start code and the type byte, then copies the 20 bytes.
    void set(const uint8_t* header);
    void set(const uint8_t* header, uint32_t heldBytes);

    // Bytes of the whole frame, this header included.
    uint32_t streamSize() const;
    // The stream size covers at least the header and no more than the bytes
    // the frame holds.
    bool streamFits(uint32_t heldBytes) const;
    bool isCIF() const { return (_header[11] & 0x08) != 0; }
    bool isD1() const { return !isCIF() && (_header[11] & 0x01) != 0; }

    const uint8_t* bytes() const { return _header; }

private:
    uint8_t _header[HeaderSize] = {};
};
