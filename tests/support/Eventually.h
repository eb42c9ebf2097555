#pragma once

// A bounded wait for a condition that nothing signals (a thread leaving the
// task list, a request reaching a simulated DVR): it is polled until it
// holds or the deadline passes. Where the code under test signals a change,
// wait on that signal instead.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Room for a machine loaded by the sanitizers and by other tests.
inline constexpr std::chrono::milliseconds kEventuallyLimit{10000};

// True as soon as condition() holds; false when it still fails once the
// deadline has passed. The condition is tried once more after the deadline,
// so a late wake-up does not fail a condition that has come true meanwhile.
[[nodiscard]] inline bool Eventually(const std::function<bool()>& condition,
                                     std::chrono::milliseconds timeout = kEventuallyLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (condition()) return true;
        if (late) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
