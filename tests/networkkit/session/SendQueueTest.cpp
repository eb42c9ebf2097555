/*
 * Tests the outgoing record queues: the order in which PrioritySendQueue hands records to a
 * gathered write, what stays queued after a partial write, and when a record is refused. push()
 * queues a string as a one-piece record, and drain() runs one sendWith() pass against WireWriter,
 * which plays the socket and keeps the bytes it took. Lowering the writer's budget makes a write
 * end inside a record, and the wire string then shows the order in which bytes left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/basekit/util/AssertText.h"
#include "networkkit/session/SendQueue.h"

namespace {

// A gathered writer that takes at most `budget` bytes per call and keeps them.
struct WireWriter {
    std::string wire;
    int budget = 1 << 30;
    int calls = 0;
    size_t lastPieces = 0;

    int operator()(const std::vector<SocketChannel::WritableItem>& items) {
        ++calls;
        lastPieces = items.size();
        int written = 0;
        // Pieces past MaxWritableItems are ignored, so a longer list would end as a short write.
        for (size_t i = 0; i < items.size() && i < static_cast<size_t>(SocketChannel::MaxWritableItems); ++i) {
            const int take = std::min(items[i].length, budget - written);
            wire.append(static_cast<const char*>(items[i].data), static_cast<size_t>(take));
            written += take;
            if (written == budget) {
                break;
            }
        }
        return written;
    }
};

// A maxItems of 0 sets no limit of its own: GatheredWriteTakesAtMost1024Pieces queues 1024 records
// with it.
bool push(PrioritySendQueue& queue, const std::string& record, Priority priority, int maxItems = 0) {
    const void* pieces[1] = {record.data()};
    const int lengths[1] = {static_cast<int>(record.size())};
    return queue.push(pieces, lengths, 1, priority, maxItems);
}

// Returns the records completed by this pass, not bytes; a write that ends inside the first record
// gives 0.
int drain(PrioritySendQueue& queue, WireWriter& writer) {
    int sent = 0;
    queue.sendWith(writer, &sent);
    return sent;
}

class PrioritySendQueueTest : public ::testing::Test {
protected:
    PrioritySendQueue queue{8192, 0x100000};
    WireWriter writer;
};

TEST_F(PrioritySendQueueTest, PrimaryRecordsGoFirst) {
    ASSERT_TRUE(push(queue, "S1", 1));
    ASSERT_TRUE(push(queue, "S2", 1));
    ASSERT_TRUE(push(queue, "P1", 0));
    ASSERT_TRUE(push(queue, "P2", 0));
    EXPECT_EQ(drain(queue, writer), 4);
    EXPECT_EQ(writer.wire, "P1P2S1S2");
    EXPECT_TRUE(queue.isEmpty());
}

TEST_F(PrioritySendQueueTest, StartedSecondaryRecordIsFinishedFirst) {
    ASSERT_TRUE(push(queue, "AAAAAAAA", 1));
    ASSERT_TRUE(push(queue, "BBBB", 1));
    // Three of the eight A bytes leave, so no record is complete but the secondary front is now a
    // fragment.
    writer.budget = 3;
    EXPECT_EQ(drain(queue, writer), 0);
    EXPECT_TRUE(queue.secondary().isFrontFragmented());

    // The primary record must wait for the other five A bytes, since going between them would
    // split that record on the stream. It still overtakes BBBB, which has not started.
    ASSERT_TRUE(push(queue, "pp", 0));
    writer.budget = 1 << 30;
    EXPECT_EQ(drain(queue, writer), 3);
    EXPECT_EQ(writer.wire, "AAAAAAAAppBBBB");
}

TEST_F(PrioritySendQueueTest, WriteOfExactlyTheFragmentPopsOnlyIt) {
    ASSERT_TRUE(push(queue, "AAAAAA", 1));
    ASSERT_TRUE(push(queue, "BB", 1));
    ASSERT_TRUE(push(queue, "pp", 0));
    // This write ends exactly after "pp", so the secondary front is still whole.
    writer.budget = 2;
    EXPECT_EQ(drain(queue, writer), 1);  // "pp"
    writer.budget = 3;
    EXPECT_EQ(drain(queue, writer), 0);  // "AAA" of the secondary front
    EXPECT_TRUE(queue.secondary().isFrontFragmented());
    // The three A bytes left equal the budget. BB must neither be popped nor be marked as
    // fragmented.
    EXPECT_EQ(drain(queue, writer), 1);  // exactly the fragment's rest
    EXPECT_EQ(queue.secondary().count(), 1);
    EXPECT_FALSE(queue.secondary().isFrontFragmented());
    writer.budget = 1 << 30;
    EXPECT_EQ(drain(queue, writer), 1);
    EXPECT_EQ(writer.wire, "ppAAAAAABB");
}

TEST_F(PrioritySendQueueTest, WriteEndingInsideSecondPrimaryRecord) {
    ASSERT_TRUE(push(queue, "1111", 0));
    ASSERT_TRUE(push(queue, "2222", 0));
    ASSERT_TRUE(push(queue, "ssss", 1));
    // Six bytes cover 1111 and half of 2222, so one record completes and the front item shrinks to
    // its last two bytes.
    writer.budget = 6;
    EXPECT_EQ(drain(queue, writer), 1);
    EXPECT_TRUE(queue.primary().isFrontFragmented());
    EXPECT_EQ(queue.primary().itemAt(0).item.length, 2);
    writer.budget = 1 << 30;
    EXPECT_EQ(drain(queue, writer), 2);
    EXPECT_EQ(writer.wire, "11112222ssss");
}

TEST_F(PrioritySendQueueTest, RefusalsLeaveTheQueueUnchanged) {
    // The primary ring has 8192 bytes, yet the longest record it takes is 4 bytes shorter.
    EXPECT_FALSE(push(queue, std::string(8189, 'p'), 0));
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_TRUE(push(queue, std::string(8188, 'p'), 0));

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(push(queue, "s", 1, 3));
    }
    EXPECT_FALSE(push(queue, "s", 1, 3));
    EXPECT_EQ(queue.secondary().count(), 3);
    EXPECT_FALSE(push(queue, "p", 0)) << "the primary ring is full";
}

TEST(SendQueue, RecordLimitIsOneThousandTwentyFour) {
    SendQueue queue(0x100000);
    for (int i = 0; i < SendQueue::MAX_RECORDS; ++i) {
        ASSERT_TRUE(queue.push("x", 1, 0)) << i;
    }
    EXPECT_FALSE(queue.push("x", 1, 0));
    // Running out of record slots counts as no room, although just 1024 of the 0x100000 bytes hold
    // data.
    EXPECT_EQ(queue.remaining(), 0);
    EXPECT_EQ(queue.count(), 1024);
}

TEST(SendQueue, GatheredWriteTakesAtMost1024Pieces) {
    PrioritySendQueue queue(8192, 0x100000);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(push(queue, "s", 1));
    }
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(push(queue, "p", 0));
    }
    WireWriter writer;
    // The first pass takes 100 primary and 924 secondary records, which leaves 100 for the second.
    EXPECT_EQ(drain(queue, writer), 1024);
    EXPECT_EQ(writer.wire, std::string(100, 'p') + std::string(924, 's'));
    EXPECT_EQ(drain(queue, writer), 100);
    EXPECT_TRUE(queue.isEmpty());
}

TEST(SendQueue, PiecesAreCopiedAsOneRecordAndPreconditionsHold) {
    SendQueue queue(64);
    const char a[] = "ab";
    const char b[] = "cde";
    const void* pieces[2] = {a, b};
    int lengths[2] = {2, 3};
    ASSERT_TRUE(queue.push(pieces, lengths, 2, 0));
    EXPECT_EQ(std::string(static_cast<const char*>(queue.itemAt(0).item.data), 5), "abcde");
    // An empty piece is a caller error that trips an assertion, and so is an empty piece list.
    lengths[1] = 0;
    EXPECT_ASSERT_TEXT(queue.push(pieces, lengths, 2, 0), "length[i] > 0");
    EXPECT_ASSERT_TEXT(queue.push(pieces, lengths, 0, 0), "count > 0");
    EXPECT_ASSERT_TEXT(SendQueue bad(0), "capacity > 0");
}

}  // namespace
