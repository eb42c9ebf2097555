// The texts of the login dialogue: firmware version, model answer, time zone
// and the choice of the DVR information request's form.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VrHLoginText.h"
#include "TimeZoneExpect.h"

namespace {

using VrH::sFirmwareVersion;

// Parts are filled from the left and a missing one stays 0, so "1.0." gives 1, 0, 0, 0. A fifth
// part leaves the first four as read but turns requestInfo off.
TEST(VeltroHLoginText, FirmwareVersion) {
    const struct {
        const char* text;
        std::vector<uint16_t> parts;
        bool requestInfo;
    } cases[] = {
        {"DVR_INFO_VER = 1.0.1.50\n", {1, 0, 1, 50}, true},
        {"DVR_INFO_VER = 1.2.3.4.5\n", {1, 2, 3, 4}, false},  // a fifth part: no request
        {"DVR_INFO_VER", {0, 0, 0, 0}, true},                 // the prefix alone
        {"DVR_INFO_VER = 2.7", {2, 7, 0, 0}, true},
        {"DVR_INFO_VER = 1.0.", {1, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        const sFirmwareVersion v = VrH::ParseFirmwareVersion(c.text);
        // The array is copied into a vector so that one comparison covers all four parts and a
        // failure prints them.
        EXPECT_EQ(std::vector<uint16_t>(v.part, v.part + 4), c.parts) << c.text;
        EXPECT_EQ(v.requestInfo, c.requestInfo) << c.text;
    }
}

// The first part after "= " is the model and the third is maxFrame, so "M-16" keeps its model with
// a maxFrame of 0. A text that is refused yields no model at all, not an empty one.
TEST(VeltroHLoginText, ModelAnswer) {
    const struct {
        const char* text;
        std::optional<std::string> model;
        uint16_t maxFrame;
    } cases[] = {
        {"DVR_INFO_REQUEST = M-16-240", "M", 240},
        {"DVR_INFO_REQUEST = M-16-240-x-y", "M", 240},  // further parts read and ignored
        {"DVR_INFO_REQUEST = M-16", "M", 0},
        {"DVR_INFO_REQUEST =M", std::nullopt, 0},          // 19 bytes
        {"DVR_INFO_REQUEST = M=16-240", std::nullopt, 0},  // a second "="
    };
    for (const auto& c : cases) {
        const VrH::sModelAnswer a = VrH::ParseModelAnswer(c.text);
        EXPECT_EQ(a.modelName, c.model) << c.text;
        EXPECT_EQ(a.maxFrame, c.maxFrame) << c.text;
    }
}

TEST(VeltroHLoginText, TheFirmwareRulesChooseTheDvrInformationForm) {
    const struct {
        uint16_t maxFrame;
        sFirmwareVersion version;
        const char* model;
        bool enciphered;
    } cases[] = {
        {240, {{1, 0, 1, 50}}, "VH16", false}, {240, {{1, 0, 1, 71}}, "VH16", false},
        {240, {{1, 0, 1, 72}}, "VH16", true},  {480, {{1, 0, 0, 26}}, "VH16", false},
        {480, {{1, 0, 0, 27}}, "VH16", true},  // falls through to the model test
        {16, {{1, 0, 1, 50}}, "ZQ04", false},  {16, {{1, 0, 1, 50}}, "VH04", true},
        {16, {{1, 0, 1, 50}}, "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VrH::DVRInfoEnciphered(c.maxFrame, c.version, c.model), c.enciphered)
            << c.maxFrame << " " << c.version.part[3] << " " << c.model;
    }
}

// The two items added at the end, one without "=" and one with an unknown name, must leave the
// record as it is. The second round starts from a filled record, so an item that added to a field
// would show.
TEST(VeltroHLoginText, TimeZoneItemsRebuildTheRecord) {
    TIME_ZONE_INFORMATION tz;
    std::memset(&tz, 0, sizeof tz);
    const std::string text = std::string(veltroh_test::kExampleTimeZone) + ",NOEQUALS,X=5";
    for (int round = 0; round < 2; ++round) {  // the same answer twice gives the same record
        VrH::ApplyTimeZoneText(text, tz);
        veltroh_test::ExpectExampleTimeZone(tz);
    }
}

}  // namespace
