#pragma once

#include <cstdint>

#include "basekit/BitMask32.h"
#include "basekit/DateTime.h"
#include "basekit/ISerializable.h"
#include "mediakit/MediaFrameOption.h"
#include "mediakit/MediaType.h"
#include "mediakit/codec/CodecInfo.h"

class Buffer;

// One compressed audio or video frame: a 64-byte header, then the media data,
// then an option list. The frame refers to its data; it does not own it.
//
// Header (byte order of the Buffer it is written to or read from):
//   0 u16 type          2 u16 sync index (0 = key frame)   4 u32 sync key id
//   8 u32 channel mask 12 u32 media data size             16 u64 media id
//  24 date-time (8)    32 u16 width  34 u16 height        36 u32 time stamp scale
//  40 u64 time stamp   48 u32 related channel mask        52 u32 option size
//  56 u8 aspect x      57 u8 aspect y                     58 six reserved bytes
class MediaFrame : public ISerializable {
public:
    static constexpr int HeaderSize = 64;

    MediaFrame() = default;
    MediaFrame(const MediaFrame&) = default;
    MediaFrame& operator=(const MediaFrame&) = default;
    ~MediaFrame() override = default;

    // 64 + media data size + option size (saturated at the largest int).
    int length() const override;
    // Reads the header; the data pointer is left alone.
    void readFromBuffer(Buffer* buffer) override;
    void readFromBuffer(Buffer* buffer, int index) override;
    void writeToBuffer(Buffer* buffer) const override;
    // Not supported: always fails.
    void writeToBuffer(Buffer* buffer, int index) const override;

    void readFromBuffer(Buffer& buffer) { readFromBuffer(&buffer); }
    void readFromBuffer(Buffer& buffer, int index) { readFromBuffer(&buffer, index); }
    void writeToBuffer(Buffer& buffer) const { writeToBuffer(&buffer); }

    virtual const DateTime& dateTime() const { return _dateTime; }
    virtual int headerSize() const { return HeaderSize; }
    // Media data size + option size.
    virtual uint64_t dataSize() const { return static_cast<uint64_t>(_mediaDataSize) + _optionSize; }
    virtual const BitMask32& channelMask() const { return _channelMask; }
    virtual uint64_t mediaID() const { return _mediaID; }

    virtual void writeHeader(Buffer* buffer) const;
    // Appends bytes offset .. offset + length - 1 of the data (media data and
    // options together) at the buffer's position.
    virtual void writeData(Buffer* buffer, uint32_t offset, uint32_t length) const;

    MediaType type() const { return _type; }
    void setType(MediaType type) { _type = type; }
    uint16_t syncIndex() const { return _syncIndex; }
    void setSyncIndex(uint16_t syncIndex) { _syncIndex = syncIndex; }
    uint32_t syncKeyID() const { return _syncKeyID; }
    void setSyncKeyID(uint32_t syncKeyID) { _syncKeyID = syncKeyID; }
    void setChannelMask(const BitMask32& mask) { _channelMask = mask; }
    const BitMask32& relatedChannelMask() const { return _relatedChannelMask; }
    void setRelatedChannelMask(const BitMask32& mask) { _relatedChannelMask = mask; }
    uint32_t mediaDataSize() const { return _mediaDataSize; }
    void setMediaDataSize(uint32_t size) { _mediaDataSize = size; }
    uint32_t optionSize() const { return _optionSize; }
    void setOptionSize(uint32_t size) { _optionSize = size; }
    void setMediaID(uint64_t mediaID) { _mediaID = mediaID; }
    void setDateTime(const DateTime& dateTime) { _dateTime = dateTime; }
    uint16_t width() const { return _width; }
    void setWidth(uint16_t width) { _width = width; }
    uint16_t height() const { return _height; }
    void setHeight(uint16_t height) { _height = height; }
    uint32_t timeStampScale() const { return _timeStampScale; }
    void setTimeStampScale(uint32_t scale) { _timeStampScale = scale; }
    uint64_t timeStamp() const { return _timeStamp; }
    void setTimeStamp(uint64_t timeStamp) { _timeStamp = timeStamp; }
    uint8_t aspectX() const { return _aspectX; }
    uint8_t aspectY() const { return _aspectY; }
    void setAspectRatio(uint8_t x, uint8_t y) {
        _aspectX = x;
        _aspectY = y;
    }

    void* data() const { return _data; }
    // Points the frame at its media data followed by its option list. With
    // this form the caller vouches that dataSize() bytes lie there.
    void setData(void* data) {
        _data = data;
        _heldBytes = -1;
    }
    // The same, telling how many bytes lie there: the sizes in the header are
    // then checked against that count before the bytes are read.
    void setData(void* data, uint32_t heldBytes) {
        _data = data;
        _heldBytes = heldBytes;
    }

    bool isKey() const { return _syncIndex == 0; }
    // The channel of the single bit set: 0-31, or -1 when several are set.
    // An empty mask fails.
    int channel() const;

    // The first option of the type. False when there is no option list, when
    // its size exceeds the bytes held, or when the list is damaged.
    bool findOption(MediaFrameOption::Type type, MediaFrameOption& option) const;
    bool hasOption(MediaFrameOption::Type type) const;
    // Copies the 20 bytes of the codec option as they lie; leaves info
    // unchanged when the option is absent or shorter than 20 bytes.
    void codecInfo(CodecInfo& info) const;

    // Text options (1, 6, 8, 11), copied bounded and terminated; "" when
    // absent.
    void optionText(MediaFrameOption::Type type, char* text, int capacity) const;
    // Option 7: three int32 in the list's byte order.
    bool optionInt32Triple(int32_t values[3]) const;
    // Option 10: a uint32 as it lies in memory.
    bool optionUint32(uint32_t& value) const;

    // The media data and its size when the frame holds all of it.
    bool heldMediaData(const uint8_t*& data, int& size) const;

private:
    bool openOptionList(MediaFrameOptionList& list) const;

    BitMask32 _channelMask;
    BitMask32 _relatedChannelMask;
    uint32_t _syncKeyID = 0;
    uint32_t _mediaDataSize = 0;
    DateTime _dateTime;
    uint64_t _mediaID = 0;
    uint32_t _timeStampScale = 0;
    uint64_t _timeStamp = 0;
    void* _data = nullptr;
    int64_t _heldBytes = -1;  // -1: not told
    MediaType _type = MEDIA_TYPE_VIDEO;
    uint32_t _optionSize = 0;
    uint16_t _syncIndex = 0;
    uint16_t _width = 0;
    uint16_t _height = 0;
    uint8_t _aspectX = 0;
    uint8_t _aspectY = 0;
};
