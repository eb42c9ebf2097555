#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "tests/support/Recorder.h"

TEST(LogTest, LevelNames) {
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "FATAL"}, {1, "ERROR"}, {2, "WARN"}, {3, "INFO"}, {4, "DEBUG"}, {5, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(DefaultLogHandler::levelName(c.level), c.name) << c.level;
    }
}

TEST(LogTest, SinksAndNonFatalLevelsReturnSilently) {
    ILogHandler* handler = ILogHandler::instance();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler, ILogHandler::instance());
    EXPECT_NE(dynamic_cast<DefaultLogHandler*>(handler), nullptr);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    handler->log(4, "text", nullptr);
    handler->log(7, "text", "somewhere");
    handler->log(1, nullptr, nullptr);
    debugTrace("%s %d", "trace", 1);
    debugLog("%s", "log");
    AssertionFailException e("file", 1, "function", "cond");
    debugTraceException(&e);
    debugTraceException(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LogDeathTest, FatalLevelAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ILogHandler::instance()->log(0, "fatal", "here"), "");
}

namespace {
test_support::Recorder<std::string> g_consoleLines;
void KeepConsoleLine(const char* text) { g_consoleLines.add(text); }

class CountingLogHandler final : public ILogHandler {
public:
    void log(int level, const char* message, const char*) override {
        last = std::to_string(level) + ":" + (message ? message : "");
    }
    std::string last;
};
}  // namespace

// Console lines go to the replaceable sink whole, formatted, however long;
// standard output is the default and comes back with a null sink.
TEST(LogTest, ConsoleLinesGoThroughOneReplaceableSink) {
    g_consoleLines.clear();  // a repeated run starts with nothing kept
    const ConsoleSink before = setConsoleSink(&KeepConsoleLine);
    testing::internal::CaptureStdout();
    consolePrint("Received bypass packet : %s\n", "DVR_INFO_VER = 1.0.1.80");
    const std::string longText(1000, 'x');
    consolePrint("%s|%d\n", longText.c_str(), 7);
    EXPECT_EQ(setConsoleSink(&discardConsoleLine), &KeepConsoleLine);
    consolePrint("%s\n", "dropped");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::string kept;
    for (const std::string& line : g_consoleLines.all()) kept += line;
    EXPECT_EQ(kept, "Received bypass packet : DVR_INFO_VER = 1.0.1.80\n" + longText + "|7\n");

    setConsoleSink(nullptr);
    testing::internal::CaptureStdout();
    consolePrint("%s\n", "StopSearchAll - PauseCauseUserRequest");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "StopSearchAll - PauseCauseUserRequest\n");
    setConsoleSink(before);
}

TEST(LogTest, AnInstalledHandlerReplacesTheDefaultUntilRemoved) {
    CountingLogHandler handler;
    EXPECT_EQ(ILogHandler::install(&handler), nullptr);
    EXPECT_EQ(ILogHandler::instance(), &handler);
    ILogHandler::instance()->log(2, "warn", "here");
    EXPECT_EQ(handler.last, "2:warn");
    EXPECT_EQ(ILogHandler::install(nullptr), &handler);
    EXPECT_NE(dynamic_cast<DefaultLogHandler*>(ILogHandler::instance()), nullptr);
}
