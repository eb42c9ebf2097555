#pragma once

// The live connection's messages: an 8-byte ImageInfo {kind u16, second word
// u16, size or value u32}; kinds 0-127 are video of that channel, followed by
// a 32-byte IdxHeader and the frame; kinds with the high byte 0xFF are events
// whose value is the third field. LiveReader reads one message at a time from
// a byte source and hands frames and events to a sink; it knows no socket.
// It holds one frame at a time, in a buffer grown to the largest frame met
// within its bound; the DVR waits (TCP holds it back) while a frame is
// handed on, and a frame above the bound is read through and dropped, and so
// are its channel's frames up to the channel's next key frame (they may build
// on the one missing).

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexHeldBuffer.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexPacket.h"
#include "basekit/util/HeldBytes.h"

namespace Harbex {

constexpr int kImageInfoSize = 8;
constexpr int kIdxHeaderSize = 32;
constexpr int kCodecHeaderSize = 8;
// Largest size field of a video message (IdxHeader and frame data).
constexpr uint32_t kMaxLiveMessage = 830061;
// Bytes the live frame buffer holds at most: the largest message, with the
// ImageInfo a Cubic frame is handed on with.
constexpr uint64_t kLiveBufferBoundBytes = kImageInfoSize + static_cast<uint64_t>(kMaxLiveMessage);
// "CODE" in byte order: IdxHeader bytes 24-27 of a tagged frame.
constexpr uint32_t kCodecTag = 0x45444F43;
// IdxHeader bytes 16-19 of a key frame; any other value is the reference of
// the key frame the frame builds on.
constexpr uint32_t kKeyMarkerKeyFrame = 0xFFFFFFFF;
constexpr uint8_t kCubicLetter = 'A';

// Event kinds.
constexpr uint16_t kEventGeneral = 0xFFFF;
constexpr uint16_t kEventSensorHigh = 0xFFFE;
constexpr uint16_t kEventSensorInverted = 0xFFFD;

// The codec letter of an IdxHeader: byte 28 of a tagged header, else 'A'.
uint8_t harbexCodecLetter(const uint8_t idxHeader[kIdxHeaderSize]);
// The codec of a letter or byte value; DIRA_CODEC_NONE for none.
eDIRACodecID harbexCodecClass(uint8_t letter);
// The bits of an unsigned value in reverse order: the top bit becomes bit 0.
template <typename T>
constexpr T BitInverse(T value) {
    static_assert(std::is_unsigned_v<T>, "BitInverse reverses an unsigned word");
    constexpr int kBits = std::numeric_limits<T>::digits;
    T out = 0;
    for (int i = 0; i < kBits; ++i) {
        if (((value >> i) & 1u) != 0) {
            out = static_cast<T>(out | (T{1} << (kBits - 1 - i)));
        }
    }
    return out;
}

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
    explicit LiveReader(uint64_t bound = kLiveBufferBoundBytes);

    // Reads one message and reports it to sink (may be null). False ends the
    // live session: a failed read, a header out of bounds, an unknown codec or
    // an event with no sink. A frame above the bound is read and dropped.
    bool ReadMessage(LiveByteSource& source, LiveSink* sink);

    uint32_t SensorState(int index) const { return m_sensor[index & 1]; }
    // The bound of the frame buffer from the next frame on.
    void SetBound(uint64_t bound) { m_held.setBound(bound); }
    // Frees the frame buffer; the next frame grows it again.
    void Release() { m_frame.Release(); }
    // A new session waits for no key frame.
    void Reset() { m_awaitingKey.fill(false); }
    const HeldBytes& heldBytes() const { return m_held; }

private:
    bool ReadEvent(const uint8_t info[kImageInfoSize], LiveSink* sink);
    bool ReadVideo(LiveByteSource& source, const uint8_t info[kImageInfoSize], LiveSink* sink);
    // A frame of count bytes still unread that is not kept (no room for it,
    // or its channel waits for a key frame): read through and dropped, the
    // first of a run traced; the channel waits for its next key frame.
    bool Drop(LiveByteSource& source, uint32_t count, unsigned channel);

    HeldBytes m_held;
    HeldBuffer m_frame{m_held};  // one buffer for every frame, no allocation per frame
    uint32_t m_sensor[2] = {0, 0};
    // A frame of the channel was dropped: its frames are dropped up to its
    // next key frame, one with the key marker or, for the codec families,
    // one whose payload is a key frame (a JPEG picture stands alone).
    std::array<bool, kMaxChannels> m_awaitingKey{};
};

}  // namespace Harbex
