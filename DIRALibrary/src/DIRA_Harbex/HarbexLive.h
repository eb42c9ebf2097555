#pragma once

// The live connection's messages: an 8-byte ImageInfo {kind u16, second word
// u16, size or value u32}; kinds 0-127 are video of that channel, followed by
// a 32-byte IdxHeader and the frame; kinds with the high byte 0xFF are events
// whose value is the third field. LiveReader reads one message at a time from
// a byte source and hands frames and events to a sink; it knows no socket.

#include <cstdint>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"

namespace Harbex {

constexpr int kImageInfoSize = 8;
constexpr int kIdxHeaderSize = 32;
constexpr int kCodecHeaderSize = 8;
// Largest size field of a video message (IdxHeader and frame data).
constexpr uint32_t kMaxLiveMessage = 830061;
constexpr uint32_t kLiveFrameBufferSize = 2097152;
// "CODE" in byte order: IdxHeader bytes 24-27 of a tagged frame.
constexpr uint32_t kCodecTag = 0x45444F43;
constexpr uint8_t kCubicLetter = 'A';

// Event kinds.
constexpr uint16_t kEventGeneral = 0xFFFF;
constexpr uint16_t kEventSensorHigh = 0xFFFE;
constexpr uint16_t kEventSensorInverted = 0xFFFD;

// The codec letter of an IdxHeader: byte 28 of a tagged header, else 'A'.
uint8_t harbexCodecLetter(const uint8_t idxHeader[kIdxHeaderSize]);
// The codec of a letter or byte value; DIRA_CODEC_NONE for none.
eDIRACodecID harbexCodecClass(uint8_t letter);
// The 16 bits in reverse order.
uint16_t BitInverse16(uint16_t value);

// Reads exactly count bytes; answers count on success, anything else fails.
class LiveByteSource {
public:
    virtual int Read(void* bytes, int count) = 0;

protected:
    ~LiveByteSource() = default;
};

class LiveSink {
public:
    // data valid only during the call.
    virtual void onVideo(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) = 0;
    virtual void onEvent(uint32_t value) = 0;
    virtual void onSensor(uint32_t state) = 0;

protected:
    ~LiveSink() = default;
};

class LiveReader {
public:
    LiveReader();

    // Reads one message and reports it to sink (may be null). False ends the
    // live session: a failed read, a header out of bounds, an unknown codec or
    // an event with no sink.
    bool ReadMessage(LiveByteSource& source, LiveSink* sink);

    uint32_t SensorState(int index) const { return m_sensor[index & 1]; }

private:
    bool ReadEvent(const uint8_t info[kImageInfoSize], LiveSink* sink);
    bool ReadVideo(LiveByteSource& source, const uint8_t info[kImageInfoSize], LiveSink* sink);

    std::vector<uint8_t> m_frame;  // one frame buffer for every message, no allocation per frame
    std::vector<uint8_t> m_extra;  // grows to the longest codec-extra block met
    uint32_t m_sensor[2] = {0, 0};
};

}  // namespace Harbex
