/*
 * Converts a text frame to and from its fixed 128-byte form. The overloads without an index take
 * the buffer's position, let the indexed overloads do the work at absolute offsets, and then skip
 * the frame. Text from a caller and text from a buffer both pass through setTextBounded, which
 * keeps the field terminated.
 */
#include "mediakit/TextInFrame.h"

#include <cstring>

#include "basekit/Buffer.h"
#include "basekit/Exception.h"

namespace {

void requireFrame(const Buffer* buffer, int index) {
    BK_ASSERT_TEXT(index >= 0, "index >= 0");
    // The sum is widened so that a large index cannot overflow. With a capacity of 200, index 72
    // passes (72 + 128 = 200) and 73 fails.
    BK_ASSERT_TEXT(static_cast<long long>(index) + TextInFrame::FrameSize <= buffer->capacity(),
                   "index + length <= limit_");
}

}  // namespace

// The array has no initializer of its own; clearing it makes text() an empty string from the
// start.
TextInFrame::TextInFrame() { memset(_text, 0, sizeof(_text)); }

void TextInFrame::setText(const char* text) { setTextBounded(text, TextSize - 1); }

void TextInFrame::setTextBounded(const char* text, int count) {
    if (text == nullptr) {
        _text[0] = '\0';
        return;
    }
    size_t length = strnlen(text, static_cast<size_t>(count));
    if (length > static_cast<size_t>(TextSize - 1)) {
        length = TextSize - 1;
    }
    memcpy(_text, text, length);
    // Clears the whole tail, since writeToBuffer sends all 64 bytes: "abc" copies 3 and zeroes 61,
    // which also supplies the terminator.
    memset(_text + length, 0, sizeof(_text) - length);
}

void TextInFrame::readFromBuffer(Buffer* buffer) {
    const int index = buffer->position();
    readFromBuffer(buffer, index);
    // Moves on only after the read has succeeded; the indexed overload uses absolute offsets and
    // leaves the position to this method.
    buffer->skip(FrameSize);
}

void TextInFrame::readFromBuffer(Buffer* buffer, int index) {
    // Checked before the first assignment, so a buffer that is too short leaves the frame's fields
    // unchanged.
    requireFrame(buffer, index);
    _type = static_cast<MediaType>(buffer->getUint16(index + 0));
    _syncIndex = buffer->getUint16(index + 2);
    _syncKeyID = buffer->getUint32(index + 4);
    _channelMask = BitMask32(buffer->getUint32(index + 8));
    _mediaID = buffer->getUint64(index + 16);
    _dateTime.readFromBuffer(buffer, index + 24);
    _previousPosition[0] = buffer->getUint32(index + 32);
    _previousPosition[1] = buffer->getUint32(index + 36);
    _relatedChannelMask = BitMask32(buffer->getUint32(index + 48));
    _recordingSectionID = buffer->getUint32(index + 52);
    _flags = BitMask32(buffer->getUint32(index + 56));
    // The text field may arrive without its terminator: read at most 63.
    setTextBounded(static_cast<const char*>(buffer->get(index + 60, TextSize)), TextSize - 1);
}

void TextInFrame::writeToBuffer(Buffer* buffer) const {
    const int index = buffer->position();
    writeToBuffer(buffer, index);
    buffer->skip(FrameSize);
}

void TextInFrame::writeToBuffer(Buffer* buffer, int index) const {
    BK_ASSERT_TEXT(index >= 0, "index >= 0");
    buffer->putUint16(index + 0, _type);
    buffer->putUint16(index + 2, _syncIndex);
    buffer->putUint32(index + 4, _syncKeyID);
    buffer->putUint32(index + 8, _channelMask.asUint32());
    // Reserved fields are written as zero, here and at 40 and 124, so that no earlier buffer
    // content remains in the frame. Reading ignores them.
    buffer->putUint32(index + 12, 0);
    buffer->putUint64(index + 16, _mediaID);
    _dateTime.writeToBuffer(buffer, index + 24);
    buffer->putUint32(index + 32, _previousPosition[0]);
    buffer->putUint32(index + 36, _previousPosition[1]);
    buffer->putUint64(index + 40, 0);
    buffer->putUint32(index + 48, _relatedChannelMask.asUint32());
    buffer->putUint32(index + 52, _recordingSectionID);
    buffer->putUint32(index + 56, _flags.asUint32());
    buffer->put(index + 60, _text, TextSize);
    buffer->putUint32(index + 124, 0);
}
