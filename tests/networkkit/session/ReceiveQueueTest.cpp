#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "tests/basekit/util/AssertText.h"
#include "networkkit/session/ReceiveQueue.h"
#include "networkkit/socket/SocketChannel.h"
#include "PairChannel.h"

namespace {

TEST(ReceiveQueue, FullReadGrowsAtOnceUpToTheLimit) {
    PairChannel channel;
    int buffer = 1 << 20;
    ASSERT_EQ(::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
    ReceiveQueue queue(16, 32);
    channel.feed(std::string(40, 'a'));
    EXPECT_EQ(queue.receiveFrom(&channel), 16);
    EXPECT_EQ(queue.capacity(), 16 + ReceiveQueue::GROWTH) << "full read grows by 65536";

    ReceiveQueue capped(16, 16);
    EXPECT_EQ(capped.receiveFrom(&channel), 16);
    EXPECT_EQ(capped.capacity(), 16) << "a flood must not grow the buffer without end";
    EXPECT_TRUE(capped.isFull());
    EXPECT_ASSERT_TEXT(capped.receiveFrom(&channel), "remaining() > 0");
}

TEST(ReceiveQueue, Reading64KGrowsTo128K) {
    PairChannel channel;
    int buffer = 1 << 20;
    ASSERT_EQ(::setsockopt(channel.sockfd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
    ReceiveQueue queue(0x10000);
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
    ReceiveQueue queue(32);
    channel.feed("0123456789");
    ASSERT_EQ(queue.receiveFrom(&channel), 10);

    queue.popBytes(0);
    EXPECT_EQ(queue.length(), 10);
    queue.popBytes(4);
    EXPECT_EQ(std::string(queue.front(), 6), "456789");
    queue.compact();
    EXPECT_EQ(std::string(queue.front(), 6), "456789");

    queue.expand(100);
    EXPECT_EQ(queue.capacity(), 132);
    EXPECT_EQ(std::string(queue.front(), 6), "456789");

    EXPECT_ASSERT_TEXT(queue.popBytes(7), "nbytes <= _length");
    queue.popBytes(6);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.remaining(), 132);
    EXPECT_ASSERT_TEXT(ReceiveQueue bad(0), "capacity > 0");
}

TEST(ReceiveQueue, ReadNeverPassesTheEndWhenBytesDoNotStartAtZero) {
    PairChannel channel;
    ReceiveQueue queue(8);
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
