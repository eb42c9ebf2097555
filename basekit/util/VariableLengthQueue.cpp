/*
 * Packs records into one byte ring, with _rear as the write offset and _front as the read offset.
 * When the space before the ring's end is too short for a record, push marks the end of the used
 * data in _limit and restarts at 0; pop follows when _front reaches that mark. Equal offsets mean
 * either empty or full, so _count tells them apart.
 */
#include "basekit/util/VariableLengthQueue.h"

#include <cstring>

#include "basekit/Exception.h"

namespace {
constexpr int kLengthWord = static_cast<int>(sizeof(int));
}

VariableLengthQueue::VariableLengthQueue(int capacity)
    : _capacity(0), _limit(0), _count(0), _front(0), _rear(0), _storage(nullptr) {
    BK_ASSERT_TEXT(capacity >= 2 * kLengthWord, "capacity >= (int)sizeof(int) + sizeof(int)");
    _storage = new unsigned char[static_cast<unsigned>(capacity)];
    _capacity = capacity;
    _limit = capacity;
}

VariableLengthQueue::~VariableLengthQueue() { delete[] _storage; }

int VariableLengthQueue::readLength(int index) const {
    int length;
    // Records are packed without padding, so a length word can sit at an offset unaligned for int;
    // hence the byte copy.
    std::memcpy(&length, _storage + index, sizeof(length));
    return length;
}

const void* VariableLengthQueue::push(const void** pieces, const int* lengths, int count) {
    BK_ASSERT(count > 0);
    // Summed in 64 bits: a total beyond the ring simply fails the room check.
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        BK_ASSERT_TEXT(lengths[i] > 0, "length[i] > 0");
        total += lengths[i];
    }
    BK_ASSERT_TEXT(remaining() >= total, "remaining() >= totalLength");
    int totalLength = static_cast<int>(total);

    // With capacity 100, _front 40 and _rear 90, a 20-byte payload needs 24 bytes but only 10 are
    // left: _limit becomes 90 and the record fills 0 to 23.
    if (_front < _rear && _capacity - _rear - kLengthWord < totalLength) {
        // Not enough room before the ring's end: start the next lap at 0.
        BK_ASSERT(totalLength + (int)sizeof(int) <= _front);
        _limit = _rear;
        _rear = 0;
    } else if (_rear < _front) {
        BK_ASSERT(_front - _rear >= totalLength + (int)sizeof(int));
    }

    std::memcpy(_storage + _rear, &totalLength, sizeof(totalLength));
    unsigned char* payload = _storage + _rear + kLengthWord;
    unsigned char* out = payload;
    for (int i = 0; i < count; ++i) {
        std::memcpy(out, pieces[i], static_cast<size_t>(lengths[i]));
        out += lengths[i];
    }

    _rear = _rear + kLengthWord + totalLength;
    BK_ASSERT(_rear <= _capacity);
    // A record ending exactly at the ring's end leaves _limit at _capacity, so pop wraps at the
    // same place.
    if (_rear == _capacity) {
        _rear = 0;
    }
    ++_count;
    return payload;
}

const void* VariableLengthQueue::push(const void* data, int length) {
    const void* pieces[1] = {data};
    int lengths[1] = {length};
    return push(pieces, lengths, 1);
}

const void* VariableLengthQueue::front(int* length) {
    if (_count == 0) {
        *length = 0;
        return nullptr;
    }
    *length = readLength(_front);
    return _storage + _front + kLengthWord;
}

void VariableLengthQueue::pop() {
    BK_ASSERT(isEmpty() == false);
    int length = readLength(_front);
    BK_ASSERT_TEXT(length >= 0 && static_cast<long long>(_front) + length + kLengthWord <= _limit,
                   "_front + length + (int)sizeof(int) <= _limit");
    _front = _front + kLengthWord + length;
    if (_front == _limit) {
        // The reader follows the writer into the new lap.
        _front = 0;
        _limit = _capacity;
    }
    --_count;
    if (_count == 0) {
        // Going back to 0 offers the next record the whole ring in one run, and remaining()
        // asserts these offsets when empty.
        reset();
    }
}

int VariableLengthQueue::remaining() const {
    int free;
    if (_count == 0) {
        BK_ASSERT(_front == 0 && _rear == 0);
        free = _capacity;
    } else if (_front < _rear) {
        // The free space is in two parts and a record cannot span both, so the larger counts:
        // capacity 100, _front 40 and _rear 90 give 40, less the length word 36.
        free = _front > _capacity - _rear ? _front : _capacity - _rear;
    } else {
        free = _front - _rear;
    }
    int result = free - kLengthWord;
    return result > 0 ? result : 0;
}

void VariableLengthQueue::reset() {
    _count = 0;
    _front = 0;
    _rear = 0;
    _limit = _capacity;
}
