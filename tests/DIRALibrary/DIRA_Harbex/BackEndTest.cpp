// The Harbex back-end through the DIRA functions against the simulated Harbex
// DVR: the start for both models and every login layout, the site
// description, live pictures and events, PTZ, presets and relays, and the
// faults a DVR can throw at it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"
#include "peers/harbex/HarbexPeer.h"
#include "support/loopback/LoopbackServer.h"
#include "tests/support/listeners/RecordingListener.h"

using namespace std::chrono_literals;
using peer::HarbexLiveFrame;
using peer::HarbexPeer;
using peer::HarbexPeerConfig;
using peer::HarbexScript;
using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;
namespace hx = peer::hx;

namespace {

constexpr auto kWait = 10000ms;

class HarbexBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        DIRA_RegisterFamilies();
        HarbexTiming::Set(HarbexTiming::kKeepAliveIntervalMs, 3000, 2);
        config.cameras = {{"Door", true, true}, {"Yard", true, false}, {"Hall", false, false}};
    }

    void TearDown() override {
        release();
        if (dvr) dvr->stop();
        if (dvr) {
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        }
        HarbexTiming::Reset();
    }

    void startDvr() {
        dvr = std::make_unique<HarbexPeer>(config);
        dvr->start();
    }

    // Creates the back-end for the model and opens it; waits for the result.
    bool connect(const char* password = "1234", eDIRAModelID model = DIRA_MODEL_HARBEX, int port = 0) {
        if (!dvr) startDvr();
        handle = DIRA_CREATE(model);
        EXPECT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
        EXPECT_EQ(DIRA_CONNECT(handle, "127.0.0.1", port != 0 ? port : dvr->port(), "admin", password), DIRA_OK);
        const auto result = listener.waitForReport(ReportKind::MainConnectResult, 1, kWait);
        EXPECT_TRUE(result.has_value());
        return result && result->flag;
    }

    bool openLive() {
        const size_t n = listener.count(ReportKind::LiveConnectResult) + 1;
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
        const auto result = listener.waitForReport(ReportKind::LiveConnectResult, n, kWait);
        // The DVR has taken the session id too.
        return result && result->flag && dvr->waitForLiveConnection(n, kWait);
    }

    void release() {
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
            handle = 0;
        }
    }

    CMDSIHarbex* backEnd() const { return reinterpret_cast<CMDSIHarbex*>(handle); }

    std::vector<uint16_t> commands() const {
        std::vector<uint16_t> out;
        for (const auto& r : dvr->requests()) {
            if (r.connection == peer::HarbexRequest::Connection::Command) out.push_back(r.command);
        }
        return out;
    }

    HarbexPeerConfig config;
    std::unique_ptr<HarbexPeer> dvr;
    RecordingListener listener;
    DIRAHandle handle = 0;
};

// ---- the start --------------------------------------------------------------------------

struct StartCase {
    eDIRAModelID model;
    unsigned channels;
    bool scramble;
    bool oldCameras;
};

TEST_F(HarbexBackEnd, StartForEachModelAndLayout) {
    const StartCase cases[] = {
        {DIRA_MODEL_HARBEX, 16, true, false},  {DIRA_MODEL_HARBEX_2, 32, false, false},
        {DIRA_MODEL_HARBEX, 64, true, true},   {DIRA_MODEL_HARBEX_2, 128, true, false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.channels));
        config.channelCount = c.channels;
        config.model = c.model;
        config.wantScramble = c.scramble;
        config.oldCameraRecords = c.oldCameras;
        config.hiddenMasks = {0, 0, 0, 0};
        config.hiddenMasks[(c.channels - 1) / 32] = 1u << ((c.channels - 1) % 32);
        config.maxPiece = 5;
        startDvr();
        ASSERT_TRUE(connect("1234", c.model));
        std::vector<uint16_t> expected = {hx::kHello,        hx::kSiteChannel, hx::kScrambleQuery,
                                          hx::kUser,         hx::kPassword,    hx::kLiveProtocol,
                                          hx::kSiteInfo,     hx::kCameraInfo};
        if (c.model == DIRA_MODEL_HARBEX_2) expected.push_back(hx::kModelOption);
        expected.push_back(hx::kExtraInfo);
        EXPECT_EQ(commands(), expected);
        const auto user = dvr->requests(hx::kUser).at(0);
        const auto password = dvr->requests(hx::kPassword).at(0);
        EXPECT_EQ(user.scrambled, c.scramble);
        EXPECT_EQ(user.text, "admin");
        EXPECT_EQ(password.text, "1234");
        EXPECT_EQ(password.body.size(), 4u);  // sized to the text, no terminator
        if (!c.scramble) {
            EXPECT_EQ(std::string(user.body.begin(), user.body.end()), "admin");
        }

        sDIRAConnectionInfo info;
        std::memset(&info, 0xEE, sizeof(info));
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
        EXPECT_STREQ(info.szHost, "127.0.0.1");
        EXPECT_STREQ(info.szUser, "admin");
        EXPECT_EQ(info.dwChannelCount, c.channels);
        EXPECT_EQ(info.dwRelayCount, 4u);
        EXPECT_TRUE(info.bPTZAuth);
        EXPECT_TRUE(info.bSearchAuth);
        EXPECT_TRUE(info.bReservedAuth);
        EXPECT_EQ(info.wVersion[0], 5);  // the high four bits of the first version are cleared
        EXPECT_EQ(info.wVersion[3], 4);
        EXPECT_STREQ(info.Channels[0].szName, "Door");
        EXPECT_EQ(info.Channels[0].bPTZ, 1u);
        EXPECT_EQ(info.Channels[0].bExist, 1u);
        EXPECT_EQ(info.Channels[1].bPTZ, 0u);
        EXPECT_EQ(info.Channels[2].bExist, 0u);
        EXPECT_STREQ(info.Channels[3].szName, "CAM4");
        EXPECT_EQ(info.Channels[c.channels - 1].bHidden, 1u);
        EXPECT_EQ(info.Channels[0].bHidden, 0u);
        if (c.channels < 128) {
            EXPECT_EQ(static_cast<uint8_t>(info.Channels[c.channels].szName[0]), 0xEE);  // left as given
        }

        release();
        EXPECT_TRUE(listener.waitFor(ReportKind::MainDisconnected, 1, kWait));
        dvr->stop();
        EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        dvr.reset();
        listener.clear();
    }
}

struct FaultCase {
    const char* name;
    uint16_t command;
    HarbexScript script;
};

std::vector<uint8_t> Header(uint16_t command, uint8_t category, uint32_t length) {
    std::vector<uint8_t> out = HarbexPeer::replyBytes(command, category, 0, {});
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return out;
}

// Each fault of the start is one failed connect report; nothing hangs and no
// session is left running.
TEST_F(HarbexBackEnd, FailedStartsReportOnce) {
    std::vector<FaultCase> cases = {
        {"refused user", hx::kUser, HarbexScript{.refuse = true}},
        {"refused password", hx::kPassword, HarbexScript{.refuse = true}},
        {"silent DVR", hx::kSiteChannel, HarbexScript{.silent = true}},
        {"closed mid-header", hx::kHello, HarbexScript{.raw = std::vector<uint8_t>{0xF5, 0x00, 0x01}, .closeAfterRaw = true}},
        {"huge length", hx::kSiteInfo, HarbexScript{.raw = Header(hx::kSiteInfo, 1, 0xFFFFFFF0u)}},
        {"129 channels", hx::kSiteChannel, HarbexScript{.body = std::vector<uint8_t>{0, 129, 0, 0, 1, 1, 1, 1}}},
        {"short login record", hx::kPassword, HarbexScript{.body = std::vector<uint8_t>(187, 0)}},
        {"site record size", hx::kSiteInfo, HarbexScript{.body = std::vector<uint8_t>(15, 0)}},
        {"camera table of 50 bytes", hx::kCameraInfo,
         HarbexScript{.body = std::vector<uint8_t>(50, 0), .parameter = uint8_t{0}}},
        {"closed instead of the camera table", hx::kCameraInfo, HarbexScript{.closeInstead = true}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        startDvr();
        dvr->script(c.command, c.script);
        EXPECT_FALSE(connect());
        EXPECT_EQ(backEnd()->CommandState(), CMDSIHarbex::CmdIdle);
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_FAIL);
        sDIRAConnectionInfo info;
        EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_NOT_CONNECTED);
        EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_FAIL);
        release();
        EXPECT_EQ(listener.count(ReportKind::MainConnectResult), 1u);
        EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
        EXPECT_EQ(listener.count(ReportKind::LiveConnectResult), 0u);
        dvr->stop();
        dvr.reset();
        listener.clear();
    }
}

// Refusals the start lives with: scrambling (the texts go in clear), and the
// two requests after login whose answers are not acted upon.
TEST_F(HarbexBackEnd, RefusalsTheStartLivesWith) {
    config.wantScramble = true;
    config.model = 2;
    startDvr();
    dvr->script(hx::kScrambleQuery, HarbexScript{.refuse = true});
    dvr->script(hx::kModelOption, HarbexScript{.refuse = true});
    dvr->script(hx::kExtraInfo, HarbexScript{.refuse = true});
    ASSERT_TRUE(connect("1234", DIRA_MODEL_HARBEX_2));
    const auto user = dvr->requests(hx::kUser).at(0);
    EXPECT_FALSE(user.scrambled);
    EXPECT_EQ(std::string(user.body.begin(), user.body.end()), "admin");
}

TEST_F(HarbexBackEnd, NoDvrListening) {
    startDvr();
    const uint16_t port = dvr->searchPort();  // accepts, then waits for a session id
    dvr->stop();
    dvr.reset();
    EXPECT_FALSE(connect("1234", DIRA_MODEL_HARBEX, port));
}

// A DVR that never accepts: the connect gives up after its time-out, and a
// Close while connecting does not wait for it.
TEST_F(HarbexBackEnd, ConnectTimeOutAndCloseWhileConnecting) {
    loopback::FullBacklogListener silent;
    HarbexTiming::Set(HarbexTiming::kKeepAliveIntervalMs, 3000, 1);
    startDvr();
    EXPECT_FALSE(connect("1234", DIRA_MODEL_HARBEX, silent.port()));
    release();
    listener.clear();

    HarbexTiming::Set(HarbexTiming::kKeepAliveIntervalMs, 3000, 600);
    handle = DIRA_CREATE(DIRA_MODEL_HARBEX);
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", silent.port(), "admin", "1234"), DIRA_OK);
    release();
    EXPECT_EQ(listener.count(ReportKind::MainConnectResult), 1u);
    EXPECT_FALSE(listener.last(ReportKind::MainConnectResult)->flag);
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
}

// ---- live ------------------------------------------------------------------------------------

TEST_F(HarbexBackEnd, LivePicturesOfTheSelectedChannels) {
    config.channelCount = 64;
    config.maxPiece = 7;
    config.framesPerChannel = 3;
    config.frame = [](unsigned channel, uint32_t index) {
        std::vector<uint8_t> payload(100 + index, static_cast<uint8_t>(channel));
        if (channel == 33) return HarbexLiveFrame::cubicKey(payload, 32, 16);
        return HarbexLiveFrame::tagged(channel == 0 ? 'M' : 'I', payload, std::vector<uint8_t>(5, 0xEE));
    };
    startDvr();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(openLive());
    EXPECT_EQ(dvr->requests().back().body, (std::vector<uint8_t>{0x21, 0x4D}));  // the session id, as received
    const unsigned masks[6] = {0x5, 0x2, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 6, 0), DIRA_OK);
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveVideoFrame, 9, kWait));
    EXPECT_EQ(dvr->liveMask(0), 0x5u);
    EXPECT_EQ(dvr->liveMask(1), 0x2u);
    EXPECT_EQ(dvr->requests(hx::kLiveMask).size(), 2u);  // a 64-channel DVR gets two groups
    for (const Report& r : listener.reports(ReportKind::LiveVideoFrame)) {
        EXPECT_TRUE(r.channel == 0 || r.channel == 2 || r.channel == 33) << r.channel;
        if (r.channel == 33) {
            EXPECT_EQ(r.codec, DIRA_CODEC_CUBIC);
            ASSERT_GE(r.data.size(), 140u);
            EXPECT_EQ(r.data[0], 33);                  // the ImageInfo leads the frame
            EXPECT_EQ(r.data.size() - 40, r.data[4] - 32u);
        } else {
            EXPECT_EQ(r.codec, r.channel == 0 ? DIRA_CODEC_H264 : DIRA_CODEC_MPEG4);
            ASSERT_GE(r.data.size(), 100u);
            EXPECT_EQ(r.data[0], r.channel);  // the payload alone
        }
    }
    // Events, motion included, come in between.
    dvr->pushEvent(hx::kEventSensor, 0x00050000);
    dvr->pushEvent(hx::kEventMotion, 3);
    dvr->pushEvent(hx::kEventSensorInverted, 1);
    dvr->pushEvent(hx::kEventOther, 7);
    ASSERT_TRUE(listener.waitFor(ReportKind::Event, 1, kWait));
    const auto sensors = listener.reports(ReportKind::SensorEvent);
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[0].value, 5u);
    EXPECT_EQ(sensors[1].value, 0x8000u);
    EXPECT_EQ(listener.last(ReportKind::Event)->value, 7u);
    EXPECT_EQ(backEnd()->LiveState(), CMDSIHarbex::SessionOpen);
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_OK);
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_FAIL);  // already open

    release();
    const auto liveEnd = listener.reports(ReportKind::LiveDisconnected);
    ASSERT_EQ(liveEnd.size(), 1u);
    EXPECT_TRUE(liveEnd[0].flag);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 1u);
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
    EXPECT_TRUE(listener.last(ReportKind::MainDisconnected)->flag);
}

TEST_F(HarbexBackEnd, StartLiveNeedsBothSessions) {
    startDvr();
    const unsigned mask = 1;
    handle = DIRA_CREATE(DIRA_MODEL_HARBEX);
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, 0), DIRA_FAIL);
    release();
    ASSERT_TRUE(connect());
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 1, 0), DIRA_FAIL);
    ASSERT_TRUE(openLive());
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, &mask, 2, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForRequest(hx::kLiveMask, 1, kWait));
    EXPECT_EQ(dvr->requests(hx::kLiveMask).size(), 1u);  // a 16-channel DVR: one group
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SETUP, 0), DIRA_OK);
    EXPECT_EQ(listener.count(ReportKind::SetupConnectResult), 0u);
}

TEST_F(HarbexBackEnd, AtMostFourMaskWords) {
    config.channelCount = 128;
    HarbexTiming::Set(20, 3000, 2);  // a keep-alive goes out only when nothing is queued
    startDvr();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(openLive());
    const unsigned masks[6] = {1, 2, 4, 8, 16, 32};
    const size_t keepAlives = dvr->requests(hx::kKeepAlive).size();
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 6, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForRequest(hx::kLiveMask, 4, kWait));
    ASSERT_TRUE(dvr->waitForRequest(hx::kKeepAlive, keepAlives + 2, kWait));
    const auto requests = dvr->requests(hx::kLiveMask);
    ASSERT_EQ(requests.size(), 4u);
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].parameter, i);
        EXPECT_EQ(dvr->liveMask(i), masks[i]);
    }
}

// A listener may act from inside a report: opening the live session from the
// connect report works; the live thread's own report cannot restart it.
TEST_F(HarbexBackEnd, ReportsMayCallBack) {
    startDvr();
    std::promise<int> reopened;
    std::atomic<bool> once{false};
    std::atomic<DIRAHandle> current{0};
    listener.setHook([&](const Report& r) {
        if (r.kind == ReportKind::MainConnectResult && r.flag) {
            EXPECT_EQ(DIRA_OPEN_SESSION(current.load(), DIRA_SESSION_LIVE, 0), DIRA_OK);
        }
        if (r.kind == ReportKind::LiveDisconnected && !once.exchange(true)) {
            reopened.set_value(DIRA_OPEN_SESSION(current.load(), DIRA_SESSION_LIVE, 0));
        }
    });
    handle = DIRA_CREATE(DIRA_MODEL_HARBEX);
    current = handle;
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), "admin", "1234"), DIRA_OK);
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveConnectResult, 1, kWait));
    ASSERT_TRUE(dvr->waitForLiveConnection(1, kWait));
    dvr->closeLive();
    auto answer = reopened.get_future();
    ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(answer.get(), DIRA_FAIL);
    EXPECT_TRUE(openLive());  // from another thread it works
    release();
    listener.setHook(nullptr);
}

struct LiveFaultCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool closeAfter;
};

TEST_F(HarbexBackEnd, LiveFaultsEndTheLiveSessionOnly) {
    const std::vector<uint8_t> bigHeader = {0, 0, 0, 0, 0x6E, 0xAA, 0x0C, 0x00};  // 830,062
    const LiveFaultCase cases[] = {
        {"size above the largest", bigHeader, false},
        {"channel 128", {128, 0, 0, 0, 100, 0, 0, 0}, false},
        {"closed mid-header", {1, 0, 0}, true},
        {"unknown codec", HarbexPeer::liveMessage(1, HarbexLiveFrame::tagged('h', {1, 2, 3})), false},
        {"extra longer than the message",
         HarbexPeer::liveMessage(1, HarbexLiveFrame::tagged('M', {}, std::vector<uint8_t>(4))), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const LiveFaultCase& c = cases[i];
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        if (std::string(c.name) == "extra longer than the message") {
            bytes[8 + 32 + 4] = 200;  // the codec header claims 200 extra bytes
        }
        startDvr();
        ASSERT_TRUE(connect());
        ASSERT_TRUE(openLive());
        dvr->pushLiveRaw(bytes);
        if (c.closeAfter) dvr->closeLive();
        const auto end = listener.waitForReport(ReportKind::LiveDisconnected, 1, kWait);
        ASSERT_TRUE(end.has_value());
        EXPECT_FALSE(end->flag);
        EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 0, true), DIRA_OK);  // the command session goes on
        // A new live session can be opened.
        ASSERT_TRUE(openLive());
        release();
        EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 2u);
        EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
        dvr->stop();
        dvr.reset();
        listener.clear();
    }
}

// ---- operations -----------------------------------------------------------------------------

TEST_F(HarbexBackEnd, PTZPresetsAndRelays) {
    startDvr();
    ASSERT_TRUE(connect());
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP_RIGHT, 0.5f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 1, MDSI_PTZ_STOP, 1.0f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_ZOOM(handle, 2, false, 0.0f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 0, DIRA_PRESET_GOTO, 4), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 0, DIRA_PRESET_SET, 5), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 0, static_cast<eDIRAPreset>(2), 4), DIRA_PRESET_UNSUPPORTED);
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 1, true), DIRA_OK);
    EXPECT_TRUE(dvr->relayOn(1));
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 1, false), DIRA_OK);
    EXPECT_FALSE(dvr->relayOn(1));

    const auto ptz = dvr->requests(hx::kPTZ);
    ASSERT_EQ(ptz.size(), 3u);
    EXPECT_EQ(ptz[0].category, 1);
    EXPECT_EQ(ptz[0].parameter, 23);
    EXPECT_EQ(ptz[0].body, (std::vector<uint8_t>{4, 0, 0, 0}));
    EXPECT_EQ(ptz[1].parameter, 0);
    EXPECT_EQ(ptz[1].body[0], 7);
    EXPECT_EQ(ptz[2].category, 3);
    EXPECT_EQ(ptz[2].parameter, 6);
    EXPECT_EQ(ptz[2].body[0], 1);
    const auto goTo = dvr->requests(hx::kPresetGoto);
    ASSERT_EQ(goTo.size(), 1u);
    EXPECT_EQ(goTo[0].category, 1);
    EXPECT_EQ(goTo[0].parameter, 4);
    EXPECT_EQ(dvr->requests(hx::kPresetSet).at(0).parameter, 5);

    // A refusal answers 200 and the session goes on.
    dvr->script(hx::kPTZ, HarbexScript{.refuse = true, .times = 1});
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_FAIL);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_OK);
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 0u);
}

TEST_F(HarbexBackEnd, KeepAliveWhenIdle) {
    HarbexTiming::Set(50, 3000, 2);
    config.keepAliveCategoryZero = true;  // a keep-alive reply passes whatever its category
    startDvr();
    ASSERT_TRUE(connect());
    ASSERT_TRUE(dvr->waitForRequest(hx::kKeepAlive, 3, kWait));
    const auto keepAlive = dvr->requests(hx::kKeepAlive).at(0);
    EXPECT_EQ(keepAlive.category, 20);
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 0u);
}

struct CommandFaultCase {
    const char* name;
    HarbexScript script;
    bool closeByDvr;
};

// A failed exchange of the command thread ends the whole site; a silent DVR
// runs into the reply time-out.
TEST_F(HarbexBackEnd, CommandFaultsEndEverySession) {
    const CommandFaultCase cases[] = {
        {"refused keep-alive", HarbexScript{.refuse = true, .command = hx::kLiveMask}, false},
        {"silent", HarbexScript{.silent = true}, false},
        {"closed", HarbexScript{.closeInstead = true}, false},
        {"dropped by the DVR", HarbexScript{}, true},
    };
    for (const CommandFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        HarbexTiming::Set(50, 300, 2);
        startDvr();
        dvr->script(hx::kKeepAlive, c.script);
        ASSERT_TRUE(connect());
        ASSERT_TRUE(openLive());
        if (c.closeByDvr) dvr->closeCommand();
        const auto end = listener.waitForReport(ReportKind::MainDisconnected, 1, kWait);
        ASSERT_TRUE(end.has_value());
        EXPECT_FALSE(end->flag);
        const auto liveEnd = listener.reports(ReportKind::LiveDisconnected);
        ASSERT_EQ(liveEnd.size(), 1u);  // the live session ended first
        EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_FAIL);
        release();
        EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
        EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 1u);
        dvr->stop();
        dvr.reset();
        listener.clear();
    }
}

TEST_F(HarbexBackEnd, CloseWithoutSessionsReportsEachOnce) {
    handle = DIRA_CREATE(DIRA_MODEL_HARBEX_2);
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    release();
    const auto all = listener.reports();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].kind, ReportKind::LiveDisconnected);
    EXPECT_EQ(all[1].kind, ReportKind::SearchDisconnected);
    EXPECT_EQ(all[2].kind, ReportKind::MainDisconnected);
    for (const Report& r : all) EXPECT_TRUE(r.flag);
}

// Closing while the DVR keeps the start waiting does not hang.
TEST_F(HarbexBackEnd, CloseDuringTheStart) {
    startDvr();
    dvr->script(hx::kPassword, HarbexScript{.silent = true});
    handle = DIRA_CREATE(DIRA_MODEL_HARBEX);
    DIRA_REGISTER_LISTENER(handle, 7, &listener, &listener, &listener, &listener);
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), "admin", "1234"), DIRA_OK);
    ASSERT_TRUE(dvr->waitForRequest(hx::kPassword, 1, kWait));
    release();
    EXPECT_EQ(listener.count(ReportKind::MainConnectResult), 1u);
    EXPECT_FALSE(listener.last(ReportKind::MainConnectResult)->flag);
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 1u);
}

}  // namespace
