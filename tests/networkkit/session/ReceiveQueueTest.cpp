#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "tests/basekit/util/AssertText.h"
#include "networkkit/session/ReceiveQueue.h"
#include "networkkit/socket/SocketChannel.h"
#include "PairChannel.h"

namespace {

// A read that fills the buffer grows it at once by 65536 bytes, or by what
// is left below the bound, and never past it: a flood must not grow it
// without end. What it grew by is counted against the bound.
TEST(ReceiveQueue, FullReadGrowsAtOnceUpToTheBound) {
    PairChannel channel;
    int buffer = 1 << 20;
    ASSERT_EQ(::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
    const struct {
        int capacity;
        uint64_t bound;
        int grown;
    } cases[] = {{16, 2 * ReceiveQueue::GROWTH, ReceiveQueue::GROWTH},
                 {16, 32, 32},
                 {16, 0, 0},
                 {16, UINT64_MAX, ReceiveQueue::GROWTH}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        ReceiveQueue queue(c.capacity, c.bound);
        channel.feed(std::string(16, 'a'));
        EXPECT_EQ(queue.receiveFrom(&channel), 16);
        EXPECT_EQ(queue.capacity(), c.capacity + c.grown);
        EXPECT_EQ(queue.heldBytes().held(), static_cast<uint64_t>(c.grown));
        EXPECT_EQ(queue.heldBytes().bound(), c.bound);
    }
    ReceiveQueue capped(16, 0);
    channel.feed(std::string(16, 'a'));
    EXPECT_EQ(capped.receiveFrom(&channel), 16);
    EXPECT_TRUE(capped.isFull());
    EXPECT_ASSERT_TEXT(capped.receiveFrom(&channel), "remaining() > 0");
}

// Room for a frame larger than the buffer is had within the bound only, and
// once every byte has been taken the buffer is back at its resting size:
// what the peer made it hold is handed back.
TEST(ReceiveQueue, GrowthStopsAtTheBoundAndIsHandedBackWhenEmpty) {
    PairChannel channel;
    ReceiveQueue queue(32, 100);
    channel.feed("0123456789");
    ASSERT_EQ(queue.receiveFrom(&channel), 10);
    EXPECT_FALSE(queue.expand(101));
    EXPECT_EQ(queue.capacity(), 32);
    EXPECT_TRUE(queue.expand(100));
    EXPECT_EQ(queue.capacity(), 132);
    EXPECT_EQ(queue.heldBytes().held(), 100u);
    EXPECT_FALSE(queue.expand(1));
    EXPECT_EQ(std::string(queue.front(), 10), "0123456789");

    queue.popBytes(4);
    EXPECT_EQ(queue.capacity(), 132) << "bytes left: still grown";
    queue.popBytes(6);
    EXPECT_EQ(queue.capacity(), 32);
    EXPECT_EQ(queue.heldBytes().held(), 0u);
    EXPECT_EQ(queue.heldBytes().peak(), 100u);
    channel.feed("abc");
    ASSERT_EQ(queue.receiveFrom(&channel), 3);
    EXPECT_EQ(std::string(queue.front(), 3), "abc");

    ASSERT_TRUE(queue.expand(50));
    queue.clear();
    EXPECT_EQ(queue.capacity(), 32);
    EXPECT_EQ(queue.heldBytes().held(), 0u);
}

TEST(ReceiveQueue, Reading64KGrowsTo128K) {
    PairChannel channel;
    int buffer = 1 << 20;
    ASSERT_EQ(::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
    ReceiveQueue queue(0x10000, ReceiveQueue::GROWTH);
    std::string bytes(0x10000, 'b');
    size_t fed = 0;
    int got = 0;
    // A local pair may hand the bytes over in several reads.
    for (int round = 0; got < 0x10000 && round < 100000; ++round) {
        if (fed < bytes.size()) {
            const ssize_t n = ::send(channel.writeEnd(), bytes.data() + fed, bytes.size() - fed, 0);
            if (n > 0) {
                fed += static_cast<size_t>(n);
            }
        }
        const int n = queue.receiveFrom(&channel);
        if (n > 0) {
            got += n;
        }
    }
    EXPECT_EQ(queue.capacity(), 0x20000);
    EXPECT_EQ(queue.length(), 0x10000);
}

TEST(ReceiveQueue, PopCompactAndExpandKeepUnreadBytesAtTheFront) {
    PairChannel channel;
    ReceiveQueue queue(32, ReceiveQueue::GROWTH);
    channel.feed("0123456789");
    ASSERT_EQ(queue.receiveFrom(&channel), 10);

    queue.popBytes(0);
    EXPECT_EQ(queue.length(), 10);
    queue.popBytes(4);
    EXPECT_EQ(std::string(queue.front(), 6), "456789");
    queue.compact();
    EXPECT_EQ(std::string(queue.front(), 6), "456789");

    ASSERT_TRUE(queue.expand(100));
    EXPECT_EQ(queue.capacity(), 132);
    EXPECT_EQ(std::string(queue.front(), 6), "456789");

    EXPECT_ASSERT_TEXT(queue.popBytes(7), "nbytes <= _length");
    queue.popBytes(6);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.remaining(), 32);
    EXPECT_ASSERT_TEXT(ReceiveQueue bad(0, 0), "capacity > 0");
}

TEST(ReceiveQueue, ReadNeverPassesTheEndWhenBytesDoNotStartAtZero) {
    PairChannel channel;
    ReceiveQueue queue(8, ReceiveQueue::GROWTH);
    channel.feed("abcdef");
    ASSERT_EQ(queue.receiveFrom(&channel), 6);
    queue.popBytes(4);
    channel.feed("ghijkl");
    // Room behind the unread bytes is 2; the rest comes by compacting.
    int total = 0;
    while (total < 6) {
        const int n = queue.receiveFrom(&channel);
        ASSERT_GT(n, 0);
        total += n;
    }
    EXPECT_EQ(std::string(queue.front(), 8), "efghijkl");
}

}  // namespace
