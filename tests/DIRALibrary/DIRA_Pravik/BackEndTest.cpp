// The Pravik back-end's tables, and the back-end through the DIRA functions
// against the simulated Pravik DVR.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikTables.h"
#include "simulators/pravik/PravikPeer.h"
#include "tests/support/DiraTime.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Recorder.h"
#include "tests/support/ScopedSetting.h"
#include "tests/support/listeners/RecordingListener.h"

namespace {

using namespace Pravik;

using namespace std::chrono_literals;
using peer::PravikConnection;

constexpr auto kBackEndWait = 10s;

// ---- tables ----

TEST(PravikTables, PtzActionsAndTheirAngles) {
    struct Case {
        int action;
        ePtzOperation operation;
        int angle;
    };
    const Case cases[] = {{0, PtzStop, 0},      {1, PtzMove, 0},   {2, PtzMove, 180},     {3, PtzMove, 90},
                          {4, PtzMove, 270},    {5, PtzMove, 315}, {6, PtzMove, 45},      {7, PtzMove, 225},
                          {8, PtzMove, 135},    {9, PtzZoomIn, 0}, {10, PtzZoomOut, 0},   {11, PtzFocusIn, 0},
                          {12, PtzFocusOut, 0}, {13, PtzNone, 0},  {14, PtzIrisClose, 0}, {15, PtzIrisOpen, 0},
                          {16, PtzNone, 0},     {-1, PtzNone, 0}};
    for (const Case& c : cases) {
        const auto step = PtzStepOf(static_cast<eMDSIPTZ>(c.action));
        EXPECT_EQ(step.operation, c.operation) << c.action;
        if (c.operation == PtzMove) {
            EXPECT_EQ(step.angle, c.angle) << c.action;
        }
    }
}

// The access layer's play value as a play request's Speed: the value + 50,
// so 0 and 1 differ on the wire (both play at the recording's pace); a value
// whose sum does not fit the field gives its largest.
TEST(PravikTables, PlaySpeedFieldIsThePlayValuePlus50) {
    const struct {
        unsigned value;
        int field;
    } cases[] = {{0, 50},
                 {1, 51},
                 {2, 52},
                 {3, 53},
                 {4, 54},
                 {8, 58},
                 {16, 66},
                 {32, 82},
                 {64, 114},
                 {1000, 1050},
                 {INT_MAX - 51u, INT_MAX - 1},
                 {INT_MAX - 50u, INT_MAX},
                 {INT_MAX - 49u, INT_MAX},
                 {0x80000000u, INT_MAX},
                 {0xFFFFFFFFu, INT_MAX}};
    for (const auto& c : cases) {
        for (const bool forward : {true, false}) {
            EXPECT_EQ(PlaySpeedField(PlaySpeed::FromDiraValue(forward, c.value)), c.field) << c.value;
        }
    }
}

TIME_ZONE_INFORMATION Zone(int bias) {
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = bias;
    tz.StandardDate.wMonth = tz.DaylightDate.wMonth = 10;
    tz.StandardDate.wDay = tz.DaylightDate.wDay = 2;
    return tz;
}

TEST(PravikTables, TimesConvertWithTheDvrsZone) {
    const _DIRA_SYSTEMTIME local = secondsToLocalTime(86400, Zone(-540));
    EXPECT_EQ(test_support::TimeText(local), "1970-01-02 09:00:00.000");
    EXPECT_EQ(localTimeToSeconds(local, Zone(-540)), 86400u);
    const _DIRA_SYSTEMTIME utc = secondsToLocalTime(86400 + 61, Zone(0));
    EXPECT_EQ(utc.wHour, 0);
    EXPECT_EQ(utc.wMinute, 1);
    EXPECT_EQ(utc.wSecond, 1);
}

// ---- through the DIRA functions ----

using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;
using test_support::Watched;

// A session report in the words the tests compare; "" for other reports.
// The sessions' reports are declared in order: each session's connect
// result, then its end.
std::string SessionText(const Report& r) {
    static_assert(static_cast<int>(ReportKind::SetupDisconnected) - static_cast<int>(ReportKind::MainConnectResult) ==
                  7);
    const int session = static_cast<int>(r.kind) - static_cast<int>(ReportKind::MainConnectResult);
    if (session < 0 || session > 7) return "";
    static const char* const kSessions[] = {"main", "live", "search", "setup"};
    const char* words[2][2] = {{" failed", " up"}, {" lost", " closed"}};
    return std::string(kSessions[session / 2]) + words[session % 2][r.flag ? 1 : 0];
}

// The session reports so far, in order.
std::vector<Report> SessionReports(const std::vector<Report>& all) {
    std::vector<Report> out;
    for (const Report& r : all) {
        if (!SessionText(r).empty()) out.push_back(r);
    }
    return out;
}

std::vector<std::string> Sessions(const RecordingListener& rec) {
    std::vector<std::string> out;
    for (const Report& r : SessionReports(rec.reports())) out.push_back(SessionText(r));
    return out;
}

bool WaitSession(const RecordingListener& rec, const std::string& text) {
    return rec.waitUntil(
        [&](const std::vector<Report>& all) {
            return std::any_of(all.begin(), all.end(), [&](const Report& r) { return SessionText(r) == text; });
        },
        kBackEndWait);
}

std::vector<int> Pauses(const RecordingListener& rec) {
    std::vector<int> out;
    for (const Report& r : rec.reports(ReportKind::PauseReason)) out.push_back(r.reason);
    return out;
}

std::vector<uint32_t> DayMasks(const RecordingListener& rec) {
    std::vector<uint32_t> out;
    for (const Report& r : rec.reports(ReportKind::RecordDay)) out.push_back(r.value);
    return out;
}

// The last minute table's bytes (none before the first).
std::vector<uint8_t> Minutes(const RecordingListener& rec) {
    const auto table = rec.last(ReportKind::RecordMinute);
    return table ? table->data : std::vector<uint8_t>{};
}

class PravikBackEnd : public ::testing::Test {
protected:
    void SetUp() override { DIRA_RegisterFamilies(); }

    void TearDown() override {
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
        }
        if (dvr) {
            EXPECT_TRUE(dvr->faults().empty()) << dvr->faults().front();
            dvr->stop();
        }
    }

    void start(peer::PravikPeerConfig config = {}) {
        dvr = std::make_unique<peer::PravikPeer>(std::move(config));
        dvr->start();
        handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 0, &rec, &rec, &rec, nullptr);
    }

    void connect(const char* password = "1234") {
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr->port(), "admin", password), DIRA_OK);
    }

    void connectAndOpen(unsigned session, unsigned option = 0) {
        connect();
        ASSERT_EQ(Sessions(rec), std::vector<std::string>{"main up"});
        sDIRAConnectionInfo info{};
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, session, option), DIRA_OK);
    }

    RecordingListener rec;
    std::unique_ptr<peer::PravikPeer> dvr;
    DIRAHandle handle = 0;
};

TEST_F(PravikBackEnd, ConnectDescribeTheSiteAndClose) {
    peer::PravikPeerConfig config;
    config.cameras[1].name = std::string(70, 'N');
    start(config);
    connect();
    EXPECT_EQ(Sessions(rec), std::vector<std::string>{"main up"});
    EXPECT_EQ(dvr->requests("Login").size(), 1u);
    EXPECT_EQ(dvr->requests("LoginSession").at(0).field("SessionType"), "Task");

    sDIRAConnectionInfo info{};
    info.dwRelayCount = 77;
    info.Channels[0].bExist = 1;
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    EXPECT_EQ(info.dwChannelCount, 4u);
    EXPECT_TRUE(info.bPTZAuth);
    EXPECT_EQ(info.dwRelayCount, 77u) << "not the back-end's to write";
    EXPECT_STREQ(info.Channels[0].szName, "Gate");
    EXPECT_EQ(info.Channels[0].bPTZ, 1u);
    EXPECT_EQ(info.Channels[0].bExist, 1u);
    EXPECT_EQ(std::string(info.Channels[1].szName), std::string(63, 'N'));
    EXPECT_EQ(info.Channels[1].bPTZ, 0u);
    EXPECT_STREQ(info.Channels[3].szName, "Store");

    DIRA_CLOSE(handle);
    EXPECT_EQ(Sessions(rec),
              (std::vector<std::string>{"main up", "live closed", "search closed", "setup closed", "main closed"}));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Command, kBackEndWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Task, kBackEndWait));
    DIRA_CLOSE(handle);
    EXPECT_EQ(Sessions(rec).size(), 5u) << "each end is reported once";
}

TEST_F(PravikBackEnd, RefusedLoginsFailTheMainSessionOnce) {
    start();
    connect("wrong");
    EXPECT_EQ(Sessions(rec), std::vector<std::string>{"main failed"});
    EXPECT_TRUE(dvr->requests("LoginSession").empty()) << "no task session after a refused login";
    dvr->script("LoginSession", {.result = 500, .times = 1});
    connect();
    EXPECT_EQ(Sessions(rec), (std::vector<std::string>{"main failed", "main failed"}));
    connect();
    EXPECT_EQ(Sessions(rec).back(), "main up") << "a later connect starts afresh";
}

TEST_F(PravikBackEnd, RefusedConnectionFailsPromptly) {
    start();
    const uint16_t port = dvr->port();
    dvr->stop();
    dvr.reset();
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", port, "admin", "1234"), DIRA_OK);
    EXPECT_EQ(Sessions(rec), std::vector<std::string>{"main failed"});
}

TEST_F(PravikBackEnd, ChannelCallsBeforeTheirSessionAnswer200) {
    start();
    const unsigned masks[2] = {1, 0};
    _DIRA_SYSTEMTIME time{2020, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 2, 0), DIRA_FAIL);
    connect();
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 2, 0), DIRA_FAIL);
    EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 2, time, 0, 1.0), DIRA_FAIL);
    EXPECT_TRUE(dvr->requests("NStartVideo").empty());
    EXPECT_TRUE(dvr->requests("NStartSearch").empty());
}

TEST_F(PravikBackEnd, LiveMasksBecomeStartsAndStopsPerChangedChannel) {
    peer::PravikPeerConfig config;
    config.framesPerStart = 1;
    config.frames = [](uint8_t channel, uint32_t, bool) {
        return peer::PravikPeerFrame{channel == 0 ? uint8_t{0x4E} : uint8_t{0x41}, std::vector<uint8_t>(20, 1)};
    };
    start(config);
    connectAndOpen(DIRA_SESSION_LIVE, 0);
    ASSERT_TRUE(WaitSession(rec, "live up"));

    const unsigned first[3] = {0x3, 0x1, 0xFFFFFFFF};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, first, 3, 0), DIRA_OK);
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, first, 2, 0), DIRA_OK);  // no change
    const unsigned second[2] = {0x1, 0x1};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, second, 2, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForCommand("NStopVideo", 1, kBackEndWait));
    auto starts = dvr->requests("NStartVideo");
    ASSERT_EQ(starts.size(), 3u) << "the third word is ignored";
    EXPECT_EQ(starts[0].field("ChannelNo"), "0");
    EXPECT_EQ(starts[1].field("ChannelNo"), "1");
    EXPECT_EQ(starts[2].field("ChannelNo"), "32");
    for (const auto& s : starts) EXPECT_EQ(s.field("StreamNo"), "0");
    const auto stops = dvr->requests("NStopVideo");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].field("ChannelNo"), "1");

    // Type N (MPEG-4) reaches the listener, type A is dropped, and so is a
    // channel beyond the masks.
    ASSERT_TRUE(rec.waitFor(ReportKind::LiveVideoFrame, 1, kBackEndWait));
    ASSERT_TRUE(dvr->sendRaw(PravikConnection::Live, peer::pravikwire::streamFrame(70, 0x4D, 1, {1, 2})));
    ASSERT_TRUE(dvr->sendRaw(PravikConnection::Live, peer::pravikwire::streamFrame(5, 0x4D, 1, {1, 2, 3})));
    ASSERT_TRUE(rec.waitFor(ReportKind::LiveVideoFrame, 2, kBackEndWait));
    const auto live = rec.reports(ReportKind::LiveVideoFrame);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].codec, DIRA_CODEC_MPEG4);
    EXPECT_EQ(live[0].channel, 0u);
    EXPECT_EQ(live[0].size, 20u);
    EXPECT_EQ(live[1].codec, DIRA_CODEC_H264);
    EXPECT_EQ(live[1].channel, 5u);
}

// Live frames as the DVR sends them, one channel each: the frame-type byte
// names the codec the client is told of; a type it does not show is dropped.
TEST_F(PravikBackEnd, FrameTypeBytesAsTheClientShowsThem) {
    struct Case {
        uint8_t type;
        eDIRACodecID shown;  // DIRA_CODEC_NONE: dropped
    };
    const Case cases[] = {
        {0x01, DIRA_CODEC_JPEG}, {0x02, DIRA_CODEC_JPEG}, {'H', DIRA_CODEC_JPEG},  {0x08, DIRA_CODEC_MPEG4},
        {'F', DIRA_CODEC_MPEG4}, {'N', DIRA_CODEC_MPEG4}, {'[', DIRA_CODEC_MPEG4}, {'M', DIRA_CODEC_H264},
        {'P', DIRA_CODEC_H264},  {'Z', DIRA_CODEC_H264},  {0x00, DIRA_CODEC_NONE}, {'A', DIRA_CODEC_NONE},
        {'G', DIRA_CODEC_NONE},  {0xFF, DIRA_CODEC_NONE},
    };
    start();
    connectAndOpen(DIRA_SESSION_LIVE);
    ASSERT_TRUE(WaitSession(rec, "live up"));
    // (channel, codec, payload) of each frame shown.
    using Shown = std::tuple<unsigned, eDIRACodecID, std::vector<uint8_t>>;
    std::vector<Shown> expected;
    for (unsigned channel = 0; channel < std::size(cases); ++channel) {
        const Case& c = cases[channel];
        const std::vector<uint8_t> payload(channel + 1, uint8_t(0xA0 + channel));
        ASSERT_TRUE(
            dvr->sendRaw(PravikConnection::Live, peer::pravikwire::streamFrame(uint8_t(channel), c.type, 1, payload)));
        if (c.shown != DIRA_CODEC_NONE) expected.emplace_back(channel, c.shown, payload);
    }
    // One connection delivers in order: once this last frame is shown, every
    // frame before it has been shown or dropped.
    constexpr unsigned kLast = 40;
    ASSERT_TRUE(dvr->sendRaw(PravikConnection::Live, peer::pravikwire::streamFrame(kLast, 'M', 1, {7})));
    expected.emplace_back(kLast, DIRA_CODEC_H264, std::vector<uint8_t>{7});
    ASSERT_TRUE(rec.waitUntil(
        [](const std::vector<Report>& all) {
            return std::any_of(all.begin(), all.end(), [](const Report& r) {
                return r.kind == ReportKind::LiveVideoFrame && r.channel == kLast;
            });
        },
        kBackEndWait));
    std::vector<Shown> shown;
    for (const Report& r : rec.reports(ReportKind::LiveVideoFrame)) shown.emplace_back(r.channel, r.codec, r.data);
    EXPECT_EQ(shown, expected);
}

// A listener that throws from a picture's report, live or recorded, loses
// that picture only: the thread reading the connection goes on, the session
// stays up, and the pictures after it come (a recorded play goes on paced,
// and a pause and a play after it work).
TEST_F(PravikBackEnd, AListenerThatThrowsLosesOnlyThatPicture) {
    constexpr int kFirstThrow = 3;
    constexpr int kThrows = 3;
    constexpr int kAfter = 20;
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 5;
    start(config);
    connectAndOpen(DIRA_SESSION_LIVE);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    // Pictures of each kind reported, thrown from included.
    Watched<std::pair<int, int>> seen{{0, 0}};
    rec.setHook([&](const Report& r) {
        if (r.kind != ReportKind::LiveVideoFrame && r.kind != ReportKind::PlaybackVideoFrame) return;
        const bool live = r.kind == ReportKind::LiveVideoFrame;
        const int nth = seen.update([live](std::pair<int, int>& n) { return live ? ++n.first : ++n.second; });
        if (nth >= kFirstThrow && nth < kFirstThrow + kThrows) throw std::runtime_error("a listener threw");
    });
    for (int i = 0; i < kFirstThrow + kThrows + kAfter; ++i) {
        ASSERT_TRUE(dvr->sendRaw(PravikConnection::Live, peer::pravikwire::streamFrame(0, 'M', 1, {uint8_t(i)})));
    }
    EXPECT_TRUE(seen.waitFor([](const std::pair<int, int>& n) { return n.first >= kFirstThrow + kThrows + kAfter; },
                             kBackEndWait))
        << "live pictures ended with the throws";

    const unsigned masks[2] = {0x1, 0};
    const _DIRA_SYSTEMTIME at{2015, 3, 0, 14, 10, 20, 30, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 32);
    EXPECT_TRUE(seen.waitFor([](const std::pair<int, int>& n) { return n.second >= kFirstThrow + kThrows + kAfter; },
                             kBackEndWait))
        << "the play ended with the throws";
    DIRA_SEARCH_PAUSE(handle);
    const int paused = seen.read([](const std::pair<int, int>& n) { return n.second; });
    DIRA_PLAY_BACKWARD(handle, 32);
    EXPECT_TRUE(seen.waitFor([&](const std::pair<int, int>& n) { return n.second >= paused + kAfter; }, kBackEndWait))
        << "no play after the throws";
    DIRA_SEARCH_PAUSE(handle);
    EXPECT_EQ(rec.count(ReportKind::LiveDisconnected), 0u);
    EXPECT_EQ(rec.count(ReportKind::SearchDisconnected), 0u);
}

TEST_F(PravikBackEnd, SubStreamFollowsTheSessionOption) {
    start();
    connectAndOpen(DIRA_SESSION_LIVE, 1);
    const unsigned masks[2] = {0x4, 0};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 2, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForCommand("NStartVideo", 1, kBackEndWait));
    EXPECT_EQ(dvr->requests("NStartVideo")[0].field("StreamNo"), "1");
    EXPECT_EQ(dvr->requests("NStartVideo")[0].field("ChannelNo"), "2");
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    const unsigned more[2] = {0x8, 0};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, more, 2, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForCommand("NStartVideo", 2, kBackEndWait));
    EXPECT_EQ(dvr->requests("NStartVideo")[1].field("StreamNo"), "0");
    EXPECT_EQ(dvr->requests("NStartVideo")[1].field("ChannelNo"), "3");

    // A closed session's end is reported once, and Close does not repeat it.
    ASSERT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_OK);
    ASSERT_EQ(DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE), DIRA_OK);
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, kBackEndWait));
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, more, 2, 0), DIRA_FAIL);
    DIRA_CLOSE(handle);
    EXPECT_EQ(Sessions(rec), (std::vector<std::string>{"main up", "live up", "search up", "live closed",
                                                       "search closed", "setup closed", "main closed"}));
}

TEST_F(PravikBackEnd, PtzActionsAsTheDvrGetsThem) {
    start();
    connect();
    struct Case {
        eMDSIPTZ action;
        float speed;
        const char* type;
        const char* speedSent;  // null: no Speed element
        const char* command;    // null: no Command element
    };
    const Case cases[] = {{MDSI_PTZ_UP_LEFT, 1.0f, "PTZMove", "1", "45"},
                          {MDSI_PTZ_UP_LEFT, 0.5f, "PTZMove", "0", "45"},
                          {MDSI_PTZ_DOWN, 7.0f, "PTZMove", "1", "180"},
                          {MDSI_PTZ_RIGHT, 1.0f, "PTZMove", "1", "270"},
                          {MDSI_PTZ_STOP, 1.0f, "PTZStop", nullptr, nullptr},
                          {MDSI_PTZ_ZOOM_IN, 1.0f, "ZoomIn", "1", nullptr},
                          {MDSI_PTZ_ZOOM_OUT, 0.0f, "ZoomOut", "0", nullptr},
                          {MDSI_PTZ_FOCUS_IN, 1.0f, "FocusIn", nullptr, nullptr},
                          {MDSI_PTZ_FOCUS_OUT, 1.0f, "FocusOut", nullptr, nullptr},
                          {MDSI_PTZ_IRIS_CLOSE, 1.0f, "IrisClose", nullptr, nullptr},
                          {MDSI_PTZ_IRIS_OPEN, 1.0f, "IrisOpen", nullptr, nullptr}};
    for (const Case& c : cases) {
        ASSERT_EQ(DIRA_CONTROL_PTZ(handle, 2, c.action, c.speed), DIRA_OK);
    }
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 2, MDSI_PTZ_NO_ACTION, 1.0f), DIRA_OK);
    ASSERT_EQ(DIRA_CONTROL_PRESET(handle, 2, DIRA_PRESET_SET, 0), DIRA_OK);
    ASSERT_TRUE(dvr->waitForCommand("NPTZCommand", std::size(cases) + 1, kBackEndWait));
    const auto sent = dvr->requests("NPTZCommand");
    ASSERT_EQ(sent.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(sent[i].field("ChannelNo"), "2") << i;
        EXPECT_EQ(sent[i].field("CommandType"), c.type) << i;
        EXPECT_EQ(sent[i].has("Speed"), c.speedSent != nullptr) << i;
        if (c.speedSent) {
            EXPECT_EQ(sent[i].field("Speed"), c.speedSent) << i;
        }
        EXPECT_EQ(sent[i].has("Command"), c.command != nullptr) << i;
        if (c.command) {
            EXPECT_EQ(sent[i].field("Command"), c.command) << i;
        }
    }
    EXPECT_EQ(sent.back().field("CommandType"), "MovePreSet");
    EXPECT_EQ(sent.back().field("Command"), "1");
}

// A play that turns during a play goes back to the last second shown first
// (the DVR has sent ahead of it): the DVR's frames of that second, which
// those of the play before share, are not shown again, and the play goes on
// from the second before it.
TEST_F(PravikBackEnd, PlaybackSeeksAndPlaysBothWaysInTimeOrder) {
    peer::PravikPeerConfig config;
    config.framesPerStart = 3;
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));

    // Local 1970-01-02 09:00:10 in the DVR's zone (bias -540) is 86410 UTC.
    const unsigned masks[2] = {0x5, 0xFFFF};
    const _DIRA_SYSTEMTIME at{1970, 1, 0, 2, 9, 0, 10, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
    const auto starts = dvr->requests("NStartSearch");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].channels, (std::vector<int>{0, 2})) << "the second word is not sent as other channels";
    EXPECT_EQ(starts[0].field("StreamSessionID"), "PB-77");
    const auto seeks = dvr->requests("NSearchCommand");
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].field("SearchCommand"), "SeekTime");
    EXPECT_EQ(seeks[0].field("SeekTime"), "86410");
    EXPECT_EQ(Pauses(rec), std::vector<int>{1});

    DIRA_PLAY_FORWARD(handle, 2);
    ASSERT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, 6, kBackEndWait));
    DIRA_PLAY_BACKWARD(handle, 0);
    ASSERT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, 10, kBackEndWait));
    DIRA_SEARCH_PAUSE(handle);
    const auto commands = dvr->requests("NSearchCommand");
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[1].field("SearchCommand"), "PlayFWD");
    EXPECT_EQ(commands[1].field("Speed"), "52");
    EXPECT_EQ(commands[2].field("SearchCommand"), "SeekTime");
    EXPECT_EQ(commands[2].field("SeekTime"), "86412");
    EXPECT_EQ(commands[3].field("SearchCommand"), "PlayBWD");
    EXPECT_EQ(commands[3].field("Speed"), "50");
    EXPECT_EQ(commands[4].field("SearchCommand"), "Stop");

    EXPECT_EQ(Pauses(rec), (std::vector<int>{1, 1}));
    const int expected[] = {10, 10, 11, 11, 12, 12, 11, 11, 10, 10};
    const auto recorded = rec.reports(ReportKind::PlaybackVideoFrame);
    ASSERT_EQ(recorded.size(), std::size(expected));
    for (size_t i = 0; i < recorded.size(); ++i) {
        const Report& f = recorded[i];
        EXPECT_EQ(f.codec, DIRA_CODEC_H264);
        EXPECT_EQ(f.channel, i % 2 == 0 ? 0u : 2u) << i;
        EXPECT_EQ(f.time.wDay, 2) << i;
        EXPECT_EQ(f.time.wHour, 9) << i;
        EXPECT_EQ(f.time.wSecond, expected[i]) << i;
    }
}

// A pause and a play asked from two threads at once leave the play as the
// DVR was asked last: playing, the pictures going on, or paused, the
// pictures still. Each call asks the DVR once (a play after a pause goes
// back to the picture shown first), and the connections stay as they are.
TEST_F(PravikBackEnd, APauseAndAPlayFromTwoThreadsLeaveThePlayPausedOrPlaying) {
    constexpr int kRounds = 6;
    constexpr auto kStill = 500ms;
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 10;
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const unsigned masks[2] = {0x1, 0};
    const _DIRA_SYSTEMTIME at{2015, 3, 0, 14, 10, 20, 30, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 2, at, 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 8);
    ASSERT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, 5, kBackEndWait));
    const size_t logins = dvr->requests("LoginSession").size();
    const auto pictures = [&] { return rec.count(ReportKind::PlaybackVideoFrame); };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t asked = dvr->requests("NSearchCommand").size();
        Watched<int> ready{0};
        const auto together = [&] {
            ready.update([](int& n) { ++n; });
            (void)ready.waitFor([](int n) { return n == 2; }, kBackEndWait);
        };
        std::thread pausing([&] {
            together();
            DIRA_SEARCH_PAUSE(handle);
        });
        together();
        DIRA_PLAY_FORWARD(handle, 8);
        pausing.join();
        const auto commands = dvr->requests("NSearchCommand");
        ASSERT_LE(commands.size(), asked + 3) << "the DVR was asked again and again";
        const bool playing = commands.back().field("SearchCommand") == "PlayFWD";
        const size_t now = pictures();
        if (playing) {
            EXPECT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, now + 5, kBackEndWait))
                << "the DVR plays and the pictures stand";
        } else {
            EXPECT_FALSE(rec.waitFor(ReportKind::PlaybackVideoFrame, now + 1, kStill))
                << "the DVR is paused and the pictures go on";
            DIRA_PLAY_FORWARD(handle, 8);
            ASSERT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, now + 5, kBackEndWait));
        }
    }
    EXPECT_EQ(dvr->requests("LoginSession").size(), logins) << "a connection started afresh";
    EXPECT_EQ(rec.count(ReportKind::SearchDisconnected), 0u);
}

// Each play value, forward and backward, reaches the DVR as the Speed its
// play request carries, 64 at most.
TEST_F(PravikBackEnd, EveryPlayValueReachesTheDvrAsItsSpeed) {
    start();
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const struct {
        unsigned value;
        const char* speed;
    } cases[] = {{0, "50"},
                 {1, "51"},
                 {2, "52"},
                 {3, "53"},
                 {64, "114"},
                 // Above the fastest speed, a wrapped negative among them: 64.
                 {1000, "114"},
                 {0x7FFFFFFFu, "114"},
                 {0xFFFFFFFFu, "114"}};
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& c : cases) {
        for (const bool forward : {true, false}) {
            if (forward) {
                DIRA_PLAY_FORWARD(handle, c.value);
            } else {
                DIRA_PLAY_BACKWARD(handle, c.value);
            }
            expected.emplace_back(forward ? "PlayFWD" : "PlayBWD", c.speed);
        }
    }
    // Each play waits for its answer: its request is in before the next.
    const auto sent = dvr->requests("NSearchCommand");
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& request : sent) {
        got.emplace_back(request.field("SearchCommand"), request.field("Speed"));
    }
    EXPECT_EQ(got, expected);
}

TEST_F(PravikBackEnd, RecordDaysAndMinutesFromTheRecordData) {
    // Local (bias -540) 2020-03-02 00:00 is UTC 2020-03-01 15:00 = 1583074800.
    constexpr uint32_t kMarch2Local = 1583074800;
    peer::PravikPeerConfig config;
    config.recordings = {{0, kMarch2Local + 3600, kMarch2Local + 3600 + 90},              // day 2, 01:00-01:01:30
                         {2, kMarch2Local + 13 * 86400, kMarch2Local + 13 * 86400 + 30},  // day 15
                         {1, kMarch2Local + 29 * 86400 + 86399, kMarch2Local + 29 * 86400 + 86400}};  // day 31
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);

    ASSERT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2020, 3), DIRA_OK);
    const auto days = dvr->requests("NGetRecordData");
    ASSERT_EQ(days.size(), 4u) << "one request per camera";
    EXPECT_EQ(days[0].field("StartTime"), std::to_string(kMarch2Local - 86400));
    EXPECT_EQ(days[0].field("EndTime"), std::to_string(kMarch2Local - 86400 + 31 * 86400));
    EXPECT_EQ(days[0].field("Resolution"), "PerHour");
    ASSERT_EQ(DayMasks(rec), std::vector<uint32_t>{(1u << 1) | (1u << 14) | (1u << 30)});
    EXPECT_EQ(Pauses(rec), std::vector<int>{1});

    ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2020, 3, 2), DIRA_OK);
    const auto table = dvr->requests("NGetRecordData").at(4);
    EXPECT_EQ(table.field("StartTime"), std::to_string(kMarch2Local));
    EXPECT_EQ(table.field("EndTime"), std::to_string(kMarch2Local + 86400));
    EXPECT_EQ(table.field("Resolution"), "PerSecond");
    const auto minutes = Minutes(rec);
    ASSERT_EQ(minutes.size(), 64u * 1440u);
    for (size_t i = 0; i < minutes.size(); ++i) {
        ASSERT_EQ(minutes[i], (i == 60 || i == 61) ? 1 : 0) << i;
    }
}

// Channel 0 recorded from 09:00 to noon on 2 March and again a week later,
// on a DVR whose seek lands on the first recording at or after the time asked
// for, and whose play goes on from there. A backward play asked from a time
// after a day's last recording, after a pause or during a forward play, shows
// the last recorded second before that time first, never the recording after
// it (a forward play going on may show that one until the backward play is
// asked: at most the picture being handed on then comes after it).
TEST_F(PravikBackEnd, ABackwardPlayFromAfterTheDaysLastRecordingStartsAtTheLastSecondBefore) {
    // Local (bias -540) 2020-03-02 00:00 is UTC 1583074800.
    constexpr uint32_t kMarch2Local = 1583074800;
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 2;
    config.seekKeepsPlaying = true;
    for (const uint32_t day : {0u, 7u}) {
        const uint32_t start = kMarch2Local + day * 86400;
        config.recordings.push_back({0, start + 9 * 3600, start + 12 * 3600});
    }
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME from;
        bool pauseFirst;
    } cases[] = {
        {"after a pause", {2020, 3, 0, 2, 13, 0, 0, 0}, true},
        {"during a forward play", {2020, 3, 0, 2, 13, 0, 0, 0}, false},
        {"on a day without recordings, during a forward play", {2020, 3, 0, 5, 13, 0, 0, 0}, false},
    };
    const unsigned masks[1] = {0x1};
    const auto pictures = [&] { return rec.reports(ReportKind::PlaybackVideoFrame); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const _DIRA_SYSTEMTIME before{2020, 3, 0, 2, 10, 0, 0, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, before, 0, 1.0), DIRA_OK);
        DIRA_PLAY_FORWARD(handle, 0);
        ASSERT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, pictures().size() + 2, kBackEndWait));
        if (c.pauseFirst) DIRA_SEARCH_PAUSE(handle);
        const size_t jumped = pictures().size();
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, c.from, 0, 1.0), DIRA_OK);
        if (!c.pauseFirst) {
            // The forward play goes on at the next recording.
            ASSERT_TRUE(test_support::Eventually(
                [&] {
                    const auto all = pictures();
                    return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(jumped), all.end(),
                                       [](const Report& r) { return r.time.wDay == 9; });
                },
                kBackEndWait));
        }
        const size_t asked = pictures().size();
        DIRA_PLAY_BACKWARD(handle, 0);
        const auto ofTheDay = [&] {
            const auto all = pictures();
            for (size_t i = asked; i < all.size(); ++i) {
                if (all[i].time.wDay == 2) return std::optional<size_t>(i);
            }
            return std::optional<size_t>();
        };
        ASSERT_TRUE(test_support::Eventually([&] { return ofTheDay().has_value(); }, kBackEndWait))
            << "no picture of the 2nd";
        const size_t first = *ofTheDay();
        const _DIRA_SYSTEMTIME shown = pictures().at(first).time;
        EXPECT_EQ(shown.wHour * 100 + shown.wMinute, 1159)
            << shown.wHour << ":" << shown.wMinute << ":" << shown.wSecond;
        EXPECT_LE(first - asked, 1u) << "pictures of another day came first";
        DIRA_SEARCH_PAUSE(handle);
    }
}

// The DVR's seek past every recording stays there and its forward play sends
// nothing, without a word: a forward play from a jump that has shown nothing
// for the silent-play limit asks the record data, and is reported stopped
// (pause reason 3) when nothing is recorded after its time. One whose
// recording comes later (its frames of a kind never shown) is not, nor one
// paused before the limit (its record data is never asked).
TEST_F(PravikBackEnd, ASilentForwardPlayIsReportedStoppedWhenNothingIsRecordedAfterIt) {
    constexpr uint32_t kMarch2Local = 1583074800;  // local 2020-03-02 00:00, UTC
    constexpr uint32_t kSilentMs = 300;
    const test_support::ScopedSetting<PravikTiming> limits{{.silentPlayLimitMs = kSilentMs}};
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 2;
    // A frame type the client does not show.
    config.frames = [](uint8_t, uint32_t, bool) { return peer::PravikPeerFrame{0x30, std::vector<uint8_t>(16, 1)}; };
    for (const uint32_t day : {0u, 7u}) {
        const uint32_t start = kMarch2Local + day * 86400;
        config.recordings.push_back({0, start + 9 * 3600, start + 12 * 3600});
    }
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME from;
        bool pause;    // paused at once
        bool stopped;  // reported stopped
    } cases[] = {
        {"past every recording", {2020, 3, 0, 9, 13, 0, 0, 0}, false, true},
        {"before a recording of frames never shown", {2020, 3, 0, 2, 13, 0, 0, 0}, false, false},
        {"past every recording, paused at once", {2020, 3, 0, 9, 13, 0, 0, 0}, true, false},
    };
    const unsigned masks[1] = {0x1};
    const auto stopped = [&] {
        const std::vector<int> pauses = Pauses(rec);
        return std::count(pauses.begin(), pauses.end(), 3);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, c.from, 0, 1.0), DIRA_OK);
        const auto stoppedBefore = stopped();
        const size_t queriesBefore = dvr->requests("NGetRecordData").size();
        DIRA_PLAY_FORWARD(handle, 0);
        if (c.pause) DIRA_SEARCH_PAUSE(handle);
        const bool asked = dvr->waitFor(
            [&](const std::vector<peer::PravikPeerRequest>& all) {
                return std::count_if(all.begin(), all.end(), [](const peer::PravikPeerRequest& r) {
                           return r.command == "NGetRecordData";
                       }) > static_cast<std::ptrdiff_t>(queriesBefore);
            },
            c.pause ? std::chrono::milliseconds(3 * kSilentMs) : kBackEndWait);
        EXPECT_EQ(asked, !c.pause) << "the record data was asked, or not";
        if (c.stopped) {
            EXPECT_TRUE(test_support::Eventually([&] { return stopped() > stoppedBefore; }, kBackEndWait))
                << "not reported stopped";
        } else {
            // The record check ends with its last query's answer, or not at all.
            EXPECT_FALSE(test_support::Eventually([&] { return stopped() > stoppedBefore; }, 500ms))
                << "reported stopped";
        }
        EXPECT_TRUE(rec.reports(ReportKind::PlaybackVideoFrame).empty());
        DIRA_SEARCH_PAUSE(handle);
    }
}

// A play silent for the limit whose record data the DVR refuses, never
// ends or answers late is asked again, never taken for recordings to come,
// and is reported stopped (pause reason 3) within the silent-play limit and
// the bound of its check; one whose record data answers is reported at once.
// A play that has shown pictures and runs into the end of the recordings,
// either way, is reported stopped too, as on the other families.
TEST_F(PravikBackEnd, ASilentPlayIsReportedStoppedWithinItsBoundWhateverItsRecordDataDoes) {
    constexpr uint32_t kMarch2Local = 1583074800;  // local 2020-03-02 00:00, UTC
    constexpr uint32_t kSilentMs = 300;
    constexpr uint32_t kCheckMs = 2000;
    // What a loaded machine may add to the bound.
    constexpr auto kSlack = 3s;
    const test_support::ScopedSetting<PravikTiming> limits{
        {.answerLimitMs = 500, .silentPlayLimitMs = kSilentMs, .silentPlayCheckMs = kCheckMs}};
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 2;
    config.recordings.push_back({0, kMarch2Local + 9 * 3600, kMarch2Local + 12 * 3600});
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const struct {
        const char* name;
        peer::PravikScript recordData;
        _DIRA_SYSTEMTIME from;
        bool forward;
        size_t pictures;  // shown before the play runs out
        size_t asked;     // record queries at least
    } cases[] = {
        {"answered, past every recording", {}, {2020, 3, 0, 9, 13, 0, 0, 0}, true, 0, 1},
        {"refused", {.result = 400}, {2020, 3, 0, 9, 13, 0, 0, 0}, true, 0, 2},
        {"never ended", {.endlessRecordData = true}, {2020, 3, 0, 9, 13, 0, 0, 0}, true, 0, 1},
        {"answered late", {.delayMs = 700}, {2020, 3, 0, 9, 13, 0, 0, 0}, true, 0, 2},
        {"forward into the end of the recordings", {}, {2020, 3, 0, 2, 11, 59, 57, 0}, true, 3, 1},
        {"backward into their start", {}, {2020, 3, 0, 2, 9, 0, 2, 0}, false, 3, 1},
    };
    const unsigned masks[1] = {0x1};
    const auto stopped = [&] {
        const std::vector<int> pauses = Pauses(rec);
        return std::count(pauses.begin(), pauses.end(), 3);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dvr->script("NGetRecordData", c.recordData);
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, c.from, 0, 1.0), DIRA_OK);
        const auto stoppedBefore = stopped();
        const size_t picturesBefore = rec.count(ReportKind::PlaybackVideoFrame);
        const size_t askedBefore = dvr->requests("NGetRecordData").size();
        c.forward ? DIRA_PLAY_FORWARD(handle, 0) : DIRA_PLAY_BACKWARD(handle, 0);
        if (c.pictures > 0) {
            ASSERT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, picturesBefore + c.pictures, kBackEndWait));
        }
        EXPECT_TRUE(test_support::Eventually([&] { return stopped() > stoppedBefore; },
                                             std::chrono::milliseconds(kSilentMs + kCheckMs) + kSlack))
            << "not reported stopped within its bound";
        EXPECT_GE(dvr->requests("NGetRecordData").size(), askedBefore + c.asked) << "the record data was not asked";
        DIRA_SEARCH_PAUSE(handle);
        dvr->script("NGetRecordData", {});
    }
}

// A play reported stopped is stopped. A DVR that paces its own sending goes
// silent over a hole in the recording as long as it takes over it: with the record
// data refused, the silent play is reported stopped before the hole ends,
// and no picture of it follows the report; with the record data answered,
// the play is not reported and its pictures come back after the hole; with
// the record data saying "recorded" while the DVR never shows a picture, it
// is reported stopped all the same once silent for the longest a play is
// given.
TEST_F(PravikBackEnd, APlayReportedStoppedShowsNothingAfterAndEveryCheckEndsWithinItsBound) {
    constexpr uint32_t kMarch2Local = 1583074800;  // local 2020-03-02 00:00, UTC
    constexpr uint32_t kNine = kMarch2Local + 9 * 3600;
    constexpr uint32_t kSilentMs = 400;
    constexpr uint32_t kCheckMs = 800;
    constexpr uint32_t kMostMs = 4000;
    // Channel 0's hole outlasts a check, channel 2's the longest silence
    // a play is given.
    // The DVR sends at twice the play's speed: a hole costs it half its time.
    constexpr int kHoleSeconds = 8;
    constexpr int kShortHoleSeconds = 6;
    // What a loaded machine may add to a bound.
    constexpr auto kSlack = 3s;
    const test_support::ScopedSetting<PravikTiming> limits{{.answerLimitMs = 500,
                                                            .silentPlayLimitMs = kSilentMs,
                                                            .silentPlayCheckMs = kCheckMs,
                                                            .silentPlayMostMs = kMostMs}};
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 5;
    config.pacedSending = true;
    // Channels 0 and 2: two seconds, a hole, then on; channel 1: frames of a
    // kind the client does not show, recorded all morning.
    config.recordings = {{0, kNine, kNine + 2},
                         {0, kNine + 2 + kHoleSeconds, kNine + 3600},
                         {1, kNine, kNine + 3600},
                         {2, kNine, kNine + 2},
                         {2, kNine + 2 + kShortHoleSeconds, kNine + 3600}};
    config.recordedFrame = [](uint8_t channel, int64_t, int k) {
        return channel != 1 ? peer::PravikPeerFrame{'N', {0x00, 0x00, 0x01, 0xB6, 0x00, uint8_t(k)}}
                            : peer::PravikPeerFrame{0x30, std::vector<uint8_t>(16, 1)};
    };
    start(config);
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const struct {
        const char* name;
        unsigned mask;
        peer::PravikScript recordData;
        bool stopped;
        std::chrono::milliseconds quiet;  // watched for pictures after the report
    } cases[] = {
        {"record data refused, a hole", 0x1, {.result = 400}, true, std::chrono::seconds(kHoleSeconds / 2 + 2)},
        {"record data answered, a hole", 0x4, {}, false, {}},
        {"recorded, and never a picture", 0x2, {}, true, 500ms},
    };
    const auto pictures = [](const std::vector<Report>& all, size_t from) {
        return static_cast<size_t>(
            std::count_if(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                          [](const Report& r) { return r.kind == ReportKind::PlaybackVideoFrame; }));
    };
    const auto stoppedAt = [](const std::vector<Report>& all, size_t from) -> std::optional<size_t> {
        for (size_t i = from; i < all.size(); ++i) {
            if (all[i].kind == ReportKind::PauseReason && all[i].reason == 3) return i;
        }
        return std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dvr->script("NGetRecordData", c.recordData);
        const unsigned masks[1] = {c.mask};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, {2020, 3, 0, 2, 9, 0, 0, 0}, 0, 1.0), DIRA_OK);
        const size_t from = rec.reports().size();
        DIRA_PLAY_FORWARD(handle, 0);
        if (c.stopped) {
            ASSERT_TRUE(rec.waitUntil([&](const auto& all) { return stoppedAt(all, from).has_value(); },
                                      std::chrono::milliseconds(kMostMs) + kSlack))
                << "not reported stopped within its bound";
        }
        if (c.stopped) {
            // Up to past the hole: the DVR sends on after it.
            const size_t stopped = *stoppedAt(rec.reports(), from);
            EXPECT_FALSE(rec.waitUntil([&](const auto& all) { return pictures(all, stopped) > 0; }, c.quiet))
                << "pictures of the play came after its report";
        } else {
            EXPECT_TRUE(rec.waitUntil(
                [&](const auto& all) {
                    return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), [](const Report& r) {
                        return r.kind == ReportKind::PlaybackVideoFrame && r.time.wSecond >= 2 + kShortHoleSeconds;
                    });
                },
                kBackEndWait))
                << "the play did not go on past the hole";
            EXPECT_FALSE(stoppedAt(rec.reports(), from).has_value()) << "reported stopped while it went on";
        }
        DIRA_SEARCH_PAUSE(handle);
        dvr->script("NGetRecordData", {});
    }
}

// A listener that throws from any report of the back-end (the connect
// results, the record days and minutes, a pause, a play's end, a picture)
// loses that report only: the reports after it come, and the plays after it
// show their pictures.
TEST_F(PravikBackEnd, AListenerThatThrowsFromAnyReportLosesThatReportOnly) {
    constexpr uint32_t kMarch2Local = 1583074800;  // local 2020-03-02 00:00, UTC
    const test_support::ScopedSetting<PravikTiming> limits{
        {.answerLimitMs = 500, .silentPlayLimitMs = 300, .silentPlayCheckMs = 1000}};
    peer::PravikPeerConfig config;
    config.streamFramesPerSecond = 5;
    config.recordings.push_back({0, kMarch2Local + 9 * 3600, kMarch2Local + 12 * 3600});
    start(config);
    rec.setHook([](const Report&) { throw std::runtime_error("a listener threw"); });
    connectAndOpen(DIRA_SESSION_SEARCH);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    const unsigned masks[1] = {0x1};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t days = rec.count(ReportKind::RecordDay);
        ASSERT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2020, 3), DIRA_OK);
        ASSERT_EQ(rec.count(ReportKind::RecordDay), days + 1);
        const size_t minutes = rec.count(ReportKind::RecordMinute);
        ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2020, 3, 2), DIRA_OK);
        ASSERT_EQ(rec.count(ReportKind::RecordMinute), minutes + 1);
        // Past every recording: the play's end reported, and thrown from.
        const std::vector<int> before = Pauses(rec);
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, {2020, 3, 0, 2, 13, 0, 0, 0}, 0, 1.0), DIRA_OK);
        DIRA_PLAY_FORWARD(handle, 0);
        EXPECT_TRUE(test_support::Eventually(
            [&] {
                const std::vector<int> pauses = Pauses(rec);
                return std::count(pauses.begin(), pauses.end(), 3) > std::count(before.begin(), before.end(), 3);
            },
            kBackEndWait))
            << "not reported stopped";
        // A jump and a play after the throws show their pictures.
        const size_t shown = rec.count(ReportKind::PlaybackVideoFrame);
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, {2020, 3, 0, 2, 10, 0, 0, 0}, 0, 1.0), DIRA_OK);
        DIRA_PLAY_FORWARD(handle, 4);
        EXPECT_TRUE(rec.waitFor(ReportKind::PlaybackVideoFrame, shown + 20, kBackEndWait))
            << "no picture after the throws";
        DIRA_SEARCH_PAUSE(handle);
    }
    EXPECT_EQ(rec.count(ReportKind::SearchDisconnected), 0u);
    rec.setHook({});
}

TEST_F(PravikBackEnd, DroppedCommandConnectionIsReportedOnceOffTheSelectorThread) {
    start();
    connectAndOpen(DIRA_SESSION_LIVE);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    ASSERT_TRUE(WaitSession(rec, "search up"));
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    ASSERT_TRUE(WaitSession(rec, "main lost"));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Live, kBackEndWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Playback, kBackEndWait));
    EXPECT_TRUE(dvr->waitForClosed(PravikConnection::Task, kBackEndWait));
    DIRA_CLOSE(handle);
    EXPECT_EQ(Sessions(rec),
              (std::vector<std::string>{"main up", "live up", "search up", "live lost", "search lost", "main lost"}));
    const auto sessions = SessionReports(rec.reports());
    for (size_t i = 3; i < sessions.size(); ++i) {
        EXPECT_EQ(sessions[i].thread, "PravikReporterThread");
    }
}

// ---- the site's end and the sessions' openings ----

// The DVR drops the command connection and still takes new connections (a
// half-closed site): once the site's end has been reported, a session no
// longer opens. The opening fails and is reported neither as a connect nor,
// later, as an end; the DVR is not asked for it.
TEST_F(PravikBackEnd, NoSessionOpensOnceTheSiteHasEnded) {
    start();
    connect();
    sDIRAConnectionInfo info{};
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    ASSERT_TRUE(dvr->dropConnection(PravikConnection::Command));
    ASSERT_TRUE(WaitSession(rec, "main lost"));
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_FAIL);
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_FAIL);
    DIRA_CLOSE(handle);
    EXPECT_EQ(Sessions(rec), (std::vector<std::string>{"main up", "main lost"}));
    EXPECT_EQ(dvr->requests("LoginSession").size(), 1u) << "only the task session's login";
}

// The reports of one connection are in order: the site's end comes last,
// and a session reported up is reported ended before it.
void ExpectInOrder(const std::vector<std::string>& sessions) {
    const auto end = std::find_if(sessions.begin(), sessions.end(),
                                  [](const std::string& s) { return s.rfind("main ", 0) == 0 && s != "main up"; });
    ASSERT_NE(end, sessions.end()) << "the site's end is reported";
    EXPECT_EQ(std::vector<std::string>(end + 1, sessions.end()), std::vector<std::string>{})
        << "nothing after the site's end";
    for (const char* session : {"live", "search"}) {
        const std::string up = std::string(session) + " up";
        const auto opened = std::find(sessions.begin(), end, up);
        if (opened == end) continue;
        EXPECT_TRUE(std::any_of(opened, end,
                                [&](const std::string& s) {
                                    return s == std::string(session) + " lost" || s == std::string(session) + " closed";
                                }))
            << up << " is never reported ended";
    }
}

// The site's end racing a session's opening, both ways round: the DVR drops
// the command connection instead of answering the session's login, or right
// after the answer. Whichever the client sees first, the reports stay in order.
TEST(PravikSiteEnd, AnOpeningRacingTheSiteEndReportsInOrder) {
    struct Case {
        const char* name;
        peer::PravikScript script;
    };
    const Case cases[] = {
        {"dropped instead of the answer", {.mute = true, .times = 1, .dropCommandBefore = true}},
        {"dropped after the answer", {.times = 1, .dropCommandAfter = true}},
    };
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (const Case& c : cases) {
            for (const unsigned session : {unsigned{DIRA_SESSION_LIVE}, unsigned{DIRA_SESSION_SEARCH}}) {
                SCOPED_TRACE(std::string(c.name) + (session == DIRA_SESSION_LIVE ? ", live" : ", search"));
                RecordingListener rec;
                peer::PravikPeer dvr;
                dvr.start();
                DIRA_RegisterFamilies();
                const DIRAHandle handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
                DIRA_REGISTER_LISTENER(handle, 0, &rec, &rec, &rec, nullptr);
                ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr.port(), "admin", "1234"), DIRA_OK);
                ASSERT_EQ(Sessions(rec), std::vector<std::string>{"main up"});
                dvr.script("LoginSession", c.script);
                DIRA_OPEN_SESSION(handle, session, 0);
                ASSERT_TRUE(WaitSession(rec, "main lost"));
                DIRA_CLOSE(handle);
                DIRA_RELEASE(handle);
                ExpectInOrder(Sessions(rec));
                dvr.stop();
                EXPECT_TRUE(dvr.faults().empty()) << dvr.faults().front();
            }
        }
    }
}

// A live or search session closed as the DVR drops the command connection,
// the site's loss taken before the close, inside it (the session no longer
// open, its connection not yet closed), or while the close is reported. Each
// way round, every session reported up ends in exactly one final report
// before the site's end: the session closed in time is reported closed, the
// other one lost.
TEST(PravikSiteEnd, ASessionClosedAsTheSiteIsLostEndsInOneFinalReport) {
    enum class Landing { BeforeTheClose, InsideTheClose, WhileTheCloseIsReported };
    struct Case {
        const char* name;
        Landing landing;
    };
    const Case cases[] = {
        {"lost before the close", Landing::BeforeTheClose},
        {"lost inside the close", Landing::InsideTheClose},
        {"lost while the close is reported", Landing::WhileTheCloseIsReported},
    };
    constexpr int kRounds = 50;
    DIRA_RegisterFamilies();
    peer::PravikPeer dvr;
    dvr.start();
    for (int round = 0; round < kRounds; ++round) {
        for (const Case& c : cases) {
            for (const unsigned session : {unsigned{DIRA_SESSION_LIVE}, unsigned{DIRA_SESSION_SEARCH}}) {
                const bool live = session == DIRA_SESSION_LIVE;
                const std::string closed = live ? "live" : "search";
                const std::string other = live ? "search" : "live";
                SCOPED_TRACE(std::string(c.name) + ", " + closed + ", round " + std::to_string(round));
                RecordingListener rec;
                const DIRAHandle handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
                ASSERT_NE(handle, 0u);
                auto* const backEnd = static_cast<CMDSIPravik*>(reinterpret_cast<CMDSISuperClass*>(handle));
                DIRA_REGISTER_LISTENER(handle, 0, &rec, &rec, &rec, nullptr);
                ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", dvr.port(), "admin", "1234"), DIRA_OK);
                ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, 0), DIRA_OK);
                ASSERT_EQ(DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
                ASSERT_EQ(Sessions(rec), (std::vector<std::string>{"main up", "live up", "search up"}));
                // Returns once the back-end has decided the site's end.
                bool lost = false;
                auto loseTheSite = [&] {
                    lost = dvr.dropConnection(PravikConnection::Command) &&
                           test_support::Eventually([&] { return backEnd->SiteEndDecidedForTest(); }, kBackEndWait);
                };
                switch (c.landing) {
                    case Landing::BeforeTheClose:
                        loseTheSite();
                        break;
                    case Landing::InsideTheClose:
                        backEnd->SetCloseSessionHookForTest([&](unsigned) { loseTheSite(); });
                        break;
                    case Landing::WhileTheCloseIsReported:
                        rec.setHook([&](const Report& r) {
                            if (r.kind == (live ? ReportKind::LiveDisconnected : ReportKind::SearchDisconnected) &&
                                r.flag && !lost) {
                                loseTheSite();
                            }
                        });
                        break;
                }
                EXPECT_EQ(DIRA_CLOSE_SESSION(handle, session), DIRA_OK);
                backEnd->SetCloseSessionHookForTest(nullptr);
                rec.setHook(nullptr);
                EXPECT_TRUE(lost) << "the site's end came";
                ASSERT_TRUE(WaitSession(rec, "main lost"));
                DIRA_CLOSE(handle);
                DIRA_RELEASE(handle);
                const std::vector<std::string> expected = c.landing == Landing::BeforeTheClose
                                                              ? std::vector<std::string>{"main up",     "live up",
                                                                                         "search up",   "live lost",
                                                                                         "search lost", "main lost"}
                                                              : std::vector<std::string>{
                                                                    "main up",          "live up",       "search up",
                                                                    closed + " closed", other + " lost", "main lost"};
                ASSERT_EQ(Sessions(rec), expected);
            }
        }
    }
    dvr.stop();
    const auto faults = dvr.faults();
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// ---- calls bounded as a whole ----

// One back-end against its own simulated DVR, for one case of a table.
struct Site {
    explicit Site(peer::PravikPeerConfig config) : dvr(std::move(config)) {
        DIRA_RegisterFamilies();
        dvr.start();
        handle = DIRA_CREATE(DIRA_MODEL_PRAVIK);
        DIRA_REGISTER_LISTENER(handle, 0, &rec, &rec, &rec, nullptr);
    }
    ~Site() {
        DIRA_CLOSE(handle);
        DIRA_RELEASE(handle);
        const auto faults = dvr.faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        dvr.stop();
    }
    bool connect() {
        return DIRA_CONNECT(handle, "127.0.0.1", dvr.port(), "admin", "1234") == DIRA_OK &&
               Sessions(rec) == std::vector<std::string>{"main up"};
    }

    RecordingListener rec;
    peer::PravikPeer dvr;
    DIRAHandle handle = 0;
};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
}

constexpr uint32_t kLongMs = 30000;

// Camera 2's answer garbled, cut, refused by a closed connection or never
// sent: the site description returns within its limit whatever the camera
// count, and the cameras that answered in time keep their names and PTZ flags.
TEST(PravikBoundedCalls, SiteDescriptionKeepsTheCamerasThatAnsweredInTime) {
    constexpr int kCameras = 16;
    const std::string cameraAnswer = peer::pravikwire::answer(
        200, "NCameraInfo", 7,
        peer::pravikwire::xml("NCameraInfo", {{"ChannelNo", "2"},
                                              {"Assigned", "true"},
                                              {"SupportPTZ", "true"},
                                              {"SupportDualStream", "false"},
                                              {"CameraName", "Odd"}}));
    struct Case {
        const char* name;
        peer::PravikScript script;
        uint32_t answerMs;
        uint32_t boundMs;
        // Cameras [0, missingFrom) and [namedAgainFrom, kCameras) keep their names.
        int missingFrom;
        int namedAgainFrom;
        bool lost;  // the command connection ends
        std::chrono::milliseconds within;
    };
    const Case cases[] = {
        {"answer under an unknown command",
         {.channel = 2, .raw = peer::pravikwire::withHeader(cameraAnswer, "MessageID", "0x0000007F")},
         300,
         kLongMs,
         2,
         3,
         false,
         std::chrono::milliseconds(kLongMs / 3)},
        {"ContentLength -1",
         {.channel = 2, .raw = peer::pravikwire::withHeader(cameraAnswer, "ContentLength", "-1")},
         kLongMs,
         kLongMs,
         2,
         kCameras,
         true,
         std::chrono::milliseconds(kLongMs / 3)},
        {"connection closed inside the answer",
         {.channel = 2, .raw = cameraAnswer, .closeAfter = 40},
         kLongMs,
         kLongMs,
         2,
         kCameras,
         true,
         std::chrono::milliseconds(kLongMs / 3)},
        {"connection closed instead of the answer",
         {.closeInstead = true, .channel = 2},
         kLongMs,
         kLongMs,
         2,
         kCameras,
         true,
         std::chrono::milliseconds(kLongMs / 3)},
        {"one camera silent",
         {.mute = true, .channel = 2},
         kLongMs,
         1000,
         2,
         kCameras,
         false,
         std::chrono::milliseconds(kLongMs / 3)},
        // Answer by answer this would take 16 time limits.
        {"every camera silent",
         {.mute = true},
         300,
         1000,
         0,
         kCameras,
         false,
         std::chrono::milliseconds(kCameras * 300 / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::ScopedSetting<PravikTiming> limits{
            {.answerLimitMs = c.answerMs, .siteDescriptionLimitMs = c.boundMs, .recordQueryLimitMs = kLongMs}};
        peer::PravikPeerConfig config;
        config.cameras.clear();
        for (int i = 0; i < kCameras; ++i) {
            config.cameras.push_back({"Cam" + std::to_string(i), true, i % 2 == 0});
        }
        Site site(config);
        ASSERT_TRUE(site.connect());
        site.dvr.script("NCameraInfo", c.script);
        sDIRAConnectionInfo info{};
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(site.handle, &info), DIRA_OK);
        EXPECT_LT(Since(begin), c.within);
        EXPECT_EQ(info.dwChannelCount, unsigned(kCameras));
        for (int i = 0; i < kCameras; ++i) {
            const bool named = i < c.missingFrom || i >= c.namedAgainFrom;
            EXPECT_EQ(std::string(info.Channels[i].szName), named ? "Cam" + std::to_string(i) : "") << i;
            EXPECT_EQ(info.Channels[i].bPTZ, named && i % 2 == 0 ? 1u : 0u) << i;
        }
        if (c.lost) {
            EXPECT_TRUE(WaitSession(site.rec, "main lost"));
            EXPECT_EQ(site.dvr.requests("NCameraInfo").size(), 3u) << "nothing asked on the closed connection";
        }
    }
}

// A clock whose time moves only as the calling thread reads it (each read
// takes kStepUs: every step of a call takes its time on a loaded machine) and
// as waits pass: a wait that an answer ends passes no time, one that nothing
// can end (nothingComes) passes all of its time at once. It starts at the
// monotonic clock's now: the connection's keep-alive and silence limits,
// counted from moments stamped before, read true on it.
constexpr int64_t kStepUs = 1300;

test_support::FakeClock::Waits UntilAnswered(std::function<bool()> nothingComes) {
    return [nothingComes = std::move(nothingComes)](Condition& changed, int64_t, int64_t) {
        // Real time only until the answer comes or cannot come; 20 s at most.
        for (int slice = 0; slice < 2000; ++slice) {
            if (changed.wait(10)) return false;
            if (nothingComes()) break;
        }
        return true;
    };
}

// The site description's limit is one deadline taken when the call starts:
// every wait of the call, the device's and each camera's, runs to it and
// none past it, however long the steps between them take. Camera 2 never
// answers: its wait ends exactly at the call's limit, and no camera after it
// is asked.
TEST(PravikBoundedCalls, EveryWaitOfTheSiteDescriptionEndsByItsOneDeadline) {
    constexpr int kSiteMs = 2000;
    const test_support::ScopedSetting<PravikTiming> limits{
        {.answerLimitMs = kLongMs, .siteDescriptionLimitMs = kSiteMs, .recordQueryLimitMs = kLongMs}};
    peer::PravikPeerConfig config;
    config.cameras.clear();
    for (int i = 0; i < 8; ++i) config.cameras.push_back({"Cam" + std::to_string(i)});
    Site site(config);
    ASSERT_TRUE(site.connect());
    site.dvr.script("NCameraInfo", {.mute = true, .channel = 2});
    test_support::FakeClock clock(MonotonicClock::System().NowUs(), UntilAnswered([&site] {
                                      const auto asked = site.dvr.requests("NCameraInfo");
                                      return std::any_of(asked.begin(), asked.end(),
                                                         [](const auto& r) { return r.field("ChannelNo") == "2"; });
                                  }));
    sDIRAConnectionInfo info{};
    {
        const test_support::ScopedClock use(clock);
        // From here on, reads on this thread take their step; the first is the call's start.
        clock.StepReadsOnThisThread(kStepUs);
        ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(site.handle, &info), DIRA_OK);
    }
    ASSERT_TRUE(clock.FirstStep());
    const int64_t callEnd = *clock.FirstStep() + int64_t{kSiteMs} * 1000;
    const std::vector<int64_t> ends = clock.WaitEnds();
    ASSERT_FALSE(ends.empty());
    for (size_t i = 0; i < ends.size(); ++i) {
        EXPECT_LE(ends[i], callEnd) << "wait " << i << " ends " << ends[i] - callEnd << " us past the call's limit";
    }
    EXPECT_EQ(ends.back(), callEnd) << "the silent camera's wait runs to the call's limit";
    EXPECT_EQ(site.dvr.requests("NCameraInfo").size(), 3u) << "no camera asked once the limit has passed";
    EXPECT_STREQ(info.Channels[1].szName, "Cam1");
    EXPECT_STREQ(info.Channels[2].szName, "");
}

// Channel 1's record data lost in several ways: a record day or minute query
// returns within its limit and reports the channels that answered in time.
TEST(PravikBoundedCalls, RecordQueriesReportTheChannelsThatAnsweredInTime) {
    // Local (bias -540) 2020-03-02 00:00 is UTC 2020-03-01 15:00.
    constexpr uint32_t kMarch2Local = 1583074800;
    constexpr int kChannels = 4;
    // What channel 1's request meets, each script set field by field.
    peer::PravikScript closed, dropped, lostAnswer, silent;
    closed.closeInstead = true;
    dropped.dropTaskAfterBlocks = 1;
    lostAnswer.raw = peer::pravikwire::withHeader(peer::pravikwire::answer(200, "NGetRecordData", 12, ""), "MessageID",
                                                  "0x0000007F");
    silent.mute = true;
    for (peer::PravikScript* script : {&closed, &dropped, &lostAnswer, &silent}) script->channel = 1;
    struct Case {
        const char* name;
        const peer::PravikScript* script;
        uint32_t answerMs;
        uint32_t boundMs;
        std::vector<int> reported;
        bool lost;  // the command connection ends
        size_t requests;
    };
    const Case cases[] = {
        {"command connection closed", &closed, kLongMs, kLongMs, {0}, true, 2},
        {"task connection dropped", &dropped, kLongMs, kLongMs, {0}, false, 2},
        {"answer lost", &lostAnswer, 300, kLongMs, {0, 2, 3}, false, 4},
        {"silent", &silent, kLongMs, 1000, {0}, false, 2},
    };
    for (const bool perDay : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(perDay ? "days, " : "minutes, ") + c.name);
            const test_support::ScopedSetting<PravikTiming> limits{
                {.answerLimitMs = c.answerMs, .siteDescriptionLimitMs = kLongMs, .recordQueryLimitMs = c.boundMs}};
            peer::PravikPeerConfig config;
            for (int ch = 0; ch < kChannels; ++ch) {
                // Minute 60 + ch of March 2, and March 10 + ch.
                const uint32_t minute = kMarch2Local + 3600 + 60 * uint32_t(ch);
                const uint32_t day = kMarch2Local + (8 + uint32_t(ch)) * 86400;
                config.recordings.push_back({ch, minute, minute + 30});
                config.recordings.push_back({ch, day, day + 30});
            }
            Site site(config);
            ASSERT_TRUE(site.connect());
            sDIRAConnectionInfo info{};
            ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(site.handle, &info), DIRA_OK);
            ASSERT_EQ(info.dwChannelCount, unsigned(kChannels));
            ASSERT_EQ(DIRA_OPEN_SESSION(site.handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
            site.dvr.script("NGetRecordData", *c.script);

            const auto begin = std::chrono::steady_clock::now();
            if (perDay) {
                ASSERT_EQ(DIRA_REQUEST_RECORDDAY(site.handle, 2020, 3), DIRA_OK);
            } else {
                ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(site.handle, 2020, 3, 2), DIRA_OK);
            }
            EXPECT_LT(Since(begin), std::chrono::milliseconds(kLongMs / 3));
            EXPECT_EQ(site.dvr.requests("NGetRecordData").size(), c.requests) << "nothing asked on a closed connection";
            if (c.lost) {
                EXPECT_TRUE(WaitSession(site.rec, "main lost"));
            }
            if (perDay) {
                uint32_t expected = 1u << 1;  // March 2
                for (int ch : c.reported) expected |= 1u << (9 + ch);
                EXPECT_EQ(DayMasks(site.rec), std::vector<uint32_t>{expected});
            } else {
                const auto minutes = Minutes(site.rec);
                ASSERT_EQ(minutes.size(), 64u * 1440u);
                for (int ch = 0; ch < kChannels; ++ch) {
                    const bool reported = std::find(c.reported.begin(), c.reported.end(), ch) != c.reported.end();
                    EXPECT_EQ(minutes[size_t(ch) * 1440 + 60 + size_t(ch)], reported ? 1 : 0) << ch;
                }
            }
        }
    }
}

// ---- connections the DVR ends ----

// The stream sessions' reports, in order, for a site connected and described.
struct StreamSite : Site {
    explicit StreamSite(peer::PravikPeerConfig config = {}) : Site(std::move(config)) {}
    bool describe() {
        sDIRAConnectionInfo info{};
        return connect() && DIRA_QUERY_CONNECTION_INFO(handle, &info) == DIRA_OK;
    }
    bool open(unsigned session) {
        const std::string up = session == DIRA_SESSION_LIVE ? "live up" : "search up";
        const auto before = Sessions(rec);
        return DIRA_OPEN_SESSION(handle, session, 0) == DIRA_OK && Sessions(rec).size() == before.size() + 1 &&
               Sessions(rec).back() == up;
    }
};

// The DVR ends a live or a playback connection: that session is reported
// lost, once, by the back-end's own thread; the site and the other session
// stay up, and the session opens again.
TEST(PravikStreamLoss, AStreamConnectionTheDvrEndsIsItsSessionsLoss) {
    for (const unsigned session : {unsigned{DIRA_SESSION_LIVE}, unsigned{DIRA_SESSION_SEARCH}}) {
        const bool live = session == DIRA_SESSION_LIVE;
        SCOPED_TRACE(live ? "live" : "playback");
        const std::string name = live ? "live" : "search";
        StreamSite site;
        ASSERT_TRUE(site.describe());
        ASSERT_TRUE(site.open(DIRA_SESSION_LIVE));
        ASSERT_TRUE(site.open(DIRA_SESSION_SEARCH));
        ASSERT_TRUE(site.dvr.dropConnection(live ? PravikConnection::Live : PravikConnection::Playback));
        ASSERT_TRUE(WaitSession(site.rec, name + " lost"));
        EXPECT_TRUE(site.dvr.connected(PravikConnection::Command));
        EXPECT_TRUE(site.dvr.connected(live ? PravikConnection::Playback : PravikConnection::Live));
        const auto lost = site.rec.last(live ? ReportKind::LiveDisconnected : ReportKind::SearchDisconnected);
        ASSERT_TRUE(lost);
        EXPECT_EQ(lost->thread, "PravikReporterThread");
        ASSERT_TRUE(site.open(session)) << "the session opens again";
        DIRA_CLOSE(site.handle);
        EXPECT_EQ(Sessions(site.rec),
                  (std::vector<std::string>{"main up", "live up", "search up", name + " lost", name + " up",
                                            "live closed", "search closed", "setup closed", "main closed"}));
    }
}

// The DVR ends the stream connection right after it answered its login,
// while the back-end reports the opening: the opening is reported failed, or
// reported up and then lost, never up without an end.
TEST(PravikStreamLoss, AConnectionEndedAsItsOpeningIsReportedHasOneFinalReport) {
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        for (const unsigned session : {unsigned{DIRA_SESSION_LIVE}, unsigned{DIRA_SESSION_SEARCH}}) {
            const bool live = session == DIRA_SESSION_LIVE;
            SCOPED_TRACE(std::string(live ? "live" : "playback") + " round " + std::to_string(round));
            const std::string name = live ? "live" : "search";
            StreamSite site;
            ASSERT_TRUE(site.describe());
            std::vector<std::pair<std::string, std::string>> children;
            if (!live) children.push_back({"StreamSessionID", "PB-77"});
            const std::string answer = peer::pravikwire::answer(200, "LoginSession", 4,
                                                                peer::pravikwire::xml("SessionResult", children));
            site.dvr.script("LoginSession", {.times = 1, .raw = answer, .closeAfter = answer.size()});
            DIRA_OPEN_SESSION(site.handle, session, 0);
            ASSERT_TRUE(
                site.dvr.waitForClosed(live ? PravikConnection::Live : PravikConnection::Playback, kBackEndWait));
            const auto sessions = Sessions(site.rec);
            if (std::find(sessions.begin(), sessions.end(), name + " up") != sessions.end()) {
                ASSERT_TRUE(WaitSession(site.rec, name + " lost"));
            } else {
                EXPECT_EQ(sessions.back(), name + " failed");
            }
            DIRA_CLOSE(site.handle);
            const auto all = Sessions(site.rec);
            EXPECT_EQ(std::count(all.begin(), all.end(), name + " lost") +
                          std::count(all.begin(), all.end(), name + " failed") +
                          std::count(all.begin(), all.end(), name + " closed"),
                      1)
                << "one final report of the opening";
        }
    }
}

// A length no unit can have ends its connection at once, as soon as it is
// read (the DVR may send nothing after it), whatever the time limits: in an
// answer on the command connection it is the site's loss (during the
// connect, a failed connect); in a stream frame's header it is its session's
// loss; in a record-status frame's the task connection ends.
TEST(PravikImpossibleLengths, EndTheirConnectionAtOnce) {
    const std::string cameraAnswer = peer::pravikwire::answer(
        200, "NCameraInfo", 7, peer::pravikwire::xml("NCameraInfo", {{"ChannelNo", "1"}, {"CameraName", "Hall"}}));
    const std::string loginAnswer = peer::pravikwire::answer(
        200, "Login", 2, peer::pravikwire::xml("LoginResult", {{"SessionID", "5F3A-0001"}}));
    // A frame header of the kind with the length field set.
    auto header = [](bool stream, int32_t length) {
        auto bytes = stream ? peer::pravikwire::streamFrame(0, 0x4D, 0, {}) : peer::pravikwire::recordStatus(0, 0, {});
        const size_t at = stream ? 8 : 14;
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
        return bytes;
    };
    // The answer with its ContentLength replaced, cut after its length's line
    // or after the content's prefix, or whole.
    enum class Cut { Whole, AfterLength, AfterPrefix };
    auto garbled = [](const std::string& answer, const std::string& length, Cut cut) {
        const std::string text = peer::pravikwire::withHeader(answer, "ContentLength", length);
        switch (cut) {
            case Cut::AfterLength:
                return text.substr(0, text.find("\r\n", text.find("ContentLength: ")) + 2);
            case Cut::AfterPrefix:
                return text.substr(0, text.find("Content: ") + 9);
            case Cut::Whole:
                break;
        }
        return text;
    };
    enum class Where { Login, Answer, Live, Playback, Task };
    struct Case {
        const char* name;
        Where where;
        std::string length;  // an answer's ContentLength
        Cut cut;
        int32_t frameLength;
        const char* report;  // what the session reports say last
    };
    const Case cases[] = {
        {"answer over 64 MiB", Where::Answer, "67108865", Cut::Whole, 0, "main lost"},
        {"answer over 64 MiB, nothing after its prefix", Where::Answer, "67108865", Cut::AfterPrefix, 0, "main lost"},
        {"answer of 2^31 bytes, nothing after its length", Where::Answer, "2147483648", Cut::AfterLength, 0,
         "main lost"},
        {"answer of 10^12 bytes", Where::Answer, "1000000000000", Cut::Whole, 0, "main lost"},
        {"negative answer, nothing after its prefix", Where::Answer, "-5", Cut::AfterPrefix, 0, "main lost"},
        {"login answer over 64 MiB", Where::Login, "99999999", Cut::Whole, 0, "main failed"},
        {"login answer over 64 MiB, nothing after its prefix", Where::Login, "99999999", Cut::AfterPrefix, 0,
         "main failed"},
        {"live frame over 64 MiB", Where::Live, "", Cut::Whole, 64 * 1024 * 1024, "live lost"},
        {"live frame of 2^31 - 1 bytes", Where::Live, "", Cut::Whole, 0x7FFFFFFF, "live lost"},
        {"negative live frame", Where::Live, "", Cut::Whole, -1, "live lost"},
        {"playback frame over 64 MiB", Where::Playback, "", Cut::Whole, 64 * 1024 * 1024, "search lost"},
        {"negative playback frame", Where::Playback, "", Cut::Whole, INT32_MIN, "search lost"},
        {"record-status frame over 64 MiB", Where::Task, "", Cut::Whole, 64 * 1024 * 1024, "main up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The protocol's keep-alive and silence limits: the loss must not wait for them.
        const test_support::ScopedSetting<PravikTiming> limits{{.answerLimitMs = kLongMs}};
        StreamSite site;
        // Nothing but the length may end the connection.
        site.dvr.script("KeepAlive", {.mute = true});
        const auto begin = std::chrono::steady_clock::now();
        if (c.where == Where::Login) {
            site.dvr.script("Login", {.times = 1, .raw = garbled(loginAnswer, c.length, c.cut)});
            ASSERT_EQ(DIRA_CONNECT(site.handle, "127.0.0.1", site.dvr.port(), "admin", "1234"), DIRA_OK);
            EXPECT_EQ(Sessions(site.rec), std::vector<std::string>{c.report});
            EXPECT_LT(Since(begin), std::chrono::milliseconds(kLongMs / 3)) << "not at the answer's time limit";
            EXPECT_TRUE(site.dvr.waitForClosed(PravikConnection::Command, kBackEndWait));
            continue;
        }
        ASSERT_TRUE(site.describe());
        switch (c.where) {
            case Where::Answer: {
                site.dvr.script("NCameraInfo", {.channel = 1, .raw = garbled(cameraAnswer, c.length, c.cut)});
                sDIRAConnectionInfo info{};
                DIRA_QUERY_CONNECTION_INFO(site.handle, &info);
                ASSERT_TRUE(site.dvr.waitForClosed(PravikConnection::Command, kBackEndWait));
                break;
            }
            case Where::Live:
            case Where::Playback: {
                const bool live = c.where == Where::Live;
                ASSERT_TRUE(site.open(live ? DIRA_SESSION_LIVE : DIRA_SESSION_SEARCH));
                const PravikConnection kind = live ? PravikConnection::Live : PravikConnection::Playback;
                ASSERT_TRUE(site.dvr.sendRaw(kind, header(true, c.frameLength)));
                ASSERT_TRUE(site.dvr.waitForClosed(kind, kBackEndWait));
                EXPECT_TRUE(site.dvr.connected(PravikConnection::Command));
                break;
            }
            case Where::Task:
                ASSERT_TRUE(site.dvr.sendRaw(PravikConnection::Task, header(false, c.frameLength)));
                ASSERT_TRUE(site.dvr.waitForClosed(PravikConnection::Task, kBackEndWait));
                EXPECT_TRUE(site.dvr.connected(PravikConnection::Command));
                break;
            case Where::Login:
                break;
        }
        EXPECT_LT(Since(begin), std::chrono::milliseconds(kLongMs / 3)) << "not at a time limit";
        ASSERT_TRUE(WaitSession(site.rec, c.report));
        EXPECT_EQ(Sessions(site.rec).back(), c.report);
    }
}

// ---- Close and the report windows ----

// Close while another thread is inside a report (its handler held): Close
// waits for it, and returns with every end reported after it; nothing is
// reported once it has returned. The report held is a session's opening on
// a consumer, or a loss on the back-end's reporter thread.
TEST(PravikClose, WaitsForTheReportsOfOtherThreads) {
    enum class Trigger { OpenSearch, DropCommand, DropLive };
    struct Case {
        const char* name;
        Trigger trigger;
        ReportKind held;
        std::vector<std::string> atReturn;
    };
    const Case cases[] = {
        {"a search opening reported on another thread",
         Trigger::OpenSearch,
         ReportKind::SearchConnectResult,
         {"main up", "search up", "live closed", "search closed", "setup closed", "main closed"}},
        {"the site's loss, held at its first session's end",
         Trigger::DropCommand,
         ReportKind::LiveDisconnected,
         {"main up", "live up", "live lost", "main lost"}},
        {"a live connection's loss",
         Trigger::DropLive,
         ReportKind::LiveDisconnected,
         {"main up", "live up", "live lost", "search closed", "setup closed", "main closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Longer than any hold here: Close waits for the handler, not its limit.
        const test_support::ScopedSetting<PravikTiming> limits{{.answerLimitMs = kLongMs}};
        StreamSite site;
        ASSERT_TRUE(site.describe());
        if (c.trigger != Trigger::OpenSearch) {
            ASSERT_TRUE(site.open(DIRA_SESSION_LIVE));
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool release = false;
        site.rec.setHook([&](const Report& r) {
            std::unique_lock<std::mutex> lock(mutex);
            if (r.kind != c.held || held) return;
            held = true;
            changed.notify_all();
            changed.wait_for(lock, kBackEndWait, [&] { return release; });
        });
        std::thread opener;
        switch (c.trigger) {
            case Trigger::OpenSearch:
                opener = std::thread([&] { DIRA_OPEN_SESSION(site.handle, DIRA_SESSION_SEARCH, 0); });
                break;
            case Trigger::DropCommand:
                ASSERT_TRUE(site.dvr.dropConnection(PravikConnection::Command));
                break;
            case Trigger::DropLive:
                ASSERT_TRUE(site.dvr.dropConnection(PravikConnection::Live));
                break;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, kBackEndWait, [&] { return held; }));
        }
        std::atomic<bool> returned{false};
        std::vector<std::string> atReturn;
        std::thread closer([&] {
            DIRA_CLOSE(site.handle);
            atReturn = Sessions(site.rec);
            returned = true;
        });
        // A Close that did not wait would return meanwhile.
        EXPECT_FALSE(test_support::Eventually([&] { return returned.load(); }, 1s)) << "Close returned first";
        {
            std::lock_guard<std::mutex> lock(mutex);
            release = true;
        }
        changed.notify_all();
        closer.join();
        if (opener.joinable()) opener.join();
        site.rec.setHook(nullptr);
        EXPECT_EQ(atReturn, c.atReturn);
        EXPECT_EQ(Sessions(site.rec), c.atReturn) << "nothing reported once Close returned";
    }
}

// Close from inside a report handler does not wait for the window its own
// caller holds: the ends follow that report, once, in order.
TEST(PravikClose, FromAReportHandlerReportsTheEndsAfterThatReport) {
    StreamSite site;
    ASSERT_TRUE(site.describe());
    bool closed = false;
    site.rec.setHook([&](const Report& r) {
        if (r.kind == ReportKind::SearchConnectResult && !closed) {
            closed = true;
            DIRA_CLOSE(site.handle);
        }
    });
    EXPECT_EQ(DIRA_OPEN_SESSION(site.handle, DIRA_SESSION_SEARCH, 0), DIRA_OK);
    site.rec.setHook(nullptr);
    EXPECT_TRUE(closed);
    EXPECT_EQ(Sessions(site.rec), (std::vector<std::string>{"main up", "search up", "live closed", "search closed",
                                                            "setup closed", "main closed"}));
    EXPECT_TRUE(site.dvr.waitForClosed(PravikConnection::Command, kBackEndWait));
}

}  // namespace
