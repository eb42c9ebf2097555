#pragma once

// The simulated Legacy DVR's wire: the frame and its fields as the DVR writes
// them (big-endian, bodies padded to a multiple of 4), the media header, and
// the few request fields it reads. Written apart from the client's own codec;
// the serving thread of each connection calls these, which share no state.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace legacypeer {

inline constexpr uint16_t kMagic = 0x0617;
inline constexpr uint32_t kMaxPayload = 0x100000;

std::string be16(uint16_t v);
std::string be32(uint32_t v);
std::string le32(uint32_t v);
std::string be64(uint64_t v);
std::string u8s(int v);
std::string wireString(const std::string& text);
std::string option(uint8_t id, const std::string& body);
// A frame: magic, type, body size, the body padded to a multiple of 4.
std::string frame(uint16_t type, std::string body, uint16_t magic = kMagic);

// Date-time {u16 year, month, day, 0, hour, minute, second}.
std::string wireDateTime(int year, int month, int day, int hour, int minute, int second);
// The header form inside media headers: {year, month, day, hour, minute, second, 0}.
std::string headerDateTime(int year, int month, int day, int hour, int minute, int second);
std::string fixedText(const std::string& text, size_t n);

// A codec description option list: byte-order word 0 (big-endian), one
// option of type 2.
std::string codecOptionList(const char* company, const char* chip, const char* codec, const char* profile = "\0\0\0\0");

// The 64-byte media header and its data and options.
std::string mediaFrame(uint16_t type, uint16_t syncIndex, uint32_t keyID, uint32_t mask, const std::string& media,
                       const std::string& options, uint64_t mediaID, const std::string& when, uint64_t stamp);

bool inRange(uint32_t v, uint32_t low, uint32_t high);

// A play request (0x206): play (1), step (2) or jump (3), forward or
// backward, on the masked channels. Nothing when it is malformed.
struct PlayRequest {
    uint32_t type = 0;
    bool backward = false;
    uint32_t mask = 0;
};

std::optional<PlayRequest> playRequest(const std::string& p);

// Reads a wire string at `at`; false when it does not fit or lacks its zero.
bool readString(const std::string& s, size_t& at, std::string& out);

// Seconds of a wire date-time {u16 year, month, day, 0, hour, minute, second} at `at`.
int64_t wireSeconds(const std::string& p, size_t at);
std::tm civilOf(int64_t seconds);
std::string wireDateTimeOf(int64_t seconds);

}  // namespace legacypeer
