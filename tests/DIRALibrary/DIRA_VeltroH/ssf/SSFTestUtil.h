/*
 * Assembles test packets by nesting byte vectors. LE appends each value to its buffer and returns
 * itself, so the order of chained calls is the byte layout. The free functions return plain
 * vectors: a record body goes into Block, Cat joins blocks behind a header, and Answer wraps the
 * result as a VrH::AnsSSF.
 */
#pragma once

// Builders of recorded-stream bytes (little-endian) for the tests.

#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHAnswer.h"

namespace ssftest {

struct LE {
    std::vector<uint8_t> b;

    LE& u8(unsigned v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    LE& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // Low half first: 0xFFF10000 becomes 00 00 F1 FF.
    LE& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    LE& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    LE& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    LE& fill(size_t n, uint8_t v) {
        b.insert(b.end(), n, v);
        return *this;
    }
    // The length prefix is one byte, so it matches the text only up to 255 bytes.
    LE& str(const std::string& s) {
        u8(static_cast<unsigned>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    LE& bytes8(const std::vector<uint8_t>& v) { return u8(static_cast<unsigned>(v.size())).raw(v); }
    LE& bytes16(const std::vector<uint8_t>& v) { return u16(static_cast<unsigned>(v.size())).raw(v); }
};

struct Date {
    unsigned year, month, day, hour, minute, second;
};

// The 40-byte header of a header packet.
inline std::vector<uint8_t> SSFHeaderBytes(uint32_t id = 0xFFFF0000u, uint32_t size = 0) {
    LE e;
    e.fill(32, 'h').u32(id).u32(size);
    return e.b;
}

// Twelve bytes, with the year at offset 2 and the second at offset 8.
inline std::vector<uint8_t> StreamDateBytes(Date d) {
    LE e;
    e.u16(0x7777).u16(d.year).u8(d.month).u8(d.day).u8(d.hour).u8(d.minute).u8(d.second).u8(0x55).u16(0x6666);
    return e.b;
}

// A file-properties record body (39 bytes with the two texts empty).
inline std::vector<uint8_t> FilePropertyBody(Date d, const std::string& a = "", const std::string& b = "") {
    LE e;
    e.u8(1).u64(0x1122334455667788ull).raw(StreamDateBytes(d)).u8(2).u32(3).u32(4).u32(5).u8(6).u8(7).u16(8).u8(9);
    e.str(a).str(b);
    return e.b;
}

// {0x67, 0x42} and {0x68} give A1 A2 02 00 67 42 01 68.
inline std::vector<uint8_t> DynamicParameterBytes(const std::vector<uint8_t>& p16, const std::vector<uint8_t>& p8) {
    LE e;
    e.u8(0xA1).u8(0xA2).bytes16(p16).bytes8(p8);
    return e.b;
}

// Only the marker varies; it lands at offset 34.
inline std::vector<uint8_t> VideoPropertyBody(uint16_t marker) {
    LE e;
    e.u64(1).u64(2).u64(3).u64(4).u8(5).u8(6).u16(marker).u16(1080).u8(7);
    e.raw(DynamicParameterBytes({0x67, 0x42}, {0x68}));
    e.bytes8({0xEE});
    return e.b;
}

// A block: 8-byte header (id, size = 8 + body unless given) and body.
inline std::vector<uint8_t> Block(uint32_t id, const std::vector<uint8_t>& body, int64_t size = -1) {
    LE e;
    // A size of 0 or more is written as given, so the header can disagree with the body; -1 with a
    // 3-byte body gives 11.
    e.u32(id).u32(size < 0 ? static_cast<uint32_t>(8 + body.size()) : static_cast<uint32_t>(size)).raw(body);
    return e.b;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A data unit with its payload.
inline std::vector<uint8_t> DataUnitBytes(uint32_t timeStamp, const std::vector<uint8_t>& payload,
                                          bool withParameter = true) {
    LE e;
    // The length counts the payload alone: 6 payload bytes give 6, though the whole unit takes 28
    // bytes with the parameter and 19 without.
    e.u32(static_cast<uint32_t>(payload.size())).u8(0x01).u32(timeStamp).u8(withParameter ? 1 : 0);
    if (withParameter) {
        e.raw(DynamicParameterBytes({0x10, 0x11, 0x12}, {0x20}));
    }
    e.bytes8({0x30, 0x31});
    e.raw(payload);
    return e.b;
}

inline VrH::AnsSSF Answer(unsigned channel, unsigned kind, std::vector<uint8_t> data) {
    VrH::AnsSSF a;
    a.byChannel = static_cast<uint8_t>(channel);
    a.byKind = static_cast<uint8_t>(kind);
    a.data = std::move(data);
    // Asks for spare capacity to be dropped, so that a read past the data leaves the heap block
    // and a sanitizer can report it.
    a.data.shrink_to_fit();
    return a;
}

}  // namespace ssftest
