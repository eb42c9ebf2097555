#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/MemoryPool.h"
#include "DIRALibrary/src/DIRA_VeltroH/SearchFrameBuffering.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHSSF.h"
#include "SSFTestUtil.h"
#include "basekit/thread/Thread.h"

// The buffering and the channel table as the back-end uses them: the search
// session thread pushes and pops while the command thread reads counts and
// clears; the live session thread reads header packets of a channel whose
// data packets the search session thread reads.
namespace {

using namespace ssftest;

constexpr unsigned kFrames = 4000;

_DIRA_SYSTEMTIME At(unsigned i) {
    _DIRA_SYSTEMTIME t{};
    t.wYear = 2015;
    t.wMonth = 3;
    t.wDay = 14;
    t.wHour = 10;
    t.wMinute = static_cast<uint16_t>((i / 60) % 60);
    t.wSecond = static_cast<uint16_t>(i % 60);
    return t;
}

class SessionThread : public Thread {
public:
    SessionThread(VrH::CSearchFrameBuffering& b, MemoryPool& p, VrH::CVODChannelInfoTable& t)
        : Thread("ssf-test-session", PolicyNormal, PriorityNormal), buffering(b), pool(p), table(t) {}

    void run() override {
        const VrH::AnsSSF data = Answer(0, 1, DataUnitBytes(1500, {0, 0, 0, 1, 0x41, 0x42}));
        for (unsigned i = 0; i < kFrames; ++i) {
            uint8_t bytes[64];
            std::memset(bytes, static_cast<int>(i & 0xFF), sizeof bytes);
            buffering.Push(2, i % 4, At(i), bytes, sizeof bytes);
            VrH::CSearchFrameBuffering::sSequentialSearchFrame f;
            while (buffering.Pop(f)) {
                // The block stays the holder's even if a Clear runs now.
                f.data[0] ^= 0xFF;
                buffering.Release(f);
                ++popped;
            }
            VrH::sSSFFrame frame;
            if (table.ReadDataPacket(data, frame) && frame.length == 6) {
                ++framesRead;
            }
        }
        done.store(true, std::memory_order_release);
    }

    VrH::CSearchFrameBuffering& buffering;
    MemoryPool& pool;
    VrH::CVODChannelInfoTable& table;
    std::atomic<bool> done{false};
    unsigned popped = 0;
    unsigned framesRead = 0;
};

class CommandThread : public Thread {
public:
    CommandThread(VrH::CSearchFrameBuffering& b, const std::atomic<bool>& stop)
        : Thread("ssf-test-command", PolicyNormal, PriorityNormal), buffering(b), stopFlag(stop) {}

    void run() override {
        unsigned round = 0;
        while (!stopFlag.load(std::memory_order_acquire)) {
            for (unsigned ch = 0; ch <= 32; ++ch) {
                countSum += buffering.Count(ch);
            }
            if (++round % 16 == 0) {
                buffering.Clear(true);
                ++clears;
            }
        }
    }

    VrH::CSearchFrameBuffering& buffering;
    const std::atomic<bool>& stopFlag;
    uint64_t countSum = 0;
    unsigned clears = 0;
};

class LiveThread : public Thread {
public:
    LiveThread(VrH::CVODChannelInfoTable& t, const std::atomic<bool>& stop)
        : Thread("ssf-test-live", PolicyNormal, PriorityNormal), table(t), stopFlag(stop) {}

    void run() override {
        const Date dates[2] = {{2015, 3, 14, 10, 20, 30}, {2016, 1, 2, 3, 4, 5}};
        unsigned i = 0;
        do {
            table.ReadHeaderPacket(
                Answer(0, 0, Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody(dates[i & 1]))})));
            ++i;
        } while (!stopFlag.load(std::memory_order_acquire));
    }

    VrH::CVODChannelInfoTable& table;
    const std::atomic<bool>& stopFlag;
};

TEST(SearchFrameBufferingThreads, SessionAndCommandThreads) {
    MemoryPool& pool = *new MemoryPool();  // deleted at exit, as singletons are
    {
        VrH::CSearchFrameBuffering buffering(&pool);
        ASSERT_TRUE(buffering.Create(0));
        VrH::CVODChannelInfoTable table;
        // A header first, so the search side has something to read.
        ASSERT_TRUE(table.ReadHeaderPacket(
            Answer(0, 0, Cat({SSFHeaderBytes(), Block(0xFFF10000u, FilePropertyBody({2015, 3, 14, 10, 20, 30}))}))));

        SessionThread session(buffering, pool, table);
        CommandThread command(buffering, session.done);
        LiveThread live(table, session.done);
        command.start();
        live.start();
        session.start();
        session.join();
        command.join();
        live.join();

        EXPECT_GT(session.popped, 0u);
        EXPECT_EQ(session.framesRead, kFrames);
        buffering.Clear(true);
        for (unsigned ch = 0; ch < 32; ++ch) {
            EXPECT_EQ(buffering.Count(ch), 0u);
        }
    }
    // Every block went back to the pool: one that did not would show under
    // LeakSanitizer once the pool is deleted at exit.
}

}  // namespace
