/*
 * Pins down the defaults, copying and memory layout of the plain records. The layout tests go
 * through raw bytes with memcpy, so moving a field or a flag bit fails here even where code using
 * the field names would still compile.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"

TEST(Records, OpenParamDefaultsAndCopies) {
    sDIRAOpenParam empty;
    EXPECT_TRUE(empty.strHost.empty());
    EXPECT_TRUE(empty.strUser.empty());
    EXPECT_TRUE(empty.strPassword.empty());

    sDIRAOpenParam a;
    a.strHost = "127.0.0.1";
    a.nPort = 8016;
    a.strUser = "admin";
    a.strPassword = "pw";
    sDIRAOpenParam b;
    b = a;
    EXPECT_EQ(b.strHost, "127.0.0.1");
    EXPECT_EQ(b.nPort, 8016);
    EXPECT_EQ(b.strUser, "admin");
    EXPECT_EQ(b.strPassword, "pw");
}

TEST(Records, ChannelFlagsUseBitsZeroToTwo) {
    const struct {
        bool exist, ptz, hidden;
        uint32_t word;
    } cases[] = {{true, false, false, 1}, {false, true, false, 2}, {false, false, true, 4}, {true, true, true, 7}};
    for (const auto& c : cases) {
        sChannelInfo channel;
        // Clears the bits the three flags leave alone, so the whole word can be compared exactly.
        std::memset(&channel, 0, sizeof(channel));
        channel.bExist = c.exist;
        channel.bPTZ = c.ptz;
        channel.bHidden = c.hidden;
        uint32_t word = 0;
        // The flags share the 32-bit word at byte 64; all three set give 1 + 2 + 4 = 7.
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(&channel) + 64, sizeof(word));
        EXPECT_EQ(word, c.word);
    }
}

TEST(Records, EventElementAndPositionStartZeroed) {
    DIRA_EventListElement element;
    EXPECT_EQ(element.Position.dwPosition[0], 0u);
    EXPECT_EQ(element.Position.dwPosition[1], 0u);
    EXPECT_EQ(element.Position.dwPosition[2], 0u);
    DIRA_MediaPosition position;
    EXPECT_EQ(position.dwPosition[2], 0u);
}

TEST(Records, TimeZoneRecordReadsFromLittleEndianBytes) {
    uint8_t bytes[172] = {};
    const int32_t bias = -540;
    std::memcpy(bytes, &bias, 4);
    // Bias, standard name, date and bias, then daylight name take 4 + 64 + 16 + 4 + 64 = 152
    // bytes. The daylight date starts there, with its month 2 bytes in and its day 6.
    bytes[154] = 3;     // daylight month
    bytes[158] = 25;    // daylight day
    // Low byte first, the four bytes read 0xFFFFFFC4, which is -60.
    bytes[168] = 0xC4;  // daylight bias -60
    bytes[169] = 0xFF;
    bytes[170] = 0xFF;
    bytes[171] = 0xFF;
    TIME_ZONE_INFORMATION tz;
    std::memcpy(&tz, bytes, sizeof(tz));
    EXPECT_EQ(tz.Bias, -540);
    EXPECT_EQ(tz.DaylightDate.wMonth, 3);
    EXPECT_EQ(tz.DaylightDate.wDay, 25);
    EXPECT_EQ(tz.DaylightBias, -60);
}
