/*
 * Turns numbers, texts and dates into the DVR's byte strings and reads back a few fields of
 * requests. Small encoders nest into larger ones: integers into wire strings and options, those
 * into a body, and frame adds the header and padding last. Lengths are taken from the inner string
 * as passed, so it must be complete before it is wrapped.
 */
#include "simulators/legacy/LegacyWire.h"
#include "simulators/WireBytes.h"

namespace legacypeer {

std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v & 0xFFFF)); }
std::string le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// The length leaves out the closing zero: "1.0" becomes 00 03 31 2E 30 00. It has 16 bits, so the
// text must stay within 65535 bytes.
std::string wireString(const std::string& text) { return be16(static_cast<uint16_t>(text.size())) + text + '\0'; }

std::string option(uint8_t id, const std::string& body) {
    std::string out(1, static_cast<char>(id));
    out += be16(static_cast<uint16_t>(body.size()));
    out += body;
    return out;
}

std::string frame(uint16_t type, std::string body, uint16_t magic) {
    // Padding comes before the size is written, so a 5-byte body is announced as 8 and the reader
    // gets the zeros as part of it.
    while (body.size() % 4 != 0) {
        body.push_back('\0');
    }
    return be16(magic) + be16(type) + be32(static_cast<uint32_t>(body.size())) + body;
}

std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }

std::string u8s(int v) { return std::string(1, static_cast<char>(v)); }

// Date-time {u16 year, month, day, 0, hour, minute, second}.
std::string wireDateTime(int year, int month, int day, int hour, int minute, int second) {
    return be16(static_cast<uint16_t>(year)) + u8s(month) + u8s(day) + u8s(0) + u8s(hour) + u8s(minute) + u8s(second);
}

// The header form inside media headers: {year, month, day, hour, minute, second, 0}.
std::string headerDateTime(int year, int month, int day, int hour, int minute, int second) {
    return be16(static_cast<uint16_t>(year)) + u8s(month) + u8s(day) + u8s(hour) + u8s(minute) + u8s(second) + u8s(0);
}

std::string fixedText(const std::string& text, size_t n) {
    std::string out = text.substr(0, n);
    out.resize(n, '\0');
    return out;
}

// A codec description option list: byte-order word 0 (big-endian), one
// option of type 2.
std::string codecOptionList(const char* company, const char* chip, const char* codec, const char* profile) {
    // Takes exactly four bytes from each pointer, zeros included, so a shorter name must be padded
    // by the caller. The result is 20 bytes, 28 with the four words ahead of it.
    std::string info = std::string(company, 4) + std::string(chip, 4) + std::string(codec, 4) +
                       std::string(profile, 4) + std::string(4, '\0');
    return be16(0) + be16(1) + be16(2) + be16(static_cast<uint16_t>(info.size())) + info;
}

// The 64-byte media header and its data and options.
std::string mediaFrame(uint16_t type, uint16_t syncIndex, uint32_t keyID, uint32_t mask, const std::string& media,
                       const std::string& options, uint64_t mediaID, const std::string& when, uint64_t stamp) {
    // The fields add up to 64 bytes only if `when` has the 8 that headerDateTime returns. Both
    // sizes stand in the header, which lets the reader tell data from options.
    std::string h = be16(type) + be16(syncIndex) + be32(keyID) + be32(mask) +
                    be32(static_cast<uint32_t>(media.size())) + be64(mediaID) + when + be16(704) + be16(480) +
                    be32(1000) + be64(stamp) + be32(mask) + be32(static_cast<uint32_t>(options.size())) + u8s(4) +
                    u8s(3) + std::string(6, '\0');
    return h + media + options;
}

bool inRange(uint32_t v, uint32_t low, uint32_t high) { return v >= low && v <= high; }


std::optional<PlayRequest> playRequest(const std::string& p) {
    if (p.size() != 36 || !inRange(wire::getBE<uint32_t>(p, 0), 1, 3) || !inRange(wire::getBE<uint32_t>(p, 24), 1, 2)) {
        return std::nullopt;
    }
    return PlayRequest{wire::getBE<uint32_t>(p, 0), wire::getBE<uint32_t>(p, 24) == 2, wire::getBE<uint32_t>(p, 20)};
}

// Reads a wire string at `at`; false when it does not fit or lacks its zero.
bool readString(const std::string& s, size_t& at, std::string& out) {
    if (at + 2 > s.size()) {
        return false;
    }
    const size_t n = wire::getBE<uint16_t>(s, at);
    // On failure `at` and `out` keep their values. For a length of 3 at offset 0 the zero is at 5
    // and the next field at 6.
    if (at + 2 + n + 1 > s.size() || s[at + 2 + n] != '\0') {
        return false;
    }
    out = s.substr(at + 2, n);
    at += 3 + n;
    return true;
}

// Seconds of a wire date-time {u16 year, month, day, 0, hour, minute, second} at `at`.
int64_t wireSeconds(const std::string& p, size_t at) {
    // Needs 8 bytes from `at` on and skips the one at offset 4. timegm takes the fields as UTC,
    // and the casts to uint8_t keep bytes above 127 from turning negative.
    std::tm tm{};
    tm.tm_year = wire::getBE<uint16_t>(p, at) - 1900;
    tm.tm_mon = static_cast<uint8_t>(p[at + 2]) - 1;
    tm.tm_mday = static_cast<uint8_t>(p[at + 3]);
    tm.tm_hour = static_cast<uint8_t>(p[at + 5]);
    tm.tm_min = static_cast<uint8_t>(p[at + 6]);
    tm.tm_sec = static_cast<uint8_t>(p[at + 7]);
    return static_cast<int64_t>(timegm(&tm));
}

std::tm civilOf(int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    std::tm tm{};
    // gmtime_r fills the caller's own tm, where gmtime could share one buffer between the
    // connection threads.
    gmtime_r(&t, &tm);
    return tm;
}

std::string wireDateTimeOf(int64_t seconds) {
    const std::tm tm = civilOf(seconds);
    return wireDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace legacypeer
