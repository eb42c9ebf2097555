// The Harbex back-end through the DIRA functions against the simulated Harbex
// DVR: the start for both models and every login layout, the site
// description, live pictures and events, PTZ, presets and relays, and the
// faults a DVR can throw at it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <climits>
#include <thread>
#include <set>
#include <stdexcept>
#include <mutex>
#include <numeric>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexLimits.h"
#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"
#include "simulators/WireBytes.h"
#include "simulators/harbex/HarbexPeer.h"
#include "tests/support/loopback/LoopbackServer.h"
#include "tests/support/listeners/PlaybackPace.h"
#include "tests/support/listeners/RecordingListener.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedSetting.h"

using namespace std::chrono_literals;
using peer::HarbexLiveFrame;
using peer::HarbexPeer;
using peer::HarbexPeerConfig;
using peer::HarbexScript;
using test_support::PlaybackPace;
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
        config.cameras = {{"Door", true, true}, {"Yard", true, false}, {"Hall", false, false}};
    }

    void TearDown() override {
        release();
        if (dvr) dvr->stop();
        if (dvr) {
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        }
    }

    void startDvr() {
        dvr = std::make_unique<HarbexPeer>(config);
        dvr->start();
    }

    // Ends one case of a table: the back-end released, the DVR stopped
    // without a fault, ready for the next case's DVR.
    void endCase() {
        release();
        dvr->stop();
        EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
        dvr.reset();
        listener.clear();
    }

    // Creates the back-end for the model and opens it; waits for the result.
    bool connect(const char* password = "1234", eDIRAModelID model = DIRA_MODEL_HARBEX, int port = 0) {
        // A port given is the one connected to: no DVR is started for it.
        if (!dvr && port == 0) startDvr();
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

    test_support::ScopedSetting<Harbex::HarbexTiming> timing{{.replyTimeoutMs = 3000, .connectTimeoutMs = 2000}};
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
        {DIRA_MODEL_HARBEX, 16, true, false},
        {DIRA_MODEL_HARBEX_2, 32, false, false},
        {DIRA_MODEL_HARBEX, 64, true, true},
        {DIRA_MODEL_HARBEX_2, 128, true, false},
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
        std::vector<uint16_t> expected = {hx::kHello,    hx::kSiteChannel,  hx::kScrambleQuery, hx::kUser,
                                          hx::kPassword, hx::kLiveProtocol, hx::kSiteInfo,      hx::kCameraInfo};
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

// A reply header with any length, and nothing after it.
std::vector<uint8_t> Header(uint16_t command, uint8_t category, uint32_t length, uint8_t parameter = 0) {
    std::vector<uint8_t> out = HarbexPeer::replyBytes(command, category, parameter, {});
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
        {"closed mid-header", hx::kHello,
         HarbexScript{.raw = std::vector<uint8_t>{0xF5, 0x00, 0x01}, .closeAfterRaw = true}},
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
        EXPECT_EQ(backEnd()->CommandStateForTest(), CMDSIHarbex::CmdIdle);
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
    // A port held bound without a listener: the connection is refused, and
    // no listener of another test can take the port meanwhile.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size), 0);
    EXPECT_FALSE(connect("1234", DIRA_MODEL_HARBEX, ntohs(address.sin_port)));
    ::close(held);
}

// A DVR that never accepts: the connect gives up after its time-out, and a
// Close while connecting does not wait for it.
TEST_F(HarbexBackEnd, ConnectTimeOutAndCloseWhileConnecting) {
    loopback::FullBacklogListener silent;
    timing.set({.replyTimeoutMs = 3000, .connectTimeoutMs = 1000});
    startDvr();
    EXPECT_FALSE(connect("1234", DIRA_MODEL_HARBEX, silent.port()));
    release();
    listener.clear();

    timing.set({.replyTimeoutMs = 3000, .connectTimeoutMs = 600000});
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
            EXPECT_EQ(r.data[0], 33);  // the ImageInfo leads the frame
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
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_OK) << "the live session is open";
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
    const unsigned both[2] = {mask, 0};
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, both, 2, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForRequest(hx::kLiveMask, 1, kWait));
    EXPECT_EQ(dvr->requests(hx::kLiveMask).size(), 1u);  // a 16-channel DVR: one group
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SETUP, 0), DIRA_OK);
    EXPECT_EQ(listener.count(ReportKind::SetupConnectResult), 0u);
}

TEST_F(HarbexBackEnd, AtMostFourMaskWords) {
    config.channelCount = 128;
    timing.set({.keepAliveIntervalMs = 20,
                .replyTimeoutMs = 3000,
                .connectTimeoutMs = 2000});  // a keep-alive goes out only when nothing is queued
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

// A listener that throws from a report of the command or the live thread
// (the site's start, the live session's, a picture, an event), with an
// exception of any kind, loses that report only: the sessions stay, and the
// pictures and events after it come as ever.
TEST_F(HarbexBackEnd, AListenerThatThrowsFromTheSessionThreadsLosesOnlyThatReport) {
    config.framesPerChannel = 4;
    config.frame = [](unsigned channel, uint32_t index) {
        return HarbexLiveFrame::tagged('I', std::vector<uint8_t>(100 + index, static_cast<uint8_t>(channel)));
    };
    std::atomic<int> pictures{0};
    listener.setHook([&](const Report& r) {
        if (r.kind == ReportKind::MainConnectResult) throw 7;  // not a std::exception
        if (r.thread != "Harbex live session thread") return;
        if (r.kind == ReportKind::LiveConnectResult) throw std::runtime_error("a listener threw from the start");
        if (r.kind == ReportKind::SensorEvent) throw 7;
        if (r.kind != ReportKind::LiveVideoFrame) return;
        const int n = ++pictures;
        if (n == 1) throw std::runtime_error("a listener threw from a picture");
        if (n == 2) throw 7;
    });
    ASSERT_TRUE(connect());
    ASSERT_TRUE(openLive());
    const unsigned masks[1] = {0x3};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 1, 0), DIRA_OK);
    ASSERT_TRUE(listener.waitFor(ReportKind::LiveVideoFrame, 8, kWait)) << "the pictures after the throws";
    dvr->pushEvent(hx::kEventSensor, 0x00050000);
    dvr->pushEvent(hx::kEventOther, 7);
    ASSERT_TRUE(listener.waitFor(ReportKind::Event, 1, kWait)) << "the event after the throw";
    listener.setHook({});
    EXPECT_EQ(listener.count(ReportKind::SensorEvent), 1u);
    EXPECT_EQ(listener.count(ReportKind::LiveDisconnected), 0u) << "the live session was lost";
    EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 0u) << "the site was lost";
    EXPECT_EQ(dvr->liveConnections(), 1u);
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
    timing.set({.keepAliveIntervalMs = 50, .replyTimeoutMs = 3000, .connectTimeoutMs = 2000});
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
        timing.set({.keepAliveIntervalMs = 50, .replyTimeoutMs = 300, .connectTimeoutMs = 2000});
        startDvr();
        ASSERT_TRUE(connect());
        ASSERT_TRUE(openLive());
        // The fault only now, so that no early keep-alive ends the command
        // session before the live session is up on a busy machine.
        dvr->script(hx::kKeepAlive, c.script);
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

// ---- recordings -------------------------------------------------------------------------

// 2024-03-01 00:00:00 in the DVR's local time, nine hours east of UTC.
constexpr uint32_t kDay1 = 1709251200 - 9 * 3600;

uint32_t LocalAt(unsigned day, unsigned hour, unsigned minute, unsigned second) {
    return kDay1 + (day - 1) * 86400 + hour * 3600 + minute * 60 + second;
}

_DIRA_SYSTEMTIME LocalTime(unsigned day, unsigned hour, unsigned minute, unsigned second) {
    return test_support::DiraTime(2024, 3, day, hour, minute, second);
}

unsigned SecondOfDay(const _DIRA_SYSTEMTIME& t) {
    return t.wDay * 86400u + t.wHour * 3600u + t.wMinute * 60u + t.wSecond;
}

// Frames of one channel, every few seconds from a local time, all key frames.
std::vector<peer::HarbexRecordedFrame> Clip(uint32_t from, unsigned count, unsigned every, uint8_t letter = 'M') {
    std::vector<peer::HarbexRecordedFrame> frames;
    for (unsigned i = 0; i < count; ++i) {
        frames.push_back({from + i * every, true, HarbexLiveFrame::tagged(letter, {static_cast<uint8_t>(i), 0x42})});
    }
    return frames;
}

// Plays that check what is played, not its pace, run at 64 times the
// recording's pace.
constexpr unsigned kFast = 64;

class HarbexSearch : public HarbexBackEnd {
protected:
    void SetUp() override {
        HarbexBackEnd::SetUp();
        config.recordings[0] = Clip(LocalAt(1, 10, 0, 0), 6, 5);
        config.recordings[1] = Clip(LocalAt(1, 10, 0, 2), 2, 5);
    }

    bool openSearch() {
        if (handle == 0 && !connect()) return false;
        const size_t n = listener.count(ReportKind::SearchConnectResult) + 1;
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
        const auto result = listener.waitForReport(ReportKind::SearchConnectResult, n, kWait);
        return result && result->flag;
    }

    // Asks for a day's minute table and waits for it.
    std::optional<Report> minutes(unsigned day) {
        const size_t n = listener.count(ReportKind::RecordMinute) + 1;
        EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, day), DIRA_OK);
        return listener.waitForReport(ReportKind::RecordMinute, n, kWait);
    }

    std::vector<Report> frames() const { return listener.reports(ReportKind::PlaybackVideoFrame); }
    std::vector<int> pauses() const {
        std::vector<int> out;
        for (const auto& r : listener.reports(ReportKind::PauseReason)) out.push_back(r.reason);
        return out;
    }
    bool waitForFrames(size_t n) { return listener.waitFor(ReportKind::PlaybackVideoFrame, n, kWait); }
    bool waitForSearchEnd() { return listener.waitFor(ReportKind::SearchDisconnected, 1, kWait); }
    // The play has run into the end (or the start) of the recordings: the
    // last pause reported says it stopped there.
    // The bound only stops a play that stalls: a long play's pictures take
    // the client longer on a loaded machine.
    bool waitForPlayEnd(std::chrono::milliseconds bound = kWait) {
        return listener.waitUntil(
            [](const std::vector<Report>& all) {
                const auto pause = std::find_if(all.rbegin(), all.rend(),
                                                [](const Report& r) { return r.kind == ReportKind::PauseReason; });
                return pause != all.rend() && pause->reason == 3;
            },
            bound);
    }
    // Plays the first channel from start, forward or backward, until the
    // recordings end.
    void playToEnd(const _DIRA_SYSTEMTIME& start, bool forward) {
        const unsigned masks[] = {0x1, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, start, 0, 1.0), DIRA_OK);
        if (forward) {
            DIRA_PLAY_FORWARD(handle, kFast);
        } else {
            DIRA_PLAY_BACKWARD(handle, kFast);
        }
        ASSERT_TRUE(waitForPlayEnd());
    }
};

TEST_F(HarbexSearch, CalendarDaysAndMinuteTables) {
    config.recordings[2] = Clip(LocalAt(17, 23, 59, 0), 1, 1);
    ASSERT_TRUE(openSearch());
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 3), DIRA_OK);
    const auto day = listener.last(ReportKind::RecordDay);  // answered on the caller's thread
    ASSERT_TRUE(day);
    EXPECT_EQ(day->value, (1u << 0) | (1u << 16));
    EXPECT_EQ(dvr->requests(hx::kRecordDay).at(0).body, (std::vector<uint8_t>{0xf0, 0x9b, 0xe0, 0x65}));

    // A refused request with a body: no day, and the connection stays in step.
    dvr->script(hx::kRecordDay, HarbexScript{.refuse = true, .body = std::vector<uint8_t>{1, 2, 3, 4}, .times = 1});
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 4), DIRA_OK);
    EXPECT_EQ(listener.last(ReportKind::RecordDay)->value, 0u);
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 0, true), DIRA_OK);

    const auto table = minutes(1);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->channelCount, 16);
    ASSERT_EQ(table->data.size(), 16u * 1440);
    for (unsigned m = 590; m < 620; ++m) {
        EXPECT_EQ(table->data[m], m >= 600 && m < 610 ? 1 : 0) << m;
        EXPECT_EQ(table->data[1440 + m], m >= 600 && m < 610 ? 1 : 0) << m;
    }
    EXPECT_EQ(dvr->searchRequests(hx::kRecordMinute).at(0).body, (std::vector<uint8_t>{0xf0, 0x9b, 0xe0, 0x65}));

    // Recordings on a masked channel of the first word count: from a slot
    // with none from then on, a forward play stops at once.
    const unsigned masks[] = {0x1, 0};
    EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 25, 0), 0, 1.0), DIRA_OK);
    EXPECT_EQ(pauses().back(), 1);
    DIRA_PLAY_FORWARD(handle, 0);
    EXPECT_EQ(pauses().back(), 3);
    EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 5, 0), 0, 1.0), DIRA_OK);
    EXPECT_EQ(pauses().back(), 1);
}

// As the search view plays a day picked in the calendar: channels, a start at
// the day and the view's time, a play, with no minute table asked for before.
// The start asks for the day's table itself, ahead of the play's requests.
// Where a forward play finds nothing, a backward one plays the recordings
// before the time, on that day or an earlier one.
TEST_F(HarbexSearch, APickedDayPlaysWithoutItsMinuteTableAskedFor) {
    struct Case {
        const char* name;
        _DIRA_SYSTEMTIME start;
        bool plays;                 // forward
        unsigned firstSecondOfDay;  // of the first frame played forward
    };
    const Case cases[] = {
        {"recordings at the chosen time", LocalTime(1, 10, 0, 0), true, SecondOfDay(LocalTime(1, 10, 0, 0))},
        {"recordings later that day", LocalTime(1, 8, 15, 30), true, SecondOfDay(LocalTime(1, 10, 0, 0))},
        {"recordings only before the chosen time", LocalTime(1, 11, 0, 0), false, 0},
        {"a day without recordings", LocalTime(5, 10, 0, 0), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startDvr();
        ASSERT_TRUE(openSearch());
        const unsigned masks[] = {0x3, 0};
        DIRA_SET_SEARCH_CHANNEL(handle, DIRA_STREAM_VIDEO, masks, 2);
        EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 2, c.start, 0, 1.0), DIRA_OK);
        EXPECT_EQ(pauses().back(), 1);
        DIRA_PLAY_FORWARD(handle, kFast);
        if (c.plays) {
            ASSERT_TRUE(waitForPlayEnd());
            ASSERT_EQ(frames().size(), 8u);
            EXPECT_EQ(frames()[0].time.wDay, c.start.wDay);
            EXPECT_EQ(SecondOfDay(frames()[0].time), c.firstSecondOfDay);
        } else {
            // Nothing to play from: the play is refused, nothing is asked
            // for, and the search session stays.
            EXPECT_EQ(pauses().back(), 3);
            EXPECT_TRUE(frames().empty());
            EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
            EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_FAIL) << "the search session is open";
        }
        // The day's table was asked for once, before any play request.
        std::vector<peer::HarbexRequest> requests;
        for (const auto& r : dvr->requests()) {
            if (r.command == hx::kRecordMinute || r.command == hx::kSearchForward) requests.push_back(r);
        }
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].command, hx::kRecordMinute);
        const uint32_t dayStart = LocalAt(c.start.wDay, 0, 0, 0);
        EXPECT_EQ(requests[0].body,
                  (std::vector<uint8_t>{static_cast<uint8_t>(dayStart), static_cast<uint8_t>(dayStart >> 8),
                                        static_cast<uint8_t>(dayStart >> 16), static_cast<uint8_t>(dayStart >> 24)}));
        EXPECT_EQ(dvr->searchRequests(hx::kRecordMinute).size(), 1u);
        EXPECT_EQ(listener.reports(ReportKind::RecordMinute).at(0).day, c.start.wDay);
        if (!c.plays) {
            EXPECT_EQ(requests.size(), 1u);
            DIRA_PLAY_BACKWARD(handle, kFast);
            ASSERT_TRUE(waitForFrames(8));
            ASSERT_TRUE(waitForPlayEnd());
            ASSERT_EQ(frames().size(), 8u);
            EXPECT_EQ(frames()[0].time.wDay, 1);
            EXPECT_EQ(SecondOfDay(frames()[0].time), SecondOfDay(LocalTime(1, 10, 0, 25)));
        }
        endCase();
    }
}

TEST_F(HarbexSearch, ForwardPlayUntilTheEnd) {
    config.maxPiece = 7;
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    const unsigned masks[] = {0x3, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, kFast);
    ASSERT_TRUE(waitForPlayEnd());
    const auto all = frames();
    ASSERT_EQ(all.size(), 8u);
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_LE(SecondOfDay(all[i - 1].time), SecondOfDay(all[i].time)) << i;
    }
    EXPECT_EQ(all[0].channel, 0u);
    EXPECT_EQ(all[0].codec, DIRA_CODEC_H264);
    EXPECT_EQ(all[0].data, (std::vector<uint8_t>{0, 0x42}));
    EXPECT_EQ(all[0].time.wHour, 10);
    EXPECT_EQ(all[1].channel, 1u);
    EXPECT_EQ(all.back().time.wSecond, 25);
    // One request per frame and one for the end; the end pauses the play
    // and leaves the search session open on its connection.
    EXPECT_EQ(dvr->searchRequests(hx::kSearchForward).size(), 9u);
    EXPECT_EQ(pauses().back(), 3);
    EXPECT_EQ(dvr->searchRequests(hx::kSearchForward).at(0).body[1], 0xFF);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_FAIL) << "the search session is open";

    // A jump and a play on the same connection play up to the end again.
    const size_t before = frames().size();
    DIRA_SEARCH_JUMP(handle, masks, 2, LocalTime(1, 10, 0, 20), 0);
    EXPECT_EQ(pauses().back(), 1);
    DIRA_PLAY_FORWARD(handle, kFast);
    ASSERT_TRUE(waitForPlayEnd());
    const auto again = frames();
    ASSERT_EQ(again.size(), before + 2);
    EXPECT_EQ(again[before].time.wSecond, 20);
    EXPECT_EQ(again[before + 1].time.wSecond, 25);
    EXPECT_EQ(dvr->searchConnections(), 1u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
}

// A play across midnight shows every second of both days once, in order:
// the next day's table is asked for on the way and the play goes on from
// that day's first (or, backward, last) second.
TEST_F(HarbexSearch, PlayAcrossMidnightShowsEverySecondOnce) {
    struct Case {
        const char* name;
        bool forward;
        _DIRA_SYSTEMTIME start;
        std::vector<unsigned> seconds;  // of the frames played, as day x 86400 + second of day
    };
    const unsigned day1 = 86400u, day2 = 2 * 86400u;
    const Case cases[] = {
        {"forward",
         true,
         LocalTime(1, 23, 59, 57),
         {day1 + 86397, day1 + 86398, day1 + 86399, day2, day2 + 1, day2 + 2, day2 + 600}},
        {"backward",
         false,
         LocalTime(2, 0, 0, 2),
         {day2 + 2, day2 + 1, day2, day1 + 86399, day1 + 86398, day1 + 86397, day1 + 85799}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.recordings.clear();
        // Three seconds either side of midnight, and one frame in the next
        // ten minutes on either side, so the play also moves on within the
        // day it has crossed into.
        config.recordings[0] = Clip(LocalAt(1, 23, 49, 59), 1, 1, 'A');
        for (const auto& f : Clip(LocalAt(1, 23, 59, 57), 6, 1)) config.recordings[0].push_back(f);
        config.recordings[0].push_back({LocalAt(2, 0, 10, 0), true, HarbexLiveFrame::tagged('Z', {9})});
        startDvr();
        ASSERT_TRUE(openSearch());
        ASSERT_NO_FATAL_FAILURE(playToEnd(c.start, c.forward));
        std::vector<unsigned> played;
        for (const Report& f : frames()) played.push_back(SecondOfDay(f.time));
        EXPECT_EQ(played, c.seconds);
        endCase();
    }
}

// Played backward, a delta drawn on the frame before it in time (H.264,
// MPEG-4) would be drawn on a later picture: a play shows those channels'
// key frames alone, and every frame of a channel whose frames stand alone.
// A play forward and a step backward show every frame they reach.
TEST_F(HarbexSearch, ABackwardPlayShowsTheKeyFramesAloneOfChannelsDrawnOnTheFrameBefore) {
    constexpr unsigned kSeconds = 3;
    constexpr unsigned kPerSecond = 4;
    // H.264 and MPEG-4, a key frame a second; Motion JPEG, every frame one.
    const uint8_t letters[] = {'M', 'I', 'H'};
    config.recordings.clear();
    for (uint8_t ch = 0; ch < 3; ++ch) {
        for (unsigned i = 0; i < kSeconds * kPerSecond; ++i) {
            const auto second = static_cast<uint8_t>(i / kPerSecond);
            const auto place = static_cast<uint8_t>(i % kPerSecond);
            config.recordings[ch].push_back({LocalAt(1, 10, 0, second), place == 0 || letters[ch] == 'H',
                                             HarbexLiveFrame::tagged(letters[ch], {ch, second, place})});
        }
    }
    // Each channel's frames shown, as second * kPerSecond + place.
    const auto shown = [&] {
        std::map<unsigned, std::vector<unsigned>> out;
        for (const Report& f : frames()) {
            if (f.data.size() != 3) {
                ADD_FAILURE() << "a frame of " << f.data.size() << " bytes, not its channel, second and place";
                continue;
            }
            out[f.data[0]].push_back(f.data[1] * kPerSecond + f.data[2]);
        }
        return out;
    };
    startDvr();
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    const unsigned masks[] = {0x7, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, kSeconds - 1), 0, 1.0), DIRA_OK);
    DIRA_PLAY_BACKWARD(handle, kFast);
    ASSERT_TRUE(waitForPlayEnd());
    std::map<unsigned, std::vector<unsigned>> backward = shown();
    const std::vector<unsigned> keys = {8, 4, 0};
    for (unsigned ch = 0; ch < 2; ++ch) EXPECT_EQ(backward[ch], keys) << "channel " << ch;
    EXPECT_EQ(backward[2].size(), kSeconds * kPerSecond) << "every Motion JPEG frame";

    listener.clear();
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, kFast);
    ASSERT_TRUE(waitForPlayEnd());
    ASSERT_EQ(shown().size(), 3u);
    for (const auto& [ch, played] : shown()) {
        EXPECT_EQ(played.size(), kSeconds * kPerSecond) << "channel " << ch << " forward";
    }

    // A step backward from a key frame shows the delta before it.
    listener.clear();
    const unsigned first[] = {0x1, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, first, 2, LocalTime(1, 10, 0, 1), 0, 1.0), DIRA_OK);
    DIRA_STEP_FORWARD(handle);
    ASSERT_TRUE(waitForFrames(1));
    DIRA_STEP_BACKWARD(handle);
    ASSERT_TRUE(waitForFrames(2));
    EXPECT_EQ(shown()[0], (std::vector<unsigned>{4, 3}));
}

TEST_F(HarbexSearch, StepPauseStopAndAgain) {
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    const unsigned masks[] = {0x1, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_STEP_FORWARD(handle);
    ASSERT_TRUE(waitForFrames(1));
    DIRA_STEP_FORWARD(handle);
    ASSERT_TRUE(waitForFrames(2));
    DIRA_STEP_BACKWARD(handle);
    ASSERT_TRUE(waitForFrames(3));
    const auto all = frames();
    EXPECT_EQ(all[0].time.wSecond, 0);
    EXPECT_EQ(all[1].time.wSecond, 5);
    EXPECT_EQ(all[2].time.wSecond, 0);
    EXPECT_EQ(dvr->searchRequests(hx::kSearchForward).size(), 2u);  // one per step
    EXPECT_EQ(dvr->searchRequests(hx::kSearchBackward).size(), 1u);

    DIRA_SEARCH_PAUSE(handle);
    EXPECT_EQ(pauses().back(), 1);
    DIRA_STOP_SEARCH(handle);
    ASSERT_TRUE(dvr->waitForClosed(peer::HarbexRequest::Connection::Search, 1, kWait));
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 1u);
    EXPECT_TRUE(listener.last(ReportKind::SearchDisconnected)->flag);

    // The search session has closed, so a new one opens; it plays from a
    // clean queue.
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 20), 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, kFast);
    ASSERT_TRUE(waitForFrames(5));
    EXPECT_EQ(frames()[3].time.wSecond, 20);
    EXPECT_EQ(frames()[4].time.wSecond, 25);
}

// A listener that throws from a report the search thread makes (the end of a
// play, a minute table), with an exception of any kind, loses that report
// only: the search session stays, and the next table and play come as ever.
TEST_F(HarbexSearch, AListenerThrowingFromTheSearchThreadsReportsLosesOnlyThatReport) {
    ASSERT_TRUE(openSearch());
    // Each report of these kinds is captured, then the hook throws.
    const auto throwing = [](const Report& r) {
        return r.thread == "Harbex search thread" &&
               (r.kind == ReportKind::PauseReason || r.kind == ReportKind::RecordMinute);
    };
    listener.setHook([&](const Report& r) {
        if (!throwing(r)) return;
        if (r.kind == ReportKind::PauseReason) throw std::runtime_error("a listener threw from a pause report");
        throw 7;  // not a std::exception
    });
    const unsigned masks[] = {0x3, 0};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(minutes(1));
        const size_t before = frames().size();
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
        DIRA_PLAY_FORWARD(handle, kFast);
        ASSERT_TRUE(waitForPlayEnd()) << "no pictures after the throws";
        EXPECT_EQ(frames().size(), before + 8);
    }
    listener.setHook({});
    const auto all = listener.reports();
    EXPECT_EQ(std::count_if(all.begin(), all.end(), throwing), 4) << "two tables and two ends, each thrown from";
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u) << "the search session was lost";
    EXPECT_EQ(dvr->searchConnections(), 1u);
}

// A Cubic delta is drawn on its group's key picture: played backward, a group
// fetches its key frame once, before its first delta, and hands it to the
// decoder alone, never as a picture of its own; the key frame read in its
// place is shown there.
TEST_F(HarbexSearch, BackwardCubicDeltasFollowTheirKeyFrames) {
    const std::vector<std::vector<uint8_t>> keyBodies = {{0xB0, 0xB1, 0xB2}, {0xB3, 0xB4}};
    config.recordings.clear();
    for (unsigned i = 0; i < 6; ++i) {
        const bool key = i % 3 == 0;
        HarbexLiveFrame frame = key ? HarbexLiveFrame::cubicKey(keyBodies[i / 3], 16, 16)
                                    : HarbexLiveFrame::cubicDelta({0xD0, static_cast<uint8_t>(i)}, 0, 0, 8, 8);
        config.recordings[3].push_back({LocalAt(1, 10, 0, i), key, frame});
    }
    config.maxPiece = 3;
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    const unsigned masks[] = {0x8, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 7), 0, 1.0), DIRA_OK);
    DIRA_PLAY_BACKWARD(handle, kFast);
    ASSERT_TRUE(waitForPlayEnd());
    // Key 3 for the decoder, deltas 5 and 4, key 3 shown; key 0 for the
    // decoder, deltas 2 and 1, key 0 shown.
    std::vector<Report> all;
    for (const Report& r : listener.reports()) {
        if (r.kind == ReportKind::PlaybackVideoFrame || r.kind == ReportKind::PlaybackReferenceFrame) all.push_back(r);
    }
    ASSERT_EQ(all.size(), 8u);
    const int seconds[] = {-1, 5, 4, 3, -1, 2, 1, 0};  // -1: the key frame for the decoder
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].codec, DIRA_CODEC_CUBIC);
        EXPECT_EQ(all[i].channel, 3u);
        ASSERT_GE(all[i].data.size(), 40u);
        const std::vector<uint8_t> body(all[i].data.begin() + 40, all[i].data.end());
        if (seconds[i] < 0) {
            EXPECT_EQ(all[i].kind, ReportKind::PlaybackReferenceFrame);
            EXPECT_EQ(body, keyBodies[i == 0 ? 1 : 0]);
            EXPECT_TRUE(all[i].data[2] == 0xFF && all[i].data[3] == 0xFF);
            continue;
        }
        EXPECT_EQ(all[i].kind, ReportKind::PlaybackVideoFrame);
        EXPECT_EQ(all[i].time.wSecond, static_cast<unsigned>(seconds[i]));
        if (seconds[i] % 3 != 0) {
            EXPECT_EQ(body, (std::vector<uint8_t>{0xD0, static_cast<uint8_t>(seconds[i])}));
        }
    }
    EXPECT_EQ(dvr->searchRequests(hx::kKeyFrame).size(), 2u) << "one key frame a group";
}

TEST_F(HarbexSearch, MoveOnsCrossMidnight) {
    struct Case {
        bool forward;
        _DIRA_SYSTEMTIME start;
        unsigned tableDay;  // the day whose minute table the play asks for
    };
    const Case cases[] = {{true, LocalTime(1, 23, 45, 0), 2}, {false, LocalTime(2, 0, 15, 0), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forward);
        config.recordings.clear();
        config.recordings[0] = Clip(LocalAt(1, 23, 40, 0), 2, 1);
        config.recordings[0].push_back({LocalAt(1, 23, 45, 0), true, HarbexLiveFrame::tagged('M', {7})});
        config.recordings[0].push_back({LocalAt(2, 0, 15, 0), true, HarbexLiveFrame::tagged('M', {8})});
        startDvr();
        ASSERT_TRUE(openSearch());
        ASSERT_TRUE(minutes(c.start.wDay));
        ASSERT_NO_FATAL_FAILURE(playToEnd(c.start, c.forward));
        const auto tables = listener.reports(ReportKind::RecordMinute);
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables[1].day, c.tableDay);
        std::vector<unsigned> days;
        for (const auto& f : frames()) days.push_back(f.time.wDay);
        EXPECT_EQ(days, c.forward ? (std::vector<unsigned>{1, 2}) : (std::vector<unsigned>{2, 1, 1, 1}));
        // Every move-on asked for a position beyond the last.
        const auto requests = dvr->searchRequests(c.forward ? hx::kSearchForward : hx::kSearchBackward);
        EXPECT_LT(requests.size(), 12u);
        EXPECT_EQ(dvr->searchRequests(hx::kRecordMinute).at(1).body.size(), 4u);
        endCase();
    }
}

// A pause, a jump or a new play while a frame of the play in force is being
// handed on comes back (a pause with its report) only once that frame is
// through: no picture of the play it replaced reaches the client after it.
TEST_F(HarbexSearch, APlayReplacedWhileAFrameIsHandedOnEndsWithThatFrame) {
    const unsigned masks[] = {0x1, 0};
    struct Case {
        const char* name;
        std::function<void(DIRAHandle)> replace;
        // The planner has taken it.
        std::function<bool(const Harbex::SearchPlanner&)> taken;
        // The DVR has the request the play goes on with (none: a pause).
        std::function<bool(const HarbexPeer&)> goesOn;
    };
    const Case cases[] = {
        {"pause", [](DIRAHandle h) { DIRA_SEARCH_PAUSE(h); },
         [](const Harbex::SearchPlanner& p) { return !p.Continuous(); }, nullptr},
        {"jump", [&](DIRAHandle h) { DIRA_SEARCH_JUMP(h, masks, 2, LocalTime(1, 10, 0, 20), 0); },
         [](const Harbex::SearchPlanner& p) { return Harbex::RecordTime(p.Info().record) == LocalAt(1, 10, 0, 20); },
         [](const HarbexPeer& dvr) {
             for (const auto& r : dvr.searchRequests(hx::kSearchForward)) {
                 if (wire::getLE<uint32_t>(r.body.data() + 12) == LocalAt(1, 10, 0, 20)) return true;
             }
             return false;
         }},
        {"play backward", [](DIRAHandle h) { DIRA_PLAY_BACKWARD(h, kFast); },
         [](const Harbex::SearchPlanner& p) { return p.Info().direction == Harbex::kBackward; },
         [](const HarbexPeer& dvr) { return !dvr.searchRequests(hx::kSearchBackward).empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(openSearch());
        ASSERT_TRUE(minutes(1));
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
        // The play's first frame is held on its way until the planner has
        // taken what replaces the play.
        std::promise<void> held;
        std::atomic<bool> first{true};
        std::atomic<bool> through{false};
        listener.setBeforeHook([&](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame || !first.exchange(false)) return;
            held.set_value();
            EXPECT_TRUE(test_support::Eventually([&] { return c.taken(backEnd()->SearchSessionForTest().Planner()); }));
            through = true;
        });
        DIRA_PLAY_FORWARD(handle, kFast);
        const bool frameHeld = held.get_future().wait_for(kWait) == std::future_status::ready;
        EXPECT_TRUE(frameHeld);
        if (frameHeld) {
            c.replace(handle);
            EXPECT_TRUE(through);
        }
        listener.setBeforeHook({});
        // A new play goes on (over a fresh connection when the old play's
        // answer had not begun): its request reaches the DVR before the case ends.
        if (c.goesOn) {
            EXPECT_TRUE(test_support::Eventually([&] { return c.goesOn(*dvr); }));
        }
        endCase();
    }
}

TEST_F(HarbexSearch, SearchOperationsNeedTheirSessions) {
    ASSERT_TRUE(connect());
    const unsigned masks[] = {0x1, 0};
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 3), DIRA_FAIL);
    EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_FAIL);
    EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_FAIL);
    DIRA_PLAY_FORWARD(handle, 1);
    DIRA_SEARCH_PAUSE(handle);
    EXPECT_EQ(pauses(), (std::vector<int>{3, 3, 3, 3, 3}));
    EXPECT_TRUE(dvr->requests(hx::kRecordDay).empty());
    // A stop before any search session leaves nothing for the next one.
    DIRA_STOP_SEARCH(handle);

    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_STEP_FORWARD(handle);
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_FAIL);  // already open
    // No channel, and one named only beyond the last channel a site can have.
    const unsigned none[] = {0, 0};
    const unsigned beyond[] = {0, 0, 0, 0, 1};
    EXPECT_EQ(backEnd()->SetSearchChannel(DIRA_STREAM_VIDEO, ChannelSelection::FromWords(none, 2)), DIRA_FAIL);
    EXPECT_EQ(backEnd()->SetSearchChannel(DIRA_STREAM_VIDEO, ChannelSelection::FromWords(beyond, 5)), DIRA_FAIL);
    EXPECT_EQ(pauses().back(), 3);
    const unsigned second[] = {0, 0x00010010};
    const size_t reported = pauses().size();
    EXPECT_EQ(backEnd()->SetSearchChannel(DIRA_STREAM_VIDEO, ChannelSelection::FromWords(second, 2)), DIRA_OK);
    EXPECT_EQ(pauses().size(), reported) << "a channel change is no pause";
}

struct SearchFaultCase {
    const char* name;
    uint16_t command;
    HarbexScript script;
};

TEST_F(HarbexSearch, BadAnswersEndTheSearchSessionOnly) {
    std::vector<uint8_t> longTable = HarbexPeer::replyBytes(hx::kRecordMinute, 1, 0, {});
    longTable[4] = 0x01;  // 18,433
    longTable[5] = 0x48;
    std::vector<uint8_t> channel200 = HarbexPeer::replyBytes(hx::kSearchForward, 1, 0, std::vector<uint8_t>(40, 0));
    channel200[8] = 200;
    const SearchFaultCase cases[] = {
        {"minute table of 18,433 bytes", hx::kRecordMinute, HarbexScript{.raw = longTable}},
        {"frame of channel 200", hx::kSearchForward, HarbexScript{.raw = channel200}},
        {"DVR closes", hx::kSearchForward, HarbexScript{.closeInstead = true}},
    };
    for (const SearchFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        startDvr();
        dvr->script(c.command, c.script);
        ASSERT_TRUE(openSearch());
        if (c.command == hx::kRecordMinute) {
            EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
        } else {
            ASSERT_TRUE(minutes(1));
            const unsigned masks[] = {0x1, 0};
            ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
            DIRA_PLAY_FORWARD(handle, 1);
        }
        ASSERT_TRUE(waitForSearchEnd());
        EXPECT_FALSE(listener.last(ReportKind::SearchDisconnected)->flag);
        EXPECT_TRUE(frames().empty());
        sDIRAConnectionInfo info;
        EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK) << "the command session is ready";
        EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 0, true), DIRA_OK);
        endCase();
    }
}

// A length that no message of its kind can have: the reply or message as the
// DVR sends it, with the request it answers (0 for a live message).
struct LengthCase {
    const char* name;
    enum { Start, Command, Live, Search } where;
    uint16_t answers;
    std::vector<uint8_t> bytes;
};

// Whatever the DVR announces beyond what such a message can be ends its
// connection at once (the client closes it, the DVR sees it go), not when a
// limit passes: every limit here is a minute. In the start that is a failed
// connect; on the command connection the site's end; on the live or search
// connection that session's end, the site staying up.
TEST_F(HarbexSearch, ALengthNoMessageCanHaveEndsItsConnectionAtOnce) {
    using Where = LengthCase;
    // Far below every limit.
    constexpr auto kAtOnce = 5000ms;
    const std::vector<uint8_t> bigLive = {1, 0, 0, 0, 0x6E, 0xAA, 0x0C, 0x00};  // 830,062 bytes
    const LengthCase cases[] = {
        {"a start reply longer than the camera table", Where::Start, hx::kSiteInfo,
         Header(hx::kSiteInfo, 1, 128 * 56 + 1)},
        {"a command reply longer than the camera table", Where::Command, hx::kPTZ, Header(hx::kPTZ, 1, 128 * 56 + 1)},
        {"a live message longer than the largest", Where::Live, 0, bigLive},
        {"a recorded frame longer than the frame buffer", Where::Search, hx::kSearchForward,
         Header(hx::kSearchForward, 1, 2097152 - 7)},
        {"a move-on longer than the frame buffer", Where::Search, hx::kSearchForward,
         Header(hx::kSearchForward, 1, 2097152 + 1, 1)},
        {"the end of the search announcing a body", Where::Search, hx::kSearchForward,
         Header(hx::kSearchForward, 0, 1000)},
        {"a minute table longer than 128 channels", Where::Search, hx::kRecordMinute,
         Header(hx::kRecordMinute, 1, 18433)},
        {"a key frame longer than the frame buffer", Where::Search, hx::kKeyFrame,
         Header(hx::kKeyFrame, 1, 2097152 - 39)},
        {"a refused key frame announcing a body", Where::Search, hx::kKeyFrame, Header(hx::kKeyFrame, 0, 1000)},
    };
    // A Cubic delta on channel 3, played backward, asks for its key frame.
    config.recordings[3] = {{LocalAt(1, 10, 0, 0), true, HarbexLiveFrame::cubicKey({0xB0}, 16, 16)},
                            {LocalAt(1, 10, 0, 1), false, HarbexLiveFrame::cubicDelta({0xD0}, 0, 0, 8, 8)}};
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        timing.set(
            {.keepAliveIntervalMs = 60000, .replyTimeoutMs = 60000, .connectTimeoutMs = 2000, .loginLimitMs = 60000});
        startDvr();
        if (c.where != Where::Live) dvr->script(c.answers, HarbexScript{.raw = c.bytes});
        if (c.where == Where::Start) {
            EXPECT_FALSE(connect());
            EXPECT_TRUE(dvr->waitForClosed(peer::HarbexRequest::Connection::Command, 1, kAtOnce));
        } else if (c.where == Where::Command) {
            ASSERT_TRUE(connect());
            const auto begin = std::chrono::steady_clock::now();
            EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_FAIL);
            EXPECT_LT(std::chrono::steady_clock::now() - begin, kAtOnce);
            EXPECT_TRUE(listener.waitFor(ReportKind::MainDisconnected, 1, kAtOnce));
            EXPECT_TRUE(dvr->waitForClosed(peer::HarbexRequest::Connection::Command, 1, kAtOnce));
        } else if (c.where == Where::Live) {
            ASSERT_TRUE(connect());
            ASSERT_TRUE(openLive());
            dvr->pushLiveRaw(c.bytes);
            EXPECT_TRUE(listener.waitFor(ReportKind::LiveDisconnected, 1, kAtOnce));
            EXPECT_TRUE(dvr->waitForClosed(peer::HarbexRequest::Connection::Live, 1, kAtOnce));
        } else {
            ASSERT_TRUE(openSearch());
            if (c.answers == hx::kRecordMinute) {
                EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
            } else {
                ASSERT_TRUE(minutes(1));
                const bool key = c.answers == hx::kKeyFrame;
                const unsigned masks[] = {key ? 0x8u : 0x1u, 0};
                ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, key ? 2 : 0), 0, 1.0), DIRA_OK);
                if (key) {
                    DIRA_PLAY_BACKWARD(handle, kFast);
                } else {
                    DIRA_PLAY_FORWARD(handle, kFast);
                }
            }
            EXPECT_TRUE(listener.waitFor(ReportKind::SearchDisconnected, 1, kAtOnce));
            EXPECT_TRUE(dvr->waitForClosed(peer::HarbexRequest::Connection::Search, 1, kAtOnce));
        }
        if (c.where == Where::Live || c.where == Where::Search) {
            EXPECT_EQ(listener.count(ReportKind::MainDisconnected), 0u) << "the site stays up";
            EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 0, true), DIRA_OK);
        }
        endCase();
    }
}

// ---- the pace of a play ---------------------------------------------------------------

// A channel's frames for a span of seconds, perSecond of them in each second:
// Motion JPEG, so that a play backward shows every one of them too.
std::vector<peer::HarbexRecordedFrame> Steady(uint32_t from, unsigned seconds, unsigned perSecond) {
    std::vector<peer::HarbexRecordedFrame> frames;
    for (unsigned i = 0; i < seconds * perSecond; ++i) {
        frames.push_back(
            {from + i / perSecond, i % perSecond == 0, HarbexLiveFrame::tagged('H', {static_cast<uint8_t>(i), 0x42})});
    }
    return frames;
}

// Recorded frames come at the pace of the recording times the play's speed,
// whether the DVR answers at once or paces itself.
class HarbexPace : public HarbexSearch {
protected:
    // Plays are measured over this much time of the pacer's clock.
    static constexpr int64_t kPacedSeconds = 4;

    void SetUp() override {
        HarbexSearch::SetUp();
        config.recordings.clear();
        config.recordings[0] = Steady(LocalAt(1, 10, 0, 0), 60, 10);
        config.recordings[1] = Steady(LocalAt(1, 10, 0, 0), 60, 10);
    }

    // Opens the search at a time of day 1 (10:00:ss) on channels 0 and 1.
    void startAt(unsigned second) {
        ASSERT_TRUE(openSearch());
        ASSERT_TRUE(minutes(1));
        const unsigned masks[] = {0x3, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, second), 0, 1.0), DIRA_OK);
    }

    PlaybackPace pace;
    // For plays measured on the pacer's own clock; outlives the back-end,
    // whose search thread reads it until it is joined.
    test_support::ViewerPacingClock viewerClock;
};

struct PaceCase {
    const char* name;
    bool forward;
    unsigned speed;   // the play operation's speed value (0 plays at 1X)
    double factor;    // the pace expected, in times the recording's
    double selfPace;  // the DVR's own pace (0: it answers at once)
};

// Measured on the pacer's own clock, which moves only when it waits: a
// loaded machine slows the client, never the pace it keeps.
TEST_F(HarbexPace, PlaysKeepThePaceOfTheirSpeed) {
    const test_support::ScopedClock pacing(viewerClock.Clock(), MonotonicClock::Reach::Pacing);
    listener.setHook([this](const Report& r) {
        if (r.kind == ReportKind::PlaybackVideoFrame) pace.FrameAt(r.time, viewerClock.Shown());
    });
    const PaceCase cases[] = {
        {"1X forward", true, 0, 1, 0},
        {"1X backward", false, 0, 1, 0},
        {"4X forward", true, 4, 4, 0},
        {"1X from a DVR that paces itself", true, 0, 1, 1},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        config.selfPace = c.selfPace;
        config.maxPiece = 11;
        startDvr();
        startAt(c.forward ? 5 : 55);
        if (c.forward) {
            DIRA_PLAY_FORWARD(handle, c.speed);
        } else {
            DIRA_PLAY_BACKWARD(handle, c.speed);
        }
        EXPECT_TRUE(pace.KeepsPace(c.forward, c.factor, kPacedSeconds));
        endCase();
        pace.Clear();
    }
}

// A frame waiting to be due does not hold up the end of the search: neither a
// stop nor a close waits for it, and it is not handed on. Either ends the
// search session as asked for.
TEST_F(HarbexPace, EndingTheSearchCutsAWaitShort) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        config.recordings.clear();
        config.recordings[0] = {{LocalAt(1, 10, 0, 0), true, HarbexLiveFrame::tagged('M', {1})},
                                {LocalAt(1, 10, 0, 4), true, HarbexLiveFrame::tagged('M', {2})}};
        startDvr();
        startAt(0);
        DIRA_PLAY_FORWARD(handle, 0);
        ASSERT_TRUE(waitForFrames(1));
        // The second frame, due four seconds after the first, has been sent.
        ASSERT_TRUE(dvr->waitForSearchFrames(2, kWait));
        const auto start = std::chrono::steady_clock::now();
        if (close) {
            release();
        } else {
            DIRA_STOP_SEARCH(handle);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(frames().size(), 1u);
        // Asked for, the end is reported so, once.
        const auto ends = listener.reports(ReportKind::SearchDisconnected);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_TRUE(ends[0].flag);
        endCase();
    }
}

// A jump while a frame waits for its time: the frame is dropped and the play
// goes on from the new time at once, not after the old frame's wait.
TEST_F(HarbexPace, AJumpDuringAPlayGoesOnFromTheNewTime) {
    config.recordings[0] = {{LocalAt(1, 10, 0, 0), true, HarbexLiveFrame::tagged('M', {1})},
                            {LocalAt(1, 10, 0, 4), true, HarbexLiveFrame::tagged('M', {2})},
                            {LocalAt(1, 10, 0, 40), true, HarbexLiveFrame::tagged('M', {3})}};
    config.recordings.erase(1);
    startDvr();
    startAt(0);
    DIRA_PLAY_FORWARD(handle, 0);
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(dvr->waitForSearchFrames(2, kWait));
    const unsigned masks[] = {0x1, 0};
    DIRA_SEARCH_JUMP(handle, masks, 2, LocalTime(1, 10, 0, 40), 0);
    ASSERT_TRUE(waitForFrames(2));
    const auto all = frames();
    EXPECT_EQ(all[1].time.wSecond, 40);
    EXPECT_EQ(all[1].data, (std::vector<uint8_t>{3}));
}


// A DVR that answers the last request of a play with two ends of the search:
// the second answers no request and is dropped, so a jump and a play on the
// same connection play from the jump, in order and at their pace (measured
// on the pacer's own clock, which moves only when it waits), and later plays
// are not one answer behind.
TEST_F(HarbexPace, AJumpAndAPlayAfterADoubledEndKeepTheirPace) {
    const test_support::ScopedClock pacing(viewerClock.Clock(), MonotonicClock::Reach::Pacing);
    listener.setHook([this](const Report& r) {
        if (r.kind == ReportKind::PlaybackVideoFrame) pace.FrameAt(r.time, viewerClock.Shown());
    });
    config.endsSentTwice = 1;
    startDvr();
    startAt(55);
    DIRA_PLAY_FORWARD(handle, kFast);
    ASSERT_TRUE(waitForPlayEnd());
    pace.Clear();
    const size_t before = frames().size();
    const unsigned masks[] = {0x3, 0};
    DIRA_SEARCH_JUMP(handle, masks, 2, LocalTime(1, 10, 0, 5), 0);
    DIRA_PLAY_FORWARD(handle, 0);
    // The pacer's clock waits for the pictures: the bound only stops a play
    // that stalls, however slowly a loaded machine brings each one.
    ASSERT_TRUE(pace.WaitForCovered(true, 3, 3 * kWait)) << "the play stopped";
    const auto measure = pace.Measured(true);
    EXPECT_NEAR(measure.Ratio(), 1, 0.1) << measure.recordedSeconds << " s of recording in " << measure.clockSeconds
                                         << " s";
    const auto all = frames();
    ASSERT_GT(all.size(), before);
    EXPECT_EQ(all[before].time.wSecond, 5);
    for (size_t i = before + 1; i < all.size(); ++i) {
        EXPECT_LE(SecondOfDay(all[i - 1].time), SecondOfDay(all[i].time)) << i;
    }
    EXPECT_EQ(pauses().back(), 1) << "a later play was stopped";
    EXPECT_EQ(dvr->searchConnections(), 1u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
}

// ---- answers the client cannot place -------------------------------------------------------

// A DVR that gets the answers to a jump's play wrong: one more end of the
// search just after the jump's request (crossing it), its answer late or
// never. At most that play is lost: the play asked for next shows every
// picture from the jump's time once, in order, to the end, and the search
// session is never reported closed. The DVR is strict: a request sent before
// the answer to the one before it would be a fault.
struct UnplacedCase {
    const char* name;
    unsigned crossingEnds;                    // extra ends that cross the next request
    double selfPace;                          // the DVR's own pace (0: it answers at once)
    std::optional<HarbexScript> fromTheJump;  // what the DVR does to requests from the jump's on
    uint32_t answerMs;                        // the bound of an answer
    bool spoils;                              // the jump's play stops at once
    size_t searchConnections;                 // 2 when the connection started afresh
};

// The last report of one of the kinds from the mark-th on.
std::optional<Report> LastFrom(const std::vector<Report>& all, size_t mark, std::initializer_list<ReportKind> kinds) {
    for (size_t i = all.size(); i-- > mark;) {
        if (std::find(kinds.begin(), kinds.end(), all[i].kind) != kinds.end()) return all[i];
    }
    return std::nullopt;
}

TEST_F(HarbexSearch, AnAnswerTheClientCannotPlaceCostsAtMostThePlayItSpoils) {
    const UnplacedCase cases[] = {
        {"an extra end just after the jump's request", 1, 0, std::nullopt, 3000, true, 2},
        {"an extra end just after the jump's request, from a DVR that paces itself", 1, kFast, std::nullopt, 3000, true,
         2},
        {"an extra end just after the jump's request, from a DVR that answers every request late", 1, 0,
         HarbexScript{.late = 50ms}, 3000, true, 2},
        {"the jump's answer late within its bound", 0, 0, HarbexScript{.times = 1, .late = 300ms}, 3000, false, 1},
        {"the jump's answer late past its bound", 0, 0, HarbexScript{.times = 1, .late = 2500ms}, 1000, false, 2},
        {"the jump's answer never sent", 0, 0, HarbexScript{.silent = true, .times = 1}, 1000, false, 2},
    };
    for (const UnplacedCase& c : cases) {
        SCOPED_TRACE(c.name);
        timing.set({.replyTimeoutMs = 3000, .connectTimeoutMs = 2000, .searchAnswerMs = c.answerMs});
        config.recordings.clear();
        config.recordings[0] = Clip(LocalAt(1, 10, 0, 0), 60, 1);
        config.endsCrossingNextRequest = c.crossingEnds;
        config.selfPace = c.selfPace;
        startDvr();
        ASSERT_TRUE(openSearch());
        ASSERT_TRUE(minutes(1));
        playToEnd(LocalTime(1, 10, 0, 55), true);

        if (c.fromTheJump) dvr->script(hx::kSearchForward, *c.fromTheJump);
        const size_t shown = frames().size();
        const size_t requested = dvr->searchRequests(hx::kSearchForward).size();
        const uint64_t sent = dvr->searchFramesSent();
        const size_t mark = listener.count();
        const unsigned masks[] = {0x1, 0};
        DIRA_SEARCH_JUMP(handle, masks, 2, LocalTime(1, 10, 0, 5), 0);
        DIRA_PLAY_FORWARD(handle, kFast);
        if (c.spoils) {
            ASSERT_TRUE(listener.waitUntil(
                [mark](const std::vector<Report>& all) {
                    const auto pause = LastFrom(all, mark, {ReportKind::PauseReason});
                    return pause && pause->reason == 3;
                },
                kWait))
                << "the spoiled play stops";
            // Its own answer has gone out before the user plays again.
            ASSERT_TRUE(dvr->waitForSearchFrames(sent + 1, kWait));
            DIRA_PLAY_FORWARD(handle, kFast);
        }
        // The play has run to the last second of the recording and stopped there.
        ASSERT_TRUE(listener.waitUntil(
            [mark](const std::vector<Report>& all) {
                const auto last = LastFrom(all, mark, {ReportKind::PlaybackVideoFrame, ReportKind::PauseReason});
                const auto picture = LastFrom(all, mark, {ReportKind::PlaybackVideoFrame});
                return last && last->kind == ReportKind::PauseReason && last->reason == 3 && picture &&
                       picture->time.wSecond == 59;
            },
            kWait))
            << "the play ran to the end";
        std::vector<unsigned> seconds;
        for (size_t i = shown; i < frames().size(); ++i) seconds.push_back(frames()[i].time.wSecond);
        std::vector<unsigned> expected;
        for (unsigned second = 5; second < 60; ++second) expected.push_back(second);
        EXPECT_EQ(seconds, expected) << "every picture from the jump's time once, in order";
        // The DVR is never asked for a time before one it was asked for.
        const auto asked = dvr->searchRequests(hx::kSearchForward);
        for (size_t i = requested + 1; i < asked.size(); ++i) {
            EXPECT_GE(wire::getLE<uint32_t>(asked[i].body.data() + 12),
                      wire::getLE<uint32_t>(asked[i - 1].body.data() + 12))
                << i;
        }
        EXPECT_EQ(dvr->searchConnections(), c.searchConnections);
        EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
        endCase();
    }
}

// A DVR that stops answering: the connection starts afresh once and asks
// again; unanswered again, the search session ends, reported once; the site
// stays.
TEST_F(HarbexSearch, ADvrThatStopsAnsweringEndsTheSearchAfterOneFreshStart) {
    timing.set({.replyTimeoutMs = 3000, .connectTimeoutMs = 2000, .searchAnswerMs = 500});
    startDvr();
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    dvr->script(hx::kSearchForward, HarbexScript{.silent = true});
    const unsigned masks[] = {0x1, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, kFast);
    const auto ended = listener.waitForReport(ReportKind::SearchDisconnected, 1, kWait);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->flag);
    EXPECT_EQ(dvr->searchConnections(), 2u);
    const auto asked = dvr->searchRequests(hx::kSearchForward);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].body, asked[0].body) << "the same request again";
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 0, true), DIRA_OK);
    release();
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 1u);
}

// ---- an honest DVR's quirks ------------------------------------------------------------------

// What an honest DVR may send is taken as it comes: frames stamped a second
// early across channels or a second late within one, a backward answer that
// starts at the asked frame, answers held until their frame is due with
// frames far apart. A play over the recording of channels 0 (and 1) shows
// what the same DVR without the quirk shows, every picture once and in the
// DVR's order, to the end of the recording, over one search connection, and
// the search session is never reported closed. The answer bound is short
// (1 s, shorter than a held answer) and the DVR strict.
//
// Beside them, what a play makes of a DVR that answers a request with the
// frame it carries however often it is asked (forward with its seeks landing
// on key frames, backward on several channels): no picture twice, none the
// DVR without the quirk would not show, and pictures of three quarters of
// the recorded seconds or more on every channel. Frames stamped two or three seconds ahead (across
// channels backward, within one forward), played at 1X on the pacer's own
// clock: the channel whose stamps are right waits no longer between pictures
// than with the DVR without the quirk (0.1 s of slack). And a DVR that
// answers nothing after its first picture, played at 1X: the search session
// is reported lost within the answer bound and a minute of recording (here
// shortened to 2 s) and one fresh start, not at the slot's edge.
// With HoleWaited, the first picture of the right channel after the hole
// comes as long after the last before it as the hole lasts, less half a
// second, on the pacer's clock.
enum class Expect { SameAsHonest, EverySecondOnEachChannel, LostAfterFirstPicture, HoleWaited };

struct QuirkCase {
    const char* name;
    bool forward = true;
    unsigned seconds = 20;  // of recording from 10:00:00
    unsigned perSecond = 1;
    unsigned secondsApart = 1;
    uint32_t channels = 0x3;  // the mask of the channels recorded and played
    int skewChannel = -1;     // -1: none
    int skewSeconds = 0;
    unsigned skewPlace = 0;
    HarbexPeerConfig::BackwardAsk backwardAsk = HarbexPeerConfig::BackwardAsk::Before;
    double selfPace = 0;  // the DVR's own pace, and the play's speed (0: at once, played at kFast)
    Expect expect = Expect::SameAsHonest;
    bool forwardFromIt = false;  // forward: answered with the frame the request carries
    bool seekToKey = false;      // a time answered with the key frame at or before it
    int keyPlace = -1;           // the place of each second's one key frame (-1: every frame a key frame)
    int silentAfterFrames = -1;
    int rightChannel = -1;    // played at 1X on the pacer's clock; the channel whose waits are compared
    unsigned askedEvery = 0;  // every so many requests answered with the frame asked from
    unsigned olderEvery = 0;  // every so many requests answered with an older frame
    int farSecond = -1;       // the skewed channel's frame at place 2 of that second stamped an hour ahead
    int holeFrom = -1;        // a hole in every channel from that second
    unsigned holeSeconds = 0;
    // At or above 0: the right channel waits over half a second at most this
    // often (else its longest wait is compared with the honest DVR's).
    int longWaits = -1;
    unsigned offEvery = 0;     // every so many requests answered with the frame asked for stamped a second late
    int64_t farBy = 3600;      // how far the frame of farSecond is stamped off it
    unsigned speed = 0;        // the play's value (0: as the row's kind of play asks)
    unsigned lostAtMost = 0;   // recorded seconds a channel may lose (0: a quarter)
    uint32_t cubic = 0;        // the mask of the channels of Cubic cameras (the others H.264)
    uint64_t windowBytes = 0;  // the bound of the frames read ahead, a few frames' bytes (0: as set)
    bool seeksFirst = false;   // a backward time answered with its second's first frame (honest: the last)
};

struct Played {
    std::vector<Report> pictures;
    size_t searchConnections = 0;
    std::vector<Report> searchEnds;
    double longestWait = 0;  // seconds on the pacer's clock between pictures of the right channel
    double holeWait = 0;     // seconds on the pacer's clock across the hole, on the right channel
    int longWaits = 0;       // waits over half a second between pictures of the right channel
};

// The pictures of one channel, each its recording's bytes (a Cubic picture's
// without the lead and header the client puts before them).
std::vector<std::vector<uint8_t>> OfChannel(const std::vector<Report>& pictures, unsigned channel) {
    constexpr size_t kCubicLead = 40;
    std::vector<std::vector<uint8_t>> out;
    for (const Report& r : pictures) {
        if (r.channel != channel) continue;
        const bool cubic = r.codec == DIRA_CODEC_CUBIC && r.data.size() > kCubicLead;
        out.emplace_back(r.data.begin() + (cubic ? kCubicLead : 0), r.data.end());
    }
    return out;
}

TEST_F(HarbexSearch, AnHonestDvrsQuirksNeitherRestartNorEndTheSearch) {
    using Ask = HarbexPeerConfig::BackwardAsk;
    const QuirkCase cases[] = {
        {.name = "stamps a second early across channels", .perSecond = 5, .skewChannel = 1, .skewSeconds = -1},
        {.name = "backward, stamps a second early across channels",
         .forward = false,
         .perSecond = 5,
         .skewChannel = 1,
         .skewSeconds = -1},
        {.name = "backward, a time answered with the first frame of its second, stamped a second early",
         .forward = false,
         .perSecond = 5,
         .channels = 0x2,
         .skewChannel = 1,
         .skewSeconds = -1,
         .seeksFirst = true},
        {.name = "a frame a second stamped a second late within a channel",
         .perSecond = 5,
         .skewChannel = 0,
         .skewSeconds = 1,
         .skewPlace = 2},
        {.name = "backward, an answer from the asked frame that goes on when asked again",
         .forward = false,
         .perSecond = 5,
         .backwardAsk = Ask::FromItThenOn},
        {.name = "backward, an answer from the asked frame however often asked",
         .forward = false,
         .channels = 0x1,
         .backwardAsk = Ask::FromItAlways},
        {.name = "backward, a time answered with the first frame of its second",
         .forward = false,
         .perSecond = 5,
         .channels = 0x7,
         .keyPlace = 2,
         .cubic = 0x6,
         .seeksFirst = true},
        {.name = "answers held until due, key frames 12 s apart", .seconds = 36, .secondsApart = 12, .selfPace = 6},
        {.name = "backward, answers held until due, key frames 12 s apart",
         .forward = false,
         .seconds = 36,
         .secondsApart = 12,
         .selfPace = 6},
        {.name = "answers held until due, key frames 30 s apart", .seconds = 61, .secondsApart = 30, .selfPace = 12},
        {.name = "forward, an answer from the asked frame however often asked, seeks landing on key frames",
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .forwardFromIt = true,
         .seekToKey = true,
         .keyPlace = 2},
        {.name = "forward, an answer from the asked frame however often asked, channel 1 a Cubic camera",
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .forwardFromIt = true,
         .seekToKey = true,
         .keyPlace = 2,
         .cubic = 0x2},
        {.name = "backward, an answer from the asked frame however often asked, on three channels",
         .forward = false,
         .perSecond = 5,
         .channels = 0x7,
         .backwardAsk = Ask::FromItAlways,
         .expect = Expect::EverySecondOnEachChannel,
         .seekToKey = true,
         .keyPlace = 2},
        {.name = "backward, a channel's first frame of each second stamped 2 s early",
         .forward = false,
         .perSecond = 5,
         .skewChannel = 0,
         .skewSeconds = -2,
         .skewPlace = 4,
         .rightChannel = 1},
        {.name = "a frame a second of a channel stamped 3 s late",
         .perSecond = 5,
         .skewChannel = 1,
         .skewSeconds = 3,
         .skewPlace = 2,
         .rightChannel = 0},
        {.name = "silent after the first picture",
         .perSecond = 5,
         .expect = Expect::LostAfterFirstPicture,
         .silentAfterFrames = 1},
        {.name = "an older frame for every third request",
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .olderEvery = 3},
        {.name = "backward, an older frame for every third request",
         .forward = false,
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .olderEvery = 3},
        {.name = "the asked frame for every third request",
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .askedEvery = 3},
        {.name = "backward, the asked frame for every third request",
         .forward = false,
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .askedEvery = 3},
        {.name = "one frame stamped an hour ahead",
         .perSecond = 5,
         .skewChannel = 1,
         .rightChannel = 1,
         .farSecond = 5},
        {.name = "one frame stamped an hour ahead, a window of a few frames",
         .perSecond = 5,
         .skewChannel = 1,
         .rightChannel = 1,
         .farSecond = 5,
         .windowBytes = 48},
        {.name = "1X, a frame a second stamped a second late",
         .perSecond = 5,
         .skewChannel = 0,
         .skewSeconds = 1,
         .skewPlace = 2,
         .rightChannel = 0,
         .longWaits = 2},
        {.name = "1X, a frame a second stamped a second early",
         .perSecond = 5,
         .skewChannel = 1,
         .skewSeconds = -1,
         .skewPlace = 3,
         .rightChannel = 1},
        {.name = "the asked frame alternating with a stamp a second off",
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .askedEvery = 2,
         .offEvery = 2,
         .lostAtMost = 5},
        {.name = "backward, the asked frame alternating with a stamp a second off",
         .forward = false,
         .perSecond = 5,
         .expect = Expect::EverySecondOnEachChannel,
         .askedEvery = 2,
         .offEvery = 2,
         .lostAtMost = 5},
        {.name = "32X backward, key frames only, one stamped 300 s early",
         .forward = false,
         .seconds = 160,
         .channels = 0x1,
         .skewChannel = 0,
         .expect = Expect::EverySecondOnEachChannel,
         .farSecond = 80,
         .farBy = -300,
         .speed = 32,
         .lostAtMost = 10},
        {.name = "32X, one frame a second, one stamped 100 s late",
         .seconds = 160,
         .channels = 0x1,
         .skewChannel = 0,
         .expect = Expect::EverySecondOnEachChannel,
         .farSecond = 80,
         .farBy = 100,
         .speed = 32,
         .lostAtMost = 10},
        {.name = "1X, a hole of 3 s in 25 frames a second",
         .seconds = 10,
         .perSecond = 25,
         .expect = Expect::HoleWaited,
         .rightChannel = 0,
         .holeFrom = 4,
         .holeSeconds = 3},
    };
    timing.set({.replyTimeoutMs = 3000, .connectTimeoutMs = 2000, .searchAnswerMs = 1000});
    // Outlives every back-end of the table, whose search threads read it.
    test_support::ViewerPacingClock viewerClock;
    const uint32_t seed = static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed()) * 2654435761u + 1;
    SCOPED_TRACE("the DVRs' choices drawn from seed " + std::to_string(seed) +
                 " (--gtest_random_seed=" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ")");
    const auto play = [&](const QuirkCase& c, bool quirks) {
        Played out;
        test_support::ScopedSetting<Harbex::HarbexBuffers> buffers;
        if (c.windowBytes > 0) {
            buffers.set({.windowBytes = c.windowBytes});
        }
        config.recordings.clear();
        config.continuous.clear();
        for (unsigned channel = 0; channel < 32; ++channel) {
            if ((c.channels >> channel & 1u) == 0) continue;
            // Each frame's bytes: its channel, its second from the start, its place.
            const bool cubic = (c.cubic >> channel & 1u) != 0;
            peer::HarbexContinuousRecording recording{
                LocalAt(1, 10, 0, 0), LocalAt(1, 10, 0, 0) + c.seconds, c.perSecond,
                [cubic, keyPlace = c.keyPlace](unsigned ch, uint32_t utc, unsigned place) {
                    const std::vector<uint8_t> body = {static_cast<uint8_t>(ch),
                                                       static_cast<uint8_t>(utc - LocalAt(1, 10, 0, 0)),
                                                       static_cast<uint8_t>(place), 0x42};
                    if (!cubic) return HarbexLiveFrame::tagged('M', body);
                    return keyPlace < 0 || place == static_cast<unsigned>(keyPlace)
                               ? HarbexLiveFrame::cubicKey(body, 16, 16)
                               : HarbexLiveFrame::cubicDelta(body, 0, 0, 8, 8);
                },
                c.secondsApart};
            if (quirks && c.skewChannel == static_cast<int>(channel)) {
                recording.skewSeconds = c.skewSeconds;
                recording.skewPlace = c.skewPlace;
            }
            recording.keyPlace = c.keyPlace;
            if (quirks && c.skewChannel == static_cast<int>(channel) && c.farSecond >= 0) {
                recording.farAt = LocalAt(1, 10, 0, 0) + static_cast<unsigned>(c.farSecond);
                recording.farPlace = std::min(2u, c.perSecond - 1);
                recording.farSeconds = c.farBy;
            }
            if (quirks && c.holeFrom >= 0) {
                recording.holeFrom = LocalAt(1, 10, 0, static_cast<unsigned>(c.holeFrom));
                recording.holeTo = recording.holeFrom + c.holeSeconds;
            }
            config.continuous[channel] = recording;
        }
        config.backwardAsk = quirks ? c.backwardAsk : Ask::Before;
        config.selfPace = quirks ? c.selfPace : 0;
        config.forwardFromIt = quirks && c.forwardFromIt;
        config.seekToKey = quirks && c.seekToKey;
        config.silentAfterFrames = quirks ? c.silentAfterFrames : -1;
        config.askedEvery = quirks ? c.askedEvery : 0;
        config.olderEvery = quirks ? c.olderEvery : 0;
        config.offEvery = quirks ? c.offEvery : 0;
        config.backwardSeeksFirst = c.seeksFirst ? std::optional(quirks) : std::nullopt;
        // What the DVR is free to choose, drawn alike for the honest run and
        // the quirky one.
        config.seed = seed;
        std::optional<test_support::ScopedClock> pacing;
        std::vector<uint64_t> shown;  // on the pacer's clock, pictures of the right channel
        std::vector<unsigned> shownSeconds;
        if (c.rightChannel >= 0) {
            pacing.emplace(viewerClock.Clock(), MonotonicClock::Reach::Pacing);
            listener.setHook([&](const Report& r) {
                if (r.kind != ReportKind::PlaybackVideoFrame) return;
                const uint64_t at = viewerClock.Shown();
                if (r.channel == static_cast<unsigned>(c.rightChannel)) {
                    shown.push_back(at);
                    shownSeconds.push_back(r.data.size() > 1 ? r.data[1] : 0);
                }
            });
        }
        startDvr();
        EXPECT_TRUE(openSearch());
        EXPECT_TRUE(minutes(1));
        const unsigned masks[] = {c.channels, 0};
        const unsigned from = c.forward ? 0 : c.seconds - 1;
        EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, from / 60, from % 60), 0, 1.0), DIRA_OK);
        const bool oneX = c.rightChannel >= 0 || c.expect == Expect::LostAfterFirstPicture;
        const unsigned speed = c.speed > 0           ? c.speed
                               : config.selfPace > 0 ? static_cast<unsigned>(config.selfPace)
                               : oneX                ? 0
                                                     : kFast;
        if (c.forward) {
            DIRA_PLAY_FORWARD(handle, speed);
        } else {
            DIRA_PLAY_BACKWARD(handle, speed);
        }
        if (quirks && c.expect == Expect::LostAfterFirstPicture) {
            EXPECT_TRUE(waitForSearchEnd()) << "the silent DVR was reported lost";
        } else {
            EXPECT_TRUE(waitForPlayEnd()) << "the play ran to the end of the recording";
        }
        listener.setHook({});
        out.pictures = frames();
        out.searchConnections = dvr->searchConnections();
        out.searchEnds = listener.reports(ReportKind::SearchDisconnected);
        for (size_t i = 1; i < shown.size(); ++i) {
            out.longestWait = std::max(out.longestWait, static_cast<double>(shown[i] - shown[i - 1]) / 1e6);
            if (shown[i] - shown[i - 1] > 500000) ++out.longWaits;
            if (c.holeFrom >= 0 && shownSeconds[i - 1] < static_cast<unsigned>(c.holeFrom) &&
                shownSeconds[i] >= static_cast<unsigned>(c.holeFrom)) {
                out.holeWait = static_cast<double>(shown[i] - shown[i - 1]) / 1e6;
            }
        }
        endCase();
        return out;
    };
    for (const QuirkCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expect == Expect::LostAfterFirstPicture) {
            timing.set({.replyTimeoutMs = 3000,
                        .connectTimeoutMs = 2000,
                        .searchAnswerMs = 1000,
                        .heldAnswerRecordingMs = 2000});
            const Played quirky = play(c, true);
            ASSERT_EQ(quirky.searchEnds.size(), 1u);
            EXPECT_FALSE(quirky.searchEnds[0].flag);
            EXPECT_EQ(quirky.pictures.size(), 1u);
            EXPECT_EQ(quirky.searchConnections, 2u) << "one fresh start, then the loss";
            timing.set({.replyTimeoutMs = 3000, .connectTimeoutMs = 2000, .searchAnswerMs = 1000});
            continue;
        }
        const Played honest = play(c, false);
        const Played quirky = play(c, true);
        ASSERT_FALSE(honest.pictures.empty());
        EXPECT_EQ(quirky.searchConnections, 1u);
        EXPECT_TRUE(quirky.searchEnds.empty());
        if (c.expect == Expect::SameAsHonest) {
            // Each channel's pictures as the honest DVR's, in the recording's
            // order; how the channels interleave is the DVR's to choose.
            EXPECT_EQ(quirky.pictures.size(), honest.pictures.size());
            for (unsigned channel = 0; channel < 32; ++channel) {
                if ((c.channels >> channel & 1u) == 0) continue;
                EXPECT_TRUE(OfChannel(quirky.pictures, channel) == OfChannel(honest.pictures, channel))
                    << "channel " << channel << ": every picture once, in the recording's order";
            }
        }
        if (c.expect == Expect::EverySecondOnEachChannel) {
            for (unsigned channel = 0; channel < 32; ++channel) {
                if ((c.channels >> channel & 1u) == 0) continue;
                SCOPED_TRACE(channel);
                const auto mine = OfChannel(quirky.pictures, channel);
                const auto all = OfChannel(honest.pictures, channel);
                std::vector<unsigned> seconds;
                for (size_t i = 0; i < mine.size(); ++i) {
                    EXPECT_TRUE(std::find(all.begin(), all.end(), mine[i]) != all.end()) << "a picture the DVR has";
                    EXPECT_TRUE(std::find(mine.begin() + static_cast<std::ptrdiff_t>(i) + 1, mine.end(), mine[i]) ==
                                mine.end())
                        << "shown once";
                    seconds.push_back(mine[i][1]);
                    if (i > 0) {
                        // The recording's order: second, then place.
                        const unsigned before = mine[i - 1][1] * 64u + mine[i - 1][2];
                        const unsigned now = mine[i][1] * 64u + mine[i][2];
                        EXPECT_TRUE(c.forward ? now > before : now < before) << "none against the play's direction";
                    }
                }
                std::sort(seconds.begin(), seconds.end());
                seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
                EXPECT_GE(seconds.size(), c.seconds - (c.lostAtMost > 0 ? c.lostAtMost : c.seconds / 4))
                    << "pictures of (nearly) every recorded second";
            }
        }
        if (c.expect == Expect::HoleWaited) {
            EXPECT_GE(quirky.holeWait, c.holeSeconds - 0.5) << "the first picture after the hole waited it through";
        } else if (c.longWaits >= 0) {
            EXPECT_LE(quirky.longWaits, c.longWaits) << "waits over half a second";
        } else if (c.rightChannel >= 0) {
            EXPECT_LE(quirky.longestWait, honest.longestWait + 0.1)
                << "the right channel waited " << quirky.longestWait << " s, " << honest.longestWait
                << " s with the honest DVR";
        }
    }
}

// An honest DVR answers at once: a play replacing another waits for the old
// play's answer already due and goes on over the same search connection
// (the wait is lengthened here so that a loaded machine does not fail it).
TEST_F(HarbexSearch, NewPlaysDuringAPlayKeepTheSearchConnection) {
    timing.set({.replyTimeoutMs = 30000, .connectTimeoutMs = 2000, .replacedAnswerMs = 3000});
    config.recordings.clear();
    for (const unsigned channel : {0u, 1u}) {
        config.continuous[channel] = peer::HarbexContinuousRecording{
            LocalAt(1, 10, 0, 0), LocalAt(1, 10, 1, 0), 25, {}, 1};
    }
    startDvr();
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    const unsigned masks[] = {0x3, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 32);
    ASSERT_TRUE(waitForFrames(1));
    for (int play = 0; play < 10; ++play) {
        SCOPED_TRACE(play);
        const size_t shown = frames().size();
        DIRA_PLAY_FORWARD(handle, 32);
        ASSERT_TRUE(waitForFrames(shown + 3));
    }
    EXPECT_EQ(dvr->searchConnections(), 1u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
}

// A play after a pause goes on where the pause left it, key frames six
// seconds apart: with the frame after the paused one, or, from a DVR that
// seeks for every play, with the key frame before it and the frames up to it.
TEST_F(HarbexSearch, APlayAfterAPauseGoesOnWhereItPaused) {
    config.recordings.clear();
    peer::HarbexContinuousRecording recording{
        LocalAt(1, 10, 0, 0), LocalAt(1, 10, 0, 20), 25,
        [](unsigned ch, uint32_t utc, unsigned place) {
            return HarbexLiveFrame::tagged(
                'M', {static_cast<uint8_t>(ch), static_cast<uint8_t>(utc % 60), static_cast<uint8_t>(place), 0x42});
        },
        1};
    recording.keyPlace = 0;
    recording.keyEvery = 6;
    config.continuous[0] = recording;
    // The recording's order of a picture: second, then place.
    const auto order = [](const Report& r) { return r.data[1] * 64u + r.data[2]; };
    for (const bool seeks : {false, true}) {
        SCOPED_TRACE(seeks);
        config.playSeeksKey = seeks;
        startDvr();
        ASSERT_TRUE(openSearch());
        ASSERT_TRUE(minutes(1));
        const unsigned masks[] = {0x1, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 0), 0, 1.0), DIRA_OK);
        DIRA_PLAY_FORWARD(handle, kFast);
        ASSERT_TRUE(waitForFrames(3 * 25 + 10));
        DIRA_SEARCH_PAUSE(handle);
        const Report paused = frames().back();
        const size_t before = frames().size();
        DIRA_PLAY_FORWARD(handle, kFast);
        ASSERT_TRUE(waitForFrames(before + 1));
        const Report first = frames()[before];
        EXPECT_LE(order(first), order(paused) + 64u) << "no later than the paused second's next";
        EXPECT_GE(order(first), (paused.data[1] - paused.data[1] % 6u) * 64u)
            << "the key frame before it at the earliest";
        EXPECT_EQ(dvr->searchConnections(), 1u);
        endCase();
    }
}

// A play the user replaces while its held answer is owed: the wait ends at
// once and the new play asks for its own over a fresh connection, its first
// picture long before the old answer's bound (20 s here) runs out; the search
// session goes on.
TEST_F(HarbexSearch, AReplacedPlayDoesNotWaitForTheOldPlaysHeldAnswer) {
    timing.set({.replyTimeoutMs = 30000, .connectTimeoutMs = 2000, .searchAnswerMs = 20000});
    config.recordings.clear();
    config.continuous[0] = peer::HarbexContinuousRecording{LocalAt(1, 10, 0, 0), LocalAt(1, 10, 0, 36), 1, {}, 12};
    config.selfPace = 1;
    startDvr();
    ASSERT_TRUE(openSearch());
    ASSERT_TRUE(minutes(1));
    const unsigned masks[] = {0x1, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, 0, 35), 0, 1.0), DIRA_OK);
    DIRA_PLAY_BACKWARD(handle, 0);
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(frames()[0].time.wSecond, 24);
    // The request for the frame twelve seconds back is held by the DVR.
    ASSERT_TRUE(dvr->waitForSearchRequest(hx::kSearchBackward, 2, kWait));
    DIRA_SEARCH_PAUSE(handle);
    DIRA_PLAY_BACKWARD(handle, 0);
    ASSERT_TRUE(listener.waitFor(ReportKind::PlaybackVideoFrame, 2, kWait)) << "the new play's first picture";
    EXPECT_EQ(frames()[1].time.wSecond, 12);
    EXPECT_EQ(dvr->searchConnections(), 2u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
}

// ---- plays, whatever the DVR is free to choose -----------------------------------------

// A recording of several channels from 10:00:00, each frame's bytes telling
// its channel, second and place; plays measured on the pacers' clock, every
// picture with its time there.
class HarbexPlays : public HarbexSearch {
protected:
    struct Picture {
        unsigned channel;
        uint64_t atUs;    // on the pacers' clock
        unsigned second;  // of the recording, from 10:00:00
        unsigned place;   // in its second
    };

    void SetUp() override {
        HarbexSearch::SetUp();
        config.recordings.clear();
        config.seed = familySeed();
    }

    // A seed for the DVR's own choices, printed with a failure.
    static uint32_t familySeed() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        uint32_t hash = 2166136261u;
        for (const char* c = info->name(); *c != 0; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
        return hash ^ static_cast<uint32_t>(::testing::UnitTest::GetInstance()->random_seed());
    }

    // letter: the codec's; a play backward shows every frame of a Motion
    // JPEG channel, the key frames alone of an H.264 one.
    void record(unsigned channels, unsigned seconds, unsigned perSecond, int keyEvery = 0, uint8_t letter = 'M') {
        config.recordings.clear();
        config.continuous.clear();
        for (unsigned channel = 0; channel < channels; ++channel) {
            peer::HarbexContinuousRecording recording{
                LocalAt(1, 10, 0, 0), LocalAt(1, 10, 0, 0) + seconds, perSecond,
                [letter](unsigned ch, uint32_t utc, unsigned place) {
                    return HarbexLiveFrame::tagged(letter, {static_cast<uint8_t>(ch), static_cast<uint8_t>(utc % 60),
                                                            static_cast<uint8_t>(place), 0x42});
                },
                1};
            if (keyEvery > 0) {
                recording.keyPlace = 0;
                recording.keyEvery = static_cast<unsigned>(keyEvery);
            }
            config.continuous[channel] = recording;
        }
        config.channelCount = std::max(config.channelCount, channels);
    }

    // Starts the DVR and the search at 10:mm:ss on the first `channels` channels.
    void start(unsigned channels, unsigned second, unsigned minute = 0) {
        startDvr();
        ASSERT_TRUE(openSearch());
        ASSERT_TRUE(minutes(1));
        const unsigned masks[] = {channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, LocalTime(1, 10, minute, second), 0, 1.0), DIRA_OK);
        listener.setHook([this](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame || r.data.size() < 3) return;
            const uint64_t at = viewerClock.Shown();
            const std::lock_guard<std::mutex> lock(mutex);
            shown.push_back({r.data[0], at, (r.data[1] + 60u - (LocalAt(1, 10, 0, 0) % 60)) % 60u, r.data[2]});
        });
    }

    std::vector<Picture> pictures() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return shown;
    }

    void endPlays() {
        listener.setHook({});
        endCase();
        const std::lock_guard<std::mutex> lock(mutex);
        shown.clear();
    }

    // Outlives the back-end, whose pacers read it.
    test_support::ViewerPacingClock viewerClock;
    test_support::ScopedClock pacing{viewerClock.Clock(), MonotonicClock::Reach::Pacing};
    mutable std::mutex mutex;
    std::vector<Picture> shown;
};

// Whatever order a DVR sends a second's frames in across channels (channel by
// channel, in turn, mixed), every channel plays at the play's speed: on the
// pacers' clock the recording a channel covers is the speed's factor of the
// time taken within 15 % (16 channels backward at 8X within 10 %), and no
// channel waits more than half a second between two pictures but once: 16
// channels read two seconds ahead hold 800 frames.
TEST_F(HarbexPlays, EveryChannelKeepsThePlaysPaceWhateverOrderTheDvrSendsIn) {
    using Order = HarbexPeerConfig::FrameOrder;
    const struct {
        const char* name;
        Order order;
        unsigned channels;
        bool forward;
        unsigned speed;  // the play's value
        double factor;
        double within = 0.15;  // of the factor
    } cases[] = {
        {"in turn, 2 channels", Order::InTurn, 2, true, 0, 1},
        {"in turn, 4 channels", Order::InTurn, 4, true, 0, 1},
        {"in turn, 16 channels", Order::InTurn, 16, true, 0, 1},
        {"in turn, 4 channels backward", Order::InTurn, 4, false, 0, 1},
        {"in turn, 2 channels at 8X", Order::InTurn, 2, true, 8, 8},
        {"channel by channel, 4 channels", Order::ByChannel, 4, true, 0, 1},
        {"channel by channel, 4 channels backward", Order::ByChannel, 4, false, 0, 1},
        {"channel by channel, 16 channels", Order::ByChannel, 16, true, 0, 1},
        {"channel by channel, 16 channels backward", Order::ByChannel, 16, false, 0, 1},
        {"mixed, 4 channels", Order::Mixed, 4, true, 0, 1},
        {"channel by channel, 16 channels backward at 8X", Order::ByChannel, 16, false, 8, 8, 0.1},
    };
    constexpr unsigned kSeconds = 20;
    constexpr unsigned kPerSecond = 25;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record(c.channels, kSeconds, kPerSecond);
        config.order = c.order;
        start(c.channels, c.forward ? 0 : kSeconds - 1);
        c.forward ? DIRA_PLAY_FORWARD(handle, c.speed) : DIRA_PLAY_BACKWARD(handle, c.speed);
        ASSERT_TRUE(waitForPlayEnd(kWait + std::chrono::milliseconds(10 * c.channels * kSeconds * kPerSecond)))
            << pictures().size() << " pictures";
        const std::vector<Picture> all = pictures();
        for (unsigned channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE(channel);
            std::vector<Picture> mine;
            for (const Picture& p : all) {
                if (p.channel == channel) mine.push_back(p);
            }
            ASSERT_EQ(mine.size(), kSeconds * kPerSecond) << "every frame once";
            const auto placeOf = [&](const Picture& p) { return p.second + static_cast<double>(p.place) / kPerSecond; };
            // From the first picture of its second second on: the first may
            // anchor the play within its second.
            const auto from = std::find_if(mine.begin(), mine.end(), [&](const Picture& p) {
                return p.second == (c.forward ? 1u : kSeconds - 2);
            });
            ASSERT_NE(from, mine.end());
            const double covered = std::abs(placeOf(mine.back()) - placeOf(*from));
            const double took = static_cast<double>(mine.back().atUs - from->atUs) / 1e6;
            EXPECT_NEAR(covered / took, c.factor, c.factor * c.within)
                << covered << " s of recording in " << took << " s";
            int longWaits = 0;
            for (size_t i = 1; i < mine.size(); ++i) {
                if (mine[i].atUs - mine[i - 1].atUs > 500000) ++longWaits;
            }
            EXPECT_LE(longWaits, 1) << "waits over half a second";
        }
        endPlays();
    }
}

// A DVR that sends a frame answer twice: back to back in one write (every
// seventh frame of a play), or once more after the client's next request has
// come in, before that request's answer (a stepped frame, then a jump to the
// other channels; the play's first two frames): in one write with it, or
// alone with the answer a few milliseconds behind. The frame sent again
// answers no request: it is dropped, the answers after it are read for
// their own requests, no frame is asked for twice (or, where the answer came
// late, each copy costs at most one more request), and the connection stays.
// Every frame is shown once, in order.
TEST_F(HarbexPlays, AFrameSentTwiceAnswersNoRequest) {
    constexpr unsigned kSeconds = 4;
    constexpr unsigned kPerSecond = 25;
    constexpr unsigned kCrossing = 3;
    for (const unsigned lateMs : {0u, 3u}) {
        SCOPED_TRACE(lateMs == 0 ? "a copy in one write with the next answer" : "a copy alone, the answer late");
        record(4, kSeconds, kPerSecond);
        config.framesSentTwiceEvery = 7;
        config.framesCrossingNextRequest = kCrossing;
        config.framesCrossingLateMs = lateMs;
        start(4, 0);
        DIRA_STEP_FORWARD(handle);
        // The hook takes the picture after the report is counted: waited for itself.
        ASSERT_TRUE(test_support::Eventually([&] { return !pictures().empty(); }, kWait));
        const unsigned channel = pictures().back().channel;
        // The other channels, from the start: the stepped frame's channel is no
        // longer asked for when it comes again.
        const unsigned masks[] = {0xFu & ~(1u << channel), 0};
        DIRA_SEARCH_JUMP(handle, masks, 2, LocalTime(1, 10, 0, 0), 0);
        const size_t before = pictures().size();
        DIRA_PLAY_FORWARD(handle, 8);
        ASSERT_TRUE(waitForPlayEnd(kWait + std::chrono::milliseconds(4 * kSeconds * kPerSecond)));
        const std::vector<Picture> all = pictures();
        for (unsigned c = 0; c < 4; ++c) {
            if (c == channel) continue;
            SCOPED_TRACE(c);
            std::vector<unsigned> places;
            for (size_t i = before; i < all.size(); ++i) {
                if (all[i].channel == c) places.push_back(all[i].second * kPerSecond + all[i].place);
            }
            std::vector<unsigned> expected(kSeconds * kPerSecond);
            std::iota(expected.begin(), expected.end(), 0u);
            EXPECT_EQ(places, expected) << "every frame once, in order";
        }
        const size_t asked = 1 + 3 * kSeconds * kPerSecond;
        if (lateMs == 0) {
            EXPECT_EQ(dvr->searchFramesSent(), asked) << "frames asked for again";
        } else {
            EXPECT_LE(dvr->searchFramesSent(), asked + kCrossing) << "frames asked for again";
        }
        EXPECT_EQ(dvr->searchConnections(), 1u);
        endPlays();
    }
}

// A DVR that sends a move-on twice, the copy after the client's next request
// has come in (in one write with that request's answer, or alone with the
// answer a few milliseconds behind): the copy answers no request, and the
// play goes on into the next slot, not past it, forward and backward, on one
// connection. Every frame is shown once, in the play's order.
TEST_F(HarbexPlays, AMoveOnSentTwiceMovesThePlayOnOneSlot) {
    constexpr unsigned kSeconds = 4;
    constexpr unsigned kPerSecond = 5;
    for (const bool forward : {true, false}) {
        for (const unsigned lateMs : {0u, 3u}) {
            SCOPED_TRACE(std::string(forward ? "forward" : "backward") +
                         (lateMs == 0 ? ", the copy in one write with the next answer" : ", the copy alone"));
            // 10:09:58 to 10:10:02, across the DVR's ten-minute slots.
            record(2, kSeconds, kPerSecond);
            for (auto& [channel, recording] : config.continuous) {
                recording.from = LocalAt(1, 10, 9, 58);
                recording.to = recording.from + kSeconds;
            }
            config.moveOnsCrossingNextRequest = 1;
            config.framesCrossingLateMs = lateMs;
            if (forward) {
                start(2, 58, 9);
                DIRA_PLAY_FORWARD(handle, 8);
            } else {
                start(2, 1, 10);
                DIRA_PLAY_BACKWARD(handle, 8);
            }
            ASSERT_TRUE(waitForPlayEnd(kWait + std::chrono::milliseconds(2 * kSeconds * kPerSecond)));
            const std::vector<Picture> all = pictures();
            for (unsigned c = 0; c < 2; ++c) {
                SCOPED_TRACE(c);
                std::vector<unsigned> places;
                for (const Picture& p : all) {
                    // 58, 59, 0, 1: from 10:09:58 on.
                    if (p.channel == c) places.push_back((p.second + 2) % 60 * kPerSecond + p.place);
                }
                std::vector<unsigned> expected(kSeconds * kPerSecond);
                std::iota(expected.begin(), expected.end(), 0u);
                if (!forward) std::reverse(expected.begin(), expected.end());
                EXPECT_EQ(places, expected) << "every frame once, in the play's order";
            }
            EXPECT_EQ(dvr->searchConnections(), 1u);
            endPlays();
        }
    }
}

// Played backward, Cubic deltas are drawn on their group's key picture: each
// channel asks for a group's key frame once, before the group's first delta,
// and hands it to the decoder alone; every picture comes once, in the play's
// order, and none is a key frame shown in a delta's place. A pause and a play
// at another speed leave the decoders as they are: no key frame is asked for
// again, neither the one the decoder holds (for the play, or for each frame
// the play goes back over to the picture shown) nor one fetched for a delta
// the pause left unshown.
TEST_F(HarbexPlays, ABackwardCubicPlayAsksForEachGroupsKeyFrameOnce) {
    constexpr unsigned kSeconds = 20;
    constexpr unsigned kPerSecond = 25;
    constexpr unsigned kKeyEvery = 6;
    const uint32_t from = LocalAt(1, 10, 0, 0);
    struct Case {
        unsigned channels;
        bool paused;  // 1X, paused, 2X, paused, then 8X; else 8X throughout
    };
    for (const Case c : {Case{1, false}, Case{4, false}, Case{4, true}}) {
        const unsigned channels = c.channels;
        SCOPED_TRACE(std::to_string(channels) + (c.paused ? " channels, paused twice" : " channels"));
        record(channels, kSeconds, kPerSecond, kKeyEvery);
        for (auto& [channel, recording] : config.continuous) {
            recording.frame = [from](unsigned ch, uint32_t utc, unsigned place) {
                const std::vector<uint8_t> body = {static_cast<uint8_t>(ch), static_cast<uint8_t>(utc - from),
                                                   static_cast<uint8_t>(place), 0x42};
                return (utc - from) % kKeyEvery == 0 && place == 0 ? HarbexLiveFrame::cubicKey(body, 16, 16)
                                                                   : HarbexLiveFrame::cubicDelta(body, 0, 0, 8, 8);
            };
        }
        start(channels, kSeconds - 1);
        // Pictures and key frames for the decoder, in the order they came.
        // Paused from the listener at the first picture of 18 s and then of
        // 12 s: the decoder holds that group's key frame, and the next
        // group's, fetched for its first delta read ahead, waits unshown.
        // Shared with the hook: a failed wait below leaves the test while
        // the search thread may still be in it.
        struct Seen {
            std::mutex mutex;
            std::condition_variable pausedAt;
            std::vector<Report> reports;
            unsigned pauses = 0;
        };
        const auto shared = std::make_shared<Seen>();
        listener.setHook([shared, paused = c.paused, &viewerClock = viewerClock, handle = handle](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame && r.kind != ReportKind::PlaybackReferenceFrame) return;
            (void)viewerClock.Shown();
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->reports.push_back(r);
            const unsigned pauseAt[] = {18, 12};
            if (paused && shared->pauses < 2 && r.kind == ReportKind::PlaybackVideoFrame && r.data.size() > 41 &&
                r.data[41] <= pauseAt[shared->pauses]) {
                DIRA_SEARCH_PAUSE(handle);
                ++shared->pauses;
                shared->pausedAt.notify_all();
            }
        });
        if (c.paused) {
            DIRA_PLAY_BACKWARD(handle, 0);
            {
                std::unique_lock<std::mutex> lock(shared->mutex);
                ASSERT_TRUE(shared->pausedAt.wait_for(lock, kWait, [&] { return shared->pauses == 1; }));
            }
            DIRA_PLAY_BACKWARD(handle, 2);
            std::unique_lock<std::mutex> lock(shared->mutex);
            // 6 s of recording at 2X, on top of the usual bound.
            ASSERT_TRUE(shared->pausedAt.wait_for(lock, kWait + 3s, [&] { return shared->pauses == 2; }))
                << shared->reports.size() << " reports";
        }
        DIRA_PLAY_BACKWARD(handle, 8);
        ASSERT_TRUE(waitForPlayEnd(kWait + std::chrono::milliseconds(10 * channels * kSeconds * kPerSecond)));
        listener.setHook({});
        const std::vector<Report> seen = [&] {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            return shared->reports;
        }();
        for (unsigned channel = 0; channel < channels; ++channel) {
            SCOPED_TRACE(channel);
            // Along the play: second and place of the picture shown last, the
            // group whose key picture the decoder holds.
            std::optional<unsigned> last;
            std::optional<unsigned> keyGroup;
            size_t pictures = 0;
            size_t keys = 0;
            for (const Report& r : seen) {
                if (r.channel != channel) continue;
                ASSERT_GE(r.data.size(), 44u);
                const unsigned second = r.data[41];
                const unsigned place = r.data[42];
                const unsigned group = second / kKeyEvery;
                if (r.kind == ReportKind::PlaybackReferenceFrame) {
                    ++keys;
                    EXPECT_EQ(place, 0u);
                    EXPECT_EQ(second % kKeyEvery, 0u);
                    keyGroup = group;
                    continue;
                }
                ++pictures;
                EXPECT_FALSE(r.data[2] == 0xFF && r.data[3] == 0xFF) << "a fetched key frame shown as a picture";
                const unsigned at = second * kPerSecond + place;
                // A play after a pause goes back over pictures shown to the
                // one it goes on from.
                EXPECT_TRUE(!last || at + 1 == *last || c.paused) << second << "." << place << " after " << *last;
                last = at;
                if (second % kKeyEvery != 0 || place != 0) {
                    EXPECT_EQ(keyGroup, group) << "delta " << second << "." << place << " before its key frame";
                } else {
                    keyGroup = group;  // the key picture itself
                }
            }
            EXPECT_EQ(last, 0u) << "the play's last picture";
            if (!c.paused) {
                EXPECT_EQ(pictures, kSeconds * kPerSecond) << "every frame once";
                // Groups from 18, 12, 6 and 0 seconds.
                EXPECT_EQ(keys, 4u) << "one key frame a group";
            }
        }
        for (const auto& [key, count] : dvr->keyFrameRequests()) {
            EXPECT_EQ(count, 1u) << "channel " << key.first << " asked for key frame " << key.second << " again";
        }
        EXPECT_EQ(dvr->keyFrameRequests().size(), 4u * channels);
        endPlays();
    }
}

// A DVR that answers every request with the frame asked from is played a
// second at a time, by time: an H.264 delta read so never had its
// predecessors decoded, and drawn on the picture a second back it may give
// none at all. The decoder is given the delta's key frame again just before
// it (never as a picture of its own), so each second shows a picture.
TEST_F(HarbexPlays, ADvrKeepingToTheFrameAskedFromShowsEachSecondDrawnOnItsKeyFrame) {
    constexpr unsigned kSeconds = 13;
    constexpr unsigned kKeyEvery = 6;
    record(1, kSeconds, 5, kKeyEvery);
    config.forwardFromIt = true;
    // A time answered with the frame there, not with the key frame before
    // it (a DVR whose seeks land on key frames gives those alone, which
    // "seeks landing on key frames" above plays): nothing left to draw.
    config.seed = 0;
    start(1, 0);
    const size_t before = listener.count();
    DIRA_PLAY_FORWARD(handle, 8);
    // Until the last second's picture: the reading ends long before the
    // pictures it paced.
    ASSERT_TRUE(listener.waitUntil(
        [](const std::vector<Report>& all) {
            return std::any_of(all.begin(), all.end(), [](const Report& r) {
                return r.kind == ReportKind::PlaybackVideoFrame && r.data.size() > 1 && r.data[1] == kSeconds - 1;
            });
        },
        kWait));
    const std::vector<Report> all = listener.reports();
    std::set<unsigned> seconds;
    std::optional<unsigned> given;  // the key frame given to the decoder just before, by second
    for (size_t i = before; i < all.size(); ++i) {
        const Report& r = all[i];
        if (r.kind != ReportKind::PlaybackVideoFrame && r.kind != ReportKind::PlaybackReferenceFrame) continue;
        ASSERT_GE(r.data.size(), 3u);
        const unsigned second = r.data[1];
        const unsigned place = r.data[2];
        const bool key = second % kKeyEvery == 0 && place == 0;
        if (r.kind == ReportKind::PlaybackReferenceFrame) {
            EXPECT_TRUE(key) << "a delta " << second << "." << place << " given as a key frame";
            given = second;
            continue;
        }
        EXPECT_TRUE(seconds.insert(second).second) << "second " << second << " shown twice";
        if (!key) {
            EXPECT_EQ(given, second / kKeyEvery * kKeyEvery) << "delta " << second << "." << place;
        }
        given.reset();
    }
    EXPECT_EQ(seconds.size(), kSeconds) << "a picture every second";
    endPlays();
}

// Several channels played backward at 1X start and cross holes in the
// recording as one channel does: on the pacers' clock each channel shows its
// first picture at once, every channel with frames of the first second
// wherever in it the DVR's seek answer lay, one channel alone the way to the
// next second's key frame in the recording's time, and
// a hole of 10 s and of 60 s costs what it costs one channel within 0.2 s,
// whether the DVR answers a seek with the last frame of its second or with
// the key frame that opens it.
TEST_F(HarbexPlays, SeveralChannelsBackwardStartAndCrossHolesAsOneChannelDoes) {
    constexpr unsigned kPerSecond = 25;
    // Of a play from 10:00:(hole end + 2) on: when each channel showed its
    // first picture, its first of the second after, and its first after the
    // hole, counted from the play's first picture.
    struct Times {
        double first = -1;
        double next = -1;
        double hole = -1;
    };
    for (const bool seekToKey : {false, true}) {
        for (const unsigned hole : {10u, 60u}) {
            SCOPED_TRACE(std::string(seekToKey ? "a seek answered with its key frame" : "a seek answered in place") +
                         ", a hole of " + std::to_string(hole) + " s");
            // The DVR's choices drawn from the run's seed, and from one whose
            // order of a second's frames, read back from the key frame a seek
            // lands on, would leave two of four channels with none of the
            // first second.
            constexpr uint32_t kSomeLeftOut = 431626192;
            std::vector<uint32_t> seeds = {familySeed()};
            if (seekToKey && hole == 10) seeds.push_back(kSomeLeftOut);
            for (const uint32_t seed : seeds) {
                SCOPED_TRACE("the DVR's choices drawn from seed " + std::to_string(seed));
                std::optional<Times> alone;
                bool leftOut = false;
                for (const unsigned channels : {1u, 4u}) {
                    SCOPED_TRACE(std::to_string(channels) + " channels");
                    config.seed = seed;
                    const unsigned from = 10 + hole + 2;  // seconds from 10:00:00
                    record(channels, from + 1, kPerSecond, 1, 'H');
                    for (auto& [channel, recording] : config.continuous) {
                        recording.holeFrom = recording.from + 10;
                        recording.holeTo = recording.from + 10 + hole;
                    }
                    config.seekToKey = seekToKey;
                    start(channels, from % 60, from / 60);
                    DIRA_PLAY_BACKWARD(handle, 0);
                    // The pictures tell their seconds within the minute.
                    const unsigned afterHole = 9;
                    ASSERT_TRUE(listener.waitUntil(
                        [&](const auto&) {
                            const auto all = pictures();
                            return std::count_if(all.begin(), all.end(), [&](const Picture& p) {
                                       return p.second == afterHole - 1;
                                   }) >= static_cast<long>(channels);
                        },
                        kWait * 2));
                    DIRA_SEARCH_PAUSE(handle);
                    const std::vector<Picture> all = pictures();
                    const uint64_t t0 = all.front().atUs;
                    // The play's first picture of the second after the first,
                    // and its last one before it (of the first second).
                    std::optional<double> nextStarts;
                    double firstEnds = 0;
                    for (const Picture& p : all) {
                        const double at = static_cast<double>(p.atUs - t0) / 1e6;
                        if (p.second == from % 60) firstEnds = std::max(firstEnds, at);
                        if (p.second == (from - 1) % 60 && !nextStarts) nextStarts = at;
                    }
                    ASSERT_TRUE(nextStarts);
                    // The next second goes on from the first one's last picture,
                    // however few frames of it the DVR's order sent.
                    EXPECT_LE(*nextStarts - firstEnds, 0.2) << "a wait after the first second";
                    for (unsigned channel = 0; channel < channels; ++channel) {
                        SCOPED_TRACE(channel);
                        Times t;
                        std::optional<uint64_t> beforeHole;
                        // The recording between the first picture and the key
                        // frame that opens the next second (the last of it backward).
                        double recorded = -1;
                        for (const Picture& p : all) {
                            if (p.channel != channel) continue;
                            const double at = static_cast<double>(p.atUs - t0) / 1e6;
                            if (t.first < 0) {
                                t.first = at;
                                recorded = (p.second == from % 60 ? 1.0 : 0.0) +
                                           static_cast<double>(p.place) / kPerSecond;
                            }
                            if (t.next < 0 && p.second == (from - 1) % 60 && p.place == 0) t.next = at;
                            if (p.second == (10 + hole) % 60) beforeHole = p.atUs;
                            if (t.hole < 0 && p.second == afterHole && beforeHole) {
                                t.hole = static_cast<double>(p.atUs - *beforeHole) / 1e6;
                            }
                        }
                        ASSERT_GE(t.hole, 0) << "no picture on both sides of the hole";
                        ASSERT_GE(t.next, t.first);
                        // A channel whose frames of the first second the DVR's
                        // order left out begins with the next second, at once
                        // as well.
                        leftOut = leftOut || recorded < 1.0;
                        EXPECT_LE(t.first, recorded < 1.0 ? *nextStarts + 0.2 : 0.2)
                            << "the channel's first picture came late";
                        if (!alone) {
                            // Whether the DVR's answer began at the start or at
                            // the end of the first second, the way to the next
                            // second's key frame takes the recording's time.
                            EXPECT_NEAR(t.next - t.first, recorded, 0.2) << "the first second's pace";
                            alone = t;
                            continue;
                        }
                        EXPECT_NEAR(t.hole, alone->hole, 0.2) << "the hole";
                    }
                    endPlays();
                }
                // The rest of the second the seek landed in is read too.
                EXPECT_FALSE(leftOut) << "a channel left without frames of the first second";
            }
        }
    }
}

// Reading runs more than a second ahead of the pictures: when the first
// picture of a second is shown (past the play's first second), the DVR has
// been asked for the frame after one of the second two on, forward and
// backward, so a second's frames sent in any order, or an answer slow to
// come, never show as a wait. (The pacers' clock passes only when a pacer
// waits: a picture is shown as soon as the client lets it go.)
TEST_F(HarbexPlays, ReadingRunsMoreThanASecondAheadOfThePictures) {
    constexpr unsigned kSeconds = 8;
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        record(1, kSeconds, 25);
        start(1, forward ? 0 : kSeconds - 1);
        const uint16_t command = forward ? hx::kSearchForward : hx::kSearchBackward;
        const uint32_t from = LocalAt(1, 10, 0, 0);
        // Each second's first picture, with the furthest second along the
        // play that a request then carried.
        std::mutex firstMutex;
        std::map<unsigned, int> firsts;
        listener.setHook([&](const Report& r) {
            if (r.kind != ReportKind::PlaybackVideoFrame || r.data.size() < 3) return;
            (void)viewerClock.Shown();
            const unsigned second = (r.data[1] + 60u - from % 60) % 60u;
            int furthest = forward ? -1 : static_cast<int>(kSeconds);
            for (const auto& request : dvr->searchRequests(command)) {
                if (request.body.size() < 16) continue;
                const int asked = static_cast<int>(wire::getLE<uint32_t>(request.body.data() + 12) - from);
                furthest = forward ? std::max(furthest, asked) : std::min(furthest, asked);
            }
            const std::lock_guard<std::mutex> lock(firstMutex);
            firsts.emplace(second, furthest);
        });
        forward ? DIRA_PLAY_FORWARD(handle, 0) : DIRA_PLAY_BACKWARD(handle, 0);
        ASSERT_TRUE(waitForPlayEnd(kWait + std::chrono::milliseconds(10 * kSeconds * 25)));
        listener.setHook({});
        const std::lock_guard<std::mutex> lock(firstMutex);
        ASSERT_EQ(firsts.size(), kSeconds);
        // The play's first second and the last two, which the end flushes, aside.
        for (unsigned step = 1; step + 2 < kSeconds; ++step) {
            const int second = forward ? static_cast<int>(step) : static_cast<int>(kSeconds - 1 - step);
            SCOPED_TRACE(second);
            EXPECT_GE(forward ? firsts[second] - second : second - firsts[second], 2)
                << "asked no further than " << firsts[second];
        }
        endPlays();
    }
}

// A turn of direction goes on from the picture shown: alternating plays of
// 8X and 32X backward and forward, from a DVR that answers a play with the
// key frame at or before its frame and from one that answers in place, each
// turn's first picture lies within a second of the last one shown before it:
// with key frames 3 s apart on a channel whose every frame a backward play
// shows, and with key frames a second apart on an H.264 channel, whose key
// frames alone a backward play shows. The way from that key frame to the
// picture shown lies behind it and goes to the decoder alone.
TEST_F(HarbexPlays, ATurnOfDirectionStartsAtThePictureShown) {
    constexpr unsigned kPerSecond = 25;
    struct Channel {
        uint8_t letter;
        int keyEvery;
    };
    for (const auto [letter, keyEvery] : {Channel{'H', 3}, Channel{'M', 1}}) {
        for (const bool seeksKey : {false, true}) {
            SCOPED_TRACE(std::string(letter == 'M' ? "H.264, " : "Motion JPEG, ") +
                         (seeksKey ? "a play answered with its key frame" : "a play answered in place"));
            // The viewer's clock holds its time back for a picture that does
            // not come: a backward H.264 play's deltas are paced unshown.
            const test_support::ScopedClock real(letter == 'M' ? MonotonicClock::System() : viewerClock.Clock(),
                                                 MonotonicClock::Reach::Pacing);
            record(1, 120, kPerSecond, keyEvery, letter);
            config.playSeeksKey = seeksKey;
            config.seekToKey = seeksKey;
            start(1, 0, 1);
            for (int turn = 0; turn < 12; ++turn) {
                SCOPED_TRACE(turn);
                const bool forward = turn % 2 == 1;
                const size_t before = pictures().size();
                forward ? DIRA_PLAY_FORWARD(handle, turn % 4 < 2 ? 8 : 32)
                        : DIRA_PLAY_BACKWARD(handle, turn % 4 < 2 ? 8 : 32);
                // Six seconds of recording; backward on H.264 four key frames.
                const size_t shown = forward || letter != 'M' ? 150 : 4;
                ASSERT_TRUE(
                    listener.waitUntil([&](const auto&) { return pictures().size() >= before + shown; }, kWait));
                if (before == 0) continue;
                const std::vector<Picture> all = pictures();
                // The pictures tell their seconds within the minute.
                const auto place = [](const Picture& p) { return static_cast<int>(p.second * kPerSecond + p.place); };
                const int apart = std::abs(place(all[before]) - place(all[before - 1]));
                EXPECT_LE(std::min(apart, static_cast<int>(60 * kPerSecond) - apart), static_cast<int>(kPerSecond))
                    << all[before].second << "." << all[before].place << " after " << all[before - 1].second << "."
                    << all[before - 1].place;
            }
            DIRA_SEARCH_PAUSE(handle);
            endPlays();
        }
    }
}

// A play backward shows an H.264 channel's key frames alone and passes its
// deltas: a turn forward from a DVR that answers in place goes on from such
// a delta, which the decoder never had. Each delta the decoder is handed
// after the turn comes right after its predecessor; the ones before the next
// key frame (or the one the picture shown stands on) are passed, so none is
// drawn on a key picture seconds away.
TEST_F(HarbexPlays, ATurnForwardDrawsNoH264DeltaOnAKeyPictureSecondsAway) {
    constexpr unsigned kPerSecond = 25;
    constexpr unsigned kKeyEvery = 6;
    const test_support::ScopedClock real(MonotonicClock::System(), MonotonicClock::Reach::Pacing);
    // Channel 0 H.264; channel 1 Motion JPEG, whose every frame a play
    // backward shows, tells where the play stands between key frames.
    record(2, 60, kPerSecond, kKeyEvery);
    config.continuous[1].frame = [](unsigned ch, uint32_t utc, unsigned place) {
        return HarbexLiveFrame::tagged(
            'H', {static_cast<uint8_t>(ch), static_cast<uint8_t>(utc % 60), static_cast<uint8_t>(place), 0x42});
    };
    // A play answered in place, never by the key frame before it (a DVR
    // whose plays seek to key frames has the decoder run up from there).
    config.seed = 0;
    config.playSeeksKey = false;
    config.seekToKey = false;
    start(2, 40);
    DIRA_PLAY_BACKWARD(handle, 8);
    // Past the key frame of 10:00:18, into the deltas of 10:00:16.
    ASSERT_TRUE(listener.waitUntil(
        [&](const auto&) {
            const std::vector<Picture> all = pictures();
            return std::any_of(all.begin(), all.end(),
                               [](const Picture& p) { return p.channel == 1 && p.second == 16 && p.place < 12; });
        },
        kWait));
    const size_t turn = listener.count();
    const size_t shownBefore = pictures().size();
    DIRA_PLAY_FORWARD(handle, 8);
    ASSERT_TRUE(listener.waitUntil(
        [&](const auto&) {
            const std::vector<Picture> all = pictures();
            return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(shownBefore), all.end(),
                               [](const Picture& p) { return p.channel == 0 && p.second >= 16 + 2 * kKeyEvery; });
        },
        kWait));
    DIRA_SEARCH_PAUSE(handle);
    const std::vector<Report> all = listener.reports();
    std::optional<unsigned> handed;  // the frame channel 0's decoder was handed last, in the recording's order
    size_t deltas = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Report& r = all[i];
        if (r.kind != ReportKind::PlaybackVideoFrame && r.kind != ReportKind::PlaybackReferenceFrame) continue;
        ASSERT_GE(r.data.size(), 3u);
        if (r.data[0] != 0) continue;
        const unsigned second = (r.data[1] + 60u - (LocalAt(1, 10, 0, 0) % 60)) % 60u;
        const unsigned order = second * kPerSecond + r.data[2];
        const bool key = second % kKeyEvery == 0 && r.data[2] == 0;
        if (i >= turn && !key) {
            ++deltas;
            EXPECT_EQ(handed, std::optional(order - 1)) << "delta " << second << "." << unsigned{r.data[2]};
        }
        handed = order;
    }
    EXPECT_GE(deltas, kKeyEvery * (kPerSecond - 1)) << "the play forward shows its deltas";
    endPlays();
}

// A play after a pause shows the key frame at or before the paused picture
// and the frames up to it at once, then every frame on, paced: over ten
// rounds of a 1X play of 1.5 s on the pacers' clock and a pause, with key
// frames 1 s apart on one channel and 6 s apart on two, from a DVR that
// answers a play from the frame after the paused one and from one that seeks
// to the key frame for every play: each play's first picture lies between
// that key frame and the frame after the paused one, no frame is lost, and
// none is shown twice at play pace.
TEST_F(HarbexPlays, APlayAfterAPauseGoesOnAtThePausedPicture) {
    const struct {
        const char* name;
        unsigned channels;
        int keyEvery;
        bool seeks;
    } cases[] = {
        {"keys 1 s apart", 1, 1, false},
        {"keys 1 s apart, a DVR that seeks for every play", 1, 1, true},
        {"keys 6 s apart, 2 channels", 2, 6, false},
        {"keys 6 s apart, 2 channels, a DVR that seeks for every play", 2, 6, true},
    };
    constexpr unsigned kPerSecond = 25;
    constexpr uint64_t kPlayUs = 1500000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record(c.channels, 40, kPerSecond, c.keyEvery);
        config.playSeeksKey = c.seeks;
        start(c.channels, 3);
        size_t roundStart = 0;
        std::vector<uint64_t> playedAt;
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            const uint64_t at = static_cast<uint64_t>(viewerClock.Clock().NowUs());
            playedAt.push_back(at);
            DIRA_PLAY_FORWARD(handle, 0);
            ASSERT_TRUE(listener.waitUntil(
                [&](const auto&) {
                    const auto all = pictures();
                    return !all.empty() && all.back().atUs >= at + kPlayUs;
                },
                kWait));
            DIRA_SEARCH_PAUSE(handle);
            const std::vector<Picture> all = pictures();
            if (round > 0) {
                // Channel 0's first picture of the round, against its last before.
                const auto first = std::find_if(all.begin() + static_cast<std::ptrdiff_t>(roundStart), all.end(),
                                                [](const Picture& p) { return p.channel == 0; });
                const auto paused = std::find_if(
                    std::make_reverse_iterator(all.begin() + static_cast<std::ptrdiff_t>(roundStart)), all.rend(),
                    [](const Picture& p) { return p.channel == 0; });
                ASSERT_NE(first, all.end());
                ASSERT_NE(paused, all.rend());
                const unsigned order = first->second * kPerSecond + first->place;
                const unsigned pausedOrder = paused->second * kPerSecond + paused->place;
                const unsigned key = (paused->second - paused->second % static_cast<unsigned>(c.keyEvery)) * kPerSecond;
                EXPECT_LE(order, pausedOrder + 1) << "the play skipped ahead";
                EXPECT_GE(order, key) << "the play went back past the key frame";
            }
            roundStart = all.size();
        }
        // Per channel: every frame from the first shown to the last, none
        // shown twice at play pace (a picture that comes at the moment of its
        // play is one of the way there, shown at once).
        const std::vector<Picture> all = pictures();
        for (unsigned channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE(channel);
            std::set<unsigned> frames, paced;
            unsigned first = UINT_MAX, last = 0;
            for (const Picture& p : all) {
                if (p.channel != channel) continue;
                const unsigned order = p.second * kPerSecond + p.place;
                frames.insert(order);
                first = std::min(first, order);
                last = std::max(last, order);
                if (std::find(playedAt.begin(), playedAt.end(), p.atUs) == playedAt.end()) {
                    EXPECT_TRUE(paced.insert(order).second) << "frame " << order << " shown twice at play pace";
                }
            }
            EXPECT_EQ(frames.size(), last - first + 1) << "frames lost";
        }
        endPlays();
    }
}

// A pause and a play asked for from two threads at once, in either order:
// the play ends paused or playing, and never asks the DVR again and again
// (at most a few requests for each picture it shows or reads ahead).
TEST_F(HarbexPlays, APauseAndAPlayFromTwoThreadsLeaveOnePlayInForce) {
    record(2, 600, 5);
    start(2, 10);
    for (int run = 0; run < 16; ++run) {
        SCOPED_TRACE(run);
        DIRA_PLAY_FORWARD(handle, 0);
        const size_t before = pictures().size();
        ASSERT_TRUE(listener.waitUntil([&](const auto&) { return pictures().size() >= before + 10; }, kWait));
        std::thread pause([&] { DIRA_SEARCH_PAUSE(handle); });
        std::thread play([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(600));
            DIRA_PLAY_BACKWARD(handle, 0);
        });
        pause.join();
        play.join();
        const size_t asked = dvr->searchRequests(hx::kSearchForward).size() +
                             dvr->searchRequests(hx::kSearchBackward).size();
        const size_t shown = pictures().size();
        // Playing: 20 pictures; paused: a quiet half second of the wall.
        const bool playing = listener.waitUntil([&](const auto&) { return pictures().size() >= shown + 20; }, 500ms);
        const size_t more = dvr->searchRequests(hx::kSearchForward).size() +
                            dvr->searchRequests(hx::kSearchBackward).size() - asked;
        // Reading runs kReadAheadSeconds of both channels ahead of the pictures.
        EXPECT_LE(more, 4 * (pictures().size() - shown + Harbex::kReadAheadSeconds * 2 * 5) + 10)
            << (playing ? "playing" : "paused");
        DIRA_SEARCH_PAUSE(handle);
    }
}

// A play replaced while the DVR takes long over one answer (its others come
// at once) keeps its connection: the replaced answer is waited for at least
// a second.
TEST_F(HarbexPlays, APlayReplacedWhileAnAnswerIsSlowKeepsItsConnection) {
    record(2, 60, 25);
    HarbexScript slow;
    slow.late = 700ms;
    slow.times = 1;
    start(2, 0);
    dvr->script(hx::kSearchForward, slow);
    DIRA_PLAY_FORWARD(handle, 32);
    ASSERT_TRUE(dvr->waitForSearchRequest(hx::kSearchForward, 1, kWait));
    DIRA_PLAY_FORWARD(handle, 16);
    const size_t before = pictures().size();
    ASSERT_TRUE(listener.waitUntil([&](const auto&) { return pictures().size() >= before + 10; }, kWait));
    EXPECT_EQ(dvr->searchConnections(), 1u);
    EXPECT_EQ(listener.count(ReportKind::SearchDisconnected), 0u);
    endPlays();
}

}  // namespace
