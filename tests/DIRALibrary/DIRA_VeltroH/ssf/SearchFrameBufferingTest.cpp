#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "basekit/Exception.h"
#include "tests/support/DiraTime.h"

namespace {

using Frame = VrH::CSearchFrameBuffering::sSequentialSearchFrame;

_DIRA_SYSTEMTIME At(unsigned h, unsigned m, unsigned s, unsigned ms = 0) {
    return test_support::DiraTime(2015, 3, 14, h, m, s, ms);
}

uint64_t Seconds(const _DIRA_SYSTEMTIME& t) { return SystemTimeToSeconds(DIRATimeToSystemTime(t)); }

// Each test has its own pool, so released and leaked blocks are its own. A
// pool is a singleton object: the process deletes it at exit (and any block
// still handed out then shows as a leak).
class SearchFrameBufferingTest : public testing::Test {
protected:
    SearchFrameBufferingTest() : pool(*new MemoryPool()), buffering(&pool) { EXPECT_TRUE(buffering.Create(0x6400000)); }

    // Frame bytes carry the channel and a sequence number.
    int PushFrame(unsigned channel, _DIRA_SYSTEMTIME time, uint8_t seq, int type = 2) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(channel), seq, 0xEE};
        return buffering.Push(type, channel, time, bytes, sizeof bytes);
    }

    // Pops until nothing comes; returns (channel, seq) pairs and releases the blocks.
    std::vector<std::pair<unsigned, unsigned>> Drain(std::vector<uint64_t>* seconds = nullptr) {
        std::vector<std::pair<unsigned, unsigned>> out;
        Frame f;
        while (buffering.Pop(f)) {
            EXPECT_EQ(f.length, 3);
            EXPECT_EQ(f.data[0], f.channel);
            out.emplace_back(f.channel, f.data[1]);
            if (seconds) seconds->push_back(Seconds(f.time));
            buffering.Release(f);
        }
        return out;
    }

    MemoryPool& pool;
    VrH::CSearchFrameBuffering buffering;
};

TEST_F(SearchFrameBufferingTest, LastFrameOfAChannelWaitsForTheNext) {
    EXPECT_EQ(PushFrame(4, At(10, 0, 0), 1, 3), 1);
    Frame f;
    EXPECT_FALSE(buffering.Pop(f));
    EXPECT_FALSE(buffering.Pop(f));
    EXPECT_EQ(PushFrame(4, At(10, 0, 1), 2), 2);
    ASSERT_TRUE(buffering.Pop(f));
    EXPECT_EQ(f.type, 3);
    EXPECT_EQ(f.channel, 4u);
    EXPECT_EQ(f.length, 3);
    EXPECT_EQ(f.data[1], 1);
    EXPECT_EQ(Seconds(f.time), Seconds(At(10, 0, 0)));
    buffering.Release(f);
    EXPECT_FALSE(buffering.Pop(f));
    EXPECT_EQ(buffering.Count(4), 1u);
}

TEST_F(SearchFrameBufferingTest, ForwardTakesEarliestHeadBackwardLatest) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        buffering.Clear(forward);
        EXPECT_EQ(buffering.IsForward(), forward);
        PushFrame(0, At(10, 0, 1), 1);
        PushFrame(0, At(10, 0, 2), 2);
        PushFrame(1, At(10, 0, 0), 1);
        PushFrame(1, At(10, 0, 3), 2);
        Frame f;
        ASSERT_TRUE(buffering.Pop(f));
        EXPECT_EQ(f.channel, forward ? 1u : 0u);
        EXPECT_EQ(f.data[1], 1);
        buffering.Release(f);
    }
}

TEST_F(SearchFrameBufferingTest, EarliestHeadOnAOneFrameChannelBlocks) {
    PushFrame(3, At(9, 59, 59), 1);
    for (uint8_t i = 0; i < 6; ++i) PushFrame(7, At(10, 0, i), i);
    Frame f;
    EXPECT_FALSE(buffering.Pop(f));
    EXPECT_EQ(buffering.Count(3), 1u);
    EXPECT_EQ(buffering.Count(7), 6u);
}

TEST_F(SearchFrameBufferingTest, EqualSecondsAlternateBetweenChannels) {
    for (uint8_t i = 0; i < 4; ++i) {
        PushFrame(5, At(10, 0, 0, 100 * i), i);
        PushFrame(2, At(10, 0, 0, 100 * i + 50), i);
    }
    PushFrame(5, At(10, 0, 1), 9);
    PushFrame(2, At(10, 0, 1), 9);
    const auto order = Drain();
    const std::vector<std::pair<unsigned, unsigned>> expected{{2, 0}, {5, 0}, {2, 1}, {5, 1},
                                                              {2, 2}, {5, 2}, {2, 3}, {5, 3}};
    EXPECT_EQ(order, expected);
}

// After any sequence of Create and Destroy the scan covers each channel once:
// equal seconds on all 32 channels come out channel after channel.
TEST_F(SearchFrameBufferingTest, ScanVisitsEveryChannelOnce) {
    buffering.Create(0);
    buffering.Destroy();
    buffering.Create(0);
    buffering.Create(0);
    for (unsigned ch = 0; ch < 32; ++ch) {
        PushFrame(ch, At(10, 0, 0), 0);
        PushFrame(ch, At(10, 0, 0), 1);
        PushFrame(ch, At(10, 0, 5), 2);
    }
    const auto order = Drain();
    ASSERT_EQ(order.size(), 64u);
    for (unsigned i = 0; i < 64; ++i) {
        EXPECT_EQ(order[i].first, i % 32) << i;
        EXPECT_EQ(order[i].second, i / 32) << i;
    }
}

TEST_F(SearchFrameBufferingTest, DestroyDropsFramesAndTheScanUntilCreate) {
    PushFrame(1, At(10, 0, 0), 0);
    PushFrame(1, At(10, 0, 1), 1);
    buffering.Destroy();
    EXPECT_EQ(buffering.Count(1), 0u);
    PushFrame(1, At(10, 0, 2), 2);
    PushFrame(1, At(10, 0, 3), 3);
    Frame f;
    EXPECT_FALSE(buffering.Pop(f));
    buffering.Create(0);
    ASSERT_TRUE(buffering.Pop(f));
    EXPECT_EQ(f.data[1], 2);
    buffering.Release(f);
}

// Several channels with interleaved times: every channel's frames keep push
// order, and the merged order follows the heads' seconds.
TEST_F(SearchFrameBufferingTest, MergesChannelsInTimeOrderBothWays) {
    const struct {
        unsigned channel;
        unsigned second;
    } pushes[] = {{0, 0}, {1, 1}, {2, 2},  {0, 3},  {1, 4},  {2, 5},  {0, 6},  {1, 7},
                  {2, 8}, {0, 9}, {1, 10}, {2, 11}, {31, 2}, {31, 6}, {31, 12}};
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward);
        buffering.Clear(forward);
        uint8_t seq = 0;
        for (const auto& p : pushes) {
            // Backward play receives each channel's frames latest first.
            const unsigned second = forward ? p.second : 59 - p.second;
            PushFrame(p.channel, At(10, 0, second), seq++);
        }
        std::vector<uint64_t> seconds;
        const auto order = Drain(&seconds);
        // Each channel's last frame stays.
        EXPECT_EQ(order.size(), std::size(pushes) - 4);
        for (size_t i = 1; i < seconds.size(); ++i) {
            if (forward) {
                EXPECT_LE(seconds[i - 1], seconds[i]) << i;
            } else {
                EXPECT_GE(seconds[i - 1], seconds[i]) << i;
            }
        }
        for (unsigned ch : {0u, 1u, 2u, 31u}) {
            EXPECT_EQ(buffering.Count(ch), 1u) << ch;
        }
    }
}

TEST_F(SearchFrameBufferingTest, PushOrderKeptWithinAChannel) {
    PushFrame(6, At(10, 0, 9), 0);
    PushFrame(6, At(10, 0, 1), 1);
    PushFrame(6, At(10, 0, 5), 2);
    const auto order = Drain();
    EXPECT_EQ(order, (std::vector<std::pair<unsigned, unsigned>>{{6, 0}, {6, 1}}));
}

// A channel whose file ended no longer holds its last frame, nor the other
// channels behind it, until its next frame comes; that next frame ends it.
TEST_F(SearchFrameBufferingTest, AReleasedLastFrameGoesOutAndNoLongerHoldsTheOthers) {
    PushFrame(0, At(10, 0, 1), 0);
    PushFrame(1, At(10, 0, 2), 0);
    PushFrame(1, At(10, 0, 3), 1);
    PushFrame(1, At(10, 0, 4), 2);
    EXPECT_TRUE(Drain().empty()) << "channel 0's last frame holds the earliest second";
    buffering.ReleaseLast(0);
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {1, 0}, {1, 1}}));
    PushFrame(0, At(10, 0, 5), 1);
    PushFrame(1, At(10, 0, 6), 3);
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{1, 2}})) << "a new frame ends the release";
    EXPECT_EQ(buffering.Count(0), 1u);
}

// A frame the play passes over is kept as its channel's last only: the next
// frame of the channel drops it (and its memory), the end of a file neither
// shows it nor lets it hold the others back, and the end of the stream shows
// it, so that a play ends on the recording's last picture.
TEST_F(SearchFrameBufferingTest, APassedOverFrameGoesOutOnlyWhenTheStreamEndsOnIt) {
    buffering.Clear(false);  // backward, as into the first recording
    const auto passOver = [&](unsigned channel, _DIRA_SYSTEMTIME time, uint8_t seq) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(channel), seq, 0xEE};
        return buffering.Push(2, channel, time, bytes, sizeof bytes, true);
    };
    const uint64_t frame = VrH::CSearchFrameBuffering::FrameBytes(3);
    PushFrame(0, At(9, 0, 3), 0);
    EXPECT_EQ(passOver(0, At(9, 0, 2), 1), 2);
    PushFrame(0, At(9, 0, 1), 2);
    EXPECT_EQ(buffering.Count(0), 2u) << "the frame passed over is dropped by the next";
    EXPECT_EQ(buffering.heldBytes().held(), 2 * frame);
    EXPECT_EQ(passOver(0, At(9, 0, 0), 3), 3);
    for (uint8_t i = 0; i < 3; ++i) PushFrame(1, At(9, 0, 0, 400 - 200 * i), i);
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {0, 2}, {1, 0}}))
        << "the frame passed over waits while it may be followed";
    buffering.ReleaseLast(0);  // the file ended
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{1, 1}})) << "it holds nothing back";
    EXPECT_EQ(buffering.Count(0), 1u) << "nor goes out";
    buffering.EndStream(1);
    buffering.EndStream(0);  // no file follows
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{0, 3}, {1, 2}}));
    EXPECT_EQ(buffering.heldBytes().held(), 0u);
}

TEST_F(SearchFrameBufferingTest, BackwardNeverChoosesTimeZero) {
    buffering.Clear(false);
    _DIRA_SYSTEMTIME epoch{};
    epoch.wYear = 1970;
    epoch.wMonth = 1;
    epoch.wDay = 1;
    _DIRA_SYSTEMTIME old = epoch;
    old.wYear = 1969;
    PushFrame(0, epoch, 0);
    PushFrame(0, epoch, 1);
    PushFrame(1, old, 0);
    PushFrame(1, old, 1);
    Frame f;
    EXPECT_FALSE(buffering.Pop(f));
    buffering.Clear(true);
    PushFrame(0, epoch, 0);
    PushFrame(0, epoch, 1);
    ASSERT_TRUE(buffering.Pop(f));
    buffering.Release(f);
}

TEST_F(SearchFrameBufferingTest, RefusedPushesAndChannelsAbove31) {
    const uint8_t bytes[1] = {1};
    EXPECT_EQ(buffering.Push(2, 32, At(10, 0, 0), bytes, 1), 0);
    EXPECT_EQ(buffering.Push(2, 0xFFFFFFFFu, At(10, 0, 0), bytes, 1), 0);
    EXPECT_EQ(buffering.Push(2, 0, At(10, 0, 0), bytes, -1), 0);
    EXPECT_EQ(buffering.Push(2, 0, At(10, 0, 0), nullptr, 4), 0);
    EXPECT_EQ(buffering.Count(0), 0u);
    EXPECT_EQ(buffering.Count(32), 0u);
    Frame f;
    EXPECT_FALSE(buffering.Peek(32, f));
    EXPECT_FALSE(buffering.Peek(0, f));
    // An empty frame is a frame.
    EXPECT_EQ(buffering.Push(2, 0, At(10, 0, 0), nullptr, 0), 1);
}

TEST_F(SearchFrameBufferingTest, PeekCopiesTheHeadAndCountsFollowPushAndPop) {
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(PushFrame(9, At(10, 0, i), i), i + 1);
    }
    Frame head;
    ASSERT_TRUE(buffering.Peek(9, head));
    EXPECT_EQ(head.data[1], 0);
    EXPECT_EQ(buffering.Count(9), 5u);
    Frame f;
    ASSERT_TRUE(buffering.Pop(f));
    EXPECT_EQ(f.data, head.data);
    buffering.Release(f);
    EXPECT_EQ(buffering.Count(9), 4u);
}

// Clear returns every buffered block and the pool frees them; a frame already
// handed out stays usable until its holder releases it.
TEST_F(SearchFrameBufferingTest, ClearReturnsBlocksAndKeepsHandedOutFrames) {
    PushFrame(0, At(10, 0, 0), 0);
    PushFrame(0, At(10, 0, 1), 1);
    PushFrame(0, At(10, 0, 2), 2);
    PushFrame(8, At(10, 0, 3), 0);
    Frame held;
    ASSERT_TRUE(buffering.Pop(held));
    Frame buffered;
    ASSERT_TRUE(buffering.Peek(8, buffered));

    buffering.Clear(false);
    EXPECT_FALSE(buffering.IsForward());
    for (unsigned ch = 0; ch < 32; ++ch) EXPECT_EQ(buffering.Count(ch), 0u);
    Frame f;
    EXPECT_FALSE(buffering.Pop(f));
    // The buffered block went back to the pool and from there to the system.
    EXPECT_THROW(pool.release(buffered.data), AssertionFailException);
    // The held one is still the holder's, and still counted.
    held.data[2] = 0x42;
    EXPECT_EQ(held.data[1], 0);
    EXPECT_EQ(buffering.heldBytes().held(), VrH::CSearchFrameBuffering::FrameBytes(3));
    void* const block = held.data;
    buffering.Release(held);
    EXPECT_EQ(buffering.heldBytes().held(), 0u);
    // Blocks are reused frame after frame.
    void* again = pool.allocate(3);
    EXPECT_EQ(again, block);
    pool.release(again);
}

// A DVR that ignores the pause requests fills the buffering: past its bound a
// frame is refused before any block is taken, and what the frames hold is
// counted in whole pages and records, however short the frames.
TEST_F(SearchFrameBufferingTest, FramesPastTheBoundAreRefusedAndTheirBytesAreWholePages) {
    const uint64_t frame = VrH::CSearchFrameBuffering::FrameBytes(3);
    EXPECT_GE(frame, static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
    ASSERT_TRUE(buffering.Create(static_cast<unsigned>(frame * 5)));
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(PushFrame(0, At(10, 0, i), i), i + 1);
    }
    EXPECT_EQ(PushFrame(1, At(10, 0, 5), 5), VrH::CSearchFrameBuffering::kFull);
    EXPECT_EQ(buffering.Count(1), 0u);
    EXPECT_EQ(buffering.heldBytes().held(), 5 * frame);
    // A frame handed out stays counted until it is given back.
    Frame f;
    ASSERT_TRUE(buffering.Pop(f));
    EXPECT_EQ(PushFrame(1, At(10, 0, 5), 5), VrH::CSearchFrameBuffering::kFull);
    buffering.Release(f);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(buffering.heldBytes().held(), 4 * frame);
    EXPECT_EQ(PushFrame(1, At(10, 0, 5), 5), 1);
    buffering.Clear(true);
    EXPECT_EQ(buffering.heldBytes().held(), 0u);
    EXPECT_EQ(buffering.heldBytes().peak(), 5 * frame);
}

// A channel's last frame waits for its successor; when the successor cannot
// come in for want of room, waiting would hold every channel back for good.
TEST_F(SearchFrameBufferingTest, WhileFullALastFrameNoLongerHoldsTheOthersBack) {
    const uint64_t frame = VrH::CSearchFrameBuffering::FrameBytes(3);
    ASSERT_TRUE(buffering.Create(static_cast<unsigned>(frame * 4)));
    PushFrame(0, At(10, 0, 0), 0);
    PushFrame(1, At(10, 0, 1), 0);
    PushFrame(1, At(10, 0, 2), 1);
    PushFrame(1, At(10, 0, 3), 2);
    EXPECT_TRUE(Drain().empty()) << "channel 0's last frame holds the earliest second";
    EXPECT_EQ(PushFrame(0, At(10, 0, 4), 1), VrH::CSearchFrameBuffering::kFull);
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {1, 0}, {1, 1}, {1, 2}}));
    // A frame that fits ends it.
    PushFrame(2, At(10, 0, 5), 0);
    EXPECT_TRUE(Drain().empty());
    // So does the reader's word that a frame of its own does not fit.
    buffering.MarkFull();
    EXPECT_EQ(Drain(), (std::vector<std::pair<unsigned, unsigned>>{{2, 0}}));
}

// The reader waits for room while the delivery gives frames back, and stops
// waiting when its session ends.
TEST_F(SearchFrameBufferingTest, AWaitForRoomEndsWhenAFrameIsGivenBackOrTheReaderStops) {
    const uint64_t frame = VrH::CSearchFrameBuffering::FrameBytes(3);
    ASSERT_TRUE(buffering.Create(static_cast<unsigned>(frame * 2)));
    PushFrame(0, At(10, 0, 0), 0);
    PushFrame(0, At(10, 0, 1), 1);
    Frame f;
    ASSERT_TRUE(buffering.Pop(f));
    EXPECT_FALSE(buffering.WaitForRoom(3, 0, [] { return false; })) << "no room and no time to wait";

    std::atomic<int> result{-1};
    std::thread reader([&] { result = buffering.WaitForRoom(3, 60000, [] { return false; }) ? 1 : 0; });
    buffering.Release(f);
    reader.join();
    EXPECT_EQ(result.load(), 1);

    EXPECT_EQ(PushFrame(0, At(10, 0, 2), 2), 2);
    std::atomic<bool> stop{false};
    std::thread stopped([&] { result = buffering.WaitForRoom(3, 60000, [&] { return stop.load(); }) ? 1 : 0; });
    stop = true;
    buffering.WakeWaiter();
    stopped.join();
    EXPECT_EQ(result.load(), 0);
}

// Each Create sets the bound, 0 the default one, with frames still buffered.
TEST_F(SearchFrameBufferingTest, EachCreateSetsTheBound) {
    const uint64_t frame = VrH::CSearchFrameBuffering::FrameBytes(3);
    ASSERT_TRUE(buffering.Create(frame * 2));
    EXPECT_EQ(PushFrame(0, At(10, 0, 0), 0), 1);
    EXPECT_EQ(PushFrame(0, At(10, 0, 1), 1), 2);
    EXPECT_EQ(PushFrame(0, At(10, 0, 2), 2), VrH::CSearchFrameBuffering::kFull);
    EXPECT_EQ(buffering.heldBytes().bound(), frame * 2);
    ASSERT_TRUE(buffering.Create(0));
    EXPECT_EQ(PushFrame(0, At(10, 0, 2), 2), 3);
    EXPECT_EQ(buffering.heldBytes().bound(), 0x6400000u);
}

TEST(SearchFrameBufferingDefaults, BuiltForwardWithoutScanUsesProcessPool) {
    VrH::CSearchFrameBuffering buffering;
    EXPECT_TRUE(buffering.IsForward());
    const uint8_t bytes[2] = {1, 2};
    buffering.Push(1, 0, At(10, 0, 0), bytes, 2);
    buffering.Push(1, 0, At(10, 0, 1), bytes, 2);
    VrH::CSearchFrameBuffering::sSequentialSearchFrame f;
    EXPECT_FALSE(buffering.Pop(f));  // no scan order before Create
    ASSERT_TRUE(buffering.Create(0));
    ASSERT_TRUE(buffering.Pop(f));
    buffering.Release(f);
    // The destructor returns the frame still buffered.
}

}  // namespace
