// The tests' shared recorder and scoped settings: what a test waits for
// arrives from another thread, a wait nothing ends gives up at its bound, a
// hook may call back into its recorder, and a setting changed for a scope is
// put back as it was, not to the protocol's values.

#include "tests/support/Recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/FamilySettings.h"
#include "tests/support/ScopedSetting.h"

namespace {

using namespace std::chrono_literals;
using test_support::Recorder;
using test_support::ScopedSetting;
using test_support::Watched;

TEST(Recorder, AWaitEndsWithWhatAnotherThreadAdds) {
    Recorder<int> recorder;
    std::thread adder([&] {
        for (int i = 1; i <= 6; ++i) recorder.add(i);
    });
    EXPECT_TRUE(recorder.waitForCount(3, [](int i) { return i % 2 == 0; }));
    EXPECT_TRUE(recorder.waitFor([](const std::vector<int>& all) { return all.size() == 6; }));
    adder.join();
    EXPECT_EQ(recorder.all(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(recorder.matching([](int i) { return i > 4; }), (std::vector<int>{5, 6}));
    EXPECT_EQ(recorder.take(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(recorder.empty());
}

TEST(Recorder, AWaitNothingEndsGivesUpAtItsBound) {
    Recorder<int> recorder;
    recorder.add(1);
    EXPECT_FALSE(recorder.waitForCount(2, 20ms));
    EXPECT_FALSE(recorder.waitForCount(
        1, [](int i) { return i > 1; }, 20ms));
    Watched<bool> flag{false};
    EXPECT_FALSE(flag.waitFor([](bool set) { return set; }, 20ms));
}

// A hook acts as the code under test's own client would, from inside a
// report: it may ask the recorder, which it could not under the recorder's
// lock, and sees the item it runs for.
TEST(Recorder, AHookRunsAfterItsItemWithNoLockHeld) {
    // Shared with the adding thread, which a hook called under the lock
    // would leave blocked for good.
    auto recorder = std::make_shared<Recorder<int>>();
    auto seen = std::make_shared<Recorder<size_t>>();
    recorder->setHook([asked = recorder.get(), seen](const int&) { seen->add(asked->size()); });
    std::thread adder([recorder] { recorder->add(7); });
    if (!seen->waitForCount(1)) {
        adder.detach();
        FAIL() << "the hook is called with the recorder's lock held";
    }
    adder.join();
    EXPECT_EQ(seen->all(), std::vector<size_t>{1});
}

struct ExampleLimits {
    uint32_t answerMs = 5000;
    uint32_t silenceMs = 30000;
};
using ExampleTiming = FamilySettings<ExampleLimits>;

// A test's guard inside a fixture's puts back the fixture's values, which
// the fixture's own end then puts back in turn.
TEST(ScopedSetting, PutsBackWhatWasInForceNotTheProtocolsValues) {
    {
        const ScopedSetting<ExampleTiming> fixture{{.answerMs = 50}};
        {
            ScopedSetting<ExampleTiming> test{{.silenceMs = 70}};
            EXPECT_EQ(ExampleTiming::Current().answerMs, 5000u) << "left out: the protocol's value";
            EXPECT_EQ(ExampleTiming::Current().silenceMs, 70u);
            test.set({.answerMs = 9});
            EXPECT_EQ(ExampleTiming::Current().answerMs, 9u);
        }
        EXPECT_EQ(ExampleTiming::Current().answerMs, 50u);
        EXPECT_EQ(ExampleTiming::Current().silenceMs, 30000u);
    }
    EXPECT_EQ(ExampleTiming::Current().answerMs, 5000u);
}

}  // namespace
