#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DIRALibrary/src/DIRAFamilies/DIRAFamilies.h"
#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacyTables.h"
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacyApp.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "mediakit/codec/CodecInfo.h"
#include "tests/networkkit/protocol/HookLog.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedSetting.h"
#include "tests/DIRALibrary/DIRA_Legacy/LegacyPools.h"
#include "simulators/WireBytes.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/legacy/LegacyWire.h"
#include "tests/support/listeners/RecordingListener.h"

using namespace Legacy;

namespace {

constexpr auto kWait = std::chrono::milliseconds(20000);

std::string bytes(const std::string& payload, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < payload.size(); ++i) {
        if (i > 0) out += ' ';
        out += std::to_string(static_cast<uint8_t>(payload[i]));
    }
    return out;
}

using test_support::RecordingListener;
using test_support::Report;
using test_support::ReportKind;

// A report of the back-end as one line of the log.
std::string Line(const Report& r) {
    const auto n = [](auto value) { return std::to_string(value); };
    // The sessions' reports, in the order they are declared: each session's
    // connect result, then its end.
    static_assert(static_cast<int>(ReportKind::SetupDisconnected) - static_cast<int>(ReportKind::MainConnectResult) ==
                  7);
    const int session = static_cast<int>(r.kind) - static_cast<int>(ReportKind::MainConnectResult);
    if (session >= 0 && session <= 7) {
        static const char* const kSessions[] = {"main", "live", "search", "setup"};
        // An end asked for is "closed", one the connection's loss caused "lost".
        if (session % 2 == 1) return std::string(kSessions[session / 2]) + (r.flag ? " closed" : " lost");
        return std::string(kSessions[session / 2]) + (r.flag ? " up" : " failed");
    }
    // Reports logged as a word and their value, or their reason.
    static const std::map<ReportKind, std::string> kValues = {
        {ReportKind::MotionEvent, "motion"},   {ReportKind::SensorEvent, "sensor"},
        {ReportKind::Event, "event"},          {ReportKind::CameraStatus, "status"},
        {ReportKind::EventList, "event list"}, {ReportKind::EventCalendar, "event calendar"},
        {ReportKind::SectionCount, "sections"}};
    static const std::map<ReportKind, std::string> kReasons = {{ReportKind::LiveSessionClosed, "live reason"},
                                                               {ReportKind::PauseReason, "pause"},
                                                               {ReportKind::SearchSessionClosed, "search reason"},
                                                               {ReportKind::SetupSessionClosed, "setup reason"}};
    if (const auto word = kValues.find(r.kind); word != kValues.end()) return word->second + " " + n(r.value);
    if (const auto word = kReasons.find(r.kind); word != kReasons.end()) return word->second + " " + n(r.reason);
    switch (r.kind) {
        case ReportKind::LiveVideoFrame:
            return "video ch" + n(r.channel) + " codec " + n(r.codec) + " size " + n(r.size);
        case ReportKind::LiveAudioFrame:
            return "audio codec " + n(r.codec);
        case ReportKind::RelayList:
            return "relays " + n(r.relayList.byCount);
        case ReportKind::RelayStatus:
            return "relay " + n(r.relay.byRelayID) + " " + n(r.relay.bOn) + " " + n(r.relay.bFlag);
        case ReportKind::CameraCovert:
            return "covert " + n(r.channel) + " " + n(r.flag);
        case ReportKind::PlaybackVideoFrame:
            return "recorded ch" + n(r.channel) + " " + n(r.time.wHour) + ":" + n(r.time.wMinute) + ":" +
                   n(r.time.wSecond);
        case ReportKind::PlaybackAudioFrame:
            return "recorded audio " + n(r.codec);
        case ReportKind::RecordDay:
            return "days " + n(r.year) + "-" + n(r.month) + " " + n(r.value);
        case ReportKind::RecordMinute:
            return "minutes " + n(r.channelCount) + " sections " + n(r.sectionCount);
        case ReportKind::OsdImage:
            return "osd image " + n(r.width) + "x" + n(r.height) + " " + n(r.size) +
                   (r.data == std::vector<uint8_t>(64, 0x5A) ? " as sent" : " changed");
        case ReportKind::OsdSizeInfo:
            return "osd size " + n(r.osd[0]) + " " + n(r.osd[1]) + " " + n(r.osd[2]) + " " + n(r.osd[3]) + " " +
                   n(r.osd[4]) + " " + n(r.osd[5]);
        case ReportKind::SetupLoginResult:
            return std::string("osd login ") + (r.flag ? "ok" : "refused");
        default:
            return ReportKindName(r.kind);
    }
}

class LegacyBackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        DIRA_RegisterFamilies();
        handle = DIRA_CREATE(DIRA_MODEL_LEGACY);
        ASSERT_NE(handle, 0u);
        // Every report also goes to the log, one line each, as it arrives.
        listener.setHook([this](const Report& r) { log.note(Line(r)); });
        DIRA_REGISTER_LISTENER(handle, 0, &listener, &listener, &listener, &listener);
    }

    void TearDown() override {
        if (handle != 0) {
            DIRA_CLOSE(handle);
            DIRA_RELEASE(handle);
        }
        EXPECT_TRUE(peer.violations().empty()) << peer.violations().front();
        peer.stop();
    }

    void connect(const legacypeer::Script& script, const char* password = "1234") {
        peer.setScript(script);
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", peer.port(), "admin", password), DIRA_OK);
    }

    // Connects with the script, opens the search session and starts a search
    // of channel 0 at 2024-03-01 11:00, whose jump the DVR has answered.
    // connection: the index of the playback connection.
    void searchAtEleven(const legacypeer::Script& script, size_t& connection) {
        connect(script);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_OK);
        connection = peer.connectionCount() - 1;
        const unsigned masks[] = {0x1};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 0, 0, 0}, 0, 1.0), DIRA_OK);
        ASSERT_TRUE(log.waitCount("pause", 1, kWait));
    }

    void openLive(const legacypeer::Script& script) {
        connect(script);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 1, 0), DIRA_OK);
        ASSERT_EQ(log.matching("live"), std::vector<std::string>{"live up"});
    }

    test_support::ScopedSetting<LegacyTiming> timing;
    RecordingListener listener;
    HookLog log;
    legacypeer::LegacyPeer peer;
    DIRAHandle handle = 0;
};

TEST(LegacyFactory, CreatesOnlyForItsId) {
    CMDSILegacyApp app(0);
    for (int id = 0; id <= 10; ++id) {
        std::unique_ptr<CMDSISuperClass> backEnd(app.Create(static_cast<eDIRAModelID>(id)));
        EXPECT_EQ(dynamic_cast<CMDSILegacy*>(backEnd.get()) != nullptr, id == 7) << id;
    }
}

TEST_F(LegacyBackEnd, OpenReportsAtOnceAndCloseReportsEverySession) {
    // Nothing listens there: the main session has no connection of its own.
    ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", 1, "admin", "1234"), DIRA_OK);
    EXPECT_EQ(log.take(), std::vector<std::string>{"main up"});
    sDIRAConnectionInfo info{};
    info.dwRelayCount = 9;
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_NOT_CONNECTED);
    EXPECT_EQ(info.dwRelayCount, 9u);
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, 4, 0), DIRA_FAIL);
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, 0), DIRA_FAIL);
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, 1), DIRA_FAIL);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0), DIRA_NOT_CONNECTED);
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, nullptr, 0, 0), DIRA_FAIL);
    DIRA_CLOSE(handle);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"live closed", "search closed", "setup closed", "main closed"}));
}

TEST_F(LegacyBackEnd, LiveSessionDescribesTheSiteAndStreams) {
    legacypeer::Script script;
    script.remoteSystem = {0, 0, 0, 0, 6};
    openLive(script);
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, 1, 0), DIRA_FAIL) << "already open";

    sDIRAConnectionInfo info{};
    info.Channels[5].bExist = 1;
    ASSERT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    EXPECT_EQ(info.dwChannelCount, 4u);
    EXPECT_EQ(info.dwRelayCount, 6u);
    EXPECT_TRUE(info.bPTZAuth);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.Channels[i].bExist, 1u) << i;
        EXPECT_EQ(info.Channels[i].bPTZ, i % 2 == 0 ? 1u : 0u) << i;
        EXPECT_EQ(std::string(info.Channels[i].szName), "CAM " + std::to_string(i + 1));
    }
    EXPECT_EQ(info.Channels[5].bExist, 0u);
    EXPECT_EQ(log.matching("covert"),
              (std::vector<std::string>{"covert 0 0", "covert 1 0", "covert 2 0", "covert 3 0"}));

    const unsigned masks[] = {0x5};
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 1, 0), DIRA_OK);
    ASSERT_TRUE(log.waitCount("video", 6, kWait));
    EXPECT_EQ(log.matching("video")[0], "video ch0 codec " + std::to_string(DIRA_CODEC_H264) + " size 16");
    EXPECT_EQ(log.matching("video")[1], "video ch2 codec " + std::to_string(DIRA_CODEC_H264) + " size 18");

    // Audio is asked for every channel whatever the masks say.
    ASSERT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_AUDIO, masks, 1, 0), DIRA_OK);
    ASSERT_TRUE(peer.waitForRequest(0, 0x10B, 1, kWait));
    EXPECT_EQ(bytes(peer.requests(0).back().payload, 4), "255 255 255 255");
    ASSERT_TRUE(log.waitCount("audio", 4, kWait));
    EXPECT_EQ(log.matching("audio")[0], "audio codec 7");

    // A motion state reported twice is reported once.
    peer.sendEvent(0, 2, 0x3);
    peer.sendEvent(0, 2, 0x3);
    peer.sendEvent(0, 3, 0x4);
    ASSERT_TRUE(log.waitCount("sensor", 1, kWait));
    EXPECT_EQ(log.matching("motion"), std::vector<std::string>{"motion 3"});

    DIRA_STOP_LIVE(handle);
    ASSERT_TRUE(log.waitCount("live reason", 1, kWait));
    EXPECT_EQ(log.matching("live closed"), std::vector<std::string>{"live closed"});
    // The dropped session leaves room for a new one.
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, 1, 0), DIRA_OK);
    EXPECT_EQ(log.matching("live up").size(), 2u);
}

// A session's end is reported as asked for only when the back-end was asked
// to end it; one the DVR caused (a garbled frame length, a closed
// connection) is a loss, whatever the connection's close reason.
TEST_F(LegacyBackEnd, OnlyAnEndAskedForIsReportedAsAskedFor) {
    enum class End { GarbledLength, DvrCloses, Stop, CloseSession };
    const struct {
        const char* name;
        unsigned session;
        End end;
        std::vector<std::string> reports;
    } cases[] = {
        {"live, a garbled length", 1, End::GarbledLength, {"live lost", "live reason 303"}},
        {"live, the DVR closes", 1, End::DvrCloses, {"live lost", "live reason 102"}},
        {"live, stopped", 1, End::Stop, {"live closed", "live reason 0"}},
        {"live, its session closed", 1, End::CloseSession, {"live closed", "live reason 0"}},
        {"search, a garbled length", 2, End::GarbledLength, {"search lost", "search reason 303"}},
        {"search, the DVR closes", 2, End::DvrCloses, {"search lost", "search reason 102"}},
        {"search, stopped", 2, End::Stop, {"search closed"}},
        {"search, its session closed", 2, End::CloseSession, {"search closed", "search reason 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        log.take();
        connect(legacypeer::Script());
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, c.session, 0), DIRA_OK);
        const std::string kind = c.session == 1 ? "live" : "search";
        ASSERT_EQ(log.matching(kind), std::vector<std::string>{kind + " up"});
        log.take();
        const size_t connection = peer.connectionCount() - 1;
        switch (c.end) {
            case End::GarbledLength:
                // A frame header whose length no frame may have.
                peer.sendRaw(connection, std::string("\x06\x17\x01\x01\x7f\xff\xff\xff", 8));
                break;
            case End::DvrCloses:
                peer.close(connection);
                break;
            case End::Stop:
                if (c.session == 1) {
                    DIRA_STOP_LIVE(handle);
                } else {
                    DIRA_STOP_SEARCH(handle);
                }
                break;
            case End::CloseSession:
                EXPECT_EQ(DIRA_CLOSE_SESSION(handle, c.session), DIRA_OK);
                break;
        }
        ASSERT_TRUE(log.waitCount(kind, c.reports.size(), kWait));
        EXPECT_EQ(log.matching(kind), c.reports);
        // The next session is up again.
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, c.session, 0), DIRA_OK);
        EXPECT_EQ(log.matching(kind + " up"), std::vector<std::string>{kind + " up"});
    }
}

// The caller is held between a session's connect and its report while the
// DVR closes the connection right after its login answer, until that close
// has reached the back-end: the session is reported up, then its end, once,
// and it is gone.
TEST_F(LegacyBackEnd, ASessionClosedBeforeItsConnectIsReportedEndsAfterIt) {
    const struct {
        unsigned session;
        const char* name;
        ReportKind up;
        ReportKind end;
        std::vector<std::string> reports;
    } cases[] = {
        {DIRA_SESSION_LIVE,
         "live",
         ReportKind::LiveConnectResult,
         ReportKind::LiveDisconnected,
         {"live up", "live lost", "live reason 102"}},
        {DIRA_SESSION_SEARCH,
         "search",
         ReportKind::SearchConnectResult,
         ReportKind::SearchDisconnected,
         {"search up", "search lost", "search reason 102"}},
        {DIRA_SESSION_SETUP,
         "setup",
         ReportKind::SetupConnectResult,
         ReportKind::SetupDisconnected,
         {"setup up", "setup reason 102", "setup closed"}},
    };
    // The hold goes with the test.
    struct Unhook {
        RecordingListener& listener;
        ~Unhook() { listener.setBeforeHook(nullptr); }
    } unhook{listener};
    auto* const backEnd = static_cast<CMDSILegacy*>(reinterpret_cast<CMDSISuperClass*>(handle));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        listener.setBeforeHook(nullptr);
        log.take();
        listener.clear();
        connect(legacypeer::Script());
        std::atomic<bool> held{false};
        listener.setBeforeHook([&, logins = peer.connectionCount() + 1](const Report& r) {
            if (r.kind != c.up || !r.flag) return;
            // The setup session is reported up once its connection has started.
            EXPECT_TRUE(peer.waitForLogins(logins, kWait));
            peer.close(peer.connectionCount() - 1);
            held = test_support::Eventually(
                [&] { return listener.count(c.end) != 0 || backEnd->EndAwaitsConnectReportForTest(c.session); });
        });
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, c.session, 0), DIRA_OK);
        ASSERT_TRUE(log.waitCount(c.reports.back(), 1, kWait)) << ::testing::PrintToString(log.matching(""));
        EXPECT_TRUE(held.load()) << "the connection's close never reached the back-end";
        EXPECT_EQ(log.matching(c.name), c.reports);
        EXPECT_EQ(listener.count(c.end), 1u);
        listener.setBeforeHook(nullptr);
        if (c.session != DIRA_SESSION_SETUP) {
            // Opened on the calling thread: its end has been reported when the call returns.
            EXPECT_EQ(DIRA_OPEN_SESSION(handle, c.session, 0), DIRA_OK) << "the session is gone";
        }
    }
}

TEST_F(LegacyBackEnd, ControlsReachTheDvrAsBytes) {
    openLive(legacypeer::Script());
    const struct {
        const char* name;
        uint16_t type;
        size_t length;  // bytes compared
        const char* sent;
        int (*call)(DIRAHandle);
    } cases[] = {
        // kind, channel, function, start 1 / stop 2, speed
        {"stop before any move", 0x104, 5, "1 0 255 2 0",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PTZ(h, 0, MDSI_PTZ_STOP, 0)); }},
        {"up", 0x104, 5, "1 3 1 1 0", [](DIRAHandle h) { return int(DIRA_CONTROL_PTZ(h, 3, MDSI_PTZ_UP, 0.5f)); }},
        {"stop ends the up move", 0x104, 5, "1 3 1 2 0",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PTZ(h, 3, MDSI_PTZ_STOP, 0)); }},
        {"no function for 13", 0x104, 5, "1 1 255 1 0",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PTZ(h, 1, static_cast<eMDSIPTZ>(13), 1)); }},
        {"down-left", 0x104, 5, "1 2 5 1 0",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PTZ(h, 2, static_cast<eMDSIPTZ>(8), 1)); }},
        {"zoom in", 0x104, 5, "1 2 8 1 4", [](DIRAHandle h) { return int(DIRA_CONTROL_ZOOM(h, 2, true, 0.5f)); }},
        {"zoom out", 0x104, 5, "1 2 9 1 1", [](DIRAHandle h) { return int(DIRA_CONTROL_ZOOM(h, 2, false, 0)); }},
        // kind, channel, action, preset
        {"preset go to", 0x104, 4, "3 5 2 3",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PRESET(h, 5, DIRA_PRESET_GOTO, 3)); }},
        {"preset unknown action", 0x104, 4, "3 5 255 3",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PRESET(h, 5, static_cast<eDIRAPreset>(7), 3)); }},
        {"preset set", 0x104, 4, "3 1 1 9",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PRESET(h, 1, DIRA_PRESET_SET, 9)); }},
        // kind, relay, flag, on, flag
        {"relay on", 0x107, 5, "1 3 0 255 0", [](DIRAHandle h) { return int(DIRA_CONTROL_RELAY(h, 3, true)); }},
    };
    size_t ptz = 0;
    size_t relays = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(handle), DIRA_OK);
        size_t& count = c.type == 0x104 ? ptz : relays;
        ASSERT_TRUE(peer.waitForRequest(0, c.type, ++count, kWait));
        std::vector<legacypeer::Request> sent;
        for (const auto& r : peer.requests(0)) {
            if (r.type == c.type) {
                sent.push_back(r);
            }
        }
        EXPECT_EQ(bytes(sent.back().payload, c.length), c.sent);
    }
    // The same zoom function again sends nothing.
    ASSERT_EQ(DIRA_CONTROL_ZOOM(handle, 2, false, 1.0f), DIRA_OK);
    ASSERT_EQ(DIRA_CONTROL_RELAY(handle, 0, false), DIRA_OK);
    ASSERT_TRUE(peer.waitForRequest(0, 0x107, 2, kWait));
    size_t ptzNow = 0;
    for (const auto& r : peer.requests(0)) {
        ptzNow += r.type == 0x104 ? 1 : 0;
    }
    EXPECT_EQ(ptzNow, ptz);
    // The DVR echoes each relay state: relay 0 is reported as off.
    ASSERT_TRUE(log.waitCount("relay ", 2, kWait));
    EXPECT_EQ(log.matching("relay "), (std::vector<std::string>{"relay 3 1 1", "relay 0 0 0"}));
}

struct Slice {
    unsigned section;
    uint32_t channels;
    int d1, h1, m1, s1, d2, h2, m2, s2;  // days of March 2024
};

TEST(LegacyMinuteTable, CountsWholeMinutesOfTheAskedDay) {
    struct Expect {
        int channel, minute, count;
    };
    const struct {
        const char* name;
        std::vector<Slice> slices;
        int sections;
        std::vector<Expect> expect;
    } cases[] = {
        {"a minute counts from its second 0",
         {{1, 0x1, 1, 10, 0, 0, 1, 10, 30, 0}},
         1,
         {{0, 599, 0}, {0, 600, 1}, {0, 629, 1}, {0, 630, 0}}},
        {"a begun minute does not count",
         {{1, 0x1, 1, 10, 0, 30, 1, 10, 30, 59}},
         1,
         {{0, 600, 0}, {0, 601, 1}, {0, 629, 1}, {0, 630, 0}}},
        {"two sections count twice",
         {{1, 0x2, 1, 8, 0, 0, 1, 9, 0, 0}, {2, 0x2, 1, 8, 30, 0, 1, 9, 30, 0}},
         2,
         {{1, 480, 1}, {1, 509, 1}, {1, 510, 2}, {1, 539, 2}, {1, 540, 1}, {1, 569, 1}, {1, 570, 0}, {0, 500, 0}}},
        {"from the day before",
         {{1, 0x1, 0, 23, 0, 0, 1, 0, 10, 0}},
         1,
         {{0, 0, 1}, {0, 9, 1}, {0, 10, 0}, {0, 1439, 0}}},
        {"into the next day",
         {{1, 0x1, 1, 23, 50, 0, 2, 1, 0, 0}},
         1,
         {{0, 1429, 0}, {0, 1430, 1}, {0, 1439, 1}, {0, 0, 0}}},
        {"on another day", {{1, 0x1, 2, 10, 0, 0, 2, 11, 0, 0}}, 1, {{0, 600, 0}}},
        {"channel beyond the count", {{1, 0x100, 1, 10, 0, 0, 1, 11, 0, 0}}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::list<TimeSlice> slices;
        for (const Slice& s : c.slices) {
            // Day 0 is the last of February.
            const DateTime from = s.d1 == 0 ? DateTime(2024, 2, 29, s.h1, s.m1, s.s1, 0)
                                            : DateTime(2024, 3, s.d1, s.h1, s.m1, s.s1, 0);
            slices.emplace_back(s.section, Interval(from, DateTime(2024, 3, s.d2, s.h2, s.m2, s.s2, 0)),
                                BitMask32(s.channels));
        }
        TimeTable table;
        table.setTimeSlices(slices);
        std::vector<uint8_t> minutes(2 * 1440, 0);
        EXPECT_EQ(convertTimeTableToRecordStatus(2, table, Date(2024, 3, 1), minutes.data()), c.sections);
        for (const Expect& e : c.expect) {
            EXPECT_EQ(minutes[e.channel * 1440 + e.minute], e.count) << e.channel << " " << e.minute;
        }
    }
}

TEST(LegacyMinuteTable, CountsStopAt255) {
    std::list<TimeSlice> slices;
    for (unsigned section = 1; section <= 300; ++section) {
        slices.emplace_back(section, Interval(DateTime(2024, 3, 1, 10, 0, 0, 0), DateTime(2024, 3, 1, 10, 2, 0, 0)),
                            BitMask32(0x1));
    }
    TimeTable table;
    table.setTimeSlices(slices);
    std::vector<uint8_t> minutes(1440, 0);
    EXPECT_EQ(convertTimeTableToRecordStatus(1, table, Date(2024, 3, 1), minutes.data()), 300);
    EXPECT_EQ(minutes[600], 255);
    EXPECT_EQ(minutes[601], 255);
    EXPECT_EQ(minutes[602], 0);
}

TEST(LegacyMinuteTable, OpenEndedSlicesCountNothing) {
    std::list<TimeSlice> slices;
    slices.emplace_back(1, Interval(DateTime(2024, 3, 1, 10, 0, 0, 0), DateTime::InvalidDateTime), BitMask32(0x1));
    slices.emplace_back(1, Interval(DateTime::InvalidDateTime, DateTime(2024, 3, 1, 10, 0, 0, 0)), BitMask32(0x1));
    TimeTable table;
    table.setTimeSlices(slices);
    std::vector<uint8_t> minutes(1440, 0);
    EXPECT_EQ(convertTimeTableToRecordStatus(1, table, Date(2024, 3, 1), minutes.data()), 0);
    EXPECT_EQ(std::count(minutes.begin(), minutes.end(), 0), 1440);
}

// The play operations' speed values as the play request's parameter and the
// client's signed speed: 0 and 1 both at the recording's pace.
TEST(LegacySearch, SpeedsAndPtzCodes) {
    const struct {
        unsigned value;
        uint32_t parameter;
        int32_t forward;
    } speeds[] = {{0, 1, 1},
                  {1, 1, 1},
                  {2, 2, 2},
                  {4, 4, 4},
                  {8, 8, 8},
                  {16, 16, 16},
                  {32, 32, 32},
                  {64, 64, 64},
                  {3, 3, 3},
                  {1000, 1000, 1000},
                  {0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MAX}};
    for (const auto& c : speeds) {
        for (const bool forward : {true, false}) {
            const PlaySpeed speed = PlaySpeed::FromDiraValue(forward, c.value);
            EXPECT_EQ(playParameter(speed), c.parameter) << c.value;
            EXPECT_EQ(signedSpeed(speed), forward ? c.forward : -c.forward) << c.value;
        }
    }
    const int codes[16] = {-1, 1, 6, 3, 4, 2, 0, 7, 5, 8, 9, 10, 11, -1, 13, 12};
    for (int action = 0; action < 16; ++action) {
        EXPECT_EQ(ptzFunctionCode(action), codes[action]) << action;
    }
    EXPECT_EQ(ptzFunctionCode(99), -1);
}

TEST(LegacyCodecIds, VideoCodecIds) {
    const auto fourCC = CodecInfo::makeFourCC;
    EXPECT_EQ(CMDSILegacy::videoCodecId(fourCC("h264")), DIRA_CODEC_H264);
    EXPECT_EQ(CMDSILegacy::videoCodecId(fourCC("mjpg")), DIRA_CODEC_JPEG);
    EXPECT_EQ(CMDSILegacy::videoCodecId(fourCC("mpg4")), DIRA_CODEC_MPEG4);
    EXPECT_EQ(CMDSILegacy::videoCodecId(fourCC("xxxx")), DIRA_CODEC_H264);
}

TEST_F(LegacyBackEnd, SearchSessionCalendarMinutesAndPlayback) {
    connect(legacypeer::Script());
    // Nothing is asked or reported without a search session.
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 3), DIRA_OK);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_OK);
    ASSERT_EQ(log.matching("search"), std::vector<std::string>{"search up"});
    EXPECT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_FAIL) << "already open";

    // Calendar: 2024-03-01 and 2024-03-15.
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 3), DIRA_OK);
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 13), DIRA_FAIL);
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 0), DIRA_FAIL);
    EXPECT_EQ(log.matching("days"), std::vector<std::string>{"days 2024-3 16385"});

    // No live session: eight channels. Slices: section 2 10-11 on 0 and 1,
    // section 1 12-13 on 0 and 8-9 on 0 and 1.
    EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 2, 32), DIRA_FAIL);
    EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
    ASSERT_EQ(log.matching("minutes"), std::vector<std::string>{"minutes 8 sections 2"});
    const struct {
        int channel, minute, count;
    } minutes[] = {{0, 479, 0}, {0, 480, 1}, {0, 539, 1}, {0, 540, 0}, {0, 600, 1},
                   {0, 720, 1}, {1, 600, 1}, {1, 720, 0}, {2, 600, 0}};
    const auto table = listener.last(ReportKind::RecordMinute);
    ASSERT_TRUE(table.has_value());
    for (const auto& m : minutes) {
        EXPECT_EQ(table->data.at(m.channel * 1440 + m.minute), m.count) << m.channel << " " << m.minute;
    }

    // The event calendar holds the three recording days.
    EXPECT_EQ(DIRA_REQUEST_EVENT_CALENDAR(handle), DIRA_OK);
    ASSERT_TRUE(log.waitCount("event calendar", 1, kWait));
    EXPECT_EQ(log.matching("event calendar"), std::vector<std::string>{"event calendar 3"});

    // Recorded pictures of channel 0 from 10:00, unpaced.
    DIRA_SET_SEARCH_NO_DELAY(handle, true);
    const unsigned masks[] = {0x1};
    const _DIRA_SYSTEMTIME at{2024, 3, 0, 1, 10, 0, 0, 0};
    ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, at, 0, 1.0), DIRA_OK);
    DIRA_PLAY_FORWARD(handle, 1);
    ASSERT_TRUE(log.waitCount("recorded ch", 2, kWait));
    const auto frames = log.matching("recorded ch");
    EXPECT_EQ(frames[0].rfind("recorded ch0 10:0:", 0), 0u) << frames[0];

    DIRA_STOP_SEARCH(handle);
    EXPECT_GE(log.matching("search closed").size(), 1u);
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 3), DIRA_OK);
    EXPECT_EQ(log.matching("days").size(), 1u);
}

// A jump answered with the pictures at the new position and a pause, then
// play at once: the jump's pause arriving after the play must not end the
// play's pictures; arriving before it, it is the jump's end and reported.
TEST_F(LegacyBackEnd, JumpThenPlayShowsEveryPicture) {
    for (const bool crossing : {true, false}) {
        SCOPED_TRACE(crossing ? "the jump's pause after the play" : "the jump's pause before the play");
        legacypeer::Script script;
        script.framesPerChannel = 3;
        script.frameSpacingMs = 40;
        script.jumpAnswerCrossesNextRequest = crossing;
        script.fault = legacypeer::Fault::RandomSplit;
        DIRA_CLOSE(handle);
        connect(script);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_OK);
        log.take();
        const size_t connection = peer.connectionCount() - 1;
        DIRA_SET_SEARCH_NO_DELAY(handle, true);
        const unsigned masks[] = {0x3};
        const _DIRA_SYSTEMTIME at{2024, 3, 0, 1, 9, 0, 0, 0};
        ASSERT_EQ(DIRA_START_SEARCH(handle, masks, 1, at, 0, 1.0), DIRA_OK);
        if (!crossing) {
            ASSERT_TRUE(log.waitCount("pause", 1, kWait));
        }
        DIRA_PLAY_FORWARD(handle, 1);
        // One picture per channel at 09:00:00, then three per channel played.
        ASSERT_TRUE(log.waitCount("recorded ch", 2 + 2 * 3, kWait));
        // The DVR's own pause comes behind every picture.
        peer.sendFrame(connection, 0x207, std::string("\0\0\0\x09", 4));
        ASSERT_TRUE(log.waitCount("pause 9", 1, kWait));
        EXPECT_EQ(log.matching("pause"),
                  crossing ? std::vector<std::string>{"pause 9"} : (std::vector<std::string>{"pause 2", "pause 9"}));
        const auto frames = log.matching("recorded ch");
        EXPECT_EQ(frames.size(), 2u + 2 * 3);
        for (const std::string& frame : frames) {
            EXPECT_NE(frame.find(" 9:0:"), std::string::npos) << frame;
        }
    }
}

// A day's minute table asked for while a play runs, from a DVR that sends
// the play's pictures as fast as they are read and so lies far ahead of the
// display: its answer must not wait behind those pictures, and the play goes
// on from the picture shown last (the DVR put back there by a jump), at the
// same speed and direction, never reported paused.
TEST_F(LegacyBackEnd, AMinuteTableAskedForDuringAPlayComesAndThePlayGoesOn) {
    // 2024-03-01 10:00 to 12:00 on channel 0.
    constexpr int64_t kTenOClock = 1709287200;
    constexpr unsigned kPerSecond = 5;
    constexpr size_t kPictureBytes = 4096;
    // The DVR has sent this many pictures more than were shown: more than
    // the media queue holds, so TCP holds the rest, and the display needs
    // about a minute at 1X to reach the last one.
    const uint64_t aheadPictures = LegacyBuffers::Current().mediaQueueBytes / kPictureBytes + 64;
    constexpr size_t kShownAfter = 10;
    const auto seconds = [](const std::string& line) {
        int h = 0, m = 0, s = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "recorded ch0 %d:%d:%d", &h, &m, &s), 3) << line;
        return h * 3600 + m * 60 + s;
    };
    const auto isFrame = [](const std::string& line) { return line.rfind("recorded ch0", 0) == 0; };
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        DIRA_CLOSE(handle);
        legacypeer::Script script;
        script.continuous = {kTenOClock, kTenOClock + 2 * 3600, kPerSecond, 0x1};
        script.videoPayload = [](int, int) { return std::string(kPictureBytes, '\x41'); };
        size_t connection = 0;
        ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
        log.take();
        const uint64_t streamed = peer.streamedPictures();
        forward ? DIRA_PLAY_FORWARD(handle, 1) : DIRA_PLAY_BACKWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait));
        ASSERT_TRUE(test_support::Eventually(
            [&] { return peer.streamedPictures() - streamed >= aheadPictures + log.matching("recorded").size(); },
            kWait));

        ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
        std::vector<std::string> lines = log.take();
        ASSERT_EQ(std::count(lines.begin(), lines.end(), "minutes 8 sections 1"), 1);
        const auto table = listener.last(ReportKind::RecordMinute);
        ASSERT_TRUE(table.has_value());
        for (const auto& [minute, count] : {std::pair{599, 0}, {600, 1}, {719, 1}, {720, 0}}) {
            EXPECT_EQ(table->data.at(minute), count) << minute;
        }

        // The play goes on where it was, in its direction.
        ASSERT_TRUE(log.waitCount("recorded ch0", kShownAfter, kWait));
        for (const std::string& line : log.take()) lines.push_back(line);
        const auto minutes = std::find(lines.begin(), lines.end(), "minutes 8 sections 1");
        std::vector<int> before, after;
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            EXPECT_NE(it->rfind("pause", 0), 0u) << *it;
            if (isFrame(*it)) (it < minutes ? before : after).push_back(seconds(*it));
        }
        ASSERT_FALSE(before.empty());
        ASSERT_GE(after.size(), kShownAfter);
        const int step = forward ? 1 : -1;
        EXPECT_LE((after.front() - before.back()) * step, 1) << before.back() << " then " << after.front();
        EXPECT_GE((after.front() - before.back()) * step, 0) << before.back() << " then " << after.front();
        for (size_t i = 1; i < after.size(); ++i) {
            EXPECT_GE((after[i] - after[i - 1]) * step, 0) << after[i - 1] << " then " << after[i];
        }

        // On the wire, after the start's table, jump and play: the play
        // paused, the table, a jump to the picture shown last in the
        // recording's one section (backward, to the second after it: a jump
        // names whole seconds and the DVR goes on after the second's first
        // picture), and the same play again.
        std::vector<legacypeer::Request> control;
        for (const auto& r : peer.requests(connection)) {
            if (r.type == 0x202 || r.type == 0x206 || r.type == 0x207) control.push_back(r);
        }
        ASSERT_EQ(control.size(), 7u);
        const std::vector<uint16_t> types = {control[3].type, control[4].type, control[5].type, control[6].type};
        EXPECT_EQ(types, (std::vector<uint16_t>{0x207, 0x202, 0x206, 0x206}));
        const std::string& back = control[5].payload;
        ASSERT_GE(back.size(), 32u);
        EXPECT_EQ(bytes(back, 4), "0 0 0 3");
        const int backTo = static_cast<uint8_t>(back[9]) * 3600 + static_cast<uint8_t>(back[10]) * 60 +
                           static_cast<uint8_t>(back[11]);
        EXPECT_EQ(backTo, forward ? before.back() : before.back() + 1);
        EXPECT_EQ(bytes(back.substr(28), 4), "0 0 0 1");
        EXPECT_EQ(control[6].payload, control[2].payload);
    }
}

// A control call during a minute table's fetch, while a play runs, wins over
// the play the fetch paused: nothing the fetch held goes out after it, and
// the call's own answer is reported as it would be without the fetch.
TEST_F(LegacyBackEnd, AControlCallDuringAMinuteTablesFetchReplacesThePlayItHolds) {
    // 2024-03-01 10:00 to 11:01 on channel 0: a play from 11:00 runs out
    // within a minute, so the DVR is not ahead by more than the client holds.
    constexpr int64_t kTenOClock = 1709287200;
    const unsigned masks[] = {0x1};
    const auto describe = [](const legacypeer::Request& r) -> std::string {
        const auto word = [&r](size_t at) {
            return (r.payload.size() >= at + 4) ? wire::getBE<uint32_t>(r.payload, at) : 0u;
        };
        const auto at = [&r](size_t i) { return std::to_string(static_cast<uint8_t>(r.payload.at(i))); };
        switch (r.type) {
            case 0x202:
                return "table";
            case 0x207:
                return "pause";
            case 0x209:
                return "event calendar";
            default:
                break;
        }
        if (word(0) == 3) return "jump " + at(9) + ":" + at(10) + ":" + at(11) + " section " + std::to_string(word(28));
        return std::string("play ") + (word(24) == 1 ? "forward " : "backward ") + std::to_string(word(28));
    };
    const struct {
        const char* name;
        void (*call)(DIRAHandle);
        const char* sent;    // the call's request
        const char* report;  // its pause report, if it has one
    } cases[] = {
        {"pause", [](DIRAHandle h) { DIRA_SEARCH_PAUSE(h); }, "pause", "pause 4"},
        {"play", [](DIRAHandle h) { DIRA_PLAY_FORWARD(h, 2); }, "play forward 2", nullptr},
        {"jump",
         [](DIRAHandle h) {
             const unsigned channel[] = {0x1};
             DIRA_START_SEARCH(h, channel, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 0, 30, 0}, 0, 1.0);
         },
         "jump 11:0:30 section 1", "pause 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        legacypeer::Script script;
        script.continuous = {kTenOClock, kTenOClock + 3660, 5, 0x1};
        script.videoPayload = [](int, int) { return std::string(64, '\x41'); };
        // The test answers each time table itself.
        script.answerTimeTables = false;
        connect(script);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_OK);
        const size_t connection = peer.connectionCount() - 1;
        const auto sent = [&] {
            std::vector<std::string> out;
            for (const auto& r : peer.requests(connection)) {
                if (r.type == 0x202 || r.type == 0x206 || r.type == 0x207 || r.type == 0x209) {
                    out.push_back(describe(r));
                }
            }
            return out;
        };
        const auto waitSent = [&](const std::string& what, size_t count) {
            return test_support::Eventually(
                [&] {
                    const auto all = sent();
                    return static_cast<size_t>(std::count(all.begin(), all.end(), what)) >= count;
                },
                kWait);
        };
        std::thread start([&] {
            DIRA_START_SEARCH(handle, masks, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 0, 0, 0}, 0, 1.0);
        });
        const bool asked = waitSent("table", 1);
        peer.sendFrame(connection, 0x202,
                       legacypeer::be32(1) + legacypeer::be32(1) + legacypeer::wireDateTimeOf(kTenOClock) +
                           legacypeer::wireDateTimeOf(kTenOClock + 3660) + legacypeer::be32(0x1));
        start.join();
        ASSERT_TRUE(asked);
        ASSERT_TRUE(log.waitCount("pause", 1, kWait));
        log.take();
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait));

        std::thread fetch([&] { DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1); });
        const bool paused = waitSent("table", 2);
        c.call(handle);
        const bool called = waitSent(c.sent, 1);
        peer.sendFrame(connection, 0x202, legacypeer::be32(0));
        fetch.join();
        ASSERT_TRUE(paused);
        ASSERT_TRUE(called);
        ASSERT_TRUE(log.waitCount("minutes 8 sections 0", 1, kWait));
        // Whatever the fetch sent on its own has reached the DVR by then.
        DIRA_REQUEST_EVENT_CALENDAR(handle);
        ASSERT_TRUE(waitSent("event calendar", 1));
        EXPECT_EQ(sent(), (std::vector<std::string>{"table", "jump 11:0:0 section 1", "play forward 1", "pause",
                                                    "table", c.sent, "event calendar"}));
        if (c.report != nullptr) {
            ASSERT_TRUE(log.waitCount(c.report, 1, kWait));
            EXPECT_EQ(log.matching("pause"), std::vector<std::string>{c.report});
        } else {
            // The call's play goes on; nothing reports a pause.
            const size_t shown = log.matching("recorded ch0").size();
            ASSERT_TRUE(log.waitCount("recorded ch0", shown + 5, kWait));
            EXPECT_TRUE(log.matching("pause").empty());
        }
    }
}

// A DVR that obeys a pause request but never answers it: well within the
// call bound the playback connection is made afresh, so the play asked for
// after it (from the pause, in place of the running play, or after a minute
// table's fetch that paused the play) shows pictures, and none of its own is
// lost for good.
TEST_F(LegacyBackEnd, APauseAnswerTheDvrDropsHoldsAPlayBackNoLongerThanTheCallBound) {
    // From 2024-03-01 00:00 on for three days, on channel 0: while the pause
    // is owed the client drops what the DVR sends as fast as it can, which
    // must not reach the recording's end.
    constexpr int64_t kMidnight = 1709251200;
    constexpr unsigned kPerSecond = 5;
    // Far below the wait for the pictures: without the bound the play is
    // held for good, however long the test waits.
    constexpr uint32_t kBoundMs = 2000;
    struct Case {
        const char* name;
        // What the play running is asked to do: its first pause request goes
        // unanswered.
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"a play after a pause",
         [&] {
             DIRA_SEARCH_PAUSE(handle);
             DIRA_PLAY_FORWARD(handle, 1);
         }},
        {"a play in place of the running one", [&] { DIRA_PLAY_BACKWARD(handle, 1); }},
        {"a minute table asked for during the play",
         [&] {
             ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
             ASSERT_EQ(log.matching("minutes"), std::vector<std::string>{"minutes 8 sections 1"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        timing.set({.callMs = kBoundMs});
        legacypeer::Script script;
        script.continuous = {kMidnight, kMidnight + 3 * 86400, kPerSecond, 0x1};
        script.pauseAnswersDropped = 1;
        size_t connection = 0;
        ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait));
        log.take();

        c.ask();
        ASSERT_TRUE(peer.waitForRequest(connection, 0x207, 1, kWait));
        log.take();
        // Two pictures of the play: one picture of the play running may be on
        // its way to the listener as the pause goes out.
        EXPECT_TRUE(log.waitCount("recorded ch0", 2, kWait)) << "the play is held past the bound";
        // And the play goes on, the session never reported lost.
        EXPECT_TRUE(log.waitCount("recorded ch0", 10, kWait));
        EXPECT_EQ(log.matching("search"), std::vector<std::string>{});
    }
}

// A DVR whose pause answer comes after its bound, comes twice (the second
// copy after the client's next request) or never: an answer the client
// cannot place stops no later play. The play asked for goes on from where
// the user was, in its direction; a pause asked for afterwards is answered
// as its own; and the search session is never reported lost, only closed,
// once, when it is closed. A DVR that answers every pause late, by the same
// delay, costs one new connection at most: the client learns how late it
// answers.
TEST_F(LegacyBackEnd, APauseAnswerLateTwiceOrNeverStopsNoLaterPlay) {
    // From 2024-03-01 00:00 on for three days, on channel 0.
    constexpr int64_t kMidnight = 1709251200;
    constexpr unsigned kPerSecond = 5;
    // The bounds, shortened; the late answer comes long after both.
    constexpr uint32_t kPauseBoundMs = 500;
    constexpr uint32_t kCallBoundMs = 2000;
    constexpr uint32_t kLateMs = 3000;
    // Every answer of the DVR that is always late: past the plain bound, well
    // within twice it.
    constexpr uint32_t kAlwaysLateMs = 650;
    constexpr size_t kPictures = 10;
    // The DVR sends as fast as the client reads and the display is unpaced:
    // a pause report queued behind what the client holds (the media queue,
    // the connection's buffers) is reached within this many pictures of
    // this size.
    constexpr size_t kPictureBytes = 32768;
    constexpr size_t kHeldPictures = 500;
    constexpr int kHalfPastEleven = 11 * 3600 + 30 * 60;
    const auto seconds = [](const std::string& line) {
        int h = 0, m = 0, s = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "recorded ch0 %d:%d:%d", &h, &m, &s), 3) << line;
        return h * 3600 + m * 60 + s;
    };
    const auto pictures = [&](const std::vector<std::string>& lines) {
        std::vector<int> out;
        for (const std::string& line : lines) {
            if (line.rfind("recorded ch0", 0) == 0) out.push_back(seconds(line));
        }
        return out;
    };
    enum Answer { Late, Twice, Never, AlwaysLate };
    struct Case {
        const char* name;
        Answer answer;  // to the first pause request
        std::function<void(size_t connection)> ask;
        int step;                    // the direction of the play asked for last
        int from;                    // the second its pictures start at; -1: the picture shown last before the ask
        const char* jumpPause;       // the report of a jump asked for, which may come
        size_t mostConnections = 0;  // playback connections in all, when bounded
        // The DVR's pictures: large ones fill what the client holds, and the
        // DVR, sending as fast as the client reads, then reads a request
        // late, which adds to how late its answer comes.
        size_t pictureBytes = kPictureBytes;
    };
    const unsigned channel0[] = {0x1};
    const auto showsPictures = [&] {
        log.take();
        return log.waitCount("recorded ch0", 2, kWait);
    };
    const Case cases[] = {
        {"answered late, a play in place of the running one", Late, [&](size_t) { DIRA_PLAY_BACKWARD(handle, 1); }, -1,
         -1, nullptr},
        {"answered late, a second pause owed", Late,
         [&](size_t) {
             DIRA_PLAY_BACKWARD(handle, 1);
             DIRA_PLAY_FORWARD(handle, 2);
         },
         1, -1, nullptr},
        {"answered late, a jump and play made meanwhile", Late,
         [&](size_t) {
             DIRA_PLAY_BACKWARD(handle, 1);
             ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait));
             DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 30, 0, 0}, 0, 1.0);
             DIRA_PLAY_FORWARD(handle, 1);
         },
         1, kHalfPastEleven, "pause 2"},
        {"answered twice, the copy after the held play's request", Twice,
         [&](size_t) { DIRA_PLAY_BACKWARD(handle, 1); }, -1, -1, nullptr},
        {"never answered, a play after the pause", Never,
         [&](size_t connection) {
             DIRA_SEARCH_PAUSE(handle);
             ASSERT_TRUE(peer.waitForRequest(connection, 0x207, 1, kWait));
             DIRA_PLAY_FORWARD(handle, 1);
         },
         1, -1, nullptr},
        {"answered late always, rounds of pause, play and jump", AlwaysLate,
         [&](size_t connection) {
             const auto reported = [&](const char* line) {
                 const bool came = log.waitCount(line, 1, kWait);
                 log.take();
                 return came;
             };
             for (int round = 0; round < 3; ++round) {
                 SCOPED_TRACE(round);
                 log.take();
                 DIRA_SEARCH_PAUSE(handle);
                 if (round == 0) {
                     // Nothing shown yet of how late the DVR answers: the
                     // answer is missing past the plain bound.
                     ASSERT_TRUE(peer.waitForConnections(connection + 2, kWait));
                 }
                 // The play's pictures come after the pause's answer.
                 DIRA_PLAY_FORWARD(handle, 1);
                 ASSERT_TRUE(showsPictures());
                 // A jump during the play goes out behind a pause.
                 DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 30, 0, 0}, 0, 1.0);
                 ASSERT_TRUE(reported("pause 2"));
             }
             DIRA_SEARCH_PAUSE(handle);
             DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 30, 0, 0}, 0, 1.0);
             DIRA_PLAY_FORWARD(handle, 1);
         },
         1, kHalfPastEleven, "pause 2", 2, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        timing.set({.callMs = kCallBoundMs, .pauseAnswerMs = kPauseBoundMs});
        legacypeer::Script script;
        script.continuous = {kMidnight, kMidnight + 3 * 86400, kPerSecond, 0x1};
        script.videoPayload = [bytes = c.pictureBytes](int, int) { return std::string(bytes, '\x41'); };
        script.pauseAnswersLate = c.answer == Late ? 1 : c.answer == AlwaysLate ? legacypeer::Script::kEvery : 0;
        script.lateAnswerMs = c.answer == AlwaysLate ? kAlwaysLateMs : kLateMs;
        script.lateAnswersInOrder = c.answer == AlwaysLate;
        script.pauseAnswersDoubled = c.answer == Twice ? 1 : 0;
        script.pauseAnswersDropped = c.answer == Never ? 1 : 0;
        size_t connection = 0;
        ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
        DIRA_SET_SEARCH_NO_DELAY(handle, true);
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait));

        std::vector<std::string> lines = log.take();
        c.ask(connection);
        const std::vector<int> before = pictures(lines);
        ASSERT_FALSE(before.empty());
        lines = log.take();
        // The play asked for shows its pictures, also well after the late
        // answer has come due.
        ASSERT_TRUE(log.waitCount("recorded ch0", kPictures, kWait)) << "the play asked for is held or stopped";
        if (c.answer == Late) {
            ASSERT_TRUE(peer.waitForLateAnswers(1, kWait));
            for (const std::string& line : log.take()) lines.push_back(line);
            ASSERT_TRUE(log.waitCount("recorded ch0", kHeldPictures, kWait)) << "the late answer stopped the play";
        }
        for (const std::string& line : log.take()) lines.push_back(line);
        for (const std::string& line : lines) {
            if (line.rfind("pause", 0) == 0 && (c.jumpPause == nullptr || line != c.jumpPause)) {
                ADD_FAILURE() << "reported: " << line;
            }
        }
        EXPECT_EQ(log.matching("search"), std::vector<std::string>{});

        // From where the user was (give or take a picture in flight as the
        // call went out), in the direction asked for.
        std::vector<int> after = pictures(lines);
        const int from = c.from >= 0 ? c.from : before.back();
        after.erase(after.begin(),
                    std::find_if(after.begin(), after.end(), [&](int t) { return c.from < 0 || t >= c.from; }));
        ASSERT_GE(after.size(), kPictures);
        EXPECT_LE(std::abs(after.front() - from), 1) << from << " then " << after.front();
        for (size_t i = 1; i < after.size(); ++i) {
            EXPECT_GE((after[i] - after[i - 1]) * c.step, 0) << after[i - 1] << " then " << after[i];
        }

        if (c.mostConnections != 0) {
            size_t playbackConnections = 0;
            for (size_t i = connection; i < peer.connectionCount(); ++i) {
                playbackConnections += peer.portIndexOf(i) == 1;
            }
            EXPECT_LE(playbackConnections, c.mostConnections);
        }
        if (c.answer == Twice) {
            // The answers after the extra one are each their own request's.
            log.take();
            DIRA_SEARCH_PAUSE(handle);
            ASSERT_TRUE(log.waitCount("pause", 1, kWait));
            EXPECT_EQ(log.matching("pause"), std::vector<std::string>{"pause 4"});
        }
        log.take();
        DIRA_CLOSE(handle);
        EXPECT_EQ(log.matching("search"), std::vector<std::string>{"search closed"});
    }
}

// A DVR that answers every pause seconds late while it serves on, so that
// the answer of the next request (a jump's, at once) overtakes each one: the
// answers can no longer be placed, and what the DVR sends meanwhile passes
// for the paused play's. A user quicker than the answers, with rounds of
// pause, play, jump and play, never waits longer than about 15 s (the limits
// here at a fifth) from a play asked for to a picture, and the session is
// never reported lost.
TEST_F(LegacyBackEnd, PauseAnswersOvertakenByTheNextStarveNoPlay) {
    using Clock = std::chrono::steady_clock;
    constexpr int64_t kMidnight = 1709251200;
    constexpr uint32_t kScale = 5;
    constexpr LegacyLimits kFull;
    constexpr auto kShowsWithin = std::chrono::milliseconds(15000 / kScale);
    // How long the user gives each play before the next call.
    constexpr auto kGiven = std::chrono::milliseconds(2000 / kScale);
    constexpr int kRounds = 10;
    timing.set({.callMs = kFull.callMs / kScale,
                .pauseAnswerMs = kFull.pauseAnswerMs / kScale,
                .pauseAnswerCeilingMs = kFull.pauseAnswerCeilingMs / kScale,
                .playUnseenMs = kFull.playUnseenMs / kScale});
    legacypeer::Script script;
    script.continuous = {kMidnight, kMidnight + 3 * 86400, 5, 0x1};
    script.pauseAnswersLate = legacypeer::Script::kEvery;
    script.lateAnswerMs = 8000 / kScale;
    script.lateAnswersInOrder = false;
    size_t connection = 0;
    ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
    // When each picture came, and when each play was asked for.
    test_support::Recorder<Clock::time_point> pictures;
    listener.setHook([&](const Report& r) {
        // Its time first: a wait for the line below finds it kept.
        if (r.kind == ReportKind::PlaybackVideoFrame) pictures.add(Clock::now());
        log.note(Line(r));
    });
    std::vector<Clock::time_point> plays;
    const auto play = [&](std::chrono::milliseconds given) {
        log.take();
        plays.push_back(Clock::now());
        DIRA_PLAY_FORWARD(handle, 1);
        return log.waitCount("recorded ch0", 1, given);
    };
    const unsigned channel0[] = {0x1};
    for (int round = 0; round < kRounds; ++round) {
        DIRA_SEARCH_PAUSE(handle);
        play(kGiven);
        // A jump during the play goes out behind a pause.
        DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 11, 30, 0, 0}, 0, 1.0);
        play(kGiven);
    }
    ASSERT_TRUE(play(kWait)) << "the last play shows nothing";
    // From the first play asked for after a picture to the next picture.
    std::vector<Clock::time_point> shown = pictures.all();
    std::sort(shown.begin(), shown.end());
    Clock::duration longest{};
    for (const Clock::time_point asked : plays) {
        const auto next = std::lower_bound(shown.begin(), shown.end(), asked);
        ASSERT_NE(next, shown.end());
        const Clock::time_point before = next == shown.begin() ? Clock::time_point{} : *std::prev(next);
        const Clock::time_point waitFrom = *std::lower_bound(plays.begin(), plays.end(), before);
        longest = std::max(longest, *next - waitFrom);
    }
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(longest), kShowsWithin)
        << "plays waited without a picture";
    EXPECT_EQ(log.matching("search"), std::vector<std::string>{});
}

// Three days of channel 0 from midnight, five frames a second, every pause
// answered 16 ms after the DVR read it, as an honest DVR does.
legacypeer::Script PausesAnswered16MsLate(int64_t midnight) {
    legacypeer::Script script;
    script.continuous = {midnight, midnight + 3 * 86400, 5, 0x1};
    script.pauseAnswersLate = legacypeer::Script::kEvery;
    script.lateAnswerMs = 16;
    script.lateAnswersInOrder = true;
    return script;
}

// A pause and a play backward asked from two threads during a play, either
// first and the other 0.6 ms after it, from a DVR that answers every pause
// 16 ms after reading it, as an honest one does: the play ends as the request
// the DVR read last left it (paused, or playing backward), the DVR is asked
// nothing more once it has answered, and the one playback connection serves
// on, also through a pause and a play asked at once long after (past the
// bound of a play's first picture).
TEST_F(LegacyBackEnd, APauseAndAPlayFromTwoThreadsAtOnceKeepTheOneConnection) {
    using Clock = std::chrono::steady_clock;
    constexpr int64_t kMidnight = 1709251200;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Under a sanitizer on two loaded cores the client may take more than a
    // real client's second to read a play's first picture or a pause's
    // answer, and would rightly start the connection afresh.
    constexpr uint32_t kUnseenMs = 3000;
    constexpr uint32_t kPauseAnswerMs = 5000;
#else
    constexpr uint32_t kUnseenMs = 1000;
    constexpr uint32_t kPauseAnswerMs = LegacyLimits{}.pauseAnswerMs;
#endif
    constexpr auto kApart = std::chrono::microseconds(600);
    constexpr auto kPastTheBound = std::chrono::milliseconds(kUnseenMs + 1000);
    // How long a DVR that has answered is watched for another request: the
    // answer takes 16 ms.
    constexpr auto kSettled = std::chrono::milliseconds(500);
    timing.set({.pauseAnswerMs = kPauseAnswerMs, .playUnseenMs = kUnseenMs});
    const legacypeer::Script script = PausesAnswered16MsLate(kMidnight);
    size_t connection = 0;
    ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
    // The plays and pauses the DVR has read, in order.
    const auto controls = [&] {
        std::vector<std::string> out;
        for (const legacypeer::Request& r : peer.requests(connection)) {
            if (r.type == 0x207) out.push_back("pause");
            if (r.type == 0x206 && r.payload.size() >= 28 && wire::getBE<uint32_t>(r.payload, 0) == 1) {
                out.push_back(wire::getBE<uint32_t>(r.payload, 24) == 2 ? "backward" : "forward");
            }
        }
        return out;
    };
    const auto seconds = [](const std::string& line) {
        int h = 0, m = 0, s = 0;
        EXPECT_EQ(std::sscanf(line.c_str(), "recorded ch0 %d:%d:%d", &h, &m, &s), 3) << line;
        return h * 3600 + m * 60 + s;
    };
    log.take();
    DIRA_PLAY_FORWARD(handle, 1);
    for (int run = 0; run < 4; ++run) {
        const bool pauseFirst = run % 2 == 1;
        SCOPED_TRACE(std::string("run ") + std::to_string(run) +
                     (pauseFirst ? ", the pause first" : ", the play first"));
        ASSERT_TRUE(log.waitCount("recorded ch0", 2, kWait)) << "no play before the two calls";
        const size_t asked = controls().size();
        std::atomic<int> ready{0};
        const auto call = [&](bool pause, Clock::duration after) {
            return std::thread([&, pause, after] {
                ++ready;
                while (ready.load() < 2) std::this_thread::yield();
                const auto at = Clock::now() + after;
                while (Clock::now() < at) std::this_thread::yield();
                pause ? DIRA_SEARCH_PAUSE(handle) : DIRA_PLAY_BACKWARD(handle, 1);
            });
        };
        std::thread first = call(pauseFirst, Clock::duration::zero());
        std::thread second = call(!pauseFirst, kApart);
        first.join();
        second.join();
        log.take();

        // Each call's request has gone out; what the DVR read last decides.
        ASSERT_TRUE(test_support::Eventually([&] { return controls().size() >= asked + 2; }, kWait));
        const std::string last = controls().back();
        if (last == "pause") {
            ASSERT_TRUE(log.waitCount("pause", 1, kWait)) << "the pause read last was not reported";
            log.take();
            EXPECT_FALSE(log.waitCount("recorded", 1, kSettled)) << "pictures after the pause";
        } else {
            ASSERT_EQ(last, "backward");
            // More than a second's five pictures. A pause the DVR answered
            // before it read the play may be reported before them, never after.
            ASSERT_TRUE(log.waitCount("recorded ch0", 7, kWait)) << "the play read last shows nothing";
            const std::vector<std::string> lines = log.matching("");
            const auto firstPicture = std::find_if(
                lines.begin(), lines.end(), [](const std::string& line) { return line.rfind("recorded ch0", 0) == 0; });
            EXPECT_TRUE(std::none_of(firstPicture, lines.end(), [](const std::string& line) {
                return line.rfind("pause", 0) == 0;
            })) << "the play read last was reported paused";
            const auto shown = log.matching("recorded ch0");
            EXPECT_LT(seconds(shown.back()), seconds(shown.front())) << "not backward";
        }
        // Answered, the DVR is asked nothing more.
        const size_t settled = controls().size();
        EXPECT_FALSE(test_support::Eventually([&] { return controls().size() > settled; }, kSettled))
            << "the DVR is asked again: " << controls().back();

        // The one connection serves on past the bound of a play's first
        // picture, and through a pause and a play asked at once.
        EXPECT_FALSE(peer.waitForConnections(connection + 2, kPastTheBound)) << "the connection was made afresh";
        log.take();
        DIRA_SEARCH_PAUSE(handle);
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait)) << "the play after the pause shows nothing";
        ASSERT_EQ(peer.connectionCount(), connection + 1) << "the pause and the play made the connection afresh";
    }
    EXPECT_EQ(log.matching("search"), std::vector<std::string>{});
}

// A forward play from after the last recording, which the DVR answers with
// nothing at all, and a pause asked long after it (past the bound of a play's
// first picture) from a DVR that answers it 16 ms later: the pause awaits no
// picture, and the one playback connection serves on.
TEST_F(LegacyBackEnd, APauseLongAfterAPlayThatShowedNothingKeepsTheOneConnection) {
    constexpr int64_t kMidnight = 1709251200;
    constexpr uint32_t kUnseenMs = 1000;
    timing.set({.playUnseenMs = kUnseenMs});
    const legacypeer::Script script = PausesAnswered16MsLate(kMidnight);
    size_t connection = 0;
    ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
    const unsigned channel0[] = {0x1};
    log.take();
    ASSERT_EQ(DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 4, 0, 0, 5, 0}, 0, 1.0), DIRA_OK);
    ASSERT_TRUE(log.waitCount("pause", 1, kWait));
    DIRA_PLAY_FORWARD(handle, 1);
    EXPECT_FALSE(peer.waitForConnections(connection + 2, std::chrono::milliseconds(kUnseenMs + 1000)));
    const size_t asked = peer.requests(connection).size();
    DIRA_SEARCH_PAUSE(handle);
    ASSERT_TRUE(test_support::Eventually(
        [&] { return peer.requests(connection).size() > asked || peer.connectionCount() > connection + 1; }, kWait));
    EXPECT_FALSE(peer.waitForConnections(connection + 2, std::chrono::milliseconds(500)))
        << "the pause made the connection afresh";
    EXPECT_EQ(log.matching("recorded"), std::vector<std::string>{});
    EXPECT_EQ(log.matching("search"), std::vector<std::string>{});
}

// A day recorded from 09:00 to 12:00: a jump to a time the day's table shows
// nothing at, and a play from there with nothing its way, which an honest DVR
// answers at once with a pause of reason 3 ("no data"), before any picture.
// That pause is the play's answer, reported as its end, and the one playback
// connection serves on: a play from before the recording then shows it.
TEST_F(LegacyBackEnd, APlayWhereNothingIsRecordedEndsWithoutANewConnection) {
    constexpr int64_t kNine = 1709251200 + 9 * 3600;  // 2024-03-01 09:00
    const auto at = [](int hour, int minute) {
        return _DIRA_SYSTEMTIME{2024, 3, 0, 1, static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), 0, 0};
    };
    const struct {
        const char* name;
        _DIRA_SYSTEMTIME to;
        bool forward;
    } cases[] = {
        {"forward after the day's last recording", at(12, 5), true},
        {"backward before its first", at(8, 55), false},
    };
    for (const uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        DIRA_CLOSE(handle);
        log.take();
        legacypeer::Script script;
        script.continuous = {kNine, kNine + 3 * 3600, 5, 0x1};
        script.continuous.seed = seed;
        size_t connection = 0;
        ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
        const unsigned channel0[] = {0x1};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            log.take();
            ASSERT_EQ(DIRA_START_SEARCH(handle, channel0, 1, c.to, 0, 1.0), DIRA_OK);
            ASSERT_TRUE(log.waitCount("pause", 1, kWait));
            log.take();
            c.forward ? DIRA_PLAY_FORWARD(handle, 1) : DIRA_PLAY_BACKWARD(handle, 1);
            ASSERT_TRUE(log.waitCount("pause 3", 1, kWait)) << "the play's end was not reported";
            EXPECT_FALSE(peer.waitForConnections(connection + 2, std::chrono::milliseconds(500)))
                << "the play's answer made the connection afresh";
            EXPECT_EQ(log.matching("recorded"), std::vector<std::string>{});
        }
        // From before the recording forward, on the same connection: its
        // first pictures.
        log.take();
        ASSERT_EQ(DIRA_START_SEARCH(handle, channel0, 1, at(8, 55), 0, 1.0), DIRA_OK);
        ASSERT_TRUE(log.waitCount("pause", 1, kWait));
        DIRA_SET_SEARCH_NO_DELAY(handle, true);
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0 9:0:0", 1, kWait));
        DIRA_SEARCH_PAUSE(handle);
        EXPECT_EQ(peer.connectionCount(), connection + 1) << "a playback connection was made afresh";
        EXPECT_EQ(log.matching("search"), std::vector<std::string>{});
    }
}

// A listener that throws from any report of the search session (a pause
// report, a play's end, the minute table, a picture) loses that report only:
// the plays after it show their pictures, and the session stays up.
TEST_F(LegacyBackEnd, AListenerThatThrowsFromAnyReportLosesThatReportOnly) {
    constexpr int64_t kNine = 1709251200 + 9 * 3600;
    legacypeer::Script script;
    script.continuous = {kNine, kNine + 3 * 3600, 5, 0x1};
    size_t connection = 0;
    ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
    listener.setHook([this](const Report& r) {
        log.note(Line(r));
        if (r.kind != ReportKind::PlaybackVideoFrame || r.time.wSecond % 2 == 0) {
            throw std::runtime_error("a listener threw");
        }
    });
    const unsigned channel0[] = {0x1};
    DIRA_SET_SEARCH_NO_DELAY(handle, true);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log.take();
        ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), 0);
        ASSERT_TRUE(log.waitCount("minutes", 1, kWait));
        // A jump after the day's last recording and a play: the jump's pause
        // and the play's end reported, and thrown from.
        ASSERT_EQ(DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 12, 5, 0, 0}, 0, 1.0),
                  DIRA_OK);
        ASSERT_TRUE(log.waitCount("pause", 1, kWait));
        log.take();
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("pause 3", 1, kWait)) << "the play's end was not reported";
        // A jump and a play after the throws show their pictures.
        log.take();
        ASSERT_EQ(DIRA_START_SEARCH(handle, channel0, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 10, 0, 0, 0}, 0, 1.0),
                  DIRA_OK);
        ASSERT_TRUE(log.waitCount("pause", 1, kWait));
        DIRA_PLAY_FORWARD(handle, 1);
        EXPECT_TRUE(log.waitCount("recorded ch0", 20, kWait)) << "no picture after the throws";
        DIRA_SEARCH_PAUSE(handle);
    }
    EXPECT_EQ(log.matching("search"), std::vector<std::string>{});
    // The close's reports, thrown from too, each come.
    log.take();
    DIRA_CLOSE(handle);
    EXPECT_EQ(log.matching("search"), std::vector<std::string>{"search closed"});
    EXPECT_EQ(log.matching("main"), std::vector<std::string>{"main closed"});
}

// The playback connection made afresh after a pause answer the DVR never
// sent, when the new connection does not come up (the login refused, the DVR
// silent at the calendar past the call bound) or the search session is
// closed while it comes up: the session ends in exactly one report, "lost"
// or "closed" as it ended, with the new connection's reason, and nothing of
// it follows; the site stays up.
TEST_F(LegacyBackEnd, AConnectionMadeAfreshEndsTheSessionInOneReport) {
    constexpr int64_t kMidnight = 1709251200;
    constexpr uint32_t kPauseBoundMs = 300;
    constexpr uint32_t kCallBoundMs = 1000;
    const struct {
        const char* name;
        legacypeer::Refusal refusal;  // of the new connection
        uint16_t stallOn;             // of the new connection
        bool closing;                 // the session is closed while it comes up
        std::vector<std::string> reports;
    } cases[] = {
        {"the login refused", legacypeer::Refusal::WrongPassword, 0, false, {"search lost", "search reason 308"}},
        {"silent at the calendar", legacypeer::Refusal::None, 0x201, false, {"search lost", "search reason 312"}},
        {"closed while it comes up", legacypeer::Refusal::None, 0x201, true, {"search closed", "search reason 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        timing.set({.callMs = kCallBoundMs, .pauseAnswerMs = kPauseBoundMs});
        legacypeer::Script script;
        script.continuous = {kMidnight, kMidnight + 3 * 86400, 5, 0x1};
        script.pauseAnswersDropped = 1;
        size_t connection = 0;
        ASSERT_NO_FATAL_FAILURE(searchAtEleven(script, connection));
        legacypeer::Script next = script;
        next.refusal = c.refusal;
        next.stallOn = c.stallOn;
        peer.setScript(next);
        DIRA_PLAY_FORWARD(handle, 1);
        ASSERT_TRUE(log.waitCount("recorded ch0", 1, kWait));
        log.take();

        DIRA_SEARCH_PAUSE(handle);
        ASSERT_TRUE(peer.waitForConnections(connection + 2, kWait));
        if (c.closing) {
            ASSERT_TRUE(peer.waitForRequest(connection + 1, 0x201, 1, kWait));
            ASSERT_EQ(DIRA_CLOSE_SESSION(handle, 2), DIRA_OK);
        }
        ASSERT_TRUE(log.waitCount("search", c.reports.size(), kWait));
        EXPECT_TRUE(peer.waitForClosed(connection + 1, kWait));
        EXPECT_EQ(log.matching("search"), c.reports);
        EXPECT_EQ(log.matching("main"), std::vector<std::string>{});
        // Nothing of the session follows its end: the site's close reports
        // each session once, as always.
        log.take();
        DIRA_CLOSE(handle);
        EXPECT_EQ(log.matching("search"), std::vector<std::string>{"search closed"});
        EXPECT_EQ(log.matching("main"), std::vector<std::string>{"main closed"});
    }
}

// Every operation that waits for the DVR: a DVR that closes the connection
// instead of answering ends the wait at once, a silent one by the call's
// bound; each reports its failure or its empty answer.
TEST_F(LegacyBackEnd, WaitingCallsEndOnCloseAndBySilence) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSilenceBoundMillis = 400;
    const struct {
        const char* name;
        uint16_t stallOn;  // the request the DVR closes or goes silent at
        bool searchOpen;   // the search session is up before the call
        void (*call)(DIRAHandle);
        const char* report;  // the call's own report, when it has one
    } calls[] = {
        {"live open, at the sync", 1, false, [](DIRAHandle h) { DIRA_OPEN_SESSION(h, 1, 0); }, "live failed"},
        {"live open, at the login", 2, false, [](DIRAHandle h) { DIRA_OPEN_SESSION(h, 1, 0); }, "live failed"},
        {"search open, at the sync", 1, false, [](DIRAHandle h) { DIRA_OPEN_SESSION(h, 2, 0); }, "search failed"},
        {"search open, at the login", 2, false, [](DIRAHandle h) { DIRA_OPEN_SESSION(h, 2, 0); }, "search failed"},
        {"search open, at the calendar", 0x201, false, [](DIRAHandle h) { DIRA_OPEN_SESSION(h, 2, 0); },
         "search failed"},
        {"minute table", 0x202, true, [](DIRAHandle h) { DIRA_REQUEST_RECORDMINUTE(h, 2024, 3, 1); },
         "minutes 8 sections 0"},
        {"section count", 0x202, true,
         [](DIRAHandle h) {
             REQUEST_SECTION_COUNT(h, 0x1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 9, 0, 0, 0});
         },
         "sections 0"},
        {"jump to a time of a day not fetched yet", 0x202, true,
         [](DIRAHandle h) {
             const unsigned masks[] = {0x1};
             DIRA_START_SEARCH(h, masks, 1, _DIRA_SYSTEMTIME{2024, 3, 0, 1, 9, 0, 0, 0}, 0, 1.0);
         },
         nullptr},
    };
    for (const auto& c : calls) {
        for (const bool closing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (closing ? ", the DVR closes" : ", the DVR is silent"));
            DIRA_CLOSE(handle);
            timing.set({.callMs = closing ? LegacyLimits{}.callMs : kSilenceBoundMillis});
            legacypeer::Script script;
            script.stallOn = c.stallOn;
            script.closeOnStall = closing;
            connect(script);
            if (c.searchOpen) {
                ASSERT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_OK);
            }
            log.take();
            const auto start = Clock::now();
            c.call(handle);
            const auto waited = Clock::now() - start;
            if (closing) {
                EXPECT_LT(waited, std::chrono::milliseconds(LegacyLimits{}.callMs / 2));
            } else {
                EXPECT_GE(waited, std::chrono::milliseconds(kSilenceBoundMillis - 1));
                EXPECT_LT(waited, std::chrono::milliseconds(kSilenceBoundMillis + 10000));
            }
            if (c.report != nullptr) {
                EXPECT_EQ(log.matching(c.report), std::vector<std::string>{c.report});
            }
            if (closing && c.searchOpen) {
                ASSERT_TRUE(log.waitCount("search lost", 1, kWait));
            }
        }
    }
}

// The sessions' keep-alive runs by the back-end's limits (LegacyLimits::
// aliveCheck, taken at each connect): a DVR silent at the login ends the
// open by the login limit, long before the call's; one that goes silent once
// the live session is up is reported lost by the silence limit, long before
// the protocol's 20 s.
TEST_F(LegacyBackEnd, TheKeepAliveRunsByTheBackEndsLimits) {
    using Clock = std::chrono::steady_clock;
    constexpr uint32_t kLimitMs = 300;
    const struct {
        const char* name;
        uint16_t stallOn;
        const char* report;
    } cases[] = {{"silent at the login", 2, "live failed"}, {"silent after a PTZ request", 0x104, "live lost"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DIRA_CLOSE(handle);
        LegacyTiming::Set({.aliveCheck = {.passPeriodMs = 20,
                                          .silenceMs = kLimitMs / 2,
                                          .requestSpacingMs = kLimitMs / 2,
                                          .silenceLimitMs = kLimitMs,
                                          .olderPeerIntervalMs = kLimitMs,
                                          .loginTimeoutMs = kLimitMs}});
        legacypeer::Script script;
        script.stallOn = c.stallOn;
        connect(script);
        log.take();
        const auto start = Clock::now();
        DIRA_OPEN_SESSION(handle, 1, 0);
        if (c.stallOn == 0x104) {
            ASSERT_EQ(log.matching("live"), std::vector<std::string>{"live up"});
            ASSERT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, 0.5f), DIRA_OK);
        }
        ASSERT_TRUE(log.waitCount(c.report, 1, std::chrono::milliseconds(LegacyLimits{}.callMs / 2)));
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(LegacyLimits{}.callMs / 2));
        LegacyTiming::Reset();
    }
}

// A pooled client given up on a silent DVR still has its connection's close
// to report when the next session takes it: that old close must not end the
// new connection, which is up and answers.
TEST_F(LegacyBackEnd, ASearchOpenedRightAfterAGivenUpOneIsUp) {
    constexpr int kSilenceBoundMillis = 200;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        DIRA_CLOSE(handle);
        timing.set({.callMs = kSilenceBoundMillis});
        legacypeer::Script silent;
        silent.stallOn = 0x201;  // the calendar that completes the search's connect
        connect(silent);
        log.take();
        DIRA_OPEN_SESSION(handle, 2, 0);
        ASSERT_EQ(log.matching("search"), std::vector<std::string>{"search failed"});
        DIRA_CLOSE(handle);
        timing.set({});
        connect(legacypeer::Script{});
        log.take();
        DIRA_OPEN_SESSION(handle, 2, 0);
        ASSERT_EQ(log.matching("search"), std::vector<std::string>{"search up"});
        log.take();
        ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
        EXPECT_EQ(log.matching("minutes").size(), 1u);
    }
}

// A day's recording table belongs to the connection that fetched it: the
// next search session, on the same pooled client, asks its DVR again.
TEST_F(LegacyBackEnd, ANewSearchSessionFetchesTheDaysTableAgain) {
    const auto tableRequests = [this] {
        size_t count = 0;
        for (size_t c = 0; c < peer.connectionCount(); ++c) {
            for (const auto& r : peer.requests(c)) count += r.type == 0x202 ? 1 : 0;
        }
        return count;
    };
    const unsigned masks[] = {0x1};
    const _DIRA_SYSTEMTIME nineOClock{2024, 3, 0, 1, 9, 0, 0, 0};
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        DIRA_CLOSE(handle);
        connect(legacypeer::Script{});
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 2, 0), DIRA_OK);
        const size_t before = tableRequests();
        if (session == 0) {
            ASSERT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 3, 1), DIRA_OK);
        } else {
            DIRA_START_SEARCH(handle, masks, 1, nineOClock, 0, 1.0);
        }
        EXPECT_EQ(tableRequests(), before + 1);
    }
}

// The setup input records the DVR received, as hex.
std::vector<std::string> setupInputs(legacypeer::LegacyPeer& peer, size_t connection) {
    static const char digits[] = "0123456789ABCDEF";
    std::vector<std::string> out;
    for (const auto& r : peer.requests(connection)) {
        if (r.type != 0x306) {
            continue;
        }
        std::string line;
        for (unsigned char b : r.payload) {
            line += std::string(line.empty() ? "" : " ") + digits[b >> 4] + digits[b & 0xF];
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(LegacyBackEnd, SetupSessionShowsTheScreenTakesClicksAndEnds) {
    const struct {
        const char* name;
        bool dvrCloses;  // else the user exits
    } cases[] = {
        {"user exits", false},
        {"DVR closes", true},
    };
    legacypeer::Script script;
    script.fault = legacypeer::Fault::RandomSplit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round on a fresh site: the last round's setup thread is
        // joined by the close.
        DIRA_CLOSE(handle);
        connect(script);
        log.take();
        // Opened on its own thread: the answer comes at once, the result later.
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_OK);
        ASSERT_TRUE(log.waitCount("setup up", 1, kWait));
        ASSERT_TRUE(log.waitCount("osd image", 1, kWait));
        EXPECT_EQ(log.matching("osd"), (std::vector<std::string>{"osd login ok", "osd size 0 0 320 240 1 1",
                                                                 "osd image 320x240 64 as sent"}));
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_FAIL) << "already open";
        const size_t connection = peer.connectionCount() - 1;
        ASSERT_EQ(peer.portIndexOf(connection), 2);

        DIRA_SETUP_CLICKED(handle, 100, 50);
        ASSERT_TRUE(peer.waitForRequest(connection, 0x306, 2, kWait));
        EXPECT_EQ(setupInputs(peer, connection),
                  (std::vector<std::string>{"02 02 01 00 00 64 00 32", "02 03 01 00 00 64 00 32"}));

        if (c.dvrCloses) {
            peer.close(connection);
        } else {
            DIRA_EXIT_SETUP_SESSION(handle);
        }
        ASSERT_TRUE(log.waitCount("setup closed", 1, kWait));
        const auto setup = log.matching("setup");
        ASSERT_EQ(setup.size(), 3u);
        EXPECT_EQ(setup[0], "setup up");
        if (c.dvrCloses) {
            EXPECT_NE(setup[1], "setup reason 0") << "the DVR's close has a reason of its own";
        } else {
            EXPECT_EQ(setup[1], "setup reason 0");
        }
        EXPECT_EQ(setup[2], "setup closed");
        ASSERT_TRUE(peer.waitForClosed(connection, kWait));
        // Nothing left to click on or to exit.
        DIRA_SETUP_CLICKED(handle, 1, 1);
        DIRA_EXIT_SETUP_SESSION(handle);
        EXPECT_EQ(setupInputs(peer, connection).size(), 2u);
    }
    EXPECT_EQ(DIRA_CLOSE_SESSION(handle, 3), DIRA_OK);
}

TEST_F(LegacyBackEnd, SetupSessionThatCannotComeUp) {
    // Refused login: the connection was started, so the open succeeds; the
    // refusal and the close follow.
    legacypeer::Script script;
    script.refusal = legacypeer::Refusal::WrongPassword;
    connect(script, "wrong");
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_OK);
    ASSERT_TRUE(log.waitCount("setup closed", 1, kWait));
    EXPECT_EQ(log.matching("osd"), std::vector<std::string>{"osd login refused"});
    const auto setup = log.matching("setup");
    ASSERT_EQ(setup.size(), 3u);
    EXPECT_EQ(setup[0], "setup up");
    EXPECT_NE(setup[1], "setup reason 0");
    EXPECT_EQ(setup[2], "setup closed");
    ASSERT_TRUE(peer.waitForClosed(0, kWait));
    DIRA_CLOSE(handle);
    log.take();

    // A host without an address: no connection is tried.
    ASSERT_EQ(DIRA_CONNECT(handle, "no-such-host.invalid", peer.port(), "admin", "1234"), DIRA_OK);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_OK);
    ASSERT_TRUE(log.waitCount("setup failed", 1, kWait));
    // A failed open leaves room for the next once its thread is done
    // (Close joins it).
    DIRA_CLOSE(handle);
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_OK);
    ASSERT_TRUE(log.waitCount("setup failed", 2, kWait));
    DIRA_CLOSE(handle);
    EXPECT_EQ(peer.connectionCount(), 1u);
    EXPECT_EQ(log.matching("setup"),
              (std::vector<std::string>{"setup failed", "setup closed", "setup failed", "setup closed"}));
}

TEST_F(LegacyBackEnd, CloseWhileTheSetupSessionOpens) {
    legacypeer::Script script;
    connect(script);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_OK);
        // The first open is under way or done: never a second thread.
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_FAIL);
        // Joins the setup thread and ends whatever it started.
        DIRA_CLOSE(handle);
        const auto setup = log.take();
        EXPECT_EQ(std::count(setup.begin(), setup.end(), "main closed"), 1);
        ASSERT_EQ(DIRA_CONNECT(handle, "127.0.0.1", peer.port(), "admin", "1234"), DIRA_OK);
    }
    for (size_t i = 0; i < peer.connectionCount(); ++i) {
        EXPECT_TRUE(peer.waitForClosed(i, kWait)) << i;
    }
    // The back-end opens a setup session again after all that.
    ASSERT_EQ(DIRA_OPEN_SESSION(handle, 3, 0), DIRA_OK);
    ASSERT_TRUE(log.waitCount("osd image", 1, kWait));
}

const auto* const poolShutdown = ::testing::AddGlobalTestEnvironment(new legacytest::PoolShutdown);

}  // namespace
