/*
 * Reads and writes a frame's fixed header field by field, and gives checked access to the media
 * bytes and the option list behind them. The option list starts _mediaDataSize bytes into _data.
 * The sizes are what the header states, while _heldBytes is what is really there, and a negative
 * value leaves that check out. The option getters go through openOptionList(), most of them by way
 * of findOption(), and treat a missing, oversized or damaged list as one without the option.
 */
#include "mediakit/MediaFrame.h"

#include <bit>
#include <climits>
#include <cstring>

#include "basekit/Buffer.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace {

// Checks the whole header's span at once, so a short buffer fails before any
// field is taken.
void requireHeader(const Buffer* buffer, int index) {
    BK_ASSERT_TEXT(index >= 0, "index >= 0");
    // Added as long long, so an index near INT_MAX cannot wrap round and pass.
    BK_ASSERT_TEXT(static_cast<long long>(index) + MediaFrame::HeaderSize <= buffer->capacity(),
                   "index + length <= limit_");
}

}  // namespace

// Summed in 64 bits and capped at INT_MAX, so a header stating huge sizes gives a large length and
// not a negative one.
int MediaFrame::length() const {
    const uint64_t total = HeaderSize + dataSize();
    return total > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);
}

// The position moves only after the header was read; if the check fails, it stays where it was.
void MediaFrame::readFromBuffer(Buffer* buffer) {
    const int index = buffer->position();
    readFromBuffer(buffer, index);
    buffer->skip(HeaderSize);
}

// The offsets must match the order and widths in writeHeader(). Only header fields are set: _data
// and _heldBytes keep their values, so the sizes read here need not agree with the bytes held, and
// the methods below check them.
void MediaFrame::readFromBuffer(Buffer* buffer, int index) {
    requireHeader(buffer, index);
    // Any 16-bit value is accepted here, whether or not it names a known type.
    _type = static_cast<MediaType>(buffer->getUint16(index + 0));
    _syncIndex = buffer->getUint16(index + 2);
    _syncKeyID = buffer->getUint32(index + 4);
    _channelMask = BitMask32(buffer->getUint32(index + 8));
    _mediaDataSize = buffer->getUint32(index + 12);
    _mediaID = buffer->getUint64(index + 16);
    _dateTime.readFromBuffer(buffer, index + 24);
    _width = buffer->getUint16(index + 32);
    _height = buffer->getUint16(index + 34);
    _timeStampScale = buffer->getUint32(index + 36);
    _timeStamp = buffer->getUint64(index + 40);
    _relatedChannelMask = BitMask32(buffer->getUint32(index + 48));
    _optionSize = buffer->getUint32(index + 52);
    _aspectX = buffer->getUint8(index + 56);
    _aspectY = buffer->getUint8(index + 57);
}

void MediaFrame::writeToBuffer(Buffer* buffer) const { writeHeader(buffer); }

// Writing at an index is refused outright; the header can only be written at the buffer's
// position.
void MediaFrame::writeToBuffer(Buffer*, int) const { BK_ASSERT(false); }

void MediaFrame::writeHeader(Buffer* buffer) const {
    buffer->putUint16(_type);
    buffer->putUint16(_syncIndex);
    buffer->putUint32(_syncKeyID);
    buffer->putUint32(_channelMask.asUint32());
    buffer->putUint32(_mediaDataSize);
    buffer->putUint64(_mediaID);
    _dateTime.writeToBuffer(buffer);
    buffer->putUint16(_width);
    buffer->putUint16(_height);
    buffer->putUint32(_timeStampScale);
    buffer->putUint64(_timeStamp);
    buffer->putUint32(_relatedChannelMask.asUint32());
    buffer->putUint32(_optionSize);
    buffer->putUint8(_aspectX);
    buffer->putUint8(_aspectY);
    // Going by the read offsets the fields end at byte 58, and six zero bytes fill the header up
    // to 64. The reader does not look at them.
    buffer->fill(0, 6);
}

void MediaFrame::writeData(Buffer* buffer, uint32_t offset, uint32_t length) const {
    // An offset equal to the data size fails even for length 0, and so does any call on a frame
    // without data.
    BK_ASSERT(offset < dataSize());
    // The sum is taken in 64 bits, as offset 10 with length 4294967295 would wrap to 9 in 32. Of
    // 1000 bytes, offset 600 with length 400 passes and 401 fails.
    BK_ASSERT(static_cast<uint64_t>(offset) + length <= dataSize());
    BK_ASSERT(_data != nullptr);
    BK_ASSERT_TEXT(_heldBytes < 0 || dataSize() <= static_cast<uint64_t>(_heldBytes), "dataSize() <= heldBytes");
    BK_ASSERT_TEXT(length <= static_cast<uint32_t>(INT_MAX), "length <= INT_MAX");
    if (length == 0) {
        return;
    }
    buffer->put(static_cast<const uint8_t*>(_data) + offset, static_cast<int>(length));
}

// The bit's position is the channel: a mask of 8 gives 3. Several bits give -1, and an empty mask
// is an assertion failure, so callers must rule it out first.
int MediaFrame::channel() const {
    BK_ASSERT(_channelMask.isEmpty() == false);
    if (_channelMask.setCount() > 1) {
        return -1;
    }
    return std::countr_zero(_channelMask.asUint32());
}

bool MediaFrame::heldMediaData(const uint8_t*& data, int& size) const {
    // A null pointer is fine when the size is 0: the call then succeeds with null and 0. On any
    // failure data and size are left untouched.
    if (_data == nullptr && _mediaDataSize != 0) {
        return false;
    }
    if (_mediaDataSize > static_cast<uint32_t>(INT_MAX)) {
        return false;
    }
    if (_heldBytes >= 0 && _mediaDataSize > static_cast<uint64_t>(_heldBytes)) {
        debugTrace("media data size %u exceeds the %lld bytes held", _mediaDataSize,
                   static_cast<long long>(_heldBytes));
        return false;
    }
    data = static_cast<const uint8_t*>(_data);
    size = static_cast<int>(_mediaDataSize);
    return true;
}

bool MediaFrame::openOptionList(MediaFrameOptionList& list) const {
    if (_optionSize == 0 || _data == nullptr) {
        return false;
    }
    // The size must fit the int that initToRead() takes, and media and options must lie within the
    // bytes held before a pointer past the media is formed.
    if (_optionSize > static_cast<uint32_t>(INT_MAX) ||
        (_heldBytes >= 0 && dataSize() > static_cast<uint64_t>(_heldBytes))) {
        debugTrace("option list of %u bytes after %u bytes of media lies beyond the %lld bytes held", _optionSize,
                   _mediaDataSize, static_cast<long long>(_heldBytes));
        return false;
    }
    try {
        list.initToRead(static_cast<const uint8_t*>(_data) + _mediaDataSize, static_cast<int>(_optionSize));
    } catch (const AssertionFailException&) {
        debugTrace("option list of %u bytes has no header", _optionSize);
        return false;
    }
    return true;
}

bool MediaFrame::findOption(MediaFrameOption::Type type, MediaFrameOption& option) const {
    // Cleared first, so a caller that reuses its option does not see the last result when nothing
    // is found.
    option = MediaFrameOption();
    MediaFrameOptionList list;
    if (!openOptionList(list)) {
        return false;
    }
    // A damaged list from the peer counts as one without the option.
    try {
        return list.find(type, option);
    } catch (const AssertionFailException&) {
        debugTrace("damaged option list of %u bytes", _optionSize);
        // The search may have filled in part of the option before it failed.
        option = MediaFrameOption();
        return false;
    }
}

bool MediaFrame::hasOption(MediaFrameOption::Type type) const {
    MediaFrameOption option;
    return findOption(type, option);
}

void MediaFrame::codecInfo(CodecInfo& info) const {
    MediaFrameOption option;
    // A missing or shorter option leaves info as it was, so the caller sets its defaults
    // beforehand. Bytes beyond the structure are ignored.
    if (findOption(MediaFrameOption::CODEC_INFO, option) && option.length >= sizeof(CodecInfo)) {
        memcpy(&info, option.data, sizeof(CodecInfo));
    }
}

void MediaFrame::optionText(MediaFrameOption::Type type, char* text, int capacity) const {
    if (text == nullptr || capacity <= 0) {
        return;
    }
    // From here on each early return leaves an empty string.
    text[0] = '\0';
    MediaFrameOption option;
    if (!findOption(type, option) || option.data == nullptr) {
        return;
    }
    // The text need not be terminated in the option: counting stops at a zero byte or at the
    // option's end. With a capacity of 8, a text of 20 characters is cut to 7 and the terminator.
    size_t count = strnlen(reinterpret_cast<const char*>(option.data), option.length);
    if (count > static_cast<size_t>(capacity - 1)) {
        count = static_cast<size_t>(capacity - 1);
    }
    memcpy(text, option.data, count);
    text[count] = '\0';
}

bool MediaFrame::optionInt32Triple(int32_t values[3]) const {
    // Opens the list itself instead of calling findOption(), because the list's byte order is
    // needed for the values.
    MediaFrameOptionList list;
    if (!openOptionList(list)) {
        return false;
    }
    MediaFrameOption option;
    try {
        if (!list.find(MediaFrameOption::INT32_TRIPLE, option) || option.length < 12) {
            return false;
        }
    } catch (const AssertionFailException&) {
        return false;
    }
    // Reached only with all 12 bytes present, so values is either filled completely or not
    // touched. memcpy is used because the option's data may not be aligned for 32-bit reads.
    for (int i = 0; i < 3; ++i) {
        uint32_t raw;
        memcpy(&raw, option.data + 4 * i, sizeof(raw));
        values[i] = static_cast<int32_t>(ByteOrder::convertFrom(list.endian(), static_cast<unsigned int>(raw)));
    }
    return true;
}

bool MediaFrame::optionUint32(uint32_t& value) const {
    MediaFrameOption option;
    // On false the caller's value is unchanged; of a longer option only the first four bytes are
    // used.
    if (!findOption(MediaFrameOption::UINT32_VALUE, option) || option.length < sizeof(value)) {
        return false;
    }
    memcpy(&value, option.data, sizeof(value));
    return true;
}
