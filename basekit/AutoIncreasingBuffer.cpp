/*
 * Enlarges a heap block just before a write that would pass the limit, then leaves the write
 * itself to Buffer. Writes at the position grow it too, because Buffer's versions call the virtual
 * put and fill at an index.
 */
#include "basekit/AutoIncreasingBuffer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "basekit/Exception.h"

AutoIncreasingBuffer::AutoIncreasingBuffer(int initialSize) : Buffer() { reallocate(initialSize); }

AutoIncreasingBuffer::~AutoIncreasingBuffer() { std::free(buffer_); }

void AutoIncreasingBuffer::wrap(void*, int, Endian) { BK_ASSERT(false); }

namespace {

// The size a write of length bytes at index needs, or 0 when no growth is
// needed or possible; an impossible write is left to the Buffer's checks.
int neededSize(int index, int length, int limit) {
    if (index < 0 || length <= 0) {
        return 0;
    }
    // Added as long long, so a sum above INT_MAX is noticed instead of overflowing.
    long long end = static_cast<long long>(index) + length;
    if (end <= limit || end > INT_MAX) {
        return 0;
    }
    return static_cast<int>(end);
}

}  // namespace

void AutoIncreasingBuffer::put(int index, const void* data, int length) {
    // With a limit of 16, 4 bytes at index 14 need a size of 18.
    if (int size = neededSize(index, length, limit_)) {
        reallocate(size);
    }
    Buffer::put(index, data, length);
}

void AutoIncreasingBuffer::put(const void* data, int length) { Buffer::put(data, length); }

void AutoIncreasingBuffer::fill(int index, int value, int length) {
    if (int size = neededSize(index, length, limit_)) {
        reallocate(size);
    }
    Buffer::fill(index, value, length);
}

void AutoIncreasingBuffer::fill(int value, int length) { Buffer::fill(value, length); }

void AutoIncreasingBuffer::reallocate(int size) {
    BK_ASSERT(size > 0);
    // The block may move, which ends the use of pointers obtained earlier; on failure the old
    // block and the fields stay as they were.
    void* memory = std::realloc(buffer_, static_cast<size_t>(size));
    if (memory == nullptr) {
        throw SystemException("SystemException", __FILE__, __LINE__, __PRETTY_FUNCTION__, errno);
    }
    buffer_ = static_cast<unsigned char*>(memory);
    capacity_ = size;
    limit_ = size;
}

void AutoIncreasingBuffer::reset() {
    if (buffer_ != nullptr) {
        std::memset(buffer_, 0, static_cast<size_t>(capacity_));
    }
    position_ = 0;
}
