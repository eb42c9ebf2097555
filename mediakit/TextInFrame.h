#pragma once

#include <cstdint>

#include "basekit/BitMask32.h"
#include "basekit/DateTime.h"
#include "basekit/ISerializable.h"
#include "mediakit/MediaType.h"

class Buffer;

// A line of text (at most 63 characters) with the channel, time and
// recording position it belongs to. Byte form, 128 bytes in the Buffer's
// byte order:
//   0 u16 type   2 u16 sync index   4 u32 sync key id   8 u32 channel mask
//  12 reserved (4)  16 u64 media id  24 date-time (8)  32 u32, 36 u32 previous
//  position  40 reserved (8)  48 u32 related channel mask  52 u32 recording
//  section id  56 u32 flags  60 text (64, NUL-terminated)  124 reserved (4)
class TextInFrame : public ISerializable {
public:
    static constexpr int FrameSize = 128;
    static constexpr int TextSize = 64;

    TextInFrame();
    TextInFrame(const TextInFrame&) = default;
    TextInFrame& operator=(const TextInFrame&) = default;
    ~TextInFrame() override = default;

    int length() const override { return FrameSize; }
    void readFromBuffer(Buffer* buffer) override;
    void readFromBuffer(Buffer* buffer, int index) override;
    void writeToBuffer(Buffer* buffer) const override;
    void writeToBuffer(Buffer* buffer, int index) const override;

    void setType(MediaType type) { _type = type; }
    void setChannelMask(const BitMask32& mask) { _channelMask = mask; }
    void setRelatedChannelMask(const BitMask32& mask) { _relatedChannelMask = mask; }
    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    void setSyncKeyID(uint32_t syncKeyID) { _syncKeyID = syncKeyID; }
    void setSyncIndex(uint16_t syncIndex) { _syncIndex = syncIndex; }
    void setRecordingSectionID(uint32_t sectionID) { _recordingSectionID = sectionID; }
    void setPreviousPosition(uint32_t first, uint32_t second) {
        _previousPosition[0] = first;
        _previousPosition[1] = second;
    }
    void setFlags(const BitMask32& flags) { _flags = flags; }
    // Copies at most 63 characters and terminates the text.
    void setText(const char* text);

    MediaType type() const { return _type; }
    const BitMask32& channelMask() const { return _channelMask; }
    const BitMask32& relatedChannelMask() const { return _relatedChannelMask; }
    uint64_t mediaID() const { return _mediaID; }
    const DateTime& dateTime() const { return _dateTime; }
    uint32_t syncKeyID() const { return _syncKeyID; }
    uint16_t syncIndex() const { return _syncIndex; }
    uint32_t recordingSectionID() const { return _recordingSectionID; }
    uint32_t previousPosition(int which) const { return _previousPosition[which == 0 ? 0 : 1]; }
    const BitMask32& flags() const { return _flags; }
    const char* text() const { return _text; }

private:
    // Copies at most count bytes, stopping at a NUL, and terminates.
    void setTextBounded(const char* text, int count);

    BitMask32 _channelMask;
    BitMask32 _relatedChannelMask;
    DateTime _dateTime;
    uint64_t _mediaID = 0;
    MediaType _type = MEDIA_TYPE_TEXT_IN;
    uint32_t _syncKeyID = 0;
    uint16_t _syncIndex = 0;
    uint32_t _recordingSectionID = 0;
    uint32_t _previousPosition[2] = {0, 0};
    BitMask32 _flags;
    char _text[TextSize];
};
