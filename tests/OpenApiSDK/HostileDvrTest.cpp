// The client function set against simulated DVRs seen through a relay that
// garbles what they send (flipped, overwritten, inserted, deleted and
// repeated bytes, length fields of 0, 1, all ones or huge, an early close, a
// DVR gone silent), one seed a case, for every family of the family list
// (DIRALibrary/src/DIRAFamilies/FamilyList.h), each DVR started through its
// adapter in FamilyDvrs with a recording to search and play. Whatever arrives,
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
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FamilyDvrs.h"
#include "OpenApiSDK/APIObject/NetworkAgent.h"
#include "OpenApiSDK/APIObject/OpenApi.h"
#include "TestSupport.h"
#include "tests/DIRALibrary/DIRA_Legacy/LegacyPools.h"
#include "tests/support/Eventually.h"
#include "DIRALibrary/src/DIRAFamilies/FamilyList.h"
#include "tests/support/hostile/HangWatch.h"
#include "tests/support/hostile/HostileProxy.h"

namespace {

using namespace std::chrono_literals;
using familydvr::FamilyDvr;
using test_support::Eventually;
using testutil::Captured;

struct HostileCase {
    std::string family;
    uint64_t seed;
    bool regression;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.family << " seed " << c.seed; }

// Seeds that once failed a run, kept whatever the default range becomes.
const HostileCase kRegressions[] = {
    // A stalled live port, then a live connect failure: Legacy's pooled idle
    // clients keep their dispatcher threads (a left thread until the check
    // knew the pools).
    {"Legacy", 1, true},
    // A repeated chunk in the playback stream: the client drops the playback
    // connection, and its pooled playback client kept its display thread
    // running after the client was destroyed (the pool now stops it).
    {"Legacy", 3, true},
    {"Legacy", 12, true},
    {"Legacy", 37, true},
    // A stalled login: ThreadSanitizer's own thread started after the
    // baseline count.
    {"Harbex", 1, true},
};

// The back-ends' limits, their keep-alive's too, are shortened for the test
// to a tenth of the protocols' (FamilyDvr::limitTo); every client function
// and every report is due within the limit and a margin wide enough for
// sanitizer builds on a loaded machine.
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
    for (const dirafamilies::Family& family : dirafamilies::kFamilies) {
        for (uint64_t seed : SeedsFromEnvironment()) {
            const bool kept = std::any_of(std::begin(kRegressions), std::end(kRegressions), [&](const HostileCase& r) {
                return r.family == family.name && r.seed == seed;
            });
            if (!kept) cases.push_back({family.name, seed, false});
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

// What every DVR holds: half an hour recorded on channel 0 of 14 March 2015,
// from 10:00 (the DVR's calendar time, read as UTC), two frames a second. The
// session asks for that day and jumps into the recording.
constexpr std::array<int, 3> kRecordedDay = {2015, 3, 14};
const familydvr::Recording kRecording{.from = 1426327200, .to = 1426327200 + 30 * 60, .perSecond = 2, .channel = 0};

// What the hostile tests share: the family's DVR behind the relay with the
// shortened limits, the record of the callbacks, and the checks that end a
// session.
class HostileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hostile::StartSanitizerThreads();
        m_threadsBefore = ThreadsBesidesServices();
    }

    void TearDown() override {
        if (m_family) m_family->tearDown();
    }

    // Starts the family's DVR behind a relay with these options, the
    // family's limits shortened; null (a test failure) when the family has
    // no adapter.
    std::unique_ptr<familydvr::SimulatedDvr> startDvr(const std::string& name, const hostile::Options& options) {
        m_family = familydvr::Named(name);
        if (!m_family) {
            ADD_FAILURE() << "the family " << name << " has no adapter in tests/OpenApiSDK/FamilyDvrs.cpp";
            return nullptr;
        }
        m_family->setUp();
        m_family->limitTo(static_cast<uint32_t>(std::chrono::milliseconds(kLimit).count()));
        m_proxy = std::make_unique<hostile::HostileProxy>(options, m_family->ports, m_family->consecutivePorts);
        familydvr::DvrSetup setup;
        setup.recording = kRecording;
        setup.reachedAt = m_proxy->ports();
        std::unique_ptr<familydvr::SimulatedDvr> dvr = m_family->start(setup);
        m_proxy->start(dvr->ports());
        return dvr;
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
    bool connect(hostile::HangWatch& watch) {
        OpenApi_Create();
        OpenApi_SetCallback(&testutil::CallbackRecorder::Callback, &m_recorder);
        const int model = m_family->model;
        call(watch, "OpenApi_Connect", [&] { OpenApi_Connect(model, "127.0.0.1", m_proxy->port(), "admin", "1234"); });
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
    void endSession(hostile::HangWatch& watch, std::unique_ptr<familydvr::SimulatedDvr>& dvr) {
        call(watch, "OpenApi_Destroy", [] { OpenApi_Destroy(); });
        // Every report has come once the client is destroyed.
        EXPECT_EQ(m_recorder.reportsOutOfOrder(1), "") << where("reports out of order");
        // What the client dropped of the back-end's own reports, which the
        // records above cannot show.
        EXPECT_EQ(NetworkAgent::getInstance()->contractBreaks(), 0u) << where("the back-end broke the report contract");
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
        call(watch, "emptying the Legacy pools", [] { legacytest::EmptyPools(); });
        // The watch's own thread is the one left, besides process-wide services
        // started on first use.
        EXPECT_TRUE(Eventually([this] { return ThreadsBesidesServices() <= m_threadsBefore + 1; }, 5s))
            << where("threads left") << "\n"
            << hostile::HangWatch::ThreadDump(true);
    }

    std::optional<FamilyDvr> m_family;
    testutil::CallbackRecorder m_recorder;
    std::unique_ptr<hostile::HostileProxy> m_proxy;
    std::string m_context;
    int m_threadsBefore = 0;
};

class HostileDvrTest : public HostileFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileDvrTest, EveryCallComesBackAndEveryConnectEndsInAReport) {
    const HostileCase c = GetParam();
    m_context = c.family + " seed " + std::to_string(c.seed);
    std::unique_ptr<familydvr::SimulatedDvr> dvr = startDvr(c.family, OptionsFor(c.seed));
    ASSERT_TRUE(dvr);
    hostile::HangWatch watch(m_context);
    watch.setDetail([this] { return where("") + "\n"; });
    const auto [year, month, day] = kRecordedDay;

    const bool connected = connect(watch);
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
        c.family.c_str(), static_cast<unsigned long long>(c.seed), m_proxy->connections(),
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
    std::string family;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.family << (c.ending == Ending::Dripping ? " dripping" : " silent");
}

// Fifty bytes a second against limits of a tenth: five bytes a second
// against the real ones.
constexpr auto kDrip = 20ms;

class HostileEndingTest : public HostileFixture, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(HostileEndingTest, EveryConnectionEndsInOneReportInOrder) {
    const EndingCase c = GetParam();
    m_context = c.family + (c.ending == Ending::Dripping ? " dripping" : " silent");
    hostile::Options options;
    options.mutateDvrToClient = false;
    if (c.ending == Ending::Dripping) options.drip = kDrip;
    std::unique_ptr<familydvr::SimulatedDvr> dvr = startDvr(c.family, options);
    ASSERT_TRUE(dvr);
    hostile::HangWatch watch(m_context);
    watch.setDetail([this] { return where("") + "\n"; });

    const bool connected = connect(watch);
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
        for (const dirafamilies::Family& family : dirafamilies::kFamilies) {
            cases.push_back({family.name, ending});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Endings, HostileEndingTest, ::testing::ValuesIn(EndingCases()),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return info.param.family +
                                    (info.param.ending == Ending::Dripping ? "_dripping" : "_silent");
                         });

INSTANTIATE_TEST_SUITE_P(Seeds, HostileDvrTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return info.param.family + "_seed" + std::to_string(info.param.seed) +
                                    (info.param.regression ? "_regression" : "");
                         });

}  // namespace
