#pragma once

#include <cstdint>

#include "basekit/Buffer.h"

// One entry of a frame's option list, as found in the list: its data points
// into the list's bytes (null for an empty entry).
struct MediaFrameOption {
    // Option types. Only the codec description (2) is read on a path of the
    // system; the others are kept for completeness of the format.
    enum Type : uint16_t {
        TEXT_1 = 1,
        CODEC_INFO = 2,  // CodecInfo, 20 bytes
        TEXT_6 = 6,
        INT32_TRIPLE = 7,  // three int32 in the list's byte order
        TEXT_8 = 8,
        UINT32_VALUE = 10,  // uint32 as it lies in memory
        TEXT_11 = 11,
    };

    Type type = static_cast<Type>(0);
    uint16_t length = 0;
    const uint8_t* data = nullptr;
};

// The self-describing option table after a frame's media data:
//   u16 byte-order word (0: big-endian, anything else: little-endian),
//   u16 count, then count entries of {u16 type, u16 length, length bytes}.
// The list's size travels outside it. The list owns nothing.
class MediaFrameOptionList {
public:
    MediaFrameOptionList() = default;

    // Reading. A length of 0 or less wraps nothing (every find then fails).
    void initToRead(const void* bytes, int length);
    // The first option of the type. A walk whose next entry would start past
    // the end stops quietly; a field read across the end fails the buffer's
    // bounds check (AssertionFailException).
    bool find(MediaFrameOption::Type type, MediaFrameOption& option) const;
    bool contains(MediaFrameOption::Type type) const;
    int optionCount() const;
    Endian endian() const { return _buffer.endian(); }
    // Bytes written so far when building a list.
    int length() const { return _buffer.position(); }

    // Writing, in host order.
    void initToWrite(void* memory, int capacity);
    void add(MediaFrameOption::Type type, uint16_t length, const void* data);
    void add(const MediaFrameOption& option) { add(option.type, option.length, option.data); }
    // Changing a list written in host order, through remove and replace.
    void initToModify(void* memory, int length);
    int remove(MediaFrameOption::Type type);
    void replace(MediaFrameOption::Type type, uint16_t length, const void* data);

private:
    bool isWrapped() const { return _buffer.capacity() > 0; }
    // Rebuilds the list without (replacement null) or with replaced entries
    // of the type.
    void rebuild(MediaFrameOption::Type type, const MediaFrameOption* replacement);

    Buffer _buffer;
};
