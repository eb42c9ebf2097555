#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHFormatter.h"

namespace vhtest {

// The body bytes of a record: a counting pass, then a writing pass into an exact buffer.
inline std::vector<uint8_t> Body(VrH::ISerializableInterface& record) {
    VrH::CSizeReader size;
    record.Syncronize(&size);
    std::vector<uint8_t> out(static_cast<size_t>(size.GetSize()));
    VrH::CPacketSerializer writer(out.data(), out.size());
    record.Syncronize(&writer);
    return out;
}

// Header and body as the sender puts them on the socket.
inline std::vector<uint8_t> Packet(VrH::VrhPacket& packet) {
    VrH::CSizeReader size;
    packet.Syncronize(&size);
    VrH::PckHeader header(packet.ID(), 0, static_cast<uint32_t>(size.GetSize()));
    std::vector<uint8_t> out(VrH::PckHeader::kSize + header.dwLength);
    VrH::CPacketSerializer writer(out.data(), out.size());
    header.Syncronize(&writer);
    packet.Syncronize(&writer);
    return out;
}

inline std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(static_cast<uint8_t>(b));
    return v;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<uint8_t> Ascii(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace vhtest
