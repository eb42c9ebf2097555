/*
 * Feeds small XML answers to the reader functions and checks the value each returns, above all for
 * absent, empty or malformed elements. The readers report no error: a missing element reads as an
 * empty text, 0 or false, so a caller cannot tell it from an element holding that value. The time
 * zone reader fills a record supplied by the caller instead of returning a value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikanswerreaders.h"

namespace {

using namespace Pravik;

// Owns the response, so the pointer from get() is good only as long as the Answer lives.
struct Answer {
    IMSPResponse response;
    explicit Answer(const std::string& xml) { response.setContent(xml.data(), static_cast<int>(xml.size())); }
    IMSPResponse* operator->() { return &response; }
    IMSPResponse* get() { return &response; }
};

std::string rooted(const std::string& children) { return "<?xml version=\"1.0\"?><Answer>" + children + "</Answer>"; }

// Only direct children of the root count, so the nested SessionID is not found. Entities are
// decoded, and an element holding another element instead of text reads as empty.
TEST(AnswerReaders, TextReaders) {
    const struct {
        std::string xml;
        std::function<std::string(IMSPResponse*)> read;
        std::string expected;
    } cases[] = {
        {rooted("<SessionID>AB-12</SessionID>"), parseSessionID, "AB-12"},
        {rooted("<Inner><SessionID>deeper</SessionID></Inner>"), parseSessionID, ""},
        {rooted(""), parseSessionID, ""},
        {"", parseSessionID, ""},
        {rooted("<StreamSessionID>PB&amp;1</StreamSessionID>"), parseStreamSessionID, "PB&1"},
        {rooted("<CameraName>Front door</CameraName>"), parseCameraName, "Front door"},
        {rooted("<CameraName></CameraName>"), parseCameraName, ""},
        {rooted("<CameraName><X/></CameraName>"), parseCameraName, ""},
    };
    for (const auto& c : cases) {
        Answer a(c.xml);
        EXPECT_EQ(c.read(a.get()), c.expected) << c.xml;
    }
}

// Leading blanks are skipped and reading stops at the first character that is no digit: " 16"
// gives 16, "8ch" gives 8, "x8" gives 0. A negative number is passed through.
TEST(AnswerReaders, NumberReaders) {
    const struct {
        std::string children;
        std::function<int(IMSPResponse*)> read;
        int expected;
    } cases[] = {
        {"<CameraCapacity> 16</CameraCapacity>", parseCameraCapacity, 16},
        {"<CameraCapacity>8ch</CameraCapacity>", parseCameraCapacity, 8},
        {"<CameraCapacity>x8</CameraCapacity>", parseCameraCapacity, 0},
        {"", parseCameraCapacity, 0},
        {"<AudioCapacity>4</AudioCapacity>", parseAudioCapacity, 4},
        {"<SensorCapacity>-2</SensorCapacity>", parseSensorCapacity, -2},
        {"<RelayCapacity>3</RelayCapacity>", parseRelayCapacity, 3},
    };
    for (const auto& c : cases) {
        Answer a(rooted(c.children));
        EXPECT_EQ(c.read(a.get()), c.expected) << c.children;
    }
}

// Texts are compared exactly, case included. The two Assigned readers look for different
// spellings, "true" and "True", so one is not the negation of the other, and both are false
// without the element. For Signal, any text but "OK" counts as lost, while a missing element does
// not.
TEST(AnswerReaders, FlagReadersAndTheirSense) {
    const struct {
        std::string children;
        std::function<bool(IMSPResponse*)> read;
        bool expected;
    } cases[] = {
        {"<Assigned>true</Assigned>", parseCameraAssigned, true},
        {"<Assigned>True</Assigned>", parseCameraAssigned, false},
        {"<Assigned>True</Assigned>", parseCameraNotAssigned, true},
        {"<Assigned>true</Assigned>", parseCameraNotAssigned, false},
        {"", parseCameraAssigned, false},
        {"", parseCameraNotAssigned, false},
        {"<SupportPTZ>true</SupportPTZ>", parseSupportPTZ, true},
        {"<SupportDualStream>yes</SupportDualStream>", parseSupportDualStream, false},
        {"<Signal>OK</Signal>", parseSignalLost, false},
        {"<Signal>Lost</Signal>", parseSignalLost, true},
        {"<Signal>ok</Signal>", parseSignalLost, true},
        {"", parseSignalLost, false},
    };
    for (const auto& c : cases) {
        Answer a(rooted(c.children));
        EXPECT_EQ(c.read(a.get()), c.expected) << c.children;
    }
}

TEST(AnswerReaders, TimeZoneFillsTheWholeRecord) {
    Answer a(rooted("<TimeZone><B>-540</B><S_B>0</S_B><D_B>-60</D_B><S_D>30201</S_D><S_T>230</S_T></TimeZone>"));
    TIME_ZONE_INFORMATION tz;
    // Filling with 0xFF first makes any byte the reader leaves untouched show up in the
    // comparison.
    std::memset(&tz, 0xFF, sizeof tz);
    parseTimeZone(a.get(), &tz);

    TIME_ZONE_INFORMATION expected;
    std::memset(&expected, 0, sizeof expected);
    expected.Bias = -540;
    expected.StandardBias = 0;
    expected.DaylightBias = -60;
    // S_D packs month, day and weekday as two decimal digits each: 30201 is 3, 02, 01. S_T packs
    // hour and minute the same way: 230 is 2 and 30.
    expected.StandardDate.wMonth = 3;
    expected.StandardDate.wDay = 2;
    expected.StandardDate.wDayOfWeek = 1;
    expected.StandardDate.wHour = 2;
    expected.StandardDate.wMinute = 30;
    expected.DaylightDate = expected.StandardDate;
    // Three 4-byte biases, two 64-byte names and two 16-byte dates make 172, so there is no
    // padding that memcmp could trip over.
    static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
    EXPECT_EQ(std::memcmp(&tz, &expected, sizeof tz), 0);
}

// 120 splits into month 0, day 1 and weekday 20, and is stored as it is; range checks are left to
// the caller.
TEST(AnswerReaders, TimeZoneValuesAreStoredUnchecked) {
    Answer a(rooted("<TimeZone><S_D>120</S_D></TimeZone>"));
    TIME_ZONE_INFORMATION tz;
    parseTimeZone(a.get(), &tz);
    EXPECT_EQ(tz.StandardDate.wMonth, 0);
    EXPECT_EQ(tz.StandardDate.wDay, 1);
    EXPECT_EQ(tz.StandardDate.wDayOfWeek, 20);
    EXPECT_EQ(tz.Bias, 0);
}

TEST(AnswerReaders, NoTimeZoneLeavesTheRecordZero) {
    // A B outside TimeZone is not picked up, and an empty document still gets the record cleared.
    for (const std::string& xml : {rooted("<B>5</B>"), std::string()}) {
        Answer a(xml);
        TIME_ZONE_INFORMATION tz;
        std::memset(&tz, 0xFF, sizeof tz);
        parseTimeZone(a.get(), &tz);
        const TIME_ZONE_INFORMATION zero{};
        EXPECT_EQ(std::memcmp(&tz, &zero, sizeof tz), 0);
    }
}

}  // namespace
