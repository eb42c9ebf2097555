#pragma once

// The simulated VeltroH DVR's own readers and writers of the wire: packet
// bodies big-endian, read strictly (a short read marks the body bad). Shared
// by the peer's files; written apart from the client's codec.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace peer::vhwire {

inline constexpr size_t kMaxRequestBody = 64 * 1024;  // no request of the protocol comes near this

// Big-endian body reader; any short read marks the body bad.
struct BodyReader {
    const std::vector<uint8_t>& b;
    size_t pos = 0;
    bool ok = true;

    explicit BodyReader(const std::vector<uint8_t>& body) : b(body) {}
    bool need(size_t n) {
        if (!ok || b.size() - pos < n) {
            ok = false;
            return false;
        }
        return true;
    }
    uint8_t u8() {
        if (!need(1)) return 0;
        return b[pos++];
    }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>((b[pos] << 8) | b[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
        pos += 4;
        return v;
    }
    std::vector<uint8_t> prefixed() {
        uint16_t n = u16();
        if (!need(n)) return {};
        std::vector<uint8_t> v(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + n));
        pos += n;
        return v;
    }
    std::string str() {
        auto v = prefixed();
        return std::string(v.begin(), v.end());
    }
    bool done() const { return ok && pos == b.size(); }
};

// Big-endian body writer.
struct BodyWriter {
    std::vector<uint8_t> b;
    BodyWriter& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    BodyWriter& u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BodyWriter& u32(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    BodyWriter& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    BodyWriter& str(const std::string& s) {
        u16(static_cast<uint16_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

inline std::string hexId(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", id);
    return text;
}

inline bool isKnownBypass(const std::string& t) {
    return t == "DVR_INFO_REQUEST" || t == "DVR_INFO_VER" || t == "CONNECTION_INCREASE" || t == "DUAL_STREAM_INFO" ||
           t == "QUERY_TIMEZONE" || t == "PTZ_CNTL_START\n" || t == "PTZ_CNTL_END\n";
}

}  // namespace peer::vhwire
