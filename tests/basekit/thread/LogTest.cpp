#include <gtest/gtest.h>

#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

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
