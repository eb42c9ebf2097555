/*
 * Exercises two bounded queues: a byte ring for records of varying length, and a ring of equal
 * items. In the byte ring a record is a 4-byte length followed by its payload, kept in one piece,
 * so a record that doesn't fit after the rear goes to offset 0 and the unused tail is skipped.
 * Since push() returns the payload's address, the tests work out the ring's start from the first
 * push and then check exact offsets. remaining() is the largest payload the next push() takes,
 * with the length field already subtracted. Calls that break a precondition are paired with the
 * text of the condition that refuses them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "AssertText.h"
#include "basekit/util/CircularQueue.h"
#include "basekit/util/VariableLengthQueue.h"

namespace {

// Bytes count up from seed and wrap after 255, so a shifted, cut or mixed-up record shows in a
// comparison.
std::vector<unsigned char> payload(int length, unsigned char seed) {
    std::vector<unsigned char> v(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        v[static_cast<size_t>(i)] = static_cast<unsigned char>(seed + i);
    }
    return v;
}

// Offset of a payload in the ring, given the ring's start.
long offsetOf(const void* p, const unsigned char* ring) { return static_cast<const unsigned char*>(p) - ring; }

}  // namespace

TEST(VariableLengthQueue, EmptyQueue) {
    VariableLengthQueue q(32);
    EXPECT_EQ(q.capacity(), 32);
    EXPECT_EQ(q.remaining(), 28);
    EXPECT_TRUE(q.isEmpty());
    int length = -1;
    // Looking at an empty queue is allowed and overwrites length with 0, whereas pop() on it is
    // refused.
    EXPECT_EQ(q.front(&length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_ASSERT_TEXT(q.pop(), "isEmpty() == false");
}

TEST(VariableLengthQueue, ConstructorAndPushChecks) {
    EXPECT_ASSERT_TEXT(VariableLengthQueue(7), "capacity >= (int)sizeof(int) + sizeof(int)");
    EXPECT_ASSERT_TEXT(VariableLengthQueue(-8), "capacity >= (int)sizeof(int) + sizeof(int)");
    // Eight bytes are the least accepted: 4 for the length field and 4 for payload.
    VariableLengthQueue smallest(8);
    EXPECT_EQ(smallest.remaining(), 4);

    VariableLengthQueue q(32);
    unsigned char data[40] = {};
    const void* pieces[2] = {data, data};
    int lengths[2] = {3, 0};
    EXPECT_ASSERT_TEXT(q.push(pieces, lengths, 0), "count > 0");
    // One empty piece spoils the whole push, even though the first piece has 3 bytes.
    EXPECT_ASSERT_TEXT(q.push(pieces, lengths, 2), "length[i] > 0");
    EXPECT_ASSERT_TEXT(q.push(data, 0), "length[i] > 0");
    EXPECT_ASSERT_TEXT(q.push(data, -1), "length[i] > 0");
    EXPECT_ASSERT_TEXT(q.push(data, 29), "remaining() >= totalLength");
    // A sum that would overflow 32 bits is refused, not wrapped.
    int huge[2] = {2147483647, 2147483647};
    // The two lengths add up to 4294967294, which is -2 in a signed 32-bit int and would pass as
    // small enough. The refusal has to come before any copying, as data has only 40 bytes.
    EXPECT_ASSERT_TEXT(q.push(pieces, huge, 2), "remaining() >= totalLength");
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.remaining(), 28);
    EXPECT_NE(q.push(data, 28), nullptr);
    EXPECT_EQ(q.remaining(), 0);
}

TEST(VariableLengthQueue, RingWalk) {
    VariableLengthQueue q(32);
    std::vector<unsigned char> a = payload(10, 0x10), b = payload(14, 0x40), c = payload(10, 0x80);

    const void* pa = q.push(a.data(), 10);
    // The first record in a new ring starts at offset 0, so its payload lies 4 bytes after the
    // ring's start.
    const unsigned char* ring = static_cast<const unsigned char*>(pa) - 4;
    EXPECT_EQ(std::memcmp(pa, a.data(), 10), 0);
    // The record takes 0 to 13, which leaves 18 bytes, or 14 of payload after the length field.
    EXPECT_EQ(q.remaining(), 14);
    const void* pb = q.push(b.data(), 14);
    EXPECT_EQ(offsetOf(pb, ring), 18);  // record at 14 to 31, rear back to 0
    EXPECT_EQ(q.remaining(), 0);
    // Rear and front are now both at 0, just as in an empty ring, so positions alone cannot tell
    // full from empty.
    EXPECT_EQ(q.count(), 2);
    EXPECT_ASSERT_TEXT(q.push(a.data(), 1), "remaining() >= totalLength");

    q.pop();
    int length = 0;
    const void* f = q.front(&length);
    EXPECT_EQ(offsetOf(f, ring), 18);
    EXPECT_EQ(length, 14);
    // The free space is the popped record's 0 to 13: 14 bytes less 4 for the length.
    EXPECT_EQ(q.remaining(), 10);
    const void* pc = q.push(c.data(), 10);
    EXPECT_EQ(offsetOf(pc, ring), 4);  // record at 0 to 13
    EXPECT_EQ(q.remaining(), 0);

    q.pop();  // front moves to 32 = limit, so to 0
    f = q.front(&length);
    EXPECT_EQ(offsetOf(f, ring), 4);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::memcmp(f, c.data(), 10), 0);
    EXPECT_EQ(q.remaining(), 14);
    q.pop();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.remaining(), 28);
    EXPECT_EQ(offsetOf(q.push(a.data(), 1), ring), 4);  // an empty ring starts again at 0
}

TEST(VariableLengthQueue, WrapLeavesLimitForOlderLap) {
    VariableLengthQueue q(32);
    std::vector<unsigned char> a = payload(10, 1), b = payload(4, 2), c = payload(8, 3);
    const unsigned char* ring = static_cast<const unsigned char*>(q.push(a.data(), 10)) - 4;
    EXPECT_EQ(offsetOf(q.push(b.data(), 4), ring), 18);  // rear 22
    q.pop();                                             // front 14
    // Free space comes in two stretches that cannot be joined: 22 to 31 gives 10 - 4 = 6, and 0 to
    // 13 gives 14 - 4 = 10. The larger one counts.
    EXPECT_EQ(q.remaining(), 10);
    const void* pc = q.push(c.data(), 8);  // 6 bytes of room after rear: goes to 0
    EXPECT_EQ(offsetOf(pc, ring), 4);
    // Two bytes cannot even hold a length field, and the answer is then 0, not -2.
    EXPECT_EQ(q.remaining(), 0);  // 2 bytes between rear 12 and front 14

    int length = 0;
    EXPECT_EQ(offsetOf(q.front(&length), ring), 18);
    EXPECT_EQ(length, 4);
    q.pop();  // front 22 = limit: back to 0, limit 32
    const void* f = q.front(&length);
    EXPECT_EQ(offsetOf(f, ring), 4);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(std::memcmp(f, c.data(), 8), 0);
    EXPECT_EQ(q.remaining(), 16);  // after rear 12: 20 bytes
    // The record starts at 12 and its payload at 16, so 16 bytes end exactly at the ring's end,
    // 32.
    EXPECT_EQ(offsetOf(q.push(payload(16, 4).data(), 16), ring), 16);
    EXPECT_EQ(q.remaining(), 0);
}

TEST(VariableLengthQueue, GatheredPush) {
    VariableLengthQueue q(64);
    const char first[] = "abc";
    const char second[] = "defgh";
    const void* pieces[2] = {first, second};
    int lengths[2] = {3, 5};
    const void* p = q.push(pieces, lengths, 2);
    int length = 0;
    EXPECT_EQ(q.front(&length), p);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(std::string(static_cast<const char*>(p), 8), "abcdefgh");
    int stored = 0;
    // The length field holds the sum of the pieces, 3 + 5, as a plain int in host order. It is
    // read with memcpy because a record may start at an unaligned address.
    std::memcpy(&stored, static_cast<const unsigned char*>(p) - 4, sizeof(stored));
    EXPECT_EQ(stored, 8);
}

TEST(VariableLengthQueue, ResetEmptiesRing) {
    VariableLengthQueue q(32);
    q.push("0123456789", 10);
    q.push("abcd", 4);
    q.pop();
    // At this point front is at 14 with one record left; reset() drops that record and makes the
    // whole ring usable again.
    q.reset();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.count(), 0);
    EXPECT_EQ(q.remaining(), 28);
    q.push("x", 1);
    EXPECT_EQ(q.count(), 1);
}

// Random pushes and pops against a simple model: every record comes back
// intact and in order, and push accepts exactly what remaining() allows.
TEST(VariableLengthQueue, RandomWalkKeepsRecordsIntact) {
    // 8 is the smallest ring allowed, and 257 is not a multiple of 4. Seeding the generator with
    // the capacity makes a failing walk repeatable.
    for (int capacity : {8, 32, 100, 257}) {
        SCOPED_TRACE(capacity);
        VariableLengthQueue q(capacity);
        std::deque<std::vector<unsigned char>> model;
        std::mt19937 rng(static_cast<unsigned>(capacity));
        const unsigned char* ring = nullptr;
        unsigned char seed = 0;
        for (int step = 0; step < 20000; ++step) {
            // Two steps in three push, which keeps the ring nearly full, where wrapping and
            // refusals happen.
            bool doPush = (rng() % 3) != 0 || model.empty();
            if (doPush) {
                // Lengths run from 1 to capacity / 2 + 1. In the 8-byte ring that is 1 to 5, so 5
                // is refused even when it is empty.
                int length = 1 + static_cast<int>(rng() % static_cast<unsigned>(capacity / 2 + 1));
                std::vector<unsigned char> data = payload(length, seed++);
                if (length > q.remaining()) {
                    EXPECT_ASSERT_TEXT(q.push(data.data(), length), "remaining() >= totalLength");
                    continue;
                }
                // Cuts the payload into two non-empty pieces. A single byte can't be cut, so it
                // goes as one piece, because a piece of length 0 would be refused.
                int split = length > 1 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(length - 1)) : length;
                const void* pieces[2] = {data.data(), data.data() + split};
                int lengths[2] = {split, length - split};
                const void* p = q.push(pieces, lengths, length > split ? 2 : 1);
                if (ring == nullptr) {
                    ring = static_cast<const unsigned char*>(p) - 4;
                }
                long at = offsetOf(p, ring);
                ASSERT_GE(at, 4);
                // The payload must end within the ring; one split across the end could not be read
                // through a single pointer.
                ASSERT_LE(at + length, capacity);
                model.push_back(data);
            } else {
                int length = 0;
                const void* f = q.front(&length);
                ASSERT_NE(f, nullptr);
                ASSERT_EQ(static_cast<size_t>(length), model.front().size());
                ASSERT_EQ(std::memcmp(f, model.front().data(), model.front().size()), 0);
                q.pop();
                model.pop_front();
            }
            ASSERT_EQ(q.count(), static_cast<int>(model.size()));
            ASSERT_GE(q.remaining(), 0);
            if (model.empty()) {
                // However the walk got there, an empty ring offers its full size again, with no
                // tail still counted as skipped.
                ASSERT_EQ(q.remaining(), capacity - 4);
            }
        }
    }
}

TEST(CircularQueue, FillPopAndWrap) {
    CircularQueue<int> q(3);
    EXPECT_TRUE(q.isEmpty());
    q.push(1);
    q.push(2);
    q.push(3);
    EXPECT_TRUE(q.isFull());
    EXPECT_ASSERT_TEXT(q.push(4), "isFull() == false");
    q.pop();
    // Indexes count from the oldest item, not from the storage slot, so after a pop index 0 means
    // the next item.
    EXPECT_EQ(q.itemAt(0), 2);
    EXPECT_EQ(q.front(), 2);
    q.push(4);  // stored in slot 0
    EXPECT_EQ(q.count(), 3);
    EXPECT_EQ(q.itemAt(0), 2);
    EXPECT_EQ(q.itemAt(1), 3);
    EXPECT_EQ(q.itemAt(2), 4);
    q.itemAt(2) = 40;  // items are changed in place
    q.pop();
    q.pop();
    EXPECT_EQ(q.front(), 40);
    // One item is left, so index 1 is refused although the storage has three slots: the bound is
    // the count, not the capacity.
    EXPECT_ASSERT_TEXT(q.itemAt(q.count()), "0 <= index && index < count_");
    EXPECT_ASSERT_TEXT(q.itemAt(-1), "0 <= index && index < count_");
    q.pop();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_ASSERT_TEXT(q.front(), "count_ > 0");
    EXPECT_ASSERT_TEXT(q.pop(), "isEmpty() == false");
}

TEST(CircularQueue, ZeroCapacityAndClear) {
    EXPECT_ASSERT_TEXT(CircularQueue<int>(-1), "maxItemCount >= 0");
    // A queue without slots is legal and is full and empty at once, so code must not take "not
    // empty" to follow from "full".
    CircularQueue<int> none(0);
    EXPECT_TRUE(none.isFull());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_ASSERT_TEXT(none.push(1), "isFull() == false");

    struct Item {
        const void* data = nullptr;
        int length = 0;
        bool flag = false;
    };
    CircularQueue<Item> q(2);
    q.push(Item{"a", 1, true});
    q.push(Item{"b", 2, false});
    q.pop();
    // Clears with one item left and the front already moved on, so the next push must become the
    // front wherever it is stored.
    q.clear();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.count(), 0);
    q.push(Item{"c", 3, true});
    EXPECT_EQ(q.front().length, 3);
    EXPECT_TRUE(q.front().flag);
}
