/*
 * Checks a bounded queue that carries media frames and pause notices from a producer to a
 * consumer. Elements are pushed by pointer, and pop gives a pointer to the next element or null,
 * so the type field tells which element to cast to. Where a second thread takes part, the expected
 * result has to hold whichever thread gets there first. The last two tests drive the underlying
 * blocking queue directly, with its limit on the item count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/playback/MediaQueue.h"
#include "basekit/Exception.h"

using namespace Legacy;

namespace {

// The sizes are set apart from the buffer, so a test can claim more bytes than data holds. The
// three position words differ so that a swapped or lost word fails the later comparison.
MediaQueueMediaElement mediaElement(std::vector<unsigned char>& data, uint32_t mediaSize, uint32_t optionSize) {
    MediaQueueMediaElement element;
    element.frame.setMediaDataSize(mediaSize);
    element.frame.setOptionSize(optionSize);
    element.frame.setTimeStamp(123456789);
    element.frame.setWidth(704);
    element.frame.setData(data.empty() ? nullptr : data.data());
    element.position.words[0] = 1;
    element.position.words[1] = 2;
    element.position.words[2] = 3;
    return element;
}

struct LayoutCase {
    uint32_t mediaSize;
    uint32_t optionSize;
    int recordLength;  // without the ring's own length word
};

class MediaRecordLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MediaRecordLayout, StoresHeaderDataAndPaddingAndReadsThemBack) {
    const LayoutCase& c = GetParam();
    std::vector<unsigned char> data(c.mediaSize + c.optionSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 1);

    MediaQueue queue(4096, 4096);
    MediaQueueMediaElement element = mediaElement(data, c.mediaSize, c.optionSize);
    element.display = true;
    element.speed = -4;
    element.run = 0x0123456789ABCDEFu;  // all 64 bits count
    ASSERT_TRUE(queue.push(&element));

    const MediaQueueElement* popped = queue.pop(true, 1000);
    ASSERT_NE(popped, nullptr);
    ASSERT_EQ(popped->type, MediaQueueElement::MEDIA);
    auto* media = static_cast<const MediaQueueMediaElement*>(popped);
    EXPECT_TRUE(media->display);
    EXPECT_EQ(media->speed, -4);
    EXPECT_EQ(media->run, 0x0123456789ABCDEFu);
    EXPECT_EQ(media->position, element.position);
    EXPECT_EQ(media->frame.timeStamp(), 123456789u);
    EXPECT_EQ(media->frame.width(), 704);
    EXPECT_EQ(media->frame.dataSize(), data.size());
    if (!data.empty()) {
        EXPECT_EQ(std::memcmp(media->frame.data(), data.data(), data.size()), 0);
    }
    // The data begins right behind the 96-byte record head.
    auto* dataStart = static_cast<const unsigned char*>(media->frame.data());
    // These reads also run for the case without data, so a popped frame must point behind its head
    // even when its size is 0. The second word matches the display flag, the third the speed.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(dataStart - 96), 0);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(dataStart - 92), 1);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(dataStart - 88), -4);
    // Padding bytes are zeros of the queue's own.
    for (int i = static_cast<int>(data.size()); i < c.recordLength - 96; ++i) {
        EXPECT_EQ(dataStart[i], 0) << i;
    }
}

// Head and data together are rounded up to a multiple of 4: 96 + 5 = 101 becomes 104, 96 + 3 + 4 =
// 103 becomes 104, and 96 + 4 = 100 stays.
INSTANTIATE_TEST_SUITE_P(Sizes, MediaRecordLayout,
                         ::testing::Values(LayoutCase{5, 0, 104}, LayoutCase{4, 0, 100}, LayoutCase{3, 4, 104},
                                           LayoutCase{0, 0, 96}, LayoutCase{0, 6, 104}, LayoutCase{1021, 0, 1120}));

TEST(MediaQueue, OversizeFrameIsDroppedNotAsserted) {
    MediaQueue queue(1024, 1024);
    // One byte too many: 925 data bytes and the head make 1021, padded to 1024, and the 4-byte
    // length word brings that to 1028 in a ring of 1024. With 924 bytes the sum is exactly 1024.
    std::vector<unsigned char> data(1024 - 4 - 96 + 1);
    MediaQueueMediaElement element = mediaElement(data, static_cast<uint32_t>(data.size()), 0);
    EXPECT_NO_THROW(EXPECT_FALSE(queue.push(&element)));
    // A frame claiming sizes near the 32-bit limit is dropped too.
    MediaQueueMediaElement huge = mediaElement(data, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // Added in 32 bits the two sizes wrap to 0xFFFFFFFE, and data holds just 925 bytes, so the
    // push has to refuse by size before it copies anything.
    EXPECT_NO_THROW(EXPECT_FALSE(queue.push(&huge)));
    // The largest frame that fits is kept.
    std::vector<unsigned char> largest(1024 - 4 - 96);
    MediaQueueMediaElement fits = mediaElement(largest, static_cast<uint32_t>(largest.size()), 0);
    EXPECT_TRUE(queue.push(&fits));
    EXPECT_NE(queue.pop(true, 1000), nullptr);
}

TEST(MediaQueue, PausedBehindThreeFramesComesFourth) {
    MediaQueue queue(4096, 4096);
    std::vector<unsigned char> data(10, 1);
    for (int i = 0; i < 3; ++i) {
        MediaQueueMediaElement element = mediaElement(data, 10, 0);
        // The speed serves as a sequence number, so the pops below can tell the order of otherwise
        // equal frames.
        element.speed = i;
        ASSERT_TRUE(queue.push(&element));
    }
    MediaQueuePausedElement paused;
    paused.reason = 0xDEADBEEF;
    // The display tells a pause of a replaced play by it: all 64 bits count.
    paused.generation = 0x1234567890ABCDEFull;
    ASSERT_TRUE(queue.push(&paused));
    for (int i = 0; i < 3; ++i) {
        const auto* e = queue.pop(true, 1000);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->type, MediaQueueElement::MEDIA);
        EXPECT_EQ(static_cast<const MediaQueueMediaElement*>(e)->speed, i);
    }
    const auto* e = queue.pop(true, 1000);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->type, MediaQueueElement::PAUSED);
    EXPECT_EQ(static_cast<const MediaQueuePausedElement*>(e)->reason, 0xDEADBEEFu);
    EXPECT_EQ(static_cast<const MediaQueuePausedElement*>(e)->generation, 0x1234567890ABCDEFull);
}

TEST(MediaQueue, TimedPopOnEmptyReturnsNull) {
    MediaQueue queue(1024, 1024);
    EXPECT_EQ(queue.pop(true, 10), nullptr);
}

TEST(MediaQueue, UntimedPopWaitsForPush) {
    MediaQueue queue(1024, 1024);
    std::thread producer([&] {
        MediaQueuePausedElement paused;
        paused.reason = 7;
        queue.push(&paused);
    });
    // With false as the first argument the wait has no time limit. The pushed element is a local
    // of the producer and gone after the join, so what pop returns must not point to it.
    const auto* e = queue.pop(false, 0);
    producer.join();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, MediaQueueElement::PAUSED);
}

TEST(MediaQueue, StopEndsPopAndPush) {
    MediaQueue queue(1024, 1024);
    MediaQueuePausedElement paused;
    ASSERT_TRUE(queue.push(&paused));
    queue.stop();
    // The element pushed before the stop is still unread, yet pop returns null: a stop does not
    // drain the queue first.
    EXPECT_EQ(queue.pop(false, 0), nullptr);
    EXPECT_FALSE(queue.push(&paused));
}

TEST(MediaQueue, StopWakesWaitingPop) {
    MediaQueue queue(1024, 1024);
    std::thread consumer([&] { EXPECT_EQ(queue.pop(false, 0), nullptr); });
    // The stop may come before the consumer reaches pop or while it waits there. If either order
    // left pop waiting, the join would not return.
    queue.stop();
    consumer.join();
}

TEST(MediaQueue, TimedPushGivesUpWhenFull) {
    MediaQueue queue(256, 256);
    std::vector<unsigned char> data(100);
    MediaQueueMediaElement element = mediaElement(data, 100, 0);
    // A record here takes 96 + 100 + 4 = 200 bytes, so a ring of 256 holds one and the second push
    // runs out its timeout.
    ASSERT_TRUE(queue.push(&element, 10));
    EXPECT_FALSE(queue.push(&element, 10));
}

TEST(MediaQueue, ClearWakesWaitingProducer) {
    MediaQueue queue(256, 256);
    std::vector<unsigned char> data(100);
    MediaQueueMediaElement first = mediaElement(data, 100, 0);
    ASSERT_TRUE(queue.push(&first));
    std::atomic<bool> stored{false};
    std::thread producer([&] {
        MediaQueueMediaElement second = mediaElement(data, 100, 0);
        second.speed = 9;
        stored = queue.push(&second);
    });
    // The producer has no room until the clear; the clear may also come
    // first, either way its record ends up stored.
    queue.clear();
    producer.join();
    EXPECT_TRUE(stored);
    // Speed 9 marks the second record. The first, had the clear left it, would come out ahead of
    // it.
    const auto* e = queue.pop(true, 1000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<const MediaQueueMediaElement*>(e)->speed, 9);
}

// The bytes the queued records take in the ring are counted against the
// queue's bound: a push waits while its record would pass it (one record
// always goes into an empty queue), and pops and clear hand the bytes back.
TEST(MediaQueue, RecordsAreCountedAgainstTheBound) {
    std::vector<unsigned char> data(100);
    MediaQueueMediaElement element = mediaElement(data, 100, 0);
    // 100 data bytes need no padding, so with the 96-byte head a record counts 200 bytes. The
    // bound below is then 410: two records make 400, a third would make 600.
    const uint64_t takes = MediaQueue::MediaRecordHeaderSize + 100 + sizeof(int);
    MediaQueue queue(4096, 4096, 2 * takes + 10);
    ASSERT_TRUE(queue.push(&element, 0));
    ASSERT_TRUE(queue.push(&element, 0));
    EXPECT_EQ(queue.heldBytes().held(), 2 * takes);
    EXPECT_FALSE(queue.push(&element, 10)) << "a third record would pass the bound; the ring has room";
    ASSERT_NE(queue.pop(true, 1000), nullptr);
    EXPECT_EQ(queue.heldBytes().held(), takes);
    EXPECT_TRUE(queue.push(&element, 0));
    queue.clear();
    EXPECT_EQ(queue.heldBytes().held(), 0u);
    EXPECT_EQ(queue.heldBytes().peak(), 2 * takes);

    // A bound of 10 is less than a single record of 200 bytes, so without the rule for an empty
    // queue this push could not succeed.
    MediaQueue small(4096, 4096, 10);
    EXPECT_TRUE(small.push(&element, 0)) << "alone in the queue";
    EXPECT_FALSE(small.push(&element, 0));
    ASSERT_NE(small.pop(false, 0), nullptr);
    EXPECT_EQ(small.heldBytes().held(), 0u);

    MediaQueue whole(4096, 4096);
    EXPECT_EQ(whole.heldBytes().bound(), 4096u) << "without a bound: the ring's capacity";
}

TEST(MediaQueue, NullElementAsserts) {
    MediaQueue queue(256, 256);
    EXPECT_THROW(queue.push(nullptr), AssertionFailException);
}

TEST(BlockingVariableLengthQueueEx, ItemCountMustBePositive) {
    EXPECT_THROW(BlockingVariableLengthQueueEx(64, nullptr, 0), AssertionFailException);
}

TEST(BlockingVariableLengthQueueEx, MaxItemCountBoundsTheQueue) {
    // The 256 bytes have room for a second 4-byte item, so the refusal comes from the item limit
    // of 1.
    BlockingVariableLengthQueueEx queue(256, nullptr, 1);
    int value = 5;
    EXPECT_TRUE(queue.push(&value, 4, 10));
    EXPECT_FALSE(queue.push(&value, 4, 10));
    int out = 0;
    EXPECT_EQ(queue.pop(&out, 4, 10), 4);
    EXPECT_EQ(out, 5);
}

}  // namespace
