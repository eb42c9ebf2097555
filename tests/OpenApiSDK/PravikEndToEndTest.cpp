// The client function set end to end against the simulated Pravik DVR
// (model 9), in what is particular to the family: the live session on the
// main stream and closed by a search, playback both ways in time order with
// the DVR's search commands, a dropped command connection. What every family
// does is EndToEndContractTest's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"
#include "OpenApiFixture.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedSetting.h"

namespace {

using peer::PravikConnection;
using testutil::Captured;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Colour {
    uint8_t r, g, b;
};

// The picture's centre holds the colour within what the codecs keep of it.
void ExpectColour(const Captured& picture, Colour c) {
    const auto frame = picture.as<_CallbackItem_VideoFrame>();
    ASSERT_EQ(frame.nWidth, kWidth);
    ASSERT_EQ(frame.nHeight, kHeight);
    ASSERT_EQ(picture.block.size(), size_t(kWidth) * kHeight * 4);
    const size_t centre = (size_t(kHeight / 2) * kWidth + kWidth / 2) * 4;
    EXPECT_NEAR(picture.block[centre], c.r, 40) << "channel " << frame.nChannel;
    EXPECT_NEAR(picture.block[centre + 1], c.g, 40) << "channel " << frame.nChannel;
    EXPECT_NEAR(picture.block[centre + 2], c.b, 40) << "channel " << frame.nChannel;
}

class PravikEndToEnd : public OpenApiFixture {
protected:
    void TearDown() override {
        OpenApiFixture::TearDown();
        if (dvr) {
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
            dvr->stop();
        }
    }

    void startDvr() {
        dvr = std::make_unique<peer::PravikPeer>(config);
        dvr->start();
    }

    void connect(const char* password = "1234") {
        if (!dvr) {
            startDvr();
        }
        OpenApi_Connect(DIRA_MODEL_PRAVIK, "127.0.0.1", dvr->port(), "admin", password);
    }

    void connectSiteAnd(void (*open)()) {
        connect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
        const size_t before = recorder.count(API_CALLBACK_SITE_INFO);
        open();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, before + 1));
    }

    void disconnect() {
        OpenApi_Disconnect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    }

    test_support::ScopedSetting<Pravik::PravikTiming> timing;
    peer::PravikPeerConfig config;
    std::unique_ptr<peer::PravikPeer> dvr;
};

// The live session opened on the main stream asks for it; searching closes
// the live session, and coming back opens it afresh with pictures.
TEST_F(PravikEndToEnd, MainStreamAndSearchingClosesTheLiveSession) {
    const auto jpeg = testutil::MakeJpeg(kWidth, kHeight, 0, 200, 0);
    config.frames = [jpeg](uint8_t, uint32_t, bool) { return peer::PravikPeerFrame{0x48, jpeg}; };
    connectSiteAnd([] { OpenApi_OpenLive(0); });  // the main stream
    OpenApi_SetChannelMask(0, 0x1, 1);
    ASSERT_TRUE(dvr->waitForCommand("NStartVideo", 1, std::chrono::seconds(10)));
    for (const auto& start : dvr->requests("NStartVideo")) {
        EXPECT_EQ(start.field("StreamNo"), "0");
    }

    size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
    OpenApi_OpenSearch();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
    ASSERT_TRUE(dvr->waitForClosed(PravikConnection::Live, std::chrono::seconds(10)));
    const size_t pictures = recorder.count(API_CALLBACK_VIDEO_FRAME);
    sites = recorder.count(API_CALLBACK_SITE_INFO);
    OpenApi_OpenLive(0);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
    OpenApi_SetChannelMask(0, 0x2, 1);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, pictures + 1));
    disconnect();
}

TEST_F(PravikEndToEnd, PlaybackPicturesInTimeOrderBothWays) {
    const auto jpeg = testutil::MakeJpeg(kWidth, kHeight, 0, 0, 220);
    config.framesPerStart = 4;
    config.frames = [jpeg](uint8_t, uint32_t, bool) { return peer::PravikPeerFrame{0x01, jpeg}; };
    connectSiteAnd([] { OpenApi_OpenSearch(); });

    OpenApi_SetSearchMask(0, 0x1);
    OpenApi_SearchJump(2015, 3, 14, 10, 20, 30);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON));
    OpenApi_PlayCommand(3, nullptr);  // forward at speed 2
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 4));
    // Backward at speed 0, from the second before the last one shown.
    OpenApi_PlayCommand(2, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 7));

    const auto seek = dvr->requests("NSearchCommand").at(0);
    EXPECT_EQ(seek.field("SearchCommand"), "SeekTime");
    // 10:20:30 in the DVR's zone (bias -540) is 01:20:30 UTC.
    EXPECT_EQ(seek.field("SeekTime"), "1426296030");
    const auto pictures = recorder.ofType(API_CALLBACK_VIDEO_FRAME);
    const int seconds[] = {30, 31, 32, 33, 32, 31, 30};
    ASSERT_EQ(pictures.size(), std::size(seconds));
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto frame = pictures[i].as<_CallbackItem_VideoFrame>();
        EXPECT_EQ(frame.nChannel, 0);
        EXPECT_EQ(frame.stTime.wYear, 2015);
        EXPECT_EQ(frame.stTime.wDay, 14);
        EXPECT_EQ(frame.stTime.wHour, 10);
        EXPECT_EQ(frame.stTime.wMinute, 20);
        EXPECT_EQ(frame.stTime.wSecond, seconds[i]) << i;
        ExpectColour(pictures[i], {0, 0, 220});
    }
    const auto commands = dvr->requests("NSearchCommand");
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[1].field("SearchCommand"), "PlayFWD");
    EXPECT_EQ(commands[1].field("Speed"), "52");
    EXPECT_EQ(commands[2].field("SearchCommand"), "SeekTime");
    EXPECT_EQ(commands[2].field("SeekTime"), "1426296033");
    EXPECT_EQ(commands[3].field("SearchCommand"), "PlayBWD");
    EXPECT_EQ(commands[3].field("Speed"), "50");
    disconnect();
}

// Every play command of the client reaches the DVR as its play value + 50:
// 1 and 2 at the recording's pace (value 0), each next pair twice as fast.
TEST_F(PravikEndToEnd, PlayCommandsReachTheDvrWithTheirSpeeds) {
    connectSiteAnd([] { OpenApi_OpenSearch(); });
    const struct {
        unsigned command;
        const char* searchCommand;
        const char* speed;
    } cases[] = {{1, "PlayFWD", "50"},   {2, "PlayBWD", "50"},  {3, "PlayFWD", "52"},  {4, "PlayBWD", "52"},
                 {5, "PlayFWD", "54"},   {6, "PlayBWD", "54"},  {7, "PlayFWD", "58"},  {8, "PlayBWD", "58"},
                 {9, "PlayFWD", "66"},   {10, "PlayBWD", "66"}, {11, "PlayFWD", "82"}, {12, "PlayBWD", "82"},
                 {13, "PlayFWD", "114"}, {14, "PlayBWD", "114"}};
    for (const auto& c : cases) {
        OpenApi_PlayCommand(c.command, nullptr);
    }
    ASSERT_TRUE(dvr->waitForCommand("NSearchCommand", std::size(cases), std::chrono::seconds(10)));
    const auto sent = dvr->requests("NSearchCommand");
    ASSERT_EQ(sent.size(), std::size(cases));
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].field("SearchCommand"), cases[i].searchCommand) << cases[i].command;
        EXPECT_EQ(sent[i].field("Speed"), cases[i].speed) << cases[i].command;
    }
    disconnect();
}

TEST_F(PravikEndToEnd, DroppedCommandConnectionEndsTheSite) {
    connectSiteAnd([] { OpenApi_OpenLive(1); });
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, std::chrono::seconds(10)));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Task, std::chrono::seconds(10)));
    // The site is released; a new connect starts afresh.
    connect();
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& all) {
        int connected = 0;
        for (const Captured& c : all) {
            connected += c.type == API_CALLBACK_NETWORK_EVENT &&
                         c.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_MAIN_CONNECTED;
        }
        return connected == 2;
    }));
    disconnect();
}

// The client closes the live or the search session as the DVR drops the
// command connection, the site's loss taken inside the close (the session no
// longer open, its connection not yet closed): the client hears the site's
// end once, every report in order, and the back-end breaks no report
// contract. The next connect starts afresh.
TEST_F(PravikEndToEnd, SessionClosedAsTheSiteIsLostEndsInOrder) {
    struct Case {
        const char* name;
        testutil::Session session;
        void (*open)();
        void (*close)();
    };
    const Case cases[] = {
        {"live", testutil::Session::Live, [] { OpenApi_OpenLive(0); }, [] { OpenApi_CloseLive(); }},
        {"search", testutil::Session::Search, [] { OpenApi_OpenSearch(); }, [] { OpenApi_CloseSearch(); }},
    };
    constexpr int kRounds = 50;
    startDvr();
    // Rounds whose loss landed inside the close; each hook may outlive its round's checks.
    std::atomic<int> landed{0};
    for (int round = 0; round < kRounds; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            const int landedBefore = landed.load();
            recorder.clear();
            connect();
            ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
            const size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
            recorder.noteOpen(c.session);
            c.open();
            ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
            // Released by the client once the site's end is reported, after the close has returned.
            auto* const backEnd = static_cast<CMDSIPravik*>(reinterpret_cast<CMDSISuperClass*>(agent()->handle()));
            ASSERT_NE(backEnd, nullptr);
            backEnd->SetCloseSessionHookForTest([this, backEnd, &landed](unsigned) {
                if (dvr->dropConnection(PravikConnection::Command) &&
                    test_support::Eventually([backEnd] { return backEnd->SiteEndDecidedForTest(); })) {
                    ++landed;
                }
            });
            c.close();
            ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
            EXPECT_TRUE(test_support::Eventually([&] { return landed.load() > landedBefore; }))
                << "the site's loss landed inside the close";
            // Told by the session's own end, which the site's end does not stand for.
            EXPECT_EQ(c.session == testutil::Session::Live ? agent()->liveState() : agent()->searchState(),
                      NetworkAgent::StateIdle)
                << "the session is still taken for open";
            EXPECT_EQ(recorder.reportsOutOfOrder(1), "");
            EXPECT_EQ(agent()->contractBreaks(), 0u) << "the back-end broke the report contract";
        }
    }
}

// The DVR closes the live or the playback connection: the client hears that
// session's loss (not the site's), once, and can open the session again.
TEST_F(PravikEndToEnd, StreamConnectionClosedByTheDvrIsThatSessionsLoss) {
    struct Case {
        const char* name;
        PravikConnection connection;
        void (*open)();
        int32_t lost;
    };
    const Case cases[] = {
        {"live", PravikConnection::Live, [] { OpenApi_OpenLive(0); }, API_EVENT_LIVE_DISCONNECTED},
        {"playback", PravikConnection::Playback, [] { OpenApi_OpenSearch(); }, API_EVENT_SEARCH_DISCONNECTED},
    };
    auto count = [this](int32_t code) {
        const auto events = recorder.events();
        return static_cast<size_t>(std::count(events.begin(), events.end(), code));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        connectSiteAnd(c.open);
        ASSERT_TRUE(dvr->dropConnection(c.connection));
        ASSERT_TRUE(recorder.waitForEvent(c.lost));
        EXPECT_FALSE(recorder.hasEvent(API_EVENT_MAIN_DISCONNECTED));
        EXPECT_TRUE(dvr->connected(PravikConnection::Command));
        // Opened again on the same site, it is up once more.
        const size_t sites = recorder.count(API_CALLBACK_SITE_INFO);
        c.open();
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SITE_INFO, sites + 1));
        disconnect();
        EXPECT_EQ(count(c.lost), 1u) << "the loss once; a close asked for is no event";
        EXPECT_EQ(testutil::MainReportsOutOfOrder(recorder.events(), 1), "");
    }
}

// A DVR that answers the login and a request or two more, then drops the
// command connection: while the back-end still logs in its task connection,
// or while the client is reading the site description inside its connect
// report. The back-end reports the loss from its own thread meanwhile. Each
// connection ends in one final report, never "disconnected" before
// "connected" or before a failed connect; the next connect starts afresh.
// Each drop point is met many times, so that either thread may come first.
TEST_F(PravikEndToEnd, CommandConnectionDroppedDuringTheConnectEndsItOnce) {
    struct DropPoint {
        const char* command;  // the command connection drops when this request comes
        std::optional<int> channel;
    };
    const DropPoint points[] = {{"LoginSession", {}}, {"NDeviceInfo", {}}, {"NCameraInfo", 0}, {"NCameraInfo", 3}};
    constexpr int kRounds = 10;
    auto waitFinalReports = [this](size_t n) {
        return recorder.waitFor([n](const std::vector<Captured>& all) {
            size_t ended = 0;
            for (const Captured& c : all) {
                if (c.type == API_CALLBACK_NETWORK_EVENT) {
                    const int32_t code = c.as<_CallbackItem_NetworkEvent>().nEventCode;
                    ended += code == API_EVENT_MAIN_CONNECT_FAILED || code == API_EVENT_MAIN_DISCONNECTED;
                }
            }
            return ended >= n;
        });
    };
    startDvr();
    size_t connections = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const DropPoint& point : points) {
            // The task connection's login is left unanswered, and the test
            // drops the command connection once it came.
            const bool onTaskLogin = std::string(point.command) == "LoginSession";
            const size_t taskLogins = dvr->requests("LoginSession").size();
            peer::PravikScript drop;
            drop.closeInstead = !onTaskLogin;
            drop.mute = onTaskLogin;
            drop.times = 1;
            drop.channel = point.channel;
            dvr->script(point.command, drop);
            connect();
            ++connections;
            if (onTaskLogin) {
                ASSERT_TRUE(dvr->waitForCommand("LoginSession", taskLogins + 1, std::chrono::seconds(10)));
                ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
            }
            ASSERT_TRUE(waitFinalReports(connections)) << point.command << " round " << round;
            // Nothing held: a disconnection asked for now has nothing to end.
            OpenApi_Disconnect();
        }
    }
    // Queued behind the earlier connects: their reports have all come when
    // this one is connected.
    connect();
    ++connections;
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& all) {
        return !all.empty() && all.back().type == API_CALLBACK_NETWORK_EVENT &&
               all.back().as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_MAIN_CONNECTED;
    }));
    OpenApi_Disconnect();
    ASSERT_TRUE(waitFinalReports(connections));
    EXPECT_EQ(testutil::MainReportsOutOfOrder(recorder.events(), connections), "");
    EXPECT_EQ(agent()->handle(), 0u);
    EXPECT_EQ(agent()->mainState(), NetworkAgent::StateIdle);
}

// The command connection is judged by what it brings: a DVR that answers its
// keep-alives stays connected however long nothing else happens; one that
// goes silent with its sockets open is reported lost after the silence limit
// (limits shortened in proportion: keep-alive 15 s, silence 30 s).
TEST_F(PravikEndToEnd, SilentCommandConnectionIsReportedLost) {
    timing.set({.keepAliveIntervalMs = 150, .silenceLimitMs = 300});
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent DVR" : "DVR answering its keep-alives");
        recorder.clear();
        if (dvr) {
            dvr->stop();
        }
        startDvr();
        if (silent) {
            peer::PravikScript mute;
            mute.mute = true;
            dvr->script("KeepAlive", mute);
        }
        connect();
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
        if (silent) {
            ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
            EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Command, std::chrono::seconds(10)));
            EXPECT_GE(dvr->requests("KeepAlive").size(), 1u);
        } else {
            // Several silence limits pass, each keep-alive answered.
            ASSERT_TRUE(dvr->waitForCommand("KeepAlive", 8, std::chrono::seconds(10)));
            EXPECT_FALSE(recorder.hasEvent(API_EVENT_MAIN_DISCONNECTED));
            EXPECT_TRUE(dvr->connected(PravikConnection::Command));
            disconnect();
        }
        EXPECT_EQ(testutil::MainReportsOutOfOrder(recorder.events(), 1), "");
    }
}

}  // namespace
