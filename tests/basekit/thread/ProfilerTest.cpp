/*
 * Checks the running statistics Profiler keeps over its samples: count, sum, extremes, averages
 * and the time they span. A derived class opens the inner fields for direct comparison, and one
 * helper states what an empty profiler looks like, used for new ones and after reset(). Real
 * sleeps give the intervals a known lower bound.
 */
#include <gtest/gtest.h>

#include "basekit/ClockTick.h"
#include "basekit/Profiler.h"
#include "basekit/thread/Thread.h"

namespace {
// Reads the statistics a rate meter derived from Profiler can see.
class OpenProfiler : public Profiler {
public:
    using Profiler::_count;
    using Profiler::_last;
    using Profiler::_lastValue;
    using Profiler::_maxInterval;
    using Profiler::_maxValue;
    using Profiler::_minInterval;
    using Profiler::_minValue;
    using Profiler::_name;
    using Profiler::_start;
    using Profiler::_sum;
    using Profiler::Profiler;
};

void expectFresh(const OpenProfiler& p) {
    EXPECT_EQ(p.count(), 0u);
    EXPECT_EQ(p.sumData(), 0u);
    // The minimums start at the largest 32-bit value so that the first sample replaces them.
    EXPECT_EQ(p._minInterval, 0xFFFFFFFFu);
    EXPECT_EQ(p._maxInterval, 0u);
    EXPECT_EQ(p._lastValue, 0u);
    EXPECT_EQ(p._minValue, 0xFFFFFFFFu);
    EXPECT_EQ(p._maxValue, 0u);
    EXPECT_EQ(p._start, p._last);
    EXPECT_EQ(p.averageValue(), 0.0);
    EXPECT_EQ(p.averageInterval(), 0.0);
    EXPECT_EQ(p.elapsed(), 0u);
}
}  // namespace

TEST(ProfilerTest, NewProfilerIsEmpty) {
    OpenProfiler unnamed;
    expectFresh(unnamed);
    EXPECT_EQ(unnamed._name, "");
    OpenProfiler named("rate");
    expectFresh(named);
    EXPECT_EQ(named._name, "rate");
}

TEST(ProfilerTest, SamplesAndReset) {
    OpenProfiler p;
    const uint32_t created = p._start;
    p.sample(10);
    Thread::sleep(20);
    p.sample(30);
    p.sample(20);
    EXPECT_EQ(p.count(), 3u);
    EXPECT_EQ(p.sumData(), 60u);
    EXPECT_EQ(p._minValue, 10u);
    EXPECT_EQ(p._maxValue, 30u);
    EXPECT_EQ(p._lastValue, 20u);
    EXPECT_DOUBLE_EQ(p.averageValue(), 20.0);
    EXPECT_GE(p._maxInterval, 20u);
    EXPECT_LE(p._minInterval, p._maxInterval);
    EXPECT_GE(p.elapsed(), 20u);
    EXPECT_EQ(p.elapsed(), ClockTick::difference(p._start, p._last));
    // Divides by the three samples, not by the two gaps between them, because elapsed() counts
    // from _start and so includes the time before the first sample.
    EXPECT_DOUBLE_EQ(p.averageInterval(), p.elapsed() / 3.0);
    EXPECT_EQ(p.elapsed(p._start + 1234u), 1234u);

    p.stop();
    EXPECT_EQ(p.count(), 3u);

    Thread::sleep(5);
    p.reset();
    expectFresh(p);
    // The sleeps of 20 and 5 ms lie between the two starts, so reset() must have taken a new one.
    EXPECT_GE(ClockTick::difference(created, p._start), 25u);
}

TEST(ProfilerTest, SumWrapsModulo32Bits) {
    Profiler p;
    // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits, 0x10, remain.
    p.sample(0xFFFFFFF0u);
    p.sample(0x20u);
    EXPECT_EQ(p.sumData(), 0x10u);
    EXPECT_EQ(p.count(), 2u);
}
