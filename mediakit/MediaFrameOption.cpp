/*
 * Reads, builds and rewrites the option table behind a frame's media data, through one Buffer that
 * wraps the caller's memory. Reading runs from initToRead to find, which steps from entry to entry
 * by their lengths. Building runs from initToWrite to repeated add calls, which append at the
 * buffer's position and keep the stored count current. After initToModify, remove and replace look
 * the type up and leave the work to rebuild.
 */
#include "mediakit/MediaFrameOption.h"

#include <cstring>
#include <vector>

#include "basekit/Exception.h"

namespace {

constexpr int ListHeaderSize = 4;

// Host order is little-endian (checked in ByteOrder.h).
constexpr unsigned short HostByteOrderWord = 0xFFFF;

}  // namespace

void MediaFrameOptionList::initToRead(const void* bytes, int length) {
    if (length <= 0) {
        _buffer = Buffer();
        return;
    }
    _buffer.wrap(const_cast<void*>(bytes), length, ByteOrder::nativeOrder());
    // Zero reads as zero in either byte order, so this word can be tested before the list's order
    // is known. The order set next governs every later field.
    const unsigned short byteOrder = _buffer.getUint16(0);
    _buffer.setEndian(byteOrder == 0 ? BigEndian : LittleEndian);
}

bool MediaFrameOptionList::find(MediaFrameOption::Type type, MediaFrameOption& option) const {
    // Reset first, so a miss leaves type 0, length 0 and null data instead of an earlier result.
    option = MediaFrameOption();
    if (!isWrapped()) {
        return false;
    }
    const int wrapped = _buffer.capacity();
    const int count = _buffer.getUint16(2);
    long long offset = ListHeaderSize;
    for (int i = 0; i < count; ++i) {
        const unsigned short entryType = _buffer.getUint16(static_cast<int>(offset));
        const unsigned short entryLength = _buffer.getUint16(static_cast<int>(offset) + 2);
        if (entryType == type) {
            const void* data = nullptr;
            if (entryLength != 0) {
                data = _buffer.get(static_cast<int>(offset) + 4, entryLength);
            }
            option.type = type;
            option.length = entryLength;
            option.data = static_cast<const uint8_t*>(data);
            return true;
        }
        // A 20-byte codec option at offset 4 puts the next entry at 4 + 4 + 20 = 28. The wide type
        // keeps the sum from overflowing before it is compared.
        offset += 4 + static_cast<long long>(entryLength);
        if (offset > wrapped) {
            break;
        }
    }
    return false;
}

bool MediaFrameOptionList::contains(MediaFrameOption::Type type) const {
    MediaFrameOption option;
    return find(type, option);
}

int MediaFrameOptionList::optionCount() const {
    if (!isWrapped()) {
        return 0;
    }
    return _buffer.getUint16(2);
}

void MediaFrameOptionList::initToWrite(void* memory, int capacity) {
    _buffer.wrap(memory, capacity, ByteOrder::nativeOrder());
    // These two puts move the position to 4, where the first add continues.
    _buffer.putUint16(HostByteOrderWord);
    _buffer.putUint16(0);
}

void MediaFrameOptionList::add(MediaFrameOption::Type type, uint16_t length, const void* data) {
    if (length != 0) {
        BK_ASSERT(data);
    }
    _buffer.putUint16(type);
    _buffer.putUint16(length);
    if (length != 0) {
        _buffer.put(data, length);
    }
    // Written at a fixed index, so the append position stays behind the new entry. The count rises
    // last, once the entry's bytes are in place.
    _buffer.putUint16(2, static_cast<unsigned short>(_buffer.getUint16(2) + 1));
}

void MediaFrameOptionList::initToModify(void* memory, int length) {
    _buffer.wrap(memory, length, ByteOrder::nativeOrder());
    const unsigned short byteOrder = _buffer.getUint16(0);
    // rebuild writes in host order, so a list marked with another order word is refused here.
    BK_ASSERT(byteOrder == 0xFFFFU);
    _buffer.seek(ListHeaderSize);
}

int MediaFrameOptionList::remove(MediaFrameOption::Type type) {
    if (contains(type)) {
        rebuild(type, nullptr);
    }
    return length();
}

// Changes existing entries only: when the type is absent, the list stays as it is and nothing is
// added.
void MediaFrameOptionList::replace(MediaFrameOption::Type type, uint16_t length, const void* data) {
    if (contains(type)) {
        MediaFrameOption replacement;
        replacement.type = type;
        replacement.length = length;
        replacement.data = static_cast<const uint8_t*>(data);
        rebuild(type, &replacement);
    }
}

// Works in scratch memory because the entry data still points into the wrapped list, which a
// longer replacement would overwrite before it is read. Every entry of the type is dropped or
// replaced, not just the first.
void MediaFrameOptionList::rebuild(MediaFrameOption::Type type, const MediaFrameOption* replacement) {
    const int capacity = _buffer.capacity();
    std::vector<uint8_t> scratch(static_cast<size_t>(capacity));
    MediaFrameOptionList rebuilt;
    rebuilt.initToWrite(scratch.data(), capacity);

    const int count = _buffer.getUint16(2);
    long long offset = ListHeaderSize;
    for (int i = 0; i < count && offset < capacity; ++i) {
        const auto entryType = static_cast<MediaFrameOption::Type>(_buffer.getUint16(static_cast<int>(offset)));
        const unsigned short entryLength = _buffer.getUint16(static_cast<int>(offset) + 2);
        const void* data = entryLength != 0 ? _buffer.get(static_cast<int>(offset) + 4, entryLength) : nullptr;
        if (entryType != type) {
            rebuilt.add(entryType, entryLength, data);
        } else if (replacement != nullptr) {
            rebuilt.add(*replacement);
        }
        offset += 4 + static_cast<long long>(entryLength);
    }
    const int newLength = rebuilt.length();
    memcpy(_buffer.bufferAt(0), scratch.data(), static_cast<size_t>(newLength));
    // The position now holds the new length, which length() and remove report. Dropping a 4-byte
    // option from a 36-byte list gives 28; the bytes behind it keep their old content, so the
    // caller must carry the new size.
    _buffer.seek(newLength);
}
