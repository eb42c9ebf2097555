// A back-end's call into a listener: whatever the listener throws stops at
// the call, is traced under the name of what it cost, and the caller learns
// whether the call ran to its end.

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "basekit/Exception.h"
#include "tests/support/ScopedTraceOutput.h"

namespace listener_call_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Case {
    const char* name;
    std::function<void()> listener;
    bool ran;
    const char* traced;  // nullptr: nothing traced
};

TEST(ListenerCall, AThrowStopsAtTheCallAndIsTracedUnderWhatItCost) {
    const Case cases[] = {
        {"no throw", [] {}, true, nullptr},
        {"a standard exception", [] { throw std::runtime_error("the window is gone"); }, false,
         "a recorded picture lost to a throw: the window is gone"},
        {"the system's own exception",
         [] { throw Exception("Exception", __FILE__, __LINE__, "listener", 0, "the decoder is full", ""); }, false,
         "a recorded picture lost to a throw: the decoder is full"},
        {"anything else", [] { throw 7; }, false, "a recorded picture lost to a throw of no known kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::ScopedTraceOutput traced{TraceOutput::StandardError};
        bool reached = false;
        testing::internal::CaptureStderr();
        const bool ran = CallListener("a recorded picture", [&] {
            reached = true;
            c.listener();
        });
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(reached);
        EXPECT_EQ(ran, c.ran);
        if (c.traced != nullptr) {
            EXPECT_THAT(output, HasSubstr(c.traced));
        } else {
            EXPECT_THAT(output, Not(HasSubstr("lost to a throw")));
        }
    }
}

// The call is made once, on the caller's thread, with what it captured: a
// listener that changes the caller's state is seen to have done so, also
// when it throws afterwards.
TEST(ListenerCall, TheCallRunsOnceAndItsEffectsStayWhenItThrows) {
    int calls = 0;
    EXPECT_FALSE(CallListener("a pause report", [&] {
        ++calls;
        throw std::logic_error("after the effect");
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(CallListener("a pause report", [&] { ++calls; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace listener_call_test
