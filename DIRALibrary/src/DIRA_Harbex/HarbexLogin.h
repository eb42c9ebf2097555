#pragma once

// The records the start of a Harbex command session fills, with their wire
// layouts, and the scrambling of the login texts. Pure functions over bytes:
// nothing here touches a socket.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"

namespace Harbex {

// Body of the reply to command 22: byte 1 the channel count, bytes 4-7 four
// version numbers (the first keeps its low four bits only).
struct SiteChannelRecord {
    std::array<uint8_t, 8> bytes{};
    unsigned ChannelCount() const { return bytes[1]; }
};
constexpr size_t kSiteChannelRecordSize = 8;
// False for a body shorter than the record or a channel count above 128; a
// longer body keeps its first 8 bytes.
bool ParseSiteChannelRecord(const std::vector<uint8_t>& body, SiteChannelRecord& out);

// Body of the reply to command 146: byte 10 the relay count.
struct SiteRecord {
    std::array<uint8_t, 16> bytes{};
    unsigned RelayCount() const { return bytes[10]; }
};
constexpr size_t kSiteRecordSize = 16;

// One camera: flags (low nibble: exists; high nibble: PTZ), a zero-terminated
// name from byte 1, a kept word at bytes 52-55.
constexpr size_t kCameraRecordSize = 56;
constexpr size_t kOldCameraRecordSize = 20;
static_assert(kMaxReplyBody == kMaxChannels * kCameraRecordSize, "the camera table is the largest reply");
using CameraRecord = std::array<uint8_t, kCameraRecordSize>;
using CameraTable = std::array<CameraRecord, kMaxChannels>;
// Fills the table from the body of the reply to command 101: 56-byte records
// when the reply's parameter is not 0, else 20-byte records converted to the
// 56-byte form. False (table cleared) when the body is not a whole number of
// records or holds more than 128.
bool ParseCameraTable(uint8_t replyParameter, const std::vector<uint8_t>& body, CameraTable& table);
// The 20-byte records of older DVRs (flags, a 15-byte name, the kept word)
// in the table's 56-byte form, the table cleared first; false unless the
// length is a whole number of records, 128 at most.
bool convertCameraInfo(CameraTable& table, const uint8_t* bytes, size_t length);
// The name of a camera record, at most 51 characters (the name area).
std::string CameraName(const CameraRecord& record);

// The login record: what the ack to command 14 carries.
struct ConnectInfo {
    TIME_ZONE_INFORMATION timeZone{};
    uint16_t sessionId = 0;             // as received; written back byte for byte
    std::vector<uint32_t> hiddenMasks;  // 1, 2 or 4 words
    uint16_t permissions = 0;
    uint16_t livePort = 0;
    uint16_t searchPort = 0;

    bool Hidden(unsigned channel) const;
};
// Permission bits.
constexpr uint16_t kPermissionSearch = 0x02;
constexpr uint16_t kPermissionPTZ = 0x08;
constexpr uint16_t kPermissionThird = 0x10;

// Size of the login record for a channel count: 188 up to 32 channels, 192 up
// to 64, 200 up to 128; 0 above 128.
size_t LoginRecordSize(unsigned channelCount);
// The login record's layouts, each named by the channels it serves and
// valued by the hidden-mask words it holds.
enum class LoginLayout : size_t { UpTo32Channels = 1, UpTo64Channels = 2, UpTo128Channels = 4 };
// Takes a login record of the layout; false when the length is not exactly
// that layout's size (188, 192 or 200 bytes).
template <LoginLayout Layout>
bool MemcpyToConnectInfo(ConnectInfo& out, const uint8_t* bytes, size_t length);
// Takes a login record of the layout the channel count selects; false when the
// length is not exactly that layout's size.
bool ParseConnectInfo(unsigned channelCount, const uint8_t* bytes, size_t length, ConnectInfo& out);

// The scrambling of the login texts. The key is a constant of the protocol
// that every DVR of the family uses to unscramble, not a secret of ours.
constexpr uint8_t kLoginScrambleKey = 0x5C;
void scrambleBytes(uint8_t* bytes, size_t n, uint8_t key);
void scrambleLoginText(uint8_t* bytes, size_t n);
// The inverses: each byte XOR the same rotated key, then rotated left by one bit.
void descrambleBytes(uint8_t* bytes, size_t n, uint8_t key);
void descrambleLoginText(uint8_t* bytes, size_t n);

// Hexadecimal forms of scrambled texts. Nothing in the login needs them; they
// are kept for tools that store or show scrambled texts.
// Two lower-case digits a byte.
std::string toHexString(const uint8_t* bytes, size_t n);
// The value of one digit '0'-'9', 'A'-'F' or 'a'-'f'; -1 for any other character.
int HexCharToByte(char digit);
// Each pair of digits as one byte, the first digit giving the high four bits.
// False (out emptied) at the first character that is not a digit, a text of
// odd length failing at its end; `failure`, when given, then says which one:
// "<text>[<index>] is not hexa value!!".
bool toByteA(const std::string& hex, std::vector<uint8_t>& out, std::string* failure = nullptr);
// A text scrambled with the login key, as hexadecimal; empty for an empty text.
std::string scrambleTextToHex(const std::string& text);
// The text back from its scrambled hexadecimal form; empty when the form is not
// valid hexadecimal.
std::string descrambleHexToText(const std::string& hex);

}  // namespace Harbex
