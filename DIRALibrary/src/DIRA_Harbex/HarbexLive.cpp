/*
 * Takes live messages apart one at a time: ReadMessage reads the 8-byte head and passes it to
 * ReadEvent, which needs nothing more from the source, or to ReadVideo, which consumes as many
 * bytes as the head names. Nothing here searches for the start of a message, so a path that
 * returns true must leave the source exactly at the next ImageInfo; after false the position may
 * be anywhere. Two things outlast a message: the per-channel wait for a key frame, and the frame
 * buffer that all channels share and the next kept frame overwrites.
 */
#include "DIRALibrary/src/DIRA_Harbex/HarbexLive.h"

#include <cerrno>
#include <cstring>

#include "basekit/ByteOrder.h"
#include "basekit/logging/Log.h"
#include "mediakit/codec/KeyFrame.h"

namespace Harbex {

// Byte 28 means something only when the tag stands before it. A header without the tag and a
// tagged one with the letter 'A' give the same answer, and ReadVideo takes both down its Cubic
// path.
uint8_t harbexCodecLetter(const uint8_t idxHeader[kIdxHeaderSize]) {
    return ByteOrder::readLE<uint32_t>(idxHeader + 24) == kCodecTag ? idxHeader[28] : kCubicLetter;
}

// Letters and raw byte values share the switch, so 1, 2 and 8 are the numbers, not the digit
// characters. 'A' counts as JPEG here, but ReadVideo has already taken that letter as Cubic before
// it calls this.
eDIRACodecID harbexCodecClass(uint8_t letter) {
    switch (letter) {
        case 1:
        case 2:
        case 'A':
        case 'H':
        case 'T':
            return DIRA_CODEC_JPEG;
        case 'M':
        case 'P':
        case 'Y':
        case 'Z':
            return DIRA_CODEC_H264;
        case 8:
        case 'F':
        case 'I':
        case 'J':
        case 'K':
        case 'L':
        case 'N':
        case 'O':
        case 'U':
        case 'V':
        case 'W':
        case 'X':
        case '[':
            return DIRA_CODEC_MPEG4;
        default:
            return DIRA_CODEC_NONE;
    }
}

// m_frame is built from m_held, so m_held must stay declared before it in the class.
LiveReader::LiveReader(uint64_t bound) : m_held(bound) {}

bool LiveReader::ReadMessage(LiveByteSource& source, LiveSink* sink) {
    uint8_t info[kImageInfoSize];
    if (source.Read(info, kImageInfoSize) != kImageInfoSize) {
        debugTrace("[Harbex::recvLivePacket] Err - recv ImageInfo failed [%d]", errno);
        return false;
    }
    const uint16_t kind = ByteOrder::readLE<uint16_t>(info);
    // This test has to come before the channel check, which would refuse an event kind such as
    // 0xFFFE.
    if ((kind >> 8) == 0xFF) {
        return ReadEvent(info, sink);
    }
    const uint32_t size = ByteOrder::readLE<uint32_t>(info + 4);
    // size counts the IdxHeader but not the ImageInfo. Its lower limit keeps the subtraction in
    // ReadVideo from wrapping, and its upper limit keeps the casts to int exact. kind becomes an
    // index into m_awaitingKey, hence the channel check.
    if (kind >= kMaxChannels || size < static_cast<uint32_t>(kIdxHeaderSize) || size > kMaxLiveMessage) {
        debugTrace("[Harbex::recvLivePacket] Err - check ImageInfo (for video) failed");
        return false;
    }
    return ReadVideo(source, info, sink);
}

bool LiveReader::ReadEvent(const uint8_t info[kImageInfoSize], LiveSink* sink) {
    if (sink == nullptr) {
        return false;
    }
    const uint16_t kind = ByteOrder::readLE<uint16_t>(info);
    const uint32_t value = ByteOrder::readLE<uint32_t>(info + 4);
    switch (kind) {
        case kEventGeneral:
            sink->onEvent(value);
            break;
        case kEventSensorHigh:
            // The high half of the value: 0x00050000 gives 5.
            m_sensor[0] = value >> 16;
            sink->onSensor(m_sensor[0]);
            break;
        case kEventSensorInverted:
            // The low half with its bits mirrored: 0x0001 gives 0x8000.
            m_sensor[1] = BitInverse<uint16_t>(static_cast<uint16_t>(value));
            sink->onSensor(m_sensor[1]);
            break;
        // These kinds pass in silence. An unknown kind is traced, but it does not end the session
        // either, as an event is complete in its 8 bytes.
        case 0xFFE0:
        case 0xFFFC:
        case 0xFFFB:
        case 0xFFF0:
        case 0xFF00:
        case 0xFFFA:
        case 0xFFF9:
            break;
        default:
            debugTrace("[Harbex::handlingEventRecved] - Unknown Event recved [ %x ]", kind);
            break;
    }
    return true;
}

bool LiveReader::ReadVideo(LiveByteSource& source, const uint8_t info[kImageInfoSize], LiveSink* sink) {
    const unsigned channel = ByteOrder::readLE<uint16_t>(info);
    const uint32_t size = ByteOrder::readLE<uint32_t>(info + 4);
    uint8_t idx[kIdxHeaderSize];
    if (source.Read(idx, kIdxHeaderSize) != kIdxHeaderSize) {
        debugTrace("[Harbex::handlingVideoRecved] Err - recv IdxHeader failed [%d]", errno);
        return false;
    }
    const uint32_t rest = size - kIdxHeaderSize;
    // A message of size 32 is a header without a frame; it leaves the channel's wait as it is.
    if (rest == 0) {
        return true;
    }
    const uint8_t letter = harbexCodecLetter(idx);
    // The key marker is the Cubic frame kind; a DVR of the codec families may
    // leave it out, and their payloads tell instead.
    const bool marked = ByteOrder::readLE<uint32_t>(idx + 16) == kKeyMarkerKeyFrame;
    if (letter == kCubicLetter) {
        // The Cubic decoder wants the headers as received before the body.
        const uint32_t whole = kImageInfoSize + size;
        // The wait is tested first, so a frame that is to be dropped anyway does not make the
        // buffer grow. Drop gets rest, not whole, because the two headers are already off the
        // source.
        if ((m_awaitingKey[channel] && !marked) || !m_frame.Fit(whole)) {
            return Drop(source, rest, channel);
        }
        std::memcpy(m_frame.data(), info, kImageInfoSize);
        std::memcpy(m_frame.data() + kImageInfoSize, idx, kIdxHeaderSize);
        uint8_t* body = m_frame.data() + kImageInfoSize + kIdxHeaderSize;
        if (source.Read(body, static_cast<int>(rest)) != static_cast<int>(rest)) {
            debugTrace("[Harbex::handlingVideoRecved] Err - recv frame failed [%d]", errno);
            return false;
        }
        // The wait ends only once the whole body has arrived.
        m_awaitingKey[channel] = false;
        m_held.stopDropping();
        if (sink != nullptr) {
            sink->onVideo(DIRA_CODEC_CUBIC, channel, m_frame.data(), whole);
        }
        return true;
    }
    uint8_t codecHeader[kCodecHeaderSize];
    if (rest < static_cast<uint32_t>(kCodecHeaderSize) ||
        source.Read(codecHeader, kCodecHeaderSize) != kCodecHeaderSize) {
        debugTrace("[Harbex::handlingVideoRecved] Err - recv Codec Video failed [%d]", errno);
        return false;
    }
    // Length of the codec-extra bytes that follow this header. With rest at 100 the largest value
    // that passes is 92, which leaves a payload of 0.
    const uint32_t extra = ByteOrder::readLE<uint32_t>(codecHeader + 4);
    // rest is at most kMaxLiveMessage, so the sum cannot wrap in 64 bits.
    if (static_cast<uint64_t>(kCodecHeaderSize) + extra > rest) {
        debugTrace("[Harbex::handlingVideoRecved] Err - recv Codec Video codec hdr failed [%d]", 0);
        return false;
    }
    // The codec-extra bytes are not handed on, so they are not kept either.
    if (!SkipBytes(source, extra)) {
        debugTrace("[Harbex::handlingVideoRecved] Err - recv Codec Video codec hdr failed [%d]", errno);
        return false;
    }
    const uint32_t payload = rest - kCodecHeaderSize - extra;
    const eDIRACodecID codec = harbexCodecClass(letter);
    // Unlike the Cubic path, this one reads the payload even while the channel waits, since the
    // payload itself may show that it is a key frame.
    const bool kept = m_frame.Fit(payload);
    if (!kept) {
        if (!Drop(source, payload, channel)) {
            return false;
        }
    } else if (payload != 0 && source.Read(m_frame.data(), static_cast<int>(payload)) != static_cast<int>(payload)) {
        debugTrace("[Harbex::handlingVideoRecved] Err - recv Codec Video body failed [%d]", errno);
        return false;
    }
    // An unknown letter ends the session even when its frame has just been dropped.
    if (codec == DIRA_CODEC_NONE) {
        debugTrace("[Harbex::handlingVideoRecved] Err - Unknown codec");
        return false;
    }
    // A channel that lost a frame goes on at its next key frame (any JPEG picture).
    if (!kept || (m_awaitingKey[channel] && !marked && !isVideoKeyFrame(codec, m_frame.data(), payload))) {
        // The payload is already off the source, so the next message can be read; the channel goes
        // on waiting.
        return true;
    }
    m_awaitingKey[channel] = false;
    m_held.stopDropping();
    if (sink != nullptr) {
        sink->onVideo(codec, channel, m_frame.data(), payload);
    }
    return true;
}

// Serves frames that do not fit the buffer and Cubic frames that come while their channel waits.
// count must be all that is left of the message, or the next read would start inside it.
bool LiveReader::Drop(LiveByteSource& source, uint32_t count, unsigned channel) {
    // A spell that goes on while the channel waits for its key frame is
    // traced once.
    if (!m_awaitingKey[channel] && m_held.startDropping()) {
        debugTrace(
            "[Harbex::handlingVideoRecved] a live frame above the %llu-byte bound dropped, and its channel's "
            "frames up to the next key frame (channel %u)",
            static_cast<unsigned long long>(m_held.bound()), channel);
    }
    m_awaitingKey[channel] = true;
    if (!SkipBytes(source, count)) {
        debugTrace("[Harbex::handlingVideoRecved] Err - recv frame failed [%d]", errno);
        return false;
    }
    return true;
}

}  // namespace Harbex
