#include "networkkit/session/ReceiveQueue.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "basekit/Exception.h"
#include "networkkit/socket/SocketChannel.h"

namespace {
// A buffer's capacity is an int: a bound beyond that is as good as none.
int largestCapacity(int capacity, uint64_t boundBytes) {
    const uint64_t resting = static_cast<uint64_t>(std::max(capacity, 0));
    return static_cast<int>(resting + std::min<uint64_t>(boundBytes, INT_MAX - resting));
}
}  // namespace

ReceiveQueue::ReceiveQueue(int capacity, uint64_t boundBytes)
    : _restingCapacity(capacity),
      _capacity(0),
      _largestCapacity(largestCapacity(capacity, boundBytes)),
      _length(0),
      _front(0),
      _buffer(nullptr),
      _grown(boundBytes) {
    BK_ASSERT(capacity > 0);
    _buffer = new char[static_cast<size_t>(capacity)];
    _capacity = capacity;
}

ReceiveQueue::~ReceiveQueue() { delete[] _buffer; }

int ReceiveQueue::receiveFrom(SocketChannel* channel) {
    BK_ASSERT(remaining() > 0);
    const int writeIndex = _front + _length;
    const int room = _capacity - writeIndex;
    if (room <= 0) {
        // Unread bytes reach the end although room is left before them.
        compact();
        return receiveFrom(channel);
    }
    const int n = channel->read(_buffer + writeIndex, room);
    if (n > 0) {
        _length += n;
        if (isFull() && _capacity < _largestCapacity) {
            // Room for the next read, within the bound.
            expand(std::min(GROWTH, _largestCapacity - _capacity));
        }
    }
    return n;
}

void ReceiveQueue::popBytes(int nbytes) {
    BK_ASSERT(nbytes <= _length);
    BK_ASSERT(_capacity - _front >= nbytes);
    _front += nbytes;
    _length -= nbytes;
    if (_length == 0) {
        clear();
    }
}

void ReceiveQueue::compact() {
    if (_front > 0) {
        // Overlapping move within the same buffer.
        std::memmove(_buffer, _buffer + _front, static_cast<size_t>(_length));
        _front = 0;
    }
}

bool ReceiveQueue::expand(int n) {
    BK_ASSERT(n >= 0);
    if (static_cast<long long>(_capacity) + n > _largestCapacity) {
        return false;
    }
    relocate(_capacity + n);
    return true;
}

void ReceiveQueue::relocate(int newCapacity) {
    char* buffer = new char[static_cast<size_t>(newCapacity)];
    if (_length > 0) {
        std::memcpy(buffer, _buffer + _front, static_cast<size_t>(_length));
    }
    delete[] _buffer;
    _buffer = buffer;
    // Counted as it is: the bound was checked by the caller.
    if (newCapacity > _capacity) {
        _grown.add(static_cast<uint64_t>(newCapacity - _capacity));
    } else {
        _grown.remove(static_cast<uint64_t>(_capacity - newCapacity));
    }
    _capacity = newCapacity;
    _front = 0;
}

void ReceiveQueue::clear() {
    _length = 0;
    _front = 0;
    if (_capacity > _restingCapacity) {
        relocate(_restingCapacity);
    }
}
