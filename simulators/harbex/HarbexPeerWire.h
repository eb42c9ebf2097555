#pragma once

// The simulated Harbex DVR's own arithmetic, shared by its files: the bounds
// of a request, the login-text scrambling undone, the DVR's local calendar,
// the ten-minute slots of its recordings and the key-frame marker. Written
// apart from the client's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simulators/harbex/HarbexPeer.h"

namespace peer::hxpeer {

inline constexpr uint32_t kMaxRequestBody = 4096;  // no request of the protocol comes near it
inline constexpr size_t kMaxLoginText = 259;

// The DVR's side of the login-text scrambling: undoes the client's.
inline std::string unscramble(const std::vector<uint8_t>& bytes) {
    std::string out(bytes.size(), '\0');
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned s = static_cast<unsigned>((n - i - 1) % 8);
        const uint8_t key = static_cast<uint8_t>(s == 0 ? hx::kLoginKey
                                                        : ((hx::kLoginKey >> s) | (hx::kLoginKey << (8 - s))));
        const uint8_t b = static_cast<uint8_t>(bytes[i] ^ key);
        out[i] = static_cast<char>(static_cast<uint8_t>((b << 1) | (b >> 7)));
    }
    return out;
}

inline bool knownPTZCode(uint8_t code) { return code <= 8 || (code >= 20 && code <= 26); }

// The DVR's local seconds: UTC = local + bias minutes.
inline int64_t local(uint32_t utc, int32_t bias) { return static_cast<int64_t>(utc) - static_cast<int64_t>(bias) * 60; }

struct Date {
    int year;
    unsigned month, day;
};

// The calendar date of local seconds since 1970.
inline Date civil(int64_t localSeconds) {
    int64_t z = (localSeconds >= 0 ? localSeconds : localSeconds - 86399) / 86400 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}

inline constexpr uint32_t kSlotSeconds = 600;
inline constexpr uint32_t kKeyMarker = 0xFFFFFFFFu;

}  // namespace peer::hxpeer
