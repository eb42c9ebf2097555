/*
 * Shares one sample answer and its expected decoding, so that tests including it check the same
 * values.
 */
#pragma once

// The record the example time-zone answer
// "B_H=9,B_M=30,DST=1,S_D=031402,S_T=0200,E_D=110100,E_T=0300" gives.

#include <gtest/gtest.h>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

namespace veltroh_test {

constexpr const char* kExampleTimeZone = "B_H=9,B_M=30,DST=1,S_D=031402,S_T=0200,E_D=110100,E_T=0300";

inline void ExpectExampleTimeZone(const TIME_ZONE_INFORMATION& tz) {
    // 9 h 30 min is 570 minutes; -510 and the daylight -60 add up to -570.
    EXPECT_EQ(tz.Bias, -510);
    EXPECT_EQ(tz.DaylightBias, -60);
    // S_D=031402 reads in pairs as month 3, day 14, weekday 2.
    EXPECT_EQ(tz.DaylightDate.wMonth, 3);
    EXPECT_EQ(tz.DaylightDate.wDay, 14);
    EXPECT_EQ(tz.DaylightDate.wDayOfWeek, 2);
    EXPECT_EQ(tz.DaylightDate.wHour, 2);
    EXPECT_EQ(tz.DaylightDate.wMinute, 0);
    EXPECT_EQ(tz.StandardDate.wMonth, 11);
    EXPECT_EQ(tz.StandardDate.wDay, 1);
    EXPECT_EQ(tz.StandardDate.wDayOfWeek, 0);
    EXPECT_EQ(tz.StandardDate.wHour, 3);
}

}  // namespace veltroh_test
