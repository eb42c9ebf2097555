/*
 * Checks where log, trace and console text ends up: nowhere while trace output is off, on standard
 * error while it is on, or in a sink or handler that a test installs. One helper emits the
 * different kinds of trace, and tests run it under a chosen output while both standard streams are
 * captured. The trace output, the console sink and the installed handler are shared by the whole
 * process, so each test that changes one puts it back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedTraceOutput.h"
#include "tests/support/ScopedVariable.h"

TEST(LogTest, LevelNames) {
    // The last two cases sit just outside the named range 0 to 4, one on each side, and both must
    // give a name rather than read past a table.
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "FATAL"}, {1, "ERROR"}, {2, "WARN"}, {3, "INFO"}, {4, "DEBUG"}, {5, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(DefaultLogHandler::levelName(c.level), c.name) << c.level;
    }
}

namespace {
// Everything that traces, once each.
void TraceOfEveryKind() {
    ILogHandler* handler = ILogHandler::instance();
    handler->log(4, "handler text", nullptr);
    // Level 7 has no name, so this call is what produces the "[UNKNOWN]" heading looked for below.
    handler->log(7, "odd level", "somewhere");
    // Both texts may be null; the call must get through without reading them.
    handler->log(1, nullptr, nullptr);
    // These two texts carry no line end of their own, while the console line after them does. The
    // checks below expect each to end its line all the same.
    debugTrace("%s %d", "trace", 1);
    debugLog("%s", "log");
    consolePrint("Received bypass packet : %s\n", "DUAL_STREAM_INFO");
    AssertionFailException e("file", 1, "function", "cond");
    debugTraceException(&e);
    debugTraceException(nullptr);
}
}  // namespace

TEST(LogTest, SinksAndNonFatalLevelsReturnSilently) {
    ILogHandler* handler = ILogHandler::instance();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler, ILogHandler::instance());
    EXPECT_NE(dynamic_cast<DefaultLogHandler*>(handler), nullptr);
    // Set before the capture starts and held to the end of the test, so an environment that asks
    // for traces cannot change the result.
    const test_support::ScopedTraceOutput off(TraceOutput::Off);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    TraceOfEveryKind();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The terminal stays quiet unless traces are asked for; then every kind of
// trace goes to standard error, a line each, and standard output stays quiet.
TEST(LogTest, TracesGoNowhereUnlessAskedForThenToStandardError) {
    // Unset, empty and "0" all mean off; "1" and "yes" stand for the values that turn traces on.
    const struct {
        const char* variable;  // nullptr: not set
        TraceOutput output;
    } asked[] = {{nullptr, TraceOutput::Off},
                 {"", TraceOutput::Off},
                 {"0", TraceOutput::Off},
                 {"1", TraceOutput::StandardError},
                 {"yes", TraceOutput::StandardError}};
    for (const auto& a : asked) {
        SCOPED_TRACE(a.variable ? a.variable : "(not set)");
        const test_support::ScopedVariable variable(kTraceEnvironment, a.variable);
        EXPECT_EQ(TraceOutputFromEnvironment(), a.output);
        // Reading the environment yields a value, which this guard then puts in force. Both guards
        // end with the loop pass, so no case leaks into the next.
        const test_support::ScopedTraceOutput output(TraceOutputFromEnvironment());
        EXPECT_EQ(traceOutput(), a.output);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        TraceOfEveryKind();
        // Text still held in the stream's buffer has to reach the capture before it is read.
        std::fflush(stderr);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        if (a.output == TraceOutput::Off) {
            EXPECT_EQ(err, "");
            continue;
        }
        // The line ends in front of "trace 1" and "log" matter: they show that each trace starts
        // on a fresh line instead of running on from the one before.
        for (const char* text :
             {"[DEBUG] Log in thread", "handler text\n", "[UNKNOWN] Log in thread", "odd level", "\ntrace 1\n",
              "\nlog\n", "Received bypass packet : DUAL_STREAM_INFO\n", "AssertionFailException"}) {
            EXPECT_NE(err.find(text), std::string::npos) << text << " in:\n" << err;
        }
    }
}

TEST(LogDeathTest, FatalLevelAborts) {
    // In this style the child process runs the test binary anew up to the death statement, which
    // does not depend on what other threads held at a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ILogHandler::instance()->log(0, "fatal", "here"), "");
}

namespace {
// The sink is a plain function pointer with no room for context, so the lines it receives are kept
// at namespace scope.
test_support::Recorder<std::string> g_consoleLines;
void KeepConsoleLine(const char* text) { g_consoleLines.add(text); }

class CountingLogHandler final : public ILogHandler {
public:
    void log(int level, const char* message, const char*) override {
        // Keeps just the latest call, so log(2, "warn", "here") leaves "2:warn". A null message
        // becomes empty text, because appending a null pointer to a string is undefined.
        last = std::to_string(level) + ":" + (message ? message : "");
    }
    std::string last;
};
}  // namespace

// Console lines go to the replaceable sink whole, formatted, however long;
// the trace output is the default and comes back with a null sink.
TEST(LogTest, ConsoleLinesGoThroughOneReplaceableSink) {
    g_consoleLines.clear();  // a repeated run starts with nothing kept
    // With traces on, the default sink would write to standard error, so the silence checked below
    // proves that the installed sink took its place.
    const test_support::ScopedTraceOutput traced(TraceOutput::StandardError);
    const ConsoleSink before = setConsoleSink(&KeepConsoleLine);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    consolePrint("Received bypass packet : %s\n", "DVR_INFO_VER = 1.0.1.80");
    // With "|7" and the line end the printed line has 1003 characters, which a smaller fixed
    // buffer would cut.
    const std::string longText(1000, 'x');
    consolePrint("%s|%d\n", longText.c_str(), 7);
    // Swapping returns the sink that was in force. From here on lines are discarded, so "dropped"
    // must be missing from the kept text.
    EXPECT_EQ(setConsoleSink(&discardConsoleLine), &KeepConsoleLine);
    consolePrint("%s\n", "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::string kept;
    // Joined before comparing, so the check covers text and order but not the number of calls that
    // delivered them.
    for (const std::string& line : g_consoleLines.all()) kept += line;
    EXPECT_EQ(kept, "Received bypass packet : DVR_INFO_VER = 1.0.1.80\n" + longText + "|7\n");

    setConsoleSink(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    consolePrint("%s\n", "StopSearchAll - PauseCauseUserRequest");
    consolePrint("%s|%d\n", longText.c_str(), 8);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "StopSearchAll - PauseCauseUserRequest\n" + longText + "|8\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    setConsoleSink(before);
}

TEST(LogTest, AnInstalledHandlerReplacesTheDefaultUntilRemoved) {
    CountingLogHandler handler;
    // install() returns the handler installed before, and null when there was none, even though
    // instance() still gives the default then.
    EXPECT_EQ(ILogHandler::install(&handler), nullptr);
    EXPECT_EQ(ILogHandler::instance(), &handler);
    ILogHandler::instance()->log(2, "warn", "here");
    EXPECT_EQ(handler.last, "2:warn");
    // The handler lives on this test's stack, so it must be removed before the test returns or
    // instance() would keep pointing at a dead object.
    EXPECT_EQ(ILogHandler::install(nullptr), &handler);
    EXPECT_NE(dynamic_cast<DefaultLogHandler*>(ILogHandler::instance()), nullptr);
}
