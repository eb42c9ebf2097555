#pragma once

#include <vector>

#include "basekit/util/CircularQueue.h"
#include "basekit/util/VariableLengthQueue.h"
#include "networkkit/socket/SocketChannel.h"

// Priority of a send: 0 the primary (urgent) queue, any other value the
// secondary queue.
typedef int Priority;

// Outgoing records of one connection: the bytes in a ring that never moves a
// stored record, and one descriptor per record that tracks what is still to
// be written. No lock of its own: the owner serialises every call.
class SendQueue {
public:
    static constexpr int DEFAULT_CAPACITY = 0x40000;
    static constexpr int MAX_RECORDS = 1024;

    struct QueueItem {
        SocketChannel::WritableItem item;
        // Part of the record is already on the wire; item covers the rest.
        bool fragmented = false;

        QueueItem() = default;
        QueueItem(const void* data, int length) : item{data, length}, fragmented(false) {}
    };

    SendQueue();
    explicit SendQueue(int capacity);
    ~SendQueue();

    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Copies the pieces as one record; false (and no change) when it does
    // not fit or the record limit (maxItems, 0 for none) is reached.
    bool push(const void** data, const int* length, int count, int maxItems);
    bool push(const void* data, int length, int maxItems);
    bool canPush(long long total, int maxItems) const;
    int remaining() const;

    // Accounts for `written` bytes sent from the front; returns the number
    // of records finished (and removed).
    int consume(int written);
    void pop(int count);
    // One gathered write of the first records; the write's result.
    int sendTo(SocketChannel* channel);

    bool isFrontFragmented();
    bool isEmpty() const { return _items->isEmpty(); }
    int count() const { return _items->count(); }
    int capacity() const { return _capacity; }
    void clear();

    // Descriptor of the record at index (0 the oldest).
    QueueItem& itemAt(int index) { return _items->itemAt(index); }

private:
    void init(int capacity);

    int _capacity;
    VariableLengthQueue* _bytes;
    CircularQueue<QueueItem>* _items;
};

// The two queues of a connection. A write carries the unfinished rest of a
// partly written secondary record first, then every primary record, then the
// secondary records, so urgent records overtake a backlog of bulk data.
class PrioritySendQueue {
public:
    PrioritySendQueue(int primaryCapacity, int secondaryCapacity);

    PrioritySendQueue(const PrioritySendQueue&) = delete;
    PrioritySendQueue& operator=(const PrioritySendQueue&) = delete;

    bool push(const void** data, const int* length, int count, Priority priority, int maxItems = 0);

    // One gathered write of both queues; bytes written or -1 (then nothing
    // is consumed). Stores the number of records finished by this write.
    int sendTo(SocketChannel* channel, int* sentCount);
    // The same with any gathered writer: int write(const std::vector<
    // SocketChannel::WritableItem>&), which may write fewer bytes than given.
    template <typename Writer>
    int sendWith(Writer&& write, int* sentCount) {
        *sentCount = 0;
        long long primaryLength;
        long long secondaryLength;
        long long fragmentLength;
        if (merge(&primaryLength, &secondaryLength, &fragmentLength) == 0) {
            return 0;
        }
        const int written = write(_merged);
        if (written > 0) {
            *sentCount = account(written, primaryLength, secondaryLength, fragmentLength);
        }
        return written;
    }

    bool isEmpty() const { return _primaryQueue.isEmpty() && _secondaryQueue.isEmpty(); }
    int capacity() const { return _secondaryQueue.capacity(); }
    void clear();

    SendQueue& primary() { return _primaryQueue; }
    SendQueue& secondary() { return _secondaryQueue; }

private:
    // Lays the pending pieces out in wire order; their number.
    int merge(long long* primaryLength, long long* secondaryLength, long long* fragmentLength);
    // Removes what `written` bytes finished; the number of whole records.
    int account(int written, long long primaryLength, long long secondaryLength, long long fragmentLength);

    SendQueue _primaryQueue;
    SendQueue _secondaryQueue;
    // Reused by every write, so a pass allocates nothing.
    std::vector<SocketChannel::WritableItem> _merged;
};
