#pragma once

// Byte tables for the message-set tests: big-endian fields, received frames
// held in memory of exactly their size, and hex views of written frames.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "networkkit/session/Packet.h"

namespace wirebytes {

inline std::string u8(int v) { return std::string(1, static_cast<char>(v)); }
inline std::string be16(uint32_t v) { return u8((v >> 8) & 0xFF) + u8(v & 0xFF); }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
inline std::string zeros(size_t n) { return std::string(n, '\0'); }
inline std::string text(const std::string& t, size_t n) {
    std::string out = t.substr(0, n);
    out.resize(n, '\0');
    return out;
}
inline std::string str(const std::string& t) { return be16(static_cast<uint32_t>(t.size())) + t + '\0'; }
inline std::string dateTime(int y, int mo, int d, int h, int mi, int s) {
    return be16(static_cast<uint32_t>(y)) + u8(mo) + u8(d) + u8(0) + u8(h) + u8(mi) + u8(s);
}
inline std::string dateTimeEx(int y, int mo, int d, int h, int mi, int s) {
    return be16(static_cast<uint32_t>(y)) + u8(mo) + u8(d) + u8(h) + u8(mi) + u8(s) + u8(0);
}
inline std::string padded(std::string body) {
    while (body.size() % 4 != 0) {
        body.push_back('\0');
    }
    return body;
}

// A 64-byte media header.
inline std::string mediaHeader(int type, uint32_t mask, uint32_t mediaSize, uint32_t optionSize) {
    return be16(static_cast<uint32_t>(type)) + be16(1) + be32(9) + be32(mask) + be32(mediaSize) + be64(5) +
           dateTimeEx(2024, 3, 1, 12, 30, 15) + be16(704) + be16(480) + be32(90000) + be64(123456) + be32(mask) +
           be32(optionSize) + u8(16) + u8(9) + zeros(6);
}

// A frame as the session hands it over: header and exactly `body` bytes in
// memory of their own, so a read past the end is a sanitizer report.
class Received {
public:
    Received(int type, const std::string& body) : _bytes(new char[8 + body.size()]), _packet(true) {
        const std::string header = be16(0x0617) + be16(static_cast<uint32_t>(type)) +
                                   be32(static_cast<uint32_t>(body.size()));
        std::copy(header.begin(), header.end(), _bytes.get());
        std::copy(body.begin(), body.end(), _bytes.get() + 8);
        _packet.wrap(_bytes.get(), static_cast<int>(8 + body.size()), BigEndian);
    }
    Packet* packet() { return &_packet; }

private:
    std::unique_ptr<char[]> _bytes;
    Packet _packet;
};

inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The frame a writer left in the packet: type and payload.
struct Written {
    int type;
    std::string payload;
};
inline Written written(Packet* packet) {
    const int type = packet->messageType();
    const int size = packet->payloadSize();
    // end() leaves the position at the frame's first byte.
    return {type, std::string(packet->buffer() + 8, static_cast<size_t>(size))};
}

}  // namespace wirebytes
