// What the simulated VeltroH DVR writes: its answer bodies (login, DVR
// information, record tables, bypass texts) and the recorded-stream (SSF)
// encoding, each built by its own writer, apart from the client's readers.

#include "simulators/veltroh/VeltroHPeer.h"
#include "simulators/veltroh/VeltroHWire.h"

#include <cstdio>
#include <cstdlib>

namespace peer {

using vhwire::BodyWriter;

// Turns the peer's configuration into the bytes it answers with. The order of the chained writes
// is the wire layout, so moving or resizing one write shifts what follows it. A bypass text is
// looked up among the configured answers first, then among the built-in ones. The stream part
// works separately with its own little-endian writer: headerData and dataUnit build stream pieces,
// and answerBody puts a channel and a kind byte before such data.
std::string VeltroHPeer::bypassAnswer(const std::string& text) const {
    auto it = m_config.bypassAnswers.find(text);
    if (it != m_config.bypassAnswers.end()) return it->second;
    if (text == "DVR_INFO_REQUEST") {
        return "DVR_INFO_REQUEST = " + m_config.modelName + "-" + m_config.modelMiddle + "-" + m_config.capacity + "\n";
    }
    if (text == "DVR_INFO_VER") return "DVR_INFO_VER = " + m_config.firmware + "\n";
    if (text == "CONNECTION_INCREASE") {
        return m_config.refuseExtraConnection ? "CONNECTION_INCREASE = FAIL\n" : "CONNECTION_INCREASE = OK\n";
    }
    if (text == "DUAL_STREAM_INFO") return "DUAL_STREAM_INFO = 0\n";
    if (text == "QUERY_TIMEZONE") return m_config.timeZone;
    // PTZ start and end texts are acknowledged with themselves.
    return text;
}

bool VeltroHPeer::expectsEncipheredDvrInfo() const {
    if (m_config.dvrInfoEnciphered) return *m_config.dvrInfoEnciphered;
    unsigned v[4] = {0, 0, 0, 0};
    // Parts that cannot be read keep their 0, so "1.0" counts as 1.0.0.0.
    std::sscanf(m_config.firmware.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    const int capacity = std::atoi(m_config.capacity.c_str());
    if (capacity == 240 && v[0] == 1 && v[1] == 0 && v[2] == 1 && v[3] <= 71) return false;
    if (capacity == 480 && v[0] == 1 && v[1] == 0 && v[2] == 0 && v[3] <= 26) return false;
    // Searching backward from position 0 can match only there, which makes this a prefix test.
    return m_config.modelName.rfind("ZQ", 0) != 0;
}

uint32_t VeltroHPeer::cameraMask() const {
    uint32_t mask = 0;
    // Channel 0 takes the highest bit, so three channels give 0xE0000000. The bound of 32 keeps
    // the shift defined; later channels get no bit.
    for (size_t n = 0; n < m_config.channels.size() && n < 32; ++n) mask |= 0x80000000u >> n;
    return mask;
}

uint32_t VeltroHPeer::ptzMask() const {
    uint32_t mask = 0;
    for (size_t n = 0; n < m_config.channels.size() && n < 32; ++n) {
        // Uses the same bit order as cameraMask: PTZ on channel 2 alone gives 0x20000000.
        if (m_config.channels[n].ptz) mask |= 0x80000000u >> n;
    }
    return mask;
}

std::vector<uint8_t> VeltroHPeer::loginAnswerBody() const {
    BodyWriter w;
    // The zero area has a fixed 768 bytes, whatever the number of channels; the names that follow
    // depend on the count written before them.
    w.u16(0).u8(0).u32(cameraMask()).u32(0).u32(0).u32(ptzMask()).zeros(32 * 24);
    w.u16(static_cast<uint16_t>(m_config.channels.size()));
    for (const auto& ch : m_config.channels) w.str(ch.name);
    w.u8(0);
    return w.b;
}

std::vector<uint8_t> VeltroHPeer::dailyAnswerBody(uint32_t date) const {
    BodyWriter w;
    auto it = m_config.dayTables.find(date);
    if (it == m_config.dayTables.end()) {
        // A day without tables is a valid answer, a single zero count, and not a refusal.
        w.u8(0);
        return w.b;
    }
    w.u8(static_cast<uint8_t>(it->second.size()));
    for (const auto& table : it->second) {
        w.u8(table.channel);
        std::vector<uint8_t> minutes = table.minutes;
        // Works on a copy, since the configuration must stay as it is. Short tables are padded
        // with 0 and longer ones cut, so every table takes 1441 bytes with its channel byte.
        minutes.resize(1440, 0);
        w.b.insert(w.b.end(), minutes.begin(), minutes.end());
    }
    return w.b;
}

std::vector<uint8_t> VeltroHPeer::jpegLoginAnswerBody() const {
    BodyWriter w;
    w.u32(cameraMask()).u32(ptzMask()).u32(0).u32(0).u32(0).u32(0);
    return w.b;
}

std::vector<uint8_t> VeltroHPeer::dvrInfoAnswerBody() const {
    BodyWriter w;
    w.u8(0).u32(0).u32(0).u8(static_cast<uint8_t>(m_config.channels.size())).u8(0).u8(0).u8(m_config.relayCount);
    w.u32(0).u8(m_config.permission).u8(0).u16(m_config.visibleMask).zeros(12);
    w.u8(1).u8(0).u8(1);  // first version
    w.u8(1).u8(0).u8(0);  // second version
    // network record: bool, 5 x u32, u16, u16, str, bool, str, u16, 16 raw bytes
    w.u8(0).u32(0).u32(0).u32(0).u32(0).u32(0).u16(0).u16(0).str("").u8(0).str("").u16(0).zeros(16);
    for (const auto& ch : m_config.channels) {
        // These records carry no count of their own; the channel count written near the start of
        // the body must match this loop.
        w.str(ch.name).u8(1).u8(0).u8(0).u8(0).u8(0).u8(ch.ptz ? 1 : 0).u8(0).zeros(16);
    }
    w.zeros(16);
    return w.b;
}

namespace ssf {

namespace {
// Little-endian writer of the recorded-stream encoding.
struct LE {
    std::vector<uint8_t> b;
    LE& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    LE& u16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    LE& u32(uint32_t v) {
        // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
        for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    LE& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    LE& block(uint32_t id, const std::vector<uint8_t>& body) {
        // The size includes the id and size fields themselves, so a body of 41 bytes is announced
        // as 49.
        u32(id).u32(static_cast<uint32_t>(8 + body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return *this;
    }
};
}  // namespace

std::vector<uint8_t> headerData(const VeltroHStreamDate& date, bool zeroSizeBlock) {
    // File properties: u8, u64, stream date, u8, 3 x u32, u8, u8, u16, u8, str, str (u8 lengths).
    LE file;
    file.u8(0).zeros(8);
    file.u16(0).u16(date.year).u8(date.month).u8(date.day).u8(date.hour).u8(date.minute).u8(date.second).u8(0).u16(0);
    file.u8(0).u32(0).u32(0).u32(0).u8(0).u8(0).u16(0).u8(0).u8(0).u8(0);
    // Video properties: u64[4], u8, u8, u16, u16, u8, parameter (u8, u8, bytes16, bytes8), bytes.
    LE video;
    video.zeros(32).u8(0).u8(0).u16(352).u16(240).u8(0).u8(0).u8(0).u16(0).u8(0).u8(0);
    LE blocks;
    // Size 0 is below the 8 bytes a block header takes, so a reader that advances by the size
    // alone would stay on this block.
    if (zeroSizeBlock) blocks.u32(kVideoProperties).u32(0);
    blocks.block(kFileProperties, file.b).block(kVideoProperties, video.b);
    LE out;
    // The size counts from the first zero byte: 32 + 4 + 4 = 40, plus the blocks. With blocks of
    // 49 and 53 bytes it is 142, or 150 with the zero-size block.
    out.zeros(32).u32(kGlobal).u32(static_cast<uint32_t>(40 + blocks.b.size()));
    out.b.insert(out.b.end(), blocks.b.begin(), blocks.b.end());
    return out.b;
}

std::vector<uint8_t> dataUnit(uint32_t timeStamp, const std::vector<uint8_t>& frame, uint8_t flags) {
    LE u;
    // The size covers the frame alone, not these 11 header bytes: a 1000-byte frame makes a unit
    // of 1011 bytes.
    u.u32(static_cast<uint32_t>(frame.size())).u8(flags).u32(timeStamp).u8(0).u8(0);
    u.b.insert(u.b.end(), frame.begin(), frame.end());
    return u.b;
}

std::vector<uint8_t> answerBody(uint8_t channel, uint8_t kind, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body;
    body.reserve(2 + data.size());
    body.push_back(channel);
    body.push_back(kind);
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

}  // namespace ssf

}  // namespace peer
