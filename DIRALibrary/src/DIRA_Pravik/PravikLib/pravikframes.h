#pragma once

// The byte-coded units that a Pravik DVR sends between its text answers.
// Multi-byte fields are little-endian; offsets count from the magic.

#include <cstdint>
#include <cstring>

#include "basekit/ByteOrder.h"

namespace Pravik {

// Stream frame "PVSI": 32-byte header, then the payload.
constexpr int kStreamHeaderSize = 32;
constexpr int kStreamChannelOffset = 4;
constexpr int kStreamTypeOffset = 6;
constexpr int kStreamLengthOffset = 8;
constexpr int kStreamTimeOffset = 12;

// Record-status frame "PVRS": 18-byte header, then the status bytes.
constexpr int kRecordHeaderSize = 18;
constexpr int kRecordTimeOffset = 5;
constexpr int kRecordKindOffset = 13;
constexpr int kRecordLengthOffset = 14;

// Event frame "PVEA": 16 bytes in all.
constexpr int kEventFrameSize = 16;

// A whole stream frame as the parser delivers it: header and payload contiguous.
struct PravikStreamFrame {
    uint8_t bytes[kStreamHeaderSize];

    uint8_t channel() const { return bytes[kStreamChannelOffset]; }
    uint8_t frameType() const { return bytes[kStreamTypeOffset]; }
    int32_t payloadLength() const { return ByteOrder::readLE<int32_t>(bytes + kStreamLengthOffset); }
    uint32_t time() const { return ByteOrder::readLE<uint32_t>(bytes + kStreamTimeOffset); }
    const uint8_t* payload() const { return bytes + kStreamHeaderSize; }
};
typedef const PravikStreamFrame* LPPravikStreamFrame;

// A whole record-status frame: header and status bytes contiguous.
struct PravikRecordStatusInfo {
    uint8_t bytes[kRecordHeaderSize];

    uint32_t time() const { return ByteOrder::readLE<uint32_t>(bytes + kRecordTimeOffset); }
    uint8_t kind() const { return bytes[kRecordKindOffset]; }
    int32_t statusLength() const { return ByteOrder::readLE<int32_t>(bytes + kRecordLengthOffset); }
    const uint8_t* status() const { return bytes + kRecordHeaderSize; }
};
typedef const PravikRecordStatusInfo* LPPravikRecordStatusInfo;
static_assert(sizeof(PravikStreamFrame) == 32 && alignof(PravikStreamFrame) == 1);
static_assert(sizeof(PravikRecordStatusInfo) == 18 && alignof(PravikRecordStatusInfo) == 1);

}  // namespace Pravik
