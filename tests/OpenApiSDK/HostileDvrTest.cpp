// The client function set against simulated DVRs seen through a relay that
// garbles what they send (flipped, overwritten, inserted, deleted and
// repeated bytes, length fields of 0, 1, all ones or huge, an early close, a
// DVR gone silent), one seed a case, for Harbex (model 1), VeltroH (model 6),
// VeltroT (model 4), Legacy (model 7) and Pravik (model 9). Whatever arrives,
// each client function comes back within its bound, a connect ends in a
// connect failure or a disconnect, and destroying the client leaves no
// thread behind. A call that overruns ends the run with the family, seed,
// call, what the relay did and the threads' stacks.
//
// Each connection's reports come in order: the site's and every session's
// end in one final report, and nothing is reported connected after the
// site's end. Besides the seeds, every family meets a DVR that drips its
// answers a byte at a time and one that goes silent with its connections
// open.
//
// DVR_HOSTILE_SEEDS=N (seeds 1..N) or A-B runs other seeds than the default
// few (the regression seeds below always run); scripts/hostile runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexConnection.h"
#include "DIRALibrary/src/DIRA_Legacy/live/LiveClient.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"
#include "DIRALibrary/src/DIRA_Legacy/setup/SetupClient.h"
#include "DIRALibrary/src/DIRA_Legacy/util/TimeLimits.h"
#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHConnection.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "TestSupport.h"
#include "simulators/harbex/HarbexPeer.h"
#include "simulators/legacy/LegacyPeer.h"
#include "simulators/pravik/PravikPeer.h"
#include "simulators/veltroh/VeltroHPeer.h"
#include "tests/support/Eventually.h"
#include "tests/support/hostile/HangWatch.h"
#include "tests/support/hostile/HostileProxy.h"

namespace {

using namespace std::chrono_literals;
using test_support::Eventually;
using testutil::Captured;

enum class Family { Harbex, VeltroH, VeltroT, Legacy, Pravik };

const char* NameOf(Family family) {
    switch (family) {
        case Family::Harbex:
            return "Harbex";
        case Family::VeltroH:
            return "VeltroH";
        case Family::VeltroT:
            return "VeltroT";
        case Family::Legacy:
            return "Legacy";
        case Family::Pravik:
            return "Pravik";
    }
    return "?";
}

struct HostileCase {
    Family family;
    uint64_t seed;
    bool regression;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << NameOf(c.family) << " seed " << c.seed; }

// Seeds that once failed a run, kept whatever the default range becomes.
const HostileCase kRegressions[] = {
    // A stalled live port, then a live connect failure: Legacy's pooled idle
    // clients keep their dispatcher threads (a left thread until the check
    // knew the pools).
    {Family::Legacy, 1, true},
    // A repeated chunk in the playback stream: the client drops the playback
    // connection, and its pooled playback client kept its display thread
    // running after the client was destroyed (the pool now stops it).
    {Family::Legacy, 3, true},
    {Family::Legacy, 12, true},
    {Family::Legacy, 37, true},
    // A stalled login: ThreadSanitizer's own thread started after the
    // baseline count.
    {Family::Harbex, 1, true},
};

// The back-ends' limits are shortened for the test (each has its setter);
// every client function and every report is due within the limit and a
// margin wide enough for sanitizer builds on a loaded machine.
constexpr auto kLimit = 3s;
constexpr auto kCallBound = 15s;
constexpr auto kReportBound = 20s;

std::vector<uint64_t> SeedsFromEnvironment() {
    std::vector<uint64_t> seeds;
    const char* text = std::getenv("DVR_HOSTILE_SEEDS");
    uint64_t first = 1;
    uint64_t last = 3;  // the default: a few seeds a family
    if (text && *text) {
        char* end = nullptr;
        const unsigned long long a = std::strtoull(text, &end, 10);
        bool good = false;
        if (end != text && *end == '\0' && a > 0) {
            last = a;
            good = true;
        } else if (end != text && *end == '-' && a > 0) {
            const char* second = end + 1;
            const unsigned long long b = std::strtoull(second, &end, 10);
            if (end != second && *end == '\0' && b >= a) {
                first = a;
                last = b;
                good = true;
            }
        }
        if (!good) {
            std::fprintf(stderr, "DVR_HOSTILE_SEEDS must be N or A-B with 0 < A <= B, not '%s'\n", text);
            std::exit(2);
        }
    }
    for (uint64_t s = first; s <= last; ++s) seeds.push_back(s);
    return seeds;
}

std::vector<HostileCase> Cases() {
    std::vector<HostileCase> cases;
    for (const HostileCase& r : kRegressions) cases.push_back(r);
    for (Family family : {Family::Harbex, Family::VeltroH, Family::VeltroT, Family::Legacy, Family::Pravik}) {
        for (uint64_t seed : SeedsFromEnvironment()) {
            const bool kept = std::any_of(std::begin(kRegressions), std::end(kRegressions),
                                          [&](const HostileCase& r) { return r.family == family && r.seed == seed; });
            if (!kept) cases.push_back({family, seed, false});
        }
    }
    return cases;
}

// The relay's plan for a seed: how soon the first fault comes varies with
// the seed, and so does whether later faults thin out or keep coming at the
// same pace; a quarter of the streams pass as they are, so some sessions get
// as far as playback.
hostile::Options OptionsFor(uint64_t seed) {
    static const uint32_t kFirstGaps[] = {8, 64, 512, 4096, 32768};
    hostile::Options options;
    options.seed = seed;
    options.firstGap = kFirstGaps[seed % 5];
    options.growth = (seed / 5) % 3 == 2 ? 1 : 4;
    options.cleanShare = 64;
    return options;
}

// One simulated DVR behind the relay.
class HostileDvr {
public:
    virtual ~HostileDvr() = default;
    virtual int model() const = 0;
    virtual void stop() = 0;
    // The date the recording queries and the jump ask for.
    virtual std::array<int, 3> day() const = 0;
};

class HarbexDvr : public HostileDvr {
public:
    explicit HarbexDvr(hostile::HostileProxy& proxy) {
        peer::HarbexPeerConfig config;
        config.channelCount = 4;
        config.maxPiece = 1500;
        const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
        config.frame = [jpeg](unsigned, uint32_t) { return peer::HarbexLiveFrame::tagged('H', jpeg); };
        config.framesPerChannel = 20;
        config.frameInterval = 5ms;
        for (uint32_t i = 0; i < 20; ++i) {
            config.recordings[0].push_back({1426328430 + i, true, peer::HarbexLiveFrame::tagged('H', jpeg)});
        }
        config.advertisedPorts = std::array<uint16_t, 2>{proxy.ports()[1], proxy.ports()[2]};
        m_peer = std::make_unique<peer::HarbexPeer>(config);
        m_peer->start();
        proxy.start({m_peer->port(), m_peer->livePort(), m_peer->searchPort()});
    }
    int model() const override { return DIRA_MODEL_HARBEX; }
    void stop() override { m_peer->stop(); }
    std::array<int, 3> day() const override { return {2015, 3, 14}; }

private:
    std::unique_ptr<peer::HarbexPeer> m_peer;
};

VrH::CredentialKey TestKey() {
    VrH::CredentialKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x3A + 11 * i);
    return key;
}

class VeltroHDvr : public HostileDvr {
public:
    VeltroHDvr(hostile::HostileProxy& proxy, bool veltroT)
        : m_model(veltroT ? DIRA_MODEL_VELTROT : DIRA_MODEL_VELTROH_ENC) {
        peer::VeltroHPeerConfig config;
        const VrH::CredentialKey key = TestKey();
        VrH::SetCredentialKeyOverride(key.data(), key.size());
        std::copy(key.begin(), key.end(), config.credentialKey.begin());
        config.dialect = veltroT ? peer::VeltroHDialect::VeltroT : peer::VeltroHDialect::Model6;
        const auto jpeg = testutil::MakeJpeg(32, 16, 0, 200, 0);
        config.streaming.live = peer::VeltroHLiveVideo::Jpeg;
        config.streaming.frame = [jpeg](uint8_t, uint32_t, bool) { return jpeg; };
        config.streaming.framesPerFile = 10;
        config.monthDayMasks[20150300] = 0x5;
        peer::VeltroHDayTable table;
        table.channel = 0;
        std::fill(table.minutes.begin() + 600, table.minutes.begin() + 660, 1);
        config.dayTables[20150314] = {table};
        m_peer = std::make_unique<peer::VeltroHPeer>(config);
        m_peer->start();
        proxy.start({m_peer->port()});
    }
    ~VeltroHDvr() override { VrH::ClearCredentialKeyOverride(); }
    int model() const override { return m_model; }
    void stop() override { m_peer->stop(); }
    std::array<int, 3> day() const override { return {2015, 3, 14}; }

private:
    int m_model;
    std::unique_ptr<peer::VeltroHPeer> m_peer;
};

class LegacyDvr : public HostileDvr {
public:
    explicit LegacyDvr(hostile::HostileProxy& proxy) {
        legacypeer::Script script;
        const auto h264 = testutil::MakeH264(64, 48, 10, 5, 220, 0, 0);
        std::vector<std::string> pictures;
        for (const auto& p : h264) pictures.emplace_back(p.begin(), p.end());
        script.videoPayload = [pictures](int, int index) { return pictures[size_t(index) % pictures.size()]; };
        script.framesPerChannel = 10;
        script.remoteSystem = {0, 0, 0, 0, 4};
        m_peer.setScript(script);
        const uint16_t base = m_peer.port();
        proxy.start({base, uint16_t(base + 1), uint16_t(base + 2)});
    }
    int model() const override { return DIRA_MODEL_LEGACY; }
    void stop() override { m_peer.stop(); }
    std::array<int, 3> day() const override { return {2024, 3, 1}; }

private:
    legacypeer::LegacyPeer m_peer;
};

class PravikDvr : public HostileDvr {
public:
    explicit PravikDvr(hostile::HostileProxy& proxy) {
        peer::PravikPeerConfig config;
        const auto jpeg = testutil::MakeJpeg(64, 48, 0, 0, 220);
        config.framesPerStart = 4;
        config.frames = [jpeg](uint8_t, uint32_t, bool) { return peer::PravikPeerFrame{0x01, jpeg}; };
        constexpr uint32_t kJune10Local = 1623250800;
        config.recordings = {{1, kJune10Local + 600 * 60, kJune10Local + 615 * 60}};
        m_peer = std::make_unique<peer::PravikPeer>(config);
        m_peer->start();
        proxy.start({m_peer->port()});
    }
    int model() const override { return DIRA_MODEL_PRAVIK; }
    void stop() override { m_peer->stop(); }
    std::array<int, 3> day() const override { return {2021, 6, 10}; }

private:
    std::unique_ptr<peer::PravikPeer> m_peer;
};

// What the hostile tests share: the shortened limits, the record of the
// callbacks, the relay, and the checks that end a session.
class HostileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hostile::StartSanitizerThreads();
        m_threadsBefore = ThreadsBesidesServices();
        const int limitMs = static_cast<int>(std::chrono::milliseconds(kLimit).count());
        Harbex::HarbexTiming::Set(
            {.replyTimeoutMs = static_cast<uint32_t>(limitMs), .connectTimeoutMs = static_cast<uint32_t>(limitMs)});
        VrH::VeltroHTiming::Set({.keepAliveIntervalMs = 500,
                                 .keepAliveTimeoutMs = static_cast<uint32_t>(limitMs),
                                 .loginLimitMs = static_cast<uint32_t>(limitMs)});
        Pravik::PravikTiming::Set({.answerLimitMs = static_cast<uint32_t>(limitMs / 2),
                                   .siteDescriptionLimitMs = static_cast<uint32_t>(limitMs),
                                   .recordQueryLimitMs = static_cast<uint32_t>(limitMs),
                                   .keepAliveIntervalMs = static_cast<uint32_t>(limitMs / 2),
                                   .silenceLimitMs = static_cast<uint32_t>(limitMs)});
        Legacy::LegacyTiming::Set(
            {.connectMs = static_cast<uint32_t>(limitMs), .callMs = static_cast<uint32_t>(limitMs)});
    }

    void TearDown() override {
        Harbex::HarbexTiming::Reset();
        VrH::VeltroHTiming::Reset();
        Pravik::PravikTiming::Reset();
        Legacy::LegacyTiming::Reset();
    }

    // Where a failure happened and what led there.
    std::string where(const std::string& step) {
        std::ostringstream out;
        out << m_context << ": " << step << "\nrelay:\n" << (m_proxy ? m_proxy->log() : "") << "events:";
        for (int32_t e : m_recorder.events()) out << " " << e;
        return out.str();
    }

    // True once something after record `from` satisfies the predicate.
    bool reportAfter(size_t from, const std::function<bool(const Captured&)>& report) {
        return m_recorder.waitFor(
            [&](const std::vector<Captured>& all) {
                for (size_t i = from; i < all.size(); ++i) {
                    if (report(all[i])) return true;
                }
                return false;
            },
            kReportBound);
    }

    static bool IsEvent(const Captured& c, std::initializer_list<int32_t> codes) {
        if (c.type != API_CALLBACK_NETWORK_EVENT) return false;
        const int32_t code = c.as<_CallbackItem_NetworkEvent>().nEventCode;
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    void call(hostile::HangWatch& watch, const char* name, const std::function<void()>& fn) {
        watch.run(name, kCallBound, fn);
    }

    size_t records() { return m_recorder.all().size(); }

    // The session supervisor of the Legacy family's sessions lives as long as
    // the process (it is stopped at exit).
    static int ThreadsBesidesServices() {
        int count = 0;
        for (const auto& [name, n] : testutil::ThreadNames()) {
            if (name != "SessionAliveChe") count += n;
        }
        return count;
    }

    // Creates the client and connects it to the DVR through the relay; true
    // when the connect was reported a success.
    bool connect(hostile::HangWatch& watch, const HostileDvr& dvr) {
        OpenApi_Create();
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &m_recorder);
        call(watch, "OpenApi_Connect",
             [&] { OpenApi_Connect(dvr.model(), "127.0.0.1", m_proxy->port(), "admin", "1234"); });
        EXPECT_TRUE(reportAfter(0, [](const Captured& r) {
            return IsEvent(r, {API_EVENT_MAIN_CONNECTED, API_EVENT_MAIN_CONNECT_FAILED});
        })) << where("no connect report");
        return m_recorder.hasEvent(API_EVENT_MAIN_CONNECTED);
    }

    // Opens the live session; it ends in a report (or the site was lost).
    void openLive(hostile::HangWatch& watch) {
        const size_t from = records();
        m_recorder.noteOpen(testutil::Session::Live);
        call(watch, "OpenApi_OpenLive", [] { OpenApi_OpenLive(1); });
        EXPECT_TRUE(reportAfter(from,
                                [](const Captured& r) {
                                    return r.type == API_CALLBACK_SITE_INFO ||
                                           IsEvent(r, {API_EVENT_LIVE_CONNECT_FAILED, API_EVENT_LIVE_DISCONNECTED,
                                                       API_EVENT_MAIN_DISCONNECTED});
                                }) ||
                    m_recorder.hasEvent(API_EVENT_MAIN_DISCONNECTED))
            << where("no report of the live open");
    }

    // Destroys the client, checks the order of every report it gave, and
    // stops the DVR and the relay; no thread may be left.
    void endSession(hostile::HangWatch& watch, std::unique_ptr<HostileDvr>& dvr) {
        call(watch, "OpenApi_Destroy", [] { OpenApi_Destroy(); });
        // Every report has come once the client is destroyed.
        EXPECT_EQ(m_recorder.reportsOutOfOrder(1), "") << where("reports out of order");
        EXPECT_TRUE(testutil::WaitNoClientThreads()) << where("client threads left");
        call(watch, "stopping the DVR", [&] { dvr->stop(); });
        call(watch, "stopping the relay", [&] { m_proxy->stop(); });
        dvr.reset();
        // Legacy's live, playback and setup clients are pooled: an idle one keeps
        // its dispatcher thread for the next session, one of each kind at most
        // after one session. The pools are then emptied, so that whatever else is
        // left is a thread nobody ends.
        auto names = testutil::ThreadNames();
        for (const char* pooled : {"Live Dispatcher", "Playback Dispat", "Setup Dispatche"}) {
            EXPECT_LE(names[pooled], 1) << where(std::string("pooled clients: ") + pooled);
        }
        // An idle playback client shows nothing: its display thread ends (after
        // the step under way, a second at most).
        EXPECT_TRUE(Eventually([] { return testutil::ThreadNames()["CMediaDisplayTh"] == 0; }, 5s))
            << where("a display thread left running");
        call(watch, "emptying the Legacy pools", [] {
            Legacy::LiveClientPool::instance()->shutdown();
            Legacy::PlaybackClientPool::instance()->shutdown();
            Legacy::SetupClientPool::instance()->shutdown();
        });
        // The watch's own thread is the one left, besides process-wide services
        // started on first use.
        EXPECT_TRUE(Eventually([this] { return ThreadsBesidesServices() <= m_threadsBefore + 1; }, 5s))
            << where("threads left") << "\n"
            << hostile::HangWatch::ThreadDump(true);
    }

    testutil::CallbackRecorder m_recorder;
    std::unique_ptr<hostile::HostileProxy> m_proxy;
    std::string m_context;
    int m_threadsBefore = 0;
};

std::unique_ptr<HostileDvr> MakeDvr(Family family, hostile::HostileProxy& proxy) {
    switch (family) {
        case Family::Harbex:
            return std::make_unique<HarbexDvr>(proxy);
        case Family::VeltroH:
            return std::make_unique<VeltroHDvr>(proxy, false);
        case Family::VeltroT:
            return std::make_unique<VeltroHDvr>(proxy, true);
        case Family::Legacy:
            return std::make_unique<LegacyDvr>(proxy);
        case Family::Pravik:
            return std::make_unique<PravikDvr>(proxy);
    }
    return nullptr;
}

// Harbex and Legacy DVRs listen on three ports (Legacy's consecutive).
size_t ListenersOf(Family family) { return family == Family::Harbex || family == Family::Legacy ? 3 : 1; }

class HostileDvrTest : public HostileFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDvrTest, EveryCallComesBackAndEveryConnectEndsInAReport) {
    const HostileCase c = GetParam();
    m_context = std::string(NameOf(c.family)) + " seed " + std::to_string(c.seed);
    m_proxy = std::make_unique<hostile::HostileProxy>(OptionsFor(c.seed), ListenersOf(c.family),
                                                      c.family == Family::Legacy);
    std::unique_ptr<HostileDvr> dvr = MakeDvr(c.family, *m_proxy);
    hostile::HangWatch watch(std::string(NameOf(c.family)) + " seed " + std::to_string(c.seed));
    watch.setDetail([this] { return where("") + "\n"; });
    const auto [year, month, day] = dvr->day();

    const bool connected = connect(watch, *dvr);
    if (connected) {
        openLive(watch);
        call(watch, "OpenApi_SetChannelMask", [] { OpenApi_SetChannelMask(0, 0xF, 1); });
        m_recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 1, 300ms);

        const size_t from = records();
        m_recorder.noteOpen(testutil::Session::Search);
        call(watch, "OpenApi_OpenSearch", [] { OpenApi_OpenSearch(); });
        EXPECT_TRUE(reportAfter(from,
                                [](const Captured& r) {
                                    return r.type == API_CALLBACK_SITE_INFO ||
                                           IsEvent(r, {API_EVENT_SEARCH_CONNECT_FAILED, API_EVENT_SEARCH_DISCONNECTED,
                                                       API_EVENT_MAIN_DISCONNECTED});
                                }) ||
                    m_recorder.hasEvent(API_EVENT_MAIN_DISCONNECTED))
            << where("no report of the search open");
        call(watch, "OpenApi_RequestRecordDay", [&] { OpenApi_RequestRecordDay(year, month); });
        m_recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY, 1, 500ms);
        call(watch, "OpenApi_RequestRecordMinute", [&] { OpenApi_RequestRecordMinute(year, month, day); });
        m_recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN, 1, 500ms);
        call(watch, "OpenApi_SetSearchMask", [] { OpenApi_SetSearchMask(0, 0x1); });
        call(watch, "OpenApi_SearchJump", [&] { OpenApi_SearchJump(year, month, day, 10, 20, 30); });
        const size_t pictures = m_recorder.count(API_CALLBACK_VIDEO_FRAME);
        call(watch, "OpenApi_PlayCommand", [] { OpenApi_PlayCommand(3, nullptr); });
        m_recorder.waitForType(API_CALLBACK_VIDEO_FRAME, pictures + 1, 300ms);
    }
    call(watch, "OpenApi_Disconnect", [] { OpenApi_Disconnect(); });
    if (connected) {
        EXPECT_TRUE(m_recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED, kReportBound))
            << where("no disconnect report");
    }
    // How far the session got, to judge what a seed range covers.
    std::printf(
        "%s seed %llu: %zu connections relayed, %zu site records, %zu pictures, %zu day and %zu minute "
        "records\n",
        NameOf(c.family), static_cast<unsigned long long>(c.seed), m_proxy->connections(),
        m_recorder.count(API_CALLBACK_SITE_INFO), m_recorder.count(API_CALLBACK_VIDEO_FRAME),
        m_recorder.count(API_CALLBACK_SEARCH_STATE_DAY), m_recorder.count(API_CALLBACK_SEARCH_STATE_MIN));
    endSession(watch, dvr);
}

// A DVR that answers but drips every byte, and one that goes silent with its
// connections open once the site and its live session are up, for every
// family at limits shortened in proportion (a tenth): the connect, the live
// open and the loss each end in a report within their bound, and the
// connection's reports come in order, one final report.
enum class Ending { Dripping, Silent };

struct EndingCase {
    Family family;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << NameOf(c.family) << (c.ending == Ending::Dripping ? " dripping" : " silent");
}

// Fifty bytes a second against limits of a tenth: five bytes a second
// against the real ones.
constexpr auto kDrip = 20ms;

class HostileEndingTest : public HostileFixture, public ::testing::WithParamInterface<EndingCase> {
protected:
    void SetUp() override {
        HostileFixture::SetUp();
        const int limitMs = static_cast<int>(std::chrono::milliseconds(kLimit).count());
        Harbex::HarbexTiming::Set({.keepAliveIntervalMs = static_cast<uint32_t>(limitMs / 3),
                                   .replyTimeoutMs = static_cast<uint32_t>(limitMs),
                                   .connectTimeoutMs = static_cast<uint32_t>(limitMs)});
        Legacy::LegacyTiming::Set({.connectMs = static_cast<uint32_t>(limitMs),
                                   .callMs = static_cast<uint32_t>(limitMs),
                                   .aliveCheck = {.passPeriodMs = 100,
                                                  .silenceMs = 1000,
                                                  .requestSpacingMs = 1000,
                                                  .silenceLimitMs = 2000,
                                                  .olderPeerIntervalMs = 2000,
                                                  .loginTimeoutMs = 2000}});
    }
};

TEST_P(HostileEndingTest, EveryConnectionEndsInOneReportInOrder) {
    const EndingCase c = GetParam();
    m_context = std::string(NameOf(c.family)) + (c.ending == Ending::Dripping ? " dripping" : " silent");
    hostile::Options options;
    options.mutateDvrToClient = false;
    if (c.ending == Ending::Dripping) options.drip = kDrip;
    m_proxy = std::make_unique<hostile::HostileProxy>(options, ListenersOf(c.family), c.family == Family::Legacy);
    std::unique_ptr<HostileDvr> dvr = MakeDvr(c.family, *m_proxy);
    hostile::HangWatch watch(m_context);
    watch.setDetail([this] { return where("") + "\n"; });

    const bool connected = connect(watch, *dvr);
    if (connected) {
        const size_t from = records();
        openLive(watch);
        if (c.ending == Ending::Silent) {
            EXPECT_EQ(m_recorder.count(API_CALLBACK_SITE_INFO), 1u) << where("live session not up");
            call(watch, "OpenApi_SetChannelMask", [] { OpenApi_SetChannelMask(0, 0xF, 1); });
            m_proxy->goSilent();
            EXPECT_TRUE(reportAfter(from, [](const Captured& r) {
                return IsEvent(r, {API_EVENT_LIVE_DISCONNECTED, API_EVENT_MAIN_DISCONNECTED});
            })) << where("a silent DVR never reported lost");
        }
    }
    call(watch, "OpenApi_Disconnect", [] { OpenApi_Disconnect(); });
    if (connected) {
        EXPECT_TRUE(m_recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED, kReportBound))
            << where("no disconnect report");
    }
    endSession(watch, dvr);
}

std::vector<EndingCase> EndingCases() {
    std::vector<EndingCase> cases;
    for (Ending ending : {Ending::Dripping, Ending::Silent}) {
        for (Family family : {Family::Harbex, Family::VeltroH, Family::VeltroT, Family::Legacy, Family::Pravik}) {
            cases.push_back({family, ending});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Endings, HostileEndingTest, ::testing::ValuesIn(EndingCases()),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return std::string(NameOf(info.param.family)) +
                                    (info.param.ending == Ending::Dripping ? "_dripping" : "_silent");
                         });

INSTANTIATE_TEST_SUITE_P(Seeds, HostileDvrTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(NameOf(info.param.family)) + "_seed" + std::to_string(info.param.seed) +
                                    (info.param.regression ? "_regression" : "");
                         });

}  // namespace
