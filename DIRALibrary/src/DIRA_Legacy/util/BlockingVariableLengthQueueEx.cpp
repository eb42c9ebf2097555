/*
 * Hands variable-length records from pushing to popping threads through a bounded queue. All
 * public calls end up in one push and one pop routine, which wait on two conditions sharing one
 * mutex: a push signals that there is something to read, a pop that there is room. Room is limited
 * three ways, by record count, by bytes in the queue and by the held amount. Once stopped, waiting
 * calls give up and later ones fail at once.
 */
#include "DIRALibrary/src/DIRA_Legacy/util/BlockingVariableLengthQueueEx.h"

#include <cstring>

#include "basekit/Exception.h"

namespace Legacy {

BlockingVariableLengthQueueEx::BlockingVariableLengthQueueEx(int capacity, IVariableLengthQueueListener* listener,
                                                             int maxItemCount, uint64_t heldBound)
    : _maxItemCount(maxItemCount),
      _queue(capacity),
      _notEmpty(&_mutex),
      _notFull(&_mutex),
      _listener(listener),
      _held(heldBound > 0 ? heldBound : static_cast<uint64_t>(capacity)) {
    BK_ASSERT(maxItemCount > 0);
}

bool BlockingVariableLengthQueueEx::push(const void** pieces, const int* lengths, int count) {
    return pushImpl(pieces, lengths, count, false, 0);
}

bool BlockingVariableLengthQueueEx::push(const void* data, int length) {
    const void* pieces[1] = {data};
    int lengths[1] = {length};
    return pushImpl(pieces, lengths, 1, false, 0);
}

bool BlockingVariableLengthQueueEx::push(const void** pieces, const int* lengths, int count, int timeoutMs) {
    return pushImpl(pieces, lengths, count, true, timeoutMs);
}

bool BlockingVariableLengthQueueEx::push(const void* data, int length, int timeoutMs) {
    const void* pieces[1] = {data};
    int lengths[1] = {length};
    return pushImpl(pieces, lengths, 1, true, timeoutMs);
}

bool BlockingVariableLengthQueueEx::pushImpl(const void** pieces, const int* lengths, int count, bool timed,
                                             int timeoutMs) {
    // Summed in a wider type than the lengths, so that several large pieces do not overflow an
    // int.
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        total += lengths[i];
    }
    LocalMutex lock(_mutex);
    // Checked before the wait, since no pop could ever make room for a larger record. With a
    // capacity of 1024 and a 4-byte int, the largest record is 1020 bytes.
    BK_ASSERT_TEXT(total <= static_cast<long long>(_queue.capacity()) - (int)sizeof(int),
                   "totalLength <= _queue.capacity() - (int)sizeof(int)");
    const uint64_t takes = footprint(total);
    // One record is always let into an empty queue, whatever the bound.
    while (!_stopped && (_queue.count() == _maxItemCount || _queue.remaining() < total ||
                         (!_queue.isEmpty() && !_held.fits(takes)))) {
        if (timed) {
            // With a timeout of 0 or less, a push into a full queue fails at once without waiting.
            if (timeoutMs <= 0 || !_notFull.wait(timeoutMs)) {
                return false;
            }
        } else {
            _notFull.wait();
        }
    }
    if (_stopped) {
        return false;
    }
    _queue.push(pieces, lengths, count);
    // Charged by the record's total length; popImpl takes back the footprint of the same length,
    // which keeps the held amount in balance.
    _held.add(takes);
    if (_listener != nullptr) {
        // Called with the mutex held, here as in pop and clear, so the listener hears of changes
        // in the order they were made.
        _listener->pushed(pieces, lengths, count);
    }
    _notEmpty.signal();
    return true;
}

int BlockingVariableLengthQueueEx::pop(void* buffer, int bufferLength) {
    return popImpl(buffer, bufferLength, false, 0);
}

int BlockingVariableLengthQueueEx::pop(void* buffer, int bufferLength, int timeoutMs) {
    return popImpl(buffer, bufferLength, true, timeoutMs);
}

int BlockingVariableLengthQueueEx::popImpl(void* buffer, int bufferLength, bool timed, int timeoutMs) {
    LocalMutex lock(_mutex);
    while (!_stopped && _queue.isEmpty()) {
        if (timed) {
            if (!_notEmpty.wait(timeoutMs)) {
                return 0;
            }
        } else {
            _notEmpty.wait();
        }
    }
    // A stop wins over records still queued: they are not handed out. The 0 returned is the same
    // as for a timeout.
    if (_stopped) {
        return 0;
    }
    int length = 0;
    const void* record = _queue.front(&length);
    BK_ASSERT(length <= bufferLength);
    std::memcpy(buffer, record, static_cast<size_t>(length));
    _queue.pop();
    _held.remove(footprint(length));
    if (_listener != nullptr) {
        // The listener gets the caller's copy, as the record's place in the queue has been given
        // up by now.
        _listener->popped(buffer, length);
    }
    _notFull.signal();
    return length;
}

void BlockingVariableLengthQueueEx::clear() {
    LocalMutex lock(_mutex);
    _queue.reset();
    // Takes back everything held at once, as the dropped records never pass through popImpl.
    _held.remove(_held.held());
    if (_listener != nullptr) {
        _listener->cleared();
    }
    _notFull.signal();
}

void BlockingVariableLengthQueueEx::stop() {
    LocalMutex lock(_mutex);
    _stopped = true;
    _notEmpty.signal();
    _notFull.signal();
}

void BlockingVariableLengthQueueEx::setListener(IVariableLengthQueueListener* listener) {
    LocalMutex lock(_mutex);
    // Swapped under the mutex the reports are made under, so once this returns no other thread is
    // still calling the former listener from here.
    _listener = listener;
}

}  // namespace Legacy
