#pragma once

#include <gtest/gtest.h>

#include <string>

#include "basekit/Exception.h"

// Runs the statement and expects an AssertionFailException whose condition
// text is exactly the given one.
#define EXPECT_ASSERT_TEXT(statement, text)                                    \
    do {                                                                       \
        bool thrown_ = false;                                                  \
        try {                                                                  \
            statement;                                                         \
        } catch (const AssertionFailException& e) {                            \
            thrown_ = true;                                                    \
            EXPECT_EQ(std::string(e.message()), std::string(text));            \
        }                                                                      \
        EXPECT_TRUE(thrown_) << "no AssertionFailException from: " #statement; \
    } while (0)
