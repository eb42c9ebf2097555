/*
 * Queues outgoing messages and hands them to the channel in gathered writes that may stop in the
 * middle of a message. SendQueue keeps the bytes in one queue and a record of pointer and length
 * in another; the two are pushed and popped in step. PrioritySendQueue joins two of these: merge()
 * lists their records in sending order, and account() takes the written bytes off in that same
 * order. Primary records go ahead of secondary ones, except behind a secondary record that is
 * already partly written.
 */
#include "networkkit/session/SendQueue.h"

#include "basekit/Exception.h"

SendQueue::SendQueue() : _capacity(0), _bytes(nullptr), _items(nullptr) { init(DEFAULT_CAPACITY); }

SendQueue::SendQueue(int capacity) : _capacity(0), _bytes(nullptr), _items(nullptr) { init(capacity); }

SendQueue::~SendQueue() {
    delete _bytes;
    delete _items;
}

void SendQueue::init(int capacity) {
    BK_ASSERT(capacity > 0);
    _capacity = capacity;
    _bytes = new VariableLengthQueue(capacity);
    _items = new CircularQueue<QueueItem>(MAX_RECORDS);
}

// Needs a free record slot as well as room for the bytes. A maxItems of 0 sets no limit on the
// count beyond the record queue's own.
bool SendQueue::canPush(long long total, int maxItems) const {
    if (_items->isFull() || total > _bytes->remaining()) {
        return false;
    }
    return maxItems == 0 || _items->count() < maxItems;
}

int SendQueue::remaining() const { return _items->isFull() ? 0 : _bytes->remaining(); }

bool SendQueue::push(const void** data, const int* length, int count, int maxItems) {
    BK_ASSERT(count > 0);
    // Summed as long long so that several large int lengths can't wrap and pass the room check.
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        BK_ASSERT_TEXT(length[i] > 0, "length[i] > 0");
        total += length[i];
    }
    if (!canPush(total, maxItems)) {
        return false;
    }
    const void* stored = _bytes->push(data, length, count);
    // The pieces become one record, so they count once against maxItems and are finished together.
    // The record points at the stored bytes, which must stay until it is popped.
    _items->push(QueueItem(stored, static_cast<int>(total)));
    return true;
}

bool SendQueue::push(const void* data, int length, int maxItems) {
    const void* pieces[1] = {data};
    const int lengths[1] = {length};
    return push(pieces, lengths, 1, maxItems);
}

// Takes written bytes off the front and returns how many records they completed. With records of
// 10 and 20 bytes and 15 written, the first is finished and the second moves on by 5, keeps 15 and
// is marked fragmented; the result is 1.
int SendQueue::consume(int written) {
    int left = written;
    int finished = 0;
    for (int i = 0; i < _items->count() && left > 0; ++i) {
        QueueItem& front = _items->itemAt(i);
        if (front.item.length <= left) {
            left -= front.item.length;
            ++finished;
            continue;
        }
        front.item.data = static_cast<const char*>(front.item.data) + left;
        front.item.length -= left;
        front.fragmented = true;
        left = 0;
    }
    // Popped only after the loop, since popping inside it would shift the indexes that itemAt(i)
    // uses.
    if (finished > 0) {
        pop(finished);
    }
    return finished;
}

void SendQueue::pop(int count) {
    BK_ASSERT(count > 0);
    for (int i = 0; i < count; ++i) {
        _items->pop();
        _bytes->pop();
    }
}

int SendQueue::sendTo(SocketChannel* channel) {
    if (isEmpty()) {
        return 0;
    }
    std::vector<SocketChannel::WritableItem> pieces;
    // One call offers at most 64 records; later ones wait for another call.
    const int n = _items->count() < 64 ? _items->count() : 64;
    pieces.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        pieces.push_back(_items->itemAt(i).item);
    }
    const int written = channel->write(pieces);
    // A result of 0 or below leaves the queue as it was and goes back to the caller.
    if (written > 0) {
        consume(written);
    }
    return written;
}

bool SendQueue::isFrontFragmented() { return !_items->isEmpty() && _items->front().fragmented; }

void SendQueue::clear() {
    _items->clear();
    _bytes->reset();
}

PrioritySendQueue::PrioritySendQueue(int primaryCapacity, int secondaryCapacity)
    : _primaryQueue(primaryCapacity), _secondaryQueue(secondaryCapacity) {
    // Room for both queues' records, so merge() can refill the list without reallocating.
    _merged.reserve(2 * SendQueue::MAX_RECORDS);
}

bool PrioritySendQueue::push(const void** data, const int* length, int count, Priority priority, int maxItems) {
    if (priority == 0) {
        // Primary messages ignore the caller's maxItems; only the queue's own capacity limits
        // them.
        return _primaryQueue.push(data, length, count, 0);
    }
    return _secondaryQueue.push(data, length, count, maxItems);
}

void PrioritySendQueue::clear() {
    _primaryQueue.clear();
    _secondaryQueue.clear();
}

int PrioritySendQueue::sendTo(SocketChannel* channel, int* sentCount) {
    return sendWith([channel](const std::vector<SocketChannel::WritableItem>& items) { return channel->write(items); },
                    sentCount);
}

int PrioritySendQueue::merge(long long* primaryLength, long long* secondaryLength, long long* fragmentLength) {
    *primaryLength = 0;
    *secondaryLength = 0;
    *fragmentLength = 0;
    for (int i = 0; i < _primaryQueue.count(); ++i) {
        *primaryLength += _primaryQueue.itemAt(i).item.length;
    }
    for (int i = 0; i < _secondaryQueue.count(); ++i) {
        *secondaryLength += _secondaryQueue.itemAt(i).item.length;
    }
    _merged.clear();
    int secondaryStart = 0;
    if (!_secondaryQueue.isEmpty() && _secondaryQueue.isFrontFragmented()) {
        // At most one of the two fronts can be partly written.
        BK_ASSERT(_primaryQueue.isFrontFragmented() == false);
        // The rest of a started record must come next on the stream, or a primary message would
        // land in the middle of it. Its length is reported apart from the other secondary bytes:
        // with 10 bytes left of it, a primary record of 100 and another secondary of 50, the order
        // is 10, 100, 50.
        _merged.push_back(_secondaryQueue.itemAt(0).item);
        *fragmentLength = _secondaryQueue.itemAt(0).item.length;
        *secondaryLength -= *fragmentLength;
        secondaryStart = 1;
    }
    for (int i = 0; i < _primaryQueue.count(); ++i) {
        _merged.push_back(_primaryQueue.itemAt(i).item);
    }
    for (int i = secondaryStart; i < _secondaryQueue.count(); ++i) {
        _merged.push_back(_secondaryQueue.itemAt(i).item);
    }
    return static_cast<int>(_merged.size());
}

// The lengths must be those merge() gave for this write, with no push in between: a primary record
// added since would be cleared unsent. For 10, 100 and 50 with 130 written, the fragment and the
// primary record are finished, the last record keeps 30 bytes, and the result is 2.
int PrioritySendQueue::account(int written, long long primaryLength, long long secondaryLength,
                               long long fragmentLength) {
    int sent = 0;
    long long left = written;
    if (fragmentLength > 0) {
        if (left < fragmentLength) {
            // Fewer bytes than the fragment holds can't finish it, so the count stays 0.
            _secondaryQueue.consume(static_cast<int>(left));
            return sent;
        }
        _secondaryQueue.pop(1);
        ++sent;
        left -= fragmentLength;
    }
    if (left > 0 && primaryLength > 0) {
        if (left < primaryLength) {
            return sent + _primaryQueue.consume(static_cast<int>(left));
        }
        // Counted before clear() empties the queue.
        sent += _primaryQueue.count();
        _primaryQueue.clear();
        left -= primaryLength;
    }
    if (left > 0) {
        // More bytes left than the secondary queue offered would mean the count doesn't belong to
        // this merge.
        BK_ASSERT(secondaryLength >= left);
        if (left == secondaryLength) {
            sent += _secondaryQueue.count();
            _secondaryQueue.clear();
        } else {
            sent += _secondaryQueue.consume(static_cast<int>(left));
        }
    }
    return sent;
}
