// The client function set end to end, the same contract for every DVR
// family, each against its simulated DVR at its worst (it answers at once,
// sends as fast as the client reads and splits its writes at arbitrary
// bytes): connecting, the site record, live pictures decoded in the colours
// the DVR's streams carry, and disconnecting with every connection closed at
// the DVR; PTZ and preset commands reaching the DVR; a refused login and a
// silent DVR ending in the family's connect failure; the recording calendar
// and a day's minutes. What is particular to one family stays in its own
// end-to-end test.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "TestSupport.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Eventually.h"
#include "tests/support/listeners/PlaybackPace.h"

namespace {

using namespace std::chrono_literals;
using familydvr::DvrSetup;
using familydvr::FamilyDvr;
using familydvr::LiveChannel;
using familydvr::Recording;
using familydvr::SimulatedDvr;
using test_support::Eventually;
using testutil::Captured;

// What the contract needs to know of a family beyond its DVR.
struct Family {
    FamilyDvr dvr;
    int liveStream;  // OpenApi_OpenLive's stream
    // The site record: the channels' names in order (channel 0 has PTZ), and the relays.
    std::vector<std::string> channels;
    std::optional<unsigned> relays;  // unset: not part of the family's site record
    // Where a refused login or a silent DVR shows: the main session's connect,
    // or, where each session logs in by itself, the live session's open.
    int32_t loginFailure;
    // The DVR's PTZ requests for left, up-left, stop and going to preset 3,
    // in the short form its adapter gives them.
    std::vector<std::string> ptz;
    // The reasons the family tells for a refused login, a closed port, a host
    // name that does not resolve and a DVR that never answers
    // (eDIRAConnectFailure; unknown where it cannot tell).
    std::array<int32_t, 4> failures;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.dvr.name; }

// Pravik's live session is opened on the main stream (0); its back-end
// reports no relays, though the DVR has two.
constexpr std::array<int32_t, 4> kAllReasons{DIRA_FAILURE_LOGIN_REFUSED, DIRA_FAILURE_UNREACHABLE,
                                             DIRA_FAILURE_HOST_NOT_FOUND, DIRA_FAILURE_NO_ANSWER};
// Legacy's client cannot tell a host name that does not resolve from its
// other failures to start a connection.
constexpr std::array<int32_t, 4> kLegacyReasons{DIRA_FAILURE_LOGIN_REFUSED, DIRA_FAILURE_UNREACHABLE,
                                                DIRA_FAILURE_UNKNOWN, DIRA_FAILURE_NO_ANSWER};

const Family kFamilies[] = {
    Family(familydvr::Harbex(), 1, {"Door", "Yard", "Hall", "Gate"}, 4, API_EVENT_MAIN_CONNECT_FAILED,
           {"ptz 1/3", "ptz 1/24", "ptz 1/0", "preset 1/3"}, kAllReasons),
    Family(familydvr::VeltroH(), 1, {"Door", "Yard", "Hall", "Gate"}, 2, API_EVENT_LIVE_CONNECT_FAILED,
           {"ptz 0001", "ptz 0004", "ptz 0063", "preset 000300"}, kAllReasons),
    Family(familydvr::Pravik(), 0, {"Gate", "Hall", "Yard", "Store"}, std::nullopt, API_EVENT_MAIN_CONNECT_FAILED,
           {"PTZMove Command=90 Speed=1", "PTZMove Command=45 Speed=1", "PTZStop", "MovePreSet Command=4"},
           kAllReasons),
    Family(familydvr::Legacy(), 1, {"CAM 1", "CAM 2", "CAM 3", "CAM 4"}, 4, API_EVENT_LIVE_CONNECT_FAILED,
           {"ptz 0100030100000000", "ptz 0100000100000000", "ptz 0100000200000000", "ptz 03000203"}, kLegacyReasons),
};

// A wait for anything the client or the DVR does, on a loaded machine.
constexpr auto kWait = 20s;

// A new back-end of the family list gets its row above.
TEST(EndToEndContractRows, EveryBackEndOfTheFamilyListHasOne) {
    std::vector<std::string> names;
    for (const Family& family : kFamilies) names.push_back(family.dvr.name);
    EXPECT_EQ(familydvr::BackEndsMissingFrom(names), "");
}
// A silent DVR is given up within its family's shortened limits (2 s for each
// step); the bound leaves a margin for a loaded machine.
constexpr auto kSilentBound = 12s;
// A DVR that closes its connections is noticed by the read that finds them
// closed: well before any family's keep-alive (10 s and more) would notice.
constexpr auto kLossBound = 5s;

class EndToEndContract : public ::testing::TestWithParam<Family> {
protected:
    static const Family& family() { return GetParam(); }
    static NetworkAgent* agent() { return NetworkAgent::getInstance(); }

    void SetUp() override {
        family().dvr.setUp();
        OpenApi_Create();
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &recorder);
    }

    void TearDown() override {
        OpenApi_Destroy();
        EXPECT_EQ(NetworkAgent::getInstance()->contractBreaks(), 0u) << "the back-end broke the report contract";
        EXPECT_TRUE(testutil::WaitNoClientThreads());
        // The site is released with the client, whatever was still queued.
        if (handle != 0) {
            EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, nullptr), DIRA_INVALID_HANDLE);
        }
        if (dvr) {
            const auto faults = dvr->faults();
            EXPECT_TRUE(faults.empty()) << faults.front();
            dvr.reset();
        }
        family().dvr.tearDown();
    }

    void start(const DvrSetup& setup = {}) { dvr = family().dvr.start(setup); }

    void connect(const char* password = "1234") {
        OpenApi_Connect(family().dvr.model, "127.0.0.1", dvr->port(), "admin", password);
    }

    void connectAndOpen(void (*open)(int stream)) {
        connect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED, kWait));
        handle = agent()->handle();
        ASSERT_NE(handle, 0u);
        // A session that comes up sends the site description.
        const size_t sites = recorder.count(API_CALLBACK_SITE_INFO) + 1;
        open(family().liveStream);
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites, kWait));
    }

    static void OpenLive(int stream) { OpenApi_OpenLive(stream); }
    static void OpenSearch(int) { OpenApi_OpenSearch(); }

    // Disconnects; the DVR sees every connection of the site closed.
    void disconnect() {
        OpenApi_Disconnect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED, kWait));
        EXPECT_EQ(agent()->handle(), 0u);
        EXPECT_TRUE(dvr->waitForClosed(kWait)) << "a connection is still open at the DVR";
    }

    // The login fails as the family's login fails: no session comes up, and
    // the DVR sees every connection closed.
    void expectLoginFailure(const char* password, std::chrono::milliseconds bound) {
        const bool perSession = family().loginFailure == API_EVENT_LIVE_CONNECT_FAILED;
        connect(password);
        if (perSession) {
            ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED, kWait));
            handle = agent()->handle();
            OpenApi_OpenLive(family().liveStream);
        }
        ASSERT_TRUE(recorder.waitForEvent(family().loginFailure, bound));
        EXPECT_FALSE(recorder.hasEvent(perSession ? API_EVENT_LIVE_CONNECTED : API_EVENT_MAIN_CONNECTED));
        EXPECT_EQ(recorder.count(API_CALLBACK_SITE_INFO), 0u);
        EXPECT_FALSE(agent()->isConnected(NetworkAgent::KindLive));
        if (perSession) {
            disconnect();
        } else {
            EXPECT_EQ(agent()->handle(), 0u);
            EXPECT_TRUE(dvr->waitForClosed(kWait)) << "a connection is still open at the DVR";
        }
    }

    std::unique_ptr<SimulatedDvr> dvr;
    testutil::CallbackRecorder recorder;
    DIRAHandle handle = 0;
};

// The colour at one pixel of a decoded picture, within what the codecs keep of it.
void ExpectColourAt(const Captured& picture, size_t pixel, familydvr::Colour c) {
    const int channel = picture.as<_CallbackItem_VideoFrame>().nChannel;
    const uint8_t* at = picture.block.data() + pixel * 4;
    EXPECT_NEAR(at[0], c.r, 40) << "channel " << channel << " pixel " << pixel;
    EXPECT_NEAR(at[1], c.g, 40) << "channel " << channel << " pixel " << pixel;
    EXPECT_NEAR(at[2], c.b, 40) << "channel " << channel << " pixel " << pixel;
}

TEST_P(EndToEndContract, SiteAndLivePicturesFromConnectToDisconnect) {
    start();
    connectAndOpen(OpenLive);
    const auto site = recorder.ofType(API_CALLBACK_SITE_INFO).back().as<_CallbackItem_SiteInfo>();
    ASSERT_EQ(site.dwChannelCount, family().channels.size());
    for (size_t c = 0; c < family().channels.size(); ++c) {
        EXPECT_STREQ(site.Channels[c].szName, family().channels[c].c_str()) << c;
    }
    EXPECT_EQ(site.Channels[0].bPTZ, 1u);
    if (family().relays) {
        EXPECT_EQ(site.dwRelayCount, *family().relays);
    }

    const std::vector<LiveChannel>& live = family().dvr.live;
    uint32_t mask = 0;
    for (const LiveChannel& channel : live) mask |= 1u << channel.channel;
    // The whole selection in one call: each selection call resets every
    // decoder, and a simulated DVR sends a started channel's few frames at
    // once, so a call after one that starts them (a first word's call starts
    // the channels the client selects at first) could drop the key frame
    // they go on from.
    OpenApi_SetChannelSelection(ChannelSelection().WithWord(0, mask), 1);
    ASSERT_TRUE(recorder.waitFor(
        [&](const std::vector<Captured>& all) {
            uint32_t seen = 0;
            for (const Captured& c : all) {
                if (c.type == API_CALLBACK_VIDEO_FRAME) seen |= 1u << c.as<_CallbackItem_VideoFrame>().nChannel;
            }
            return (seen & mask) == mask;
        },
        kWait));
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        const auto channel = std::find_if(live.begin(), live.end(), [&](const LiveChannel& c) {
            return static_cast<int>(c.channel) == frame.nChannel;
        });
        ASSERT_NE(channel, live.end()) << "a picture of channel " << frame.nChannel;
        EXPECT_EQ(frame.nWidth, channel->width);
        EXPECT_EQ(frame.nHeight, channel->height);
        EXPECT_EQ(frame.stTime.wYear, 0) << "a live picture with a recording time";
        ASSERT_EQ(picture.block.size(), static_cast<size_t>(channel->width * channel->height * 4));
        ExpectColourAt(picture, 0, channel->colour);
        ExpectColourAt(picture, static_cast<size_t>(channel->height / 2) * channel->width + channel->width / 2,
                       channel->colour);
    }
    disconnect();
}

TEST_P(EndToEndContract, PtzCommandsReachTheDvr) {
    start();
    connectAndOpen(OpenLive);
    OpenApi_PTZControl(MDSI_PTZ_LEFT, 0);
    OpenApi_PTZControl(MDSI_PTZ_UP_LEFT, 0);
    OpenApi_PTZControl(MDSI_PTZ_STOP, 0);
    OpenApi_PresetControl(DIRA_PRESET_GOTO, 3, 0);
    EXPECT_TRUE(Eventually([&] { return dvr->ptzRequests().size() >= family().ptz.size(); }));
    EXPECT_EQ(dvr->ptzRequests(), family().ptz);
    disconnect();
}

TEST_P(EndToEndContract, RefusedLoginIsAConnectFailure) {
    start({.refuseLogin = true});
    expectLoginFailure("wrong", kWait);
}

// With the family's limits shortened, a DVR that accepts and never answers
// is given up within the bound.
TEST_P(EndToEndContract, SilentDvrFailsWithinItsBound) {
    family().dvr.shortenLimits();
    start({.silent = true});
    expectLoginFailure("1234", kSilentBound);
}

// Each way a connection fails ends in the family's connect failure with the
// reason the family can tell: a refused login, a port nothing listens on, a
// host name that does not resolve, a DVR that never answers.
TEST_P(EndToEndContract, AFailedConnectionSaysWhy) {
    struct Cause {
        const char* name;
        DvrSetup setup;
        bool closedPort;  // the DVR has gone: nothing listens on its port
        const char* host;
        const char* password;
    };
    const Cause causes[] = {
        {"refused login", {.refuseLogin = true}, false, "127.0.0.1", "wrong"},
        {"closed port", {}, true, "127.0.0.1", "1234"},
        {"unknown host", {}, false, "no-such-host.invalid", "1234"},
        {"silent DVR", {.silent = true}, false, "127.0.0.1", "1234"},
    };
    family().dvr.shortenLimits();
    const bool perSession = family().loginFailure == API_EVENT_LIVE_CONNECT_FAILED;
    for (size_t i = 0; i < std::size(causes); ++i) {
        const Cause& cause = causes[i];
        SCOPED_TRACE(cause.name);
        recorder.clear();
        start(cause.setup);
        if (cause.closedPort) dvr->stop();
        OpenApi_Connect(family().dvr.model, cause.host, dvr->port(), "admin", cause.password);
        if (perSession) {
            ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED, kWait));
            OpenApi_OpenLive(family().liveStream);
        }
        ASSERT_TRUE(recorder.waitForEvent(family().loginFailure, kSilentBound));
        for (const Captured& c : recorder.ofType(API_CALLBACK_NETWORK_EVENT)) {
            const auto event = c.as<_CallbackItem_NetworkEvent>();
            if (event.nEventCode != family().loginFailure) continue;
            EXPECT_EQ(event.nFailure, family().failures[i]);
            EXPECT_EQ(std::memchr(event.szDetail, 0, sizeof event.szDetail) != nullptr, true);
        }
        if (perSession) OpenApi_Disconnect();
        ASSERT_TRUE(recorder.waitForEvent(perSession ? API_EVENT_MAIN_DISCONNECTED : family().loginFailure, kWait));
        EXPECT_TRUE(Eventually([&] { return agent()->handle() == 0; }));
        const auto faults = dvr->faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        dvr.reset();
    }
}

// Channel 2 recorded on 14 March 2024 from 10:00 to 10:20 of the DVR's own
// clock: the calendar shows that day alone, the day's minutes those minutes
// of channel 2 alone.
TEST_P(EndToEndContract, CalendarDaysAndMinutesOfADay) {
    const auto local = [](unsigned hour, unsigned minute) {
        return test_support::CalendarSeconds(test_support::DiraTime(2024, 3, 14, hour, minute, 0));
    };
    start({.recording = Recording{local(10, 0), local(10, 20), 1, 2}});
    connectAndOpen(OpenSearch);

    OpenApi_RequestRecordDay(2024, 3);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY, 1, kWait));
    const auto days = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0).as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(days.wYear, 2024);
    EXPECT_EQ(days.byMonth, 3);
    EXPECT_EQ(days.dwDayMask, 1u << 13);

    OpenApi_RequestRecordMinute(2024, 3, 14);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN, 1, kWait));
    const Captured minutes = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN).at(0);
    EXPECT_EQ(minutes.dataSize, static_cast<int32_t>(sizeof(_CallbackItem_SearchStateMin)));
    const auto table = minutes.as<_CallbackItem_SearchStateMin>();
    EXPECT_EQ(table.wYear, 2024);
    EXPECT_EQ(table.byMonth, 3);
    EXPECT_EQ(table.byDay, 14);
    for (size_t i = 0; i < sizeof(table.byMinutes); ++i) {
        const bool recorded = i >= 2 * 1440 + 600 && i < 2 * 1440 + 620;
        ASSERT_EQ(table.byMinutes[i] != 0, recorded) << "minute " << i % 1440 << " of channel " << i / 1440;
    }
    disconnect();
}

// What the site is doing when its DVR goes away.
struct LossCase {
    const char* name;
    bool live;  // live pictures; else the search session, playing or not
    bool play;
};

const LossCase kLossCases[] = {
    {"live", true, false},
    {"playing", false, true},
    {"search idle", false, false},
};

bool IsLossEvent(const Captured& c) {
    if (c.type != API_CALLBACK_NETWORK_EVENT) return false;
    const int32_t code = c.as<_CallbackItem_NetworkEvent>().nEventCode;
    return code == API_EVENT_MAIN_DISCONNECTED || code == API_EVENT_LIVE_DISCONNECTED ||
           code == API_EVENT_SEARCH_DISCONNECTED;
}

// The DVR goes away (its connections closed, no new one taken) while the
// site shows live pictures, plays a recording or only has the search session
// open: the client reports the site's loss at once, not at its keep-alive
// limit; the user's disconnect then ends the site.
TEST_P(EndToEndContract, ADvrThatGoesAwayIsReportedLostAtOnce) {
    const int64_t from = test_support::CalendarSeconds(test_support::DiraTime(2024, 3, 14, 10, 0, 0));
    for (const LossCase& loss : kLossCases) {
        SCOPED_TRACE(loss.name);
        recorder.clear();
        start({.recording = Recording{from, from + 1200, 5, 0}});
        connectAndOpen(loss.live ? OpenLive : OpenSearch);
        if (loss.live) {
            // One call, as above.
            OpenApi_SetChannelSelection(ChannelSelection().Set(family().dvr.live.front().channel), 1);
            ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 1, kWait));
        } else if (loss.play) {
            OpenApi_SetSearchMask(0, 0x1);
            OpenApi_SetSearchMask(1, 0);
            // The day's minutes first, as when a viewer picks a minute of the day's table.
            OpenApi_RequestRecordMinute(2024, 3, 14);
            ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN, 1, kWait));
            OpenApi_SearchJump(2024, 3, 14, 10, 1, 0);
            OpenApi_PlayCommand(1, nullptr);
            ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 1, kWait));
        }
        const size_t before = recorder.all().size();
        dvr->stop();
        EXPECT_TRUE(recorder.waitFor(
            [&](const std::vector<Captured>& all) {
                return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), IsLossEvent);
            },
            kLossBound))
            << "no loss reported";
        OpenApi_Disconnect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED, kWait));
        EXPECT_TRUE(Eventually([&] { return agent()->handle() == 0; }));
        const auto faults = dvr->faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        dvr.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Families, EndToEndContract, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.dvr.name); });

}  // namespace
