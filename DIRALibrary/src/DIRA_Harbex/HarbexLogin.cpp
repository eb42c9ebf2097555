/*
 * Turns the byte bodies of login replies into records, and scrambles and descrambles the login
 * texts. The parsers check a body's length before they copy from its fixed offsets, and answer
 * false for one that does not fit. Both directions of the scrambling take their key bytes from
 * KeyAt, which counts from the end of the text, so a text comes back only with the same key and
 * the same length; pieces cannot be treated separately. The hexadecimal helpers are a layer on top
 * of that.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexLogin.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "basekit/ByteOrder.h"
#include "basekit/logging/Log.h"

namespace Harbex {

namespace {

// Bits pushed out on the right come back on the left: 0x01 rotated by 1 gives 0x80.
uint8_t RotateRight(uint8_t value, unsigned bits) {
    bits %= 8;
    if (bits == 0) return value;
    return static_cast<uint8_t>((value >> bits) | (value << (8 - bits)));
}

// A rotation left by 1 is done as one right by 7; 0 turns into 8, which RotateRight reduces to
// none.
uint8_t RotateLeft(uint8_t value, unsigned bits) { return RotateRight(value, 8 - bits % 8); }

// The key each byte of an n-byte text is combined with: the last byte with the
// key itself, the one before with the key rotated right by one bit, and so on
// in a cycle of eight.
uint8_t KeyAt(uint8_t key, size_t i, size_t n) { return RotateRight(key, static_cast<unsigned>((n - i - 1) % 8)); }

}  // namespace

// Callers must go by the answer, not by out: a short body leaves it zeroed, while a channel count
// above 128 is found after the copy and leaves the copied bytes there.
bool ParseSiteChannelRecord(const std::vector<uint8_t>& body, SiteChannelRecord& out) {
    out.bytes.fill(0);
    if (body.size() < kSiteChannelRecordSize) {
        return false;
    }
    std::memcpy(out.bytes.data(), body.data(), kSiteChannelRecordSize);
    if (out.ChannelCount() > kMaxChannels) {
        return false;
    }
    out.bytes[4] &= 0x0F;
    return true;
}

namespace {

// Clears the table; the count of records of recordSize in length, none when
// the length is not a whole number of them or they are more than 128.
std::optional<size_t> CameraRecords(CameraTable& table, size_t length, size_t recordSize) {
    // Cleared before the length is judged, so a refused body leaves no cameras of an earlier reply
    // behind.
    for (CameraRecord& record : table) {
        record.fill(0);
    }
    // With 56-byte records, 112 bytes give 2 and 100 bytes are refused (remainder 44). An empty
    // body passes with a count of 0.
    if (length % recordSize != 0 || length / recordSize > kMaxChannels) {
        return std::nullopt;
    }
    return length / recordSize;
}

}  // namespace

bool ParseCameraTable(uint8_t replyParameter, const std::vector<uint8_t>& body, CameraTable& table) {
    if (replyParameter == 0) {
        return convertCameraInfo(table, body.data(), body.size());
    }
    const std::optional<size_t> count = CameraRecords(table, body.size(), kCameraRecordSize);
    if (!count) {
        return false;
    }
    for (size_t i = 0; i < *count; ++i) {
        std::memcpy(table[i].data(), body.data() + i * kCameraRecordSize, kCameraRecordSize);
    }
    return true;
}

bool convertCameraInfo(CameraTable& table, const uint8_t* bytes, size_t length) {
    const std::optional<size_t> count = CameraRecords(table, length, kOldCameraRecordSize);
    if (!count) {
        return false;
    }
    for (size_t i = 0; i < *count; ++i) {
        const uint8_t* in = bytes + i * kOldCameraRecordSize;
        CameraRecord& out = table[i];
        out[0] = in[0];
        // A 15-byte name may have no zero of its own; bytes 16-51 are still 0 from the clearing
        // and end it for CameraName.
        std::memcpy(out.data() + 1, in + 1, 15);
        std::memcpy(out.data() + 52, in + 16, 4);
    }
    return true;
}

std::string CameraName(const CameraRecord& record) {
    const char* name = reinterpret_cast<const char*>(record.data() + 1);
    // The name area is bytes 1-51. A name that fills it has no zero before the kept word at byte
    // 52, so the search must stop at 51.
    return std::string(name, strnlen(name, 51));
}

// Channel 40 is bit 8 of word 1. A channel beyond the words held counts as not hidden, so a
// default ConnectInfo hides none.
bool ConnectInfo::Hidden(unsigned channel) const {
    const size_t word = channel / 32;
    return word < hiddenMasks.size() && ((hiddenMasks[word] >> (channel % 32)) & 1u) != 0;
}

// The sizes are 176 + 4 * words + 8, for 1, 2 or 4 mask words. There is no three-word layout: 65
// channels already take four.
size_t LoginRecordSize(unsigned channelCount) {
    if (channelCount <= 32) return 188;
    if (channelCount <= 64) return 192;
    if (channelCount <= 128) return 200;
    return 0;
}

template <LoginLayout Layout>
bool MemcpyToConnectInfo(ConnectInfo& out, const uint8_t* bytes, size_t length) {
    constexpr size_t kWords = static_cast<size_t>(Layout);
    // With two mask words this is 184: permissions at 184, live port at 188, search port at 190,
    // end of the record at 192.
    constexpr size_t kAfter = 176 + 4 * kWords;  // permissions, 2 bytes, live port, search port
    if (bytes == nullptr || length != kAfter + 8) {
        return false;
    }
    // Filled aside and moved to out in one step; a record refused above leaves out as it was.
    ConnectInfo info;
    // The Windows structure is copied as it lies in memory; its 172 bytes are why the session id
    // starts at offset 172.
    std::memcpy(&info.timeZone, bytes, sizeof(info.timeZone));
    info.sessionId = ByteOrder::readLE<uint16_t>(bytes + 172);
    info.hiddenMasks.resize(kWords);
    for (size_t w = 0; w < kWords; ++w) {
        info.hiddenMasks[w] = ByteOrder::readLE<uint32_t>(bytes + 176 + 4 * w);
    }
    info.permissions = ByteOrder::readLE<uint16_t>(bytes + kAfter);
    info.livePort = ByteOrder::readLE<uint16_t>(bytes + kAfter + 4);
    info.searchPort = ByteOrder::readLE<uint16_t>(bytes + kAfter + 6);
    out = std::move(info);
    return true;
}

// The template's body is in this source, so other sources can link only to the layouts
// instantiated here. A new layout needs a line here, a size in LoginRecordSize and a case in
// ParseConnectInfo.
template bool MemcpyToConnectInfo<LoginLayout::UpTo32Channels>(ConnectInfo&, const uint8_t*, size_t);
template bool MemcpyToConnectInfo<LoginLayout::UpTo64Channels>(ConnectInfo&, const uint8_t*, size_t);
template bool MemcpyToConnectInfo<LoginLayout::UpTo128Channels>(ConnectInfo&, const uint8_t*, size_t);

bool ParseConnectInfo(unsigned channelCount, const uint8_t* bytes, size_t length, ConnectInfo& out) {
    switch (LoginRecordSize(channelCount)) {
        case 188:
            return MemcpyToConnectInfo<LoginLayout::UpTo32Channels>(out, bytes, length);
        case 192:
            return MemcpyToConnectInfo<LoginLayout::UpTo64Channels>(out, bytes, length);
        case 200:
            return MemcpyToConnectInfo<LoginLayout::UpTo128Channels>(out, bytes, length);
        default:
            return false;
    }
}

// Works in place. With key 0x01 the two bytes 0x41 0x42 rotate to 0xA0 0x21, meet the key bytes
// 0x80 0x01 and become 0x20 0x20: equal results can come from different bytes, as the key byte
// depends on the place.
void scrambleBytes(uint8_t* bytes, size_t n, uint8_t key) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t rotated = RotateRight(bytes[i], 1);
        bytes[i] = static_cast<uint8_t>(rotated ^ KeyAt(key, i, n));
    }
}

void scrambleLoginText(uint8_t* bytes, size_t n) { scrambleBytes(bytes, n, kLoginScrambleKey); }

// The steps of scrambleBytes in opposite order: the 0x20 at index 0 of that example gives 0xA0
// after the XOR and 0x41 after the rotation.
void descrambleBytes(uint8_t* bytes, size_t n, uint8_t key) {
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = RotateLeft(static_cast<uint8_t>(bytes[i] ^ KeyAt(key, i, n)), 1);
    }
}

void descrambleLoginText(uint8_t* bytes, size_t n) { descrambleBytes(bytes, n, kLoginScrambleKey); }

std::string toHexString(const uint8_t* bytes, size_t n) {
    std::string hex;
    hex.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Room for two digits and the terminating zero that snprintf writes; only the digits are
        // appended.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        hex.append(digits, 2);
    }
    return hex;
}

int HexCharToByte(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

bool toByteA(const std::string& hex, std::vector<uint8_t>& out, std::string* failure) {
    out.clear();
    std::vector<uint8_t> bytes;
    // With the room reserved, push_back does not move the bytes, so the wipe on failure covers the
    // one place they were stored.
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        // An odd text ends in half a byte: the missing digit is the failure.
        const int high = HexCharToByte(hex[i]);
        const int low = i + 1 < hex.size() ? HexCharToByte(hex[i + 1]) : -1;
        if (high < 0 || low < 0) {
            // The first bad place of the pair is named: "1g" gives index 1, and so does "1", where
            // that index is the end of the text.
            std::string where = "[";
            where += std::to_string(high < 0 ? i : i + 1);
            where += "] is not hexa value!!";
            // The text may be a scrambled login text: the trace names the place only.
            debugTrace("toByteA - %s", where.c_str());
            // Unlike the trace, this message repeats the whole input, so the caller should treat
            // it with the same care as the text itself.
            if (failure != nullptr) {
                *failure = hex + where;
            }
            SecureWipe(bytes.data(), bytes.size());
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    out = std::move(bytes);
    return true;
}

std::string scrambleTextToHex(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    scrambleLoginText(bytes.data(), bytes.size());
    std::string hex = toHexString(bytes.data(), bytes.size());
    SecureWipe(bytes.data(), bytes.size());
    return hex;
}

// Empty hexadecimal also gives an empty text; a caller that must tell it from an invalid one has
// to use toByteA.
std::string descrambleHexToText(const std::string& hex) {
    std::vector<uint8_t> bytes;
    if (!toByteA(hex, bytes)) {
        return {};
    }
    descrambleLoginText(bytes.data(), bytes.size());
    std::string text(bytes.begin(), bytes.end());
    // Clears the working copy only; the returned text is the caller's to wipe.
    SecureWipe(bytes.data(), bytes.size());
    return text;
}

}  // namespace Harbex
