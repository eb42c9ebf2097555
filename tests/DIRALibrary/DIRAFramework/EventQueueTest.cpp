/*
 * Pushes length-prefixed events into the process-wide event queue and reads them back, both
 * through the queue object and through the DIRA functions, which must act on the same queue. The
 * tests here share that queue, so each one leaves it empty for the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRAFramework/MDSIEventQueue.h"
#include "basekit/Exception.h"

namespace {
std::vector<uint8_t> MakeEvent(uint64_t length, uint8_t fill) {
    std::vector<uint8_t> event(length, fill);
    // The first eight bytes carry the total length, themselves included, so length must be at
    // least 8 or this copy runs past the vector.
    std::memcpy(event.data(), &length, sizeof(length));
    return event;
}
}  // namespace

TEST(EventQueue, EmptyQueueAnswersNothing) {
    CMDSIEventQueue* queue = CMDSIEventQueue::GetInstance();
    ASSERT_EQ(queue->Front(), nullptr);
    queue->Pop();
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(DIRA_GET_EVENT(&out), DIRA_FAIL);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    DIRA_POP_EVENT();
}

TEST(EventQueue, EventsComeBackWholeAndInOrder) {
    CMDSIEventQueue* queue = CMDSIEventQueue::GetInstance();
    const std::vector<uint8_t> first = MakeEvent(40, 0x11);
    const std::vector<uint8_t> second = MakeEvent(3000, 0x22);
    queue->Push(first.data());
    queue->Push(second.data());

    void* out = nullptr;
    ASSERT_EQ(DIRA_GET_EVENT(&out), DIRA_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, first.data(), first.size()), 0);
    DIRA_POP_EVENT();
    ASSERT_EQ(DIRA_GET_EVENT(&out), DIRA_OK);
    EXPECT_EQ(std::memcmp(out, second.data(), second.size()), 0);
    queue->Pop();
    EXPECT_EQ(queue->Front(), nullptr);
}

TEST(EventQueue, LengthShorterThanItsWordIsRefused) {
    const std::vector<uint8_t> bad = MakeEvent(8, 0);
    uint64_t four = 4;
    // The buffer keeps all 8 bytes while its word says 4, so Push can read the whole word and must
    // refuse its value.
    std::vector<uint8_t> tooShort(bad);
    std::memcpy(tooShort.data(), &four, sizeof(four));
    EXPECT_THROW(CMDSIEventQueue::GetInstance()->Push(tooShort.data()), AssertionFailException);
    EXPECT_EQ(CMDSIEventQueue::GetInstance()->Front(), nullptr);
}
