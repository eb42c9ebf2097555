// The client function set end to end over a scripted back-end: threads,
// connecting, live pictures and channel selection, search records and
// playback, setup, failures and teardown.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OpenApiFixture.h"
#include "OpenApiSDK/APIObject/PlayCommand.h"
#include "tests/support/Recorder.h"
#include "tests/support/ThreadWakeups.h"
#include "basekit/Date.h"
#include "basekit/logging/Log.h"
#include "mediakit/codec/audio/G711.h"

namespace {

using testutil::Captured;

// Linux keeps at most 15 characters of a thread name, which is why the names expected in these
// tests, such as "LiveClientCmdCo", end in the middle of a word. The buffer is larger than that
// and zeroed, so the result is terminated even if the call fails.
std::string ThisThreadName() {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// ---- threads ----

class ClientThreads : public OpenApiFixture {};

// The expected total is 4 named workers plus 64 frame decoders, 68 threads. The fixture has
// already created the client, so the threads are looked up without a wait.
TEST_F(ClientThreads, CreateStartsTheClientThreadsAndDestroyEndsThem) {
    auto names = testutil::ThreadNames();
    EXPECT_EQ(names["LiveClientCmdCo"], 1);
    EXPECT_EQ(names["SearchClientCmd"], 1);
    EXPECT_EQ(names["SetupClientCmdC"], 1);
    EXPECT_EQ(names["audio decoder"], 1);
    for (int c = 0; c < 64; ++c) {
        EXPECT_EQ(names["decoder " + std::to_string(c)], 1) << c;
    }
    EXPECT_EQ(testutil::ClientThreadCount(), 68);

    // A second create while the client runs starts nothing more.
    OpenApi_Create();
    EXPECT_EQ(testutil::ClientThreadCount(), 68);

    // The fixture's teardown destroys once more, so this also relies on a repeated destroy being
    // harmless.
    OpenApi_Destroy();
    EXPECT_TRUE(testutil::WaitNoClientThreads());
}

TEST_F(ClientThreads, IdleClientWakesNoThread) {
    // A created client without a site has nothing to do: every one of its
    // threads sleeps until work or a stop arrives. A thread that polled with a
    // 10 ms wait would wake about a hundred times in this second; the bound
    // leaves room for a thread still settling after its start.
    const auto before = testutil::SampleThreads();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto woken = testutil::WakeupsByName(before, testutil::SampleThreads());
    long total = 0;
    std::string detail;
    for (const auto& [name, count] : woken) {
        // Threads of the test process itself, such as the one sleeping above, may wake as they
        // like; only names known as the client's are added up.
        if (testutil::IsClientThreadName(name) && count > 0) {
            total += count;
            detail += name + ": " + std::to_string(count) + "\n";
        }
    }
    // The bound is for the sum over the client's threads, not for one of them. A single poller
    // with its hundred or so wakeups would break it, and the message then lists which threads woke
    // and how often.
    EXPECT_LE(total, 10) << detail;
}

// After the destroy there is no client object, yet the functions must return 0 without creating a
// back-end, a thread or a record. A new client function belongs in this list too.
TEST_F(ClientThreads, CallsAfterDestroyDoNothing) {
    OpenApi_Destroy();
    ASSERT_TRUE(testutil::WaitNoClientThreads());
    _DIRA_SYSTEMTIME from{};
    EXPECT_EQ(OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 1, "u", "p"), 0);
    EXPECT_EQ(OpenApi_OpenLive(1), 0);
    EXPECT_EQ(OpenApi_SetChannelMask(0, 1, 1), 0);
    EXPECT_EQ(OpenApi_SetAudioChannelMask(0, 1), 0);
    EXPECT_EQ(OpenApi_OpenSearch(), 0);
    EXPECT_EQ(OpenApi_SearchJump(2026, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(OpenApi_PlayCommand(1, nullptr), 0);
    // The listed calls and the one after the search commands run their function even with no
    // client, before they return, so a caller that waits for that moment isn't left waiting. One
    // mark after the first call, then the unused speed, the pause and the last call bring it to 4.
    int marks = 0;
    EXPECT_EQ(OpenApi_PlayCommandListed(1, [&] { ++marks; }), 0);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(OpenApi_PlayCommandListed(5, [&] { ++marks; }), 0);
    EXPECT_EQ(OpenApi_PlayCommandListed(kPlayCommandPause, [&] { ++marks; }), 0);
    EXPECT_EQ(OpenApi_AfterSearchCommands([&] { ++marks; }), 0);
    EXPECT_EQ(marks, 4);
    EXPECT_EQ(OpenApi_PTZControl(1, 0), 0);
    EXPECT_EQ(OpenApi_PresetControl(0, 1, 0), 0);
    EXPECT_EQ(OpenApi_RelayControl(0, true), 0);
    EXPECT_EQ(OpenApi_RequestRecordDay(2026, 1), 0);
    EXPECT_EQ(OpenApi_RequestRecordMinute(2026, 1, 1), 0);
    EXPECT_EQ(OpenApi_RequestEventCalendar(), 0);
    EXPECT_EQ(OpenApi_RequestEventList(from, 0, 0, 1), 0);
    EXPECT_EQ(OpenApi_EventListContinue(0, false), 0);
    EXPECT_EQ(OpenApi_CloseSearch(), 0);
    EXPECT_EQ(OpenApi_CloseLive(), 0);
    EXPECT_EQ(OpenApi_OpenSetup(), 0);
    EXPECT_EQ(OpenApi_ExitSetup(), 0);
    EXPECT_EQ(OpenApi_SetupClicked(1, 1), 0);
    EXPECT_EQ(OpenApi_Disconnect(), 0);
    EXPECT_EQ(OpenApi_SetCallback(nullptr, nullptr), 0);
    OpenApi_Destroy();
    // Zero back-ends shows that the connect above stopped before it reached the factory. Teardown
    // then compares 0 created with 0 destroyed.
    EXPECT_EQ(harness->created(), 0);
    EXPECT_TRUE(recorder.all().empty());
    EXPECT_EQ(testutil::ClientThreadCount(), 0);
    EXPECT_EQ(OpenApi_InstanceForTest(), nullptr);
}

// ---- connecting ----

class Connecting : public OpenApiFixture {};

// Follows one connection from open to release. The client is told of the connection on the worker
// that opens the back-end, and the back-end is destroyed on that same worker.
TEST_F(Connecting, ConnectReportsMainConnectedAndReadsTheSite) {
    connectSite();
    EXPECT_EQ(agent()->mainState(), NetworkAgent::StateConnected);
    EXPECT_NE(agent()->handle(), 0u);
    ASSERT_EQ(harness->count("Open"), 1u);
    EXPECT_EQ(harness->calls("Open")[0].args[0], 9000);
    EXPECT_GE(harness->count("QueryConnectionInfo"), 1u);
    const auto event = recorder.ofType(API_CALLBACK_NETWORK_EVENT).at(0);
    EXPECT_EQ(event.dataSize, 0);
    EXPECT_EQ(event.threadName, "LiveClientCmdCo");  // reported inside the back-end's open

    // A second connect while connected does nothing.
    OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9001, "admin", "1234");
    // The disconnect also serves as an end marker. Opening and releasing both happen on one
    // worker, so by the time the back-end is destroyed a second open to port 9001 would have shown
    // in the counts below.
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    ASSERT_TRUE(harness->waitDestroyed(1));
    EXPECT_EQ(harness->created(), 1);
    EXPECT_EQ(harness->count("Open"), 1u);
    EXPECT_EQ(harness->destroyingThreads().at(0), "LiveClientCmdCo");
    // A zero handle together with the idle state is what lets the next connect start; the tests
    // that follow check this pair after each way a connection can end.
    EXPECT_EQ(agent()->handle(), 0u);
    EXPECT_EQ(agent()->mainState(), NetworkAgent::StateIdle);
}

TEST_F(Connecting, FailedConnectionIsReportedAndReleasedOffTheBackEndThread) {
    // The failure is told once from within the open call, on the client's worker, and once from
    // the back-end's own thread. The second is the hard one: the back-end can't be released in its
    // own report, so the release has to move to the worker.
    for (fake::Report when : {fake::Report::InsideCall, fake::Report::FromThread}) {
        fake::Script script = DefaultScript();
        script.connectOk = false;
        script.connectReport = when;
        auto failing = fake::Harness::start(script);
        // Without the clear, the second round would find the first round's failure event and stop
        // waiting before its own connect had failed.
        recorder.clear();
        OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "bad");
        ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECT_FAILED));
        // The failure event alone doesn't mean the back-end is gone, as the release comes after
        // it; the checks on the releasing thread need this wait.
        ASSERT_TRUE(failing->waitDestroyed(1));
        EXPECT_FALSE(failing->destroyedOnOwnThread());
        EXPECT_EQ(failing->destroyingThreads().at(0), "LiveClientCmdCo");
        EXPECT_EQ(agent()->handle(), 0u);
        EXPECT_EQ(agent()->mainState(), NetworkAgent::StateIdle);
        EXPECT_FALSE(recorder.hasEvent(API_EVENT_MAIN_CONNECTED));
    }
    // The site can be connected again with a new back-end.
    harness = fake::Harness::start(DefaultScript());
    connectSite();
    EXPECT_EQ(harness->created(), 1);
}

// The client destroyed while its listener hears of a failed connect: the
// back-end's release, queued once the listener has heard, still runs before
// the client is gone, so no back-end (nor its thread) outlives it.
TEST_F(Connecting, DestroyedWhileAFailedConnectIsToldStillReleasesTheBackEnd) {
    fake::Script script = DefaultScript();
    script.connectOk = false;
    script.connectReport = fake::Report::FromThread;
    harness = fake::Harness::start(script);
    // Told is set by the callback once it has the failure, Destroyed by the test once the destroy
    // has returned. The two waits on these steps make the destroy overlap a callback that is still
    // running.
    enum Step { Connecting, Told, Destroyed };
    test_support::Watched<Step> step{Connecting};
    recorder.setHook([&](const testutil::Captured& c) {
        if (c.type != API_CALLBACK_NETWORK_EVENT ||
            c.as<_CallbackItem_NetworkEvent>().nEventCode != API_EVENT_MAIN_CONNECT_FAILED) {
            return;
        }
        // Lets the test thread go on to the destroy while this callback stays on the stack.
        step.set(Told);
        // The listener is still busy when the client is destroyed, for as
        // long as the destroy lets it.
        step.waitFor([](Step s) { return s == Destroyed; }, std::chrono::seconds(1));
    });
    OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "bad");
    ASSERT_TRUE(step.waitFor([](Step s) { return s == Told; }, fake::Harness::kWait));
    OpenApi_Destroy();
    // If the destroy waits for the running callback, the hook has already left through its
    // one-second limit and this changes nothing. If it doesn't wait, this lets the hook go at
    // once.
    step.set(Destroyed);
    EXPECT_TRUE(harness->waitDestroyed(1)) << "the back-end outlived the client";
    // The hook refers to the local step, which ends with this test, while the recorder lives on in
    // the fixture.
    recorder.setHook(nullptr);
}

// No back-end serves this model, so the failure has to come from the client itself. The connect
// that follows shows that the refused attempt left nothing behind that would block a served model.
TEST_F(Connecting, UnservedModelReportsAFailureAndReturnsToIdle) {
    OpenApi_Connect(fake::kUnservedModel, "127.0.0.1", 9000, "admin", "1234");
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECT_FAILED));
    EXPECT_EQ(agent()->mainState(), NetworkAgent::StateIdle);
    EXPECT_EQ(agent()->handle(), 0u);
    connectSite();
}

TEST_F(Connecting, MainSessionLostIsReportedAndTheBackEndReleased) {
    connectSite();
    openLive();
    // The loss is posted, so it is reported on the back-end's own thread. The client must hand the
    // release to another thread, which the check on the destroying thread confirms.
    ASSERT_TRUE(harness->post([](fake::FakeBackEnd& backEnd) { backEnd.dropMain(); }));
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    ASSERT_TRUE(harness->waitDestroyed(1));
    EXPECT_FALSE(harness->destroyedOnOwnThread());
    EXPECT_EQ(agent()->handle(), 0u);

    // A new connection starts with no session up.
    harness = fake::Harness::start(DefaultScript());
    connectSite();
    // The live session was up when the first site was lost. Its state must not carry over, or the
    // open below would be taken for a repeated one and no session would be asked for.
    EXPECT_FALSE(agent()->isConnected(NetworkAgent::KindLive));
    openLive();
    // The count is of the new harness, so 1 means that the open reached the new back-end.
    EXPECT_EQ(harness->count("OpenSession"), 1u);
}

// A back-end may report a connection's loss from its own thread at any time,
// also while the client is still reading the site description inside the
// connect report, or before its connect result. Whatever the interleaving,
// the listener hears of each connection one final report, never
// "disconnected" before "connected", and the back-end is released.
TEST_F(Connecting, EachConnectionEndsInOneReportInOrder) {
    // Runs fn on the back-end's own thread (post queues it) and waits until
    // it has run; no lock of the harness is held meanwhile.
    using BackEndStep = std::function<void(fake::FakeBackEnd&)>;
    // Takes the post function as a parameter because the step is queued in two ways: through the
    // harness once it exists, and directly on the back-end from inside the site query.
    auto onBackEndThread = [](const std::function<bool(BackEndStep)>& post, BackEndStep fn) {
        // The promise is shared with the queued step. If the wait below gives up after ten
        // seconds, a step that runs late still has a promise to set.
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        ASSERT_TRUE(post([fn, done](fake::FakeBackEnd& backEnd) {
            fn(backEnd);
            done->set_value();
        }));
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    };
    auto drop = [](fake::FakeBackEnd& backEnd) { backEnd.dropMain(); };
    struct Case {
        const char* name;
        fake::Report connectReport;
        bool connectOk;
        bool lostDuringSiteQuery;
        // This loss and the one above are made while the client is inside a call or callback, the
        // later reports once the connect has been asked for.
        bool lostDuringConnectedReport;
        // Reports the back-end makes after the connect, in this order on its
        // own thread (the back-end may be released after any of them).
        std::vector<BackEndStep> later;
        std::vector<int32_t> events;
        // Reports that broke the report contract, which the client counts.
        uint64_t breaks = 0;
    };
    // A loss before the connected event turns into a failed connect, a loss after it into a
    // disconnect. In the third case the early loss gives the failure and counts 1, and the success
    // that comes after it counts 2. In the fourth the failure was already the final report, so the
    // loss counts 1. In the fifth the repeated success counts 1 and the loss is an ordinary end.
    const Case cases[] = {
        {"lost while the site description is read",
         fake::Report::InsideCall,
         true,
         true,
         false,
         {},
         {API_EVENT_MAIN_CONNECT_FAILED}},
        {"lost while the listener hears of the connection",
         fake::Report::InsideCall,
         true,
         false,
         true,
         {},
         {API_EVENT_MAIN_CONNECTED, API_EVENT_MAIN_DISCONNECTED}},
        {"lost before the connect result",
         fake::Report::Never,
         true,
         false,
         false,
         {drop, [](fake::FakeBackEnd& b) { b.reportMainConnect(true); }},
         {API_EVENT_MAIN_CONNECT_FAILED},
         2},
        {"lost after a failed connect",
         fake::Report::Never,
         false,
         false,
         false,
         {[](fake::FakeBackEnd& b) { b.reportMainConnect(false); }, drop},
         {API_EVENT_MAIN_CONNECT_FAILED},
         1},
        {"connect reported twice, then lost",
         fake::Report::Never,
         true,
         false,
         false,
         {[](fake::FakeBackEnd& b) { b.reportMainConnect(true); },
          [](fake::FakeBackEnd& b) { b.reportMainConnect(true); }, drop},
         {API_EVENT_MAIN_CONNECTED, API_EVENT_MAIN_DISCONNECTED},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Script script = DefaultScript();
        script.connectReport = c.connectReport;
        script.connectOk = c.connectOk;
        if (c.lostDuringSiteQuery) {
            // Runs while the client reads the description. It waits until the loss has been
            // reported from the other thread, so the loss is sure to fall inside the read. The
            // step goes straight to the back-end, as the harness variable doesn't exist before the
            // script is complete.
            script.duringSiteQuery = [&](fake::FakeBackEnd& backEnd) {
                onBackEndThread(
                    [&backEnd](BackEndStep step) {
                        backEnd.post([&backEnd, step] { step(backEnd); });
                        return true;
                    },
                    drop);
            };
        }
        auto site = fake::Harness::start(script);
        auto postToSite = [&site](BackEndStep step) { return site->post(std::move(step)); };
        // The agent's counter runs on from case to case, so only the difference over one case is
        // compared.
        const uint64_t breaksBefore = agent()->contractBreaks();
        recorder.clear();
        // Holds the connected callback open until the loss has been reported from the back-end's
        // thread. The disconnected event must then wait behind the callback that is still running,
        // and the reporting thread must not wait for that callback, or the step would time out.
        recorder.setHook([&](const Captured& record) {
            if (c.lostDuringConnectedReport && record.type == API_CALLBACK_NETWORK_EVENT &&
                record.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_MAIN_CONNECTED) {
                onBackEndThread(postToSite, drop);
            }
        });
        OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "1234");
        if (!c.later.empty()) {
            // The reports go in one posted step. With a step for each, the back-end might be
            // released after the first and the next post would find nobody to run it.
            onBackEndThread(postToSite, [&c](fake::FakeBackEnd& backEnd) {
                for (const auto& report : c.later) report(backEnd);
            });
        }
        // The release follows the last report.
        ASSERT_TRUE(site->waitDestroyed(1));
        // The hook refers to this round's case and harness, so it must go before they do.
        recorder.setHook(nullptr);
        EXPECT_EQ(recorder.events(), c.events);
        EXPECT_EQ(agent()->contractBreaks() - breaksBefore, c.breaks);
        EXPECT_EQ(agent()->mainState(), NetworkAgent::StateIdle);
        EXPECT_EQ(agent()->handle(), 0u);
        EXPECT_FALSE(site->destroyedOnOwnThread());
    }
    // The site is connected again afterwards.
    harness = fake::Harness::start(DefaultScript());
    // Removes the connected events of the cases above, which would otherwise end the wait for the
    // new connection too early.
    recorder.clear();
    connectSite();
}

// The site's and each session's connection as the client hears of it: the
// network events and site descriptions, in order ("site" for a description).
std::vector<std::string> ConnectionReports(testutil::CallbackRecorder& recorder) {
    // Other records, such as pictures or pause reasons, are left out, so an expected list names
    // connection reports and nothing else. Connecting, opening live and losing the session reads
    // "0", "site", "3".
    std::vector<std::string> reports;
    for (const Captured& record : recorder.all()) {
        if (record.type == API_CALLBACK_SITE_INFO) {
            reports.push_back("site");
        } else if (record.type == API_CALLBACK_NETWORK_EVENT) {
            reports.push_back(std::to_string(record.as<_CallbackItem_NetworkEvent>().nEventCode));
        }
    }
    return reports;
}

// A back-end may report a session's end after its connect failed (VeltroH
// says "disconnected" after a failed live login), report an end twice, say
// a stream closed after the session's end, or report a session after the
// site's end. Whatever it reports, the client hears of each connection one
// final report: a failed connect, or one end after "connected"; and nothing
// is reported connected after the site's end. What it dropped because the
// back-end broke the report contract it counts: an end before the connect
// result, a connect after the site's end, a second final report.
TEST_F(Connecting, EachSessionEndsInOneFinalReport) {
    using Kind = NetworkAgent::SessionKind;
    using Step = std::function<void(fake::FakeBackEnd&)>;
    // Builds a step that gives a connect result for one session. It calls the client's listener
    // directly, past the fake's own bookkeeping, which is what allows orders that a well-behaved
    // back-end wouldn't produce.
    auto result = [](Kind kind, bool ok) -> Step {
        return [kind, ok](fake::FakeBackEnd& b) {
            IMDSIListener* l = b.session();
            const unsigned long id = b.listenerId();
            if (kind == Kind::KindMain) l->mainSessionConnectResult(id, ok);
            if (kind == Kind::KindLive) l->liveSessionConnectResult(id, ok);
            if (kind == Kind::KindSearch) l->searchSessionConnectResult(id, ok);
            if (kind == Kind::KindSetup) l->setupSessionConnectResult(id, ok);
        };
    };
    // The flag tells an end the client asked for from a loss. Live and search report a loss to the
    // user and stay silent on a requested end.
    auto lost = [](Kind kind, bool byRequest) -> Step {
        return [kind, byRequest](fake::FakeBackEnd& b) {
            IMDSIListener* l = b.session();
            const unsigned long id = b.listenerId();
            if (kind == Kind::KindMain) l->mainSessionDisconnected(id, byRequest);
            if (kind == Kind::KindLive) l->liveSessionDisconnected(id, byRequest);
            if (kind == Kind::KindSearch) l->searchSessionDisconnected(id, byRequest);
            if (kind == Kind::KindSetup) l->setupSessionDisconnected(id, byRequest);
        };
    };
    // The data listener's word that a session's stream closed.
    auto closed = [](Kind kind, int reason) -> Step {
        // This word comes through the data listener of the session, not the session listener, so
        // the client has two sources for one end and must report it once. The main connection has
        // no such listener.
        return [kind, reason](fake::FakeBackEnd& b) {
            if (kind == Kind::KindLive) b.live()->liveSessionClosed(reason);
            if (kind == Kind::KindSearch) b.playback()->searchSessionClosed(reason);
            if (kind == Kind::KindSetup) b.setup()->setupSessionClosed(reason);
        };
    };
    struct Case {
        std::string name;
        Kind kind;
        std::vector<Step> steps;  // on the back-end's thread, after the open
        std::vector<std::string> reports;
        // Reports that broke the report contract, which the client counts.
        uint64_t breaks = 0;
        // A session that comes up twice needs two opens. They are sent before the steps, so both
        // reach the back-end while the session is still unanswered.
        int opens = 1;  // opens asked for before the steps
    };
    // In the expected lists "0" is the main connection up and "1" its end; the last "1" mostly
    // comes from the disconnect that closes a case. In the first case the loss gives "1" and its
    // repeat counts as a break. In the second both results come after the connection is up, so
    // both are dropped and counted, and the connection stays up until the disconnect.
    std::vector<Case> cases = {
        {"main lost twice", Kind::KindMain, {lost(Kind::KindMain, false), lost(Kind::KindMain, false)}, {"0", "1"}, 1},
        {"main: a failed connect and a second success after connected",
         Kind::KindMain,
         {result(Kind::KindMain, false), result(Kind::KindMain, true)},
         {"0", "1"},
         2},
    };
    // Live and search tell the same story with their own events.
    struct SessionEvents {
        Kind kind;
        const char* failed;
        const char* ended;
    };
    // A failed connect is event 12 for live and 13 for search, a loss 3 and 5. A session that
    // comes up is told by a site description, not by an event code.
    for (const SessionEvents& s :
         {SessionEvents{Kind::KindLive, "12", "3"}, SessionEvents{Kind::KindSearch, "13", "5"}}) {
        const Kind k = s.kind;
        const std::string name = k == Kind::KindLive ? "live: " : "search: ";
        // One loss after a failed connect is dropped without a count; a second one counts 1. A
        // loss before the result counts 1 and leaves the session able to come up: the success
        // still gives "site" and the next loss the end event. A stream's close after the end isn't
        // counted, nor is a session's loss after the site's. Connect results after the site's end
        // are counted singly, so success and failure give 2.
        const std::vector<Case> rows = {
            {name + "a failed connect, then lost", k, {result(k, false), lost(k, false)}, {"0", s.failed, "1"}},
            {name + "a failed connect, then lost twice",
             k,
             {result(k, false), lost(k, false), lost(k, false)},
             {"0", s.failed, "1"},
             1},
            {name + "lost before its connect result",
             k,
             {lost(k, false), result(k, true), lost(k, false)},
             {"0", "site", s.ended, "1"},
             1},
            {name + "a failed connect, then the stream's close",
             k,
             {result(k, false), closed(k, 0)},
             {"0", s.failed, "1"}},
            {name + "lost twice", k, {result(k, true), lost(k, false), lost(k, false)}, {"0", "site", s.ended, "1"}, 1},
            {name + "lost, then the stream's close",
             k,
             {result(k, true), lost(k, false), closed(k, 0)},
             {"0", "site", s.ended, "1"}},
            // The close asked for is no loss, whether the back-end reports
            // the stream's close too or not.
            {name + "closed on request, then the stream's close and a loss",
             k,
             {result(k, true), lost(k, true), closed(k, 0), lost(k, false)},
             {"0", "site", "1"},
             1},
            {name + "the site lost, then the session",
             k,
             {result(k, true), lost(Kind::KindMain, false), lost(k, false), closed(k, 0)},
             {"0", "site", "1"}},
            {name + "connected after the site's end",
             k,
             {lost(Kind::KindMain, false), result(k, true), result(k, false)},
             {"0", "1"},
             2},
            {name + "up, lost, up again, lost",
             k,
             {result(k, true), lost(k, false), result(k, true), lost(k, false)},
             {"0", "site", s.ended, "site", s.ended, "1"},
             0,
             2},
        };
        cases.insert(cases.end(), rows.begin(), rows.end());
    }
    const Kind setup = Kind::KindSetup;
    // Setup has its own codes: 6 up, 14 failed, 7 closed, and 10 closed with reason 102. The first
    // close decides: 102 followed by 0 gives "10" and nothing more, 0 followed by 102 gives "7". A
    // repeated close isn't counted as a break, a connect after the site's end is.
    const std::vector<Case> setupRows = {
        {"setup: a failed connect, then lost", setup, {result(setup, false), lost(setup, false)}, {"0", "14", "1"}},
        {"setup: a failed connect, then closed", setup, {result(setup, false), closed(setup, 0)}, {"0", "14", "1"}},
        {"setup: closed twice",
         setup,
         {result(setup, true), closed(setup, 102), closed(setup, 0)},
         {"0", "6", "10", "1"}},
        // The loss alone shows nothing: the close that follows is its report.
        {"setup: lost, then closed",
         setup,
         {result(setup, true), lost(setup, false), closed(setup, 0)},
         {"0", "6", "7", "1"}},
        {"setup: closed, then the end on request",
         setup,
         {result(setup, true), closed(setup, 0), lost(setup, true), closed(setup, 102)},
         {"0", "6", "7", "1"}},
        {"setup: connected after the site's end",
         setup,
         {lost(Kind::KindMain, false), result(setup, true), closed(setup, 0)},
         {"0", "1"},
         1},
    };
    cases.insert(cases.end(), setupRows.begin(), setupRows.end());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Script script = DefaultScript();
        // The fake must stay silent on the session, or its own answer to the open would mix with
        // the steps.
        script.sessionReport = fake::Report::Never;  // the steps report the session
        auto site = fake::Harness::start(script);
        recorder.clear();
        connectSite();
        if (c.kind != Kind::KindMain) {
            const testutil::Session session = c.kind == Kind::KindLive     ? testutil::Session::Live
                                              : c.kind == Kind::KindSearch ? testutil::Session::Search
                                                                           : testutil::Session::Setup;
            for (int i = 0; i < c.opens; ++i) {
                // Noted ahead of the call because the answer may come on another thread at once;
                // the recorder's order check must know of the open before it sees a report that
                // belongs to it.
                recorder.noteOpen(session);
                if (c.kind == Kind::KindLive) OpenApi_OpenLive(1);
                if (c.kind == Kind::KindSearch) OpenApi_OpenSearch();
                if (c.kind == Kind::KindSetup) OpenApi_OpenSetup();
            }
            // The steps may only run once the back-end has the opens, since they stand for its
            // answers to them. A main case opens no session and skips this.
            ASSERT_TRUE(site->waitForCall("OpenSession", size_t(c.opens)));
        }
        const uint64_t breaksBefore = agent()->contractBreaks();
        auto done = std::make_shared<std::promise<void>>();
        auto ran = done->get_future();
        // The steps run in one go on the back-end's thread, so nothing the client queues there can
        // come between them. The case is taken by reference, which holds because the test waits
        // for the promise before it moves on.
        ASSERT_TRUE(site->post([&c, done](fake::FakeBackEnd& backEnd) {
            for (const Step& step : c.steps) step(backEnd);
            done->set_value();
        }));
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        // Gives the final "1" where the site is still up. Where a step has already ended the site,
        // this must add no second one.
        OpenApi_Disconnect();
        // The release comes after the last report, so the lists compared below are complete.
        ASSERT_TRUE(site->waitDestroyed(1));
        EXPECT_EQ(ConnectionReports(recorder), c.reports);
        EXPECT_EQ(recorder.reportsOutOfOrder(1), "");
        EXPECT_EQ(agent()->contractBreaks() - breaksBefore, c.breaks);
        EXPECT_EQ(agent()->mainState(), NetworkAgent::StateIdle);
    }
    // Teardown compares the counts of the harness held by the fixture; a fresh one that made no
    // back-end passes with 0 and 0.
    harness = fake::Harness::start(DefaultScript());
    recorder.clear();
}

// Passes each of the site agent's session reports on to the client object,
// noting the operation it came through.
class NamedSessionReports final : public INetworkAgentListener {
public:
    // Keeps a bare pointer: the client object must outlive this one, and the agent must be pointed
    // back to the client before this one goes.
    explicit NamedSessionReports(INetworkAgentListener* client) : _client(client) {}

    // Each operation hands on its own name and its own member pointer. The two must match, since
    // the test compares the names while the client acts on the pointer.
    void mainSessionConnected() override { pass("mainSessionConnected", &INetworkAgentListener::mainSessionConnected); }
    void mainSessionConnectFailed() override {
        pass("mainSessionConnectFailed", &INetworkAgentListener::mainSessionConnectFailed);
    }
    void mainSessionDisconnected() override {
        pass("mainSessionDisconnected", &INetworkAgentListener::mainSessionDisconnected);
    }
    void liveSessionConnected() override { pass("liveSessionConnected", &INetworkAgentListener::liveSessionConnected); }
    void liveSessionConnectFailed() override {
        pass("liveSessionConnectFailed", &INetworkAgentListener::liveSessionConnectFailed);
    }
    void liveSessionDisconnected() override {
        pass("liveSessionDisconnected", &INetworkAgentListener::liveSessionDisconnected);
    }
    void searchSessionConnected() override {
        pass("searchSessionConnected", &INetworkAgentListener::searchSessionConnected);
    }
    void searchSessionConnectFailed() override {
        pass("searchSessionConnectFailed", &INetworkAgentListener::searchSessionConnectFailed);
    }
    void searchSessionDisconnected() override {
        pass("searchSessionDisconnected", &INetworkAgentListener::searchSessionDisconnected);
    }
    void setupSessionConnected() override {
        pass("setupSessionConnected", &INetworkAgentListener::setupSessionConnected);
    }
    void setupSessionConnectFailed() override {
        pass("setupSessionConnectFailed", &INetworkAgentListener::setupSessionConnectFailed);
    }
    void setupSessionDisconnected() override {
        pass("setupSessionDisconnected", &INetworkAgentListener::setupSessionDisconnected);
    }

    // Filled on whatever thread the agent reports from and read by the test, so a count has to be
    // waited for before the list is compared.
    test_support::Recorder<std::string> heard;

private:
    // The name is noted before the call is passed on, so a waiting test may see the full count
    // while the client is still working on the last report. The call through the member pointer is
    // virtual and ends in the client's own override.
    void pass(const char* name, void (INetworkAgentListener::*op)()) {
        heard.add(name);
        (_client->*op)();
    }

    INetworkAgentListener* _client;
};

// Each connection's connect, failed connect and end reaches the client
// object through the session operation of that name, in the order the
// back-end reported them.
TEST_F(Connecting, EachSessionReportComesThroughItsNamedOperation) {
    // Declared before the restorer below and therefore destroyed after it, so the agent never
    // holds a pointer to a dead listener when the test ends, even when an ASSERT leaves early.
    NamedSessionReports named(client());
    // Only the session reports are diverted. The other three arguments stay the client, so data
    // goes the usual way.
    agent()->init(&named, client(), client(), client());
    struct Restore {
        // Looks both objects up again at the end of the test instead of keeping pointers to them.
        ~Restore() {
            NetworkAgent::getInstance()->init(OpenApi_InstanceForTest(), OpenApi_InstanceForTest(),
                                              OpenApi_InstanceForTest(), OpenApi_InstanceForTest());
        }
    } restore;

    fake::Script failing = DefaultScript();
    failing.connectOk = false;
    auto refused = fake::Harness::start(failing);
    OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "1234");
    // The failed main connect is the first of the twelve names. It needs a site of its own,
    // because the main connection can end only once.
    ASSERT_TRUE(named.heard.waitForCount(1));
    ASSERT_TRUE(refused->waitDestroyed(1));

    fake::Script script = DefaultScript();
    script.sessionReport = fake::Report::Never;  // the back-end's thread reports below
    auto site = fake::Harness::start(script);
    connectSite();
    // Live, search and setup each come up, are lost and then fail, which touches their three
    // operations once. The main loss comes last, since after it session results would be dropped.
    ASSERT_TRUE(site->post([](fake::FakeBackEnd& b) {
        IMDSIListener* l = b.session();
        const unsigned long id = b.listenerId();
        l->liveSessionConnectResult(id, true);
        l->liveSessionDisconnected(id, false);
        l->liveSessionConnectResult(id, false);
        l->searchSessionConnectResult(id, true);
        l->searchSessionDisconnected(id, false);
        l->searchSessionConnectResult(id, false);
        l->setupSessionConnectResult(id, true);
        l->setupSessionDisconnected(id, false);
        l->setupSessionConnectResult(id, false);
        l->mainSessionDisconnected(id, false);
    }));
    ASSERT_TRUE(site->waitDestroyed(1));
    // One refused main connect, one main connect, three reports for each of three sessions and the
    // main loss make 12, one for each operation of the listener.
    ASSERT_TRUE(named.heard.waitForCount(12));
    EXPECT_EQ(
        named.heard.all(),
        (std::vector<std::string>{"mainSessionConnectFailed", "mainSessionConnected", "liveSessionConnected",
                                  "liveSessionDisconnected", "liveSessionConnectFailed", "searchSessionConnected",
                                  "searchSessionDisconnected", "searchSessionConnectFailed", "setupSessionConnected",
                                  "setupSessionDisconnected", "setupSessionConnectFailed", "mainSessionDisconnected"}));
    harness = fake::Harness::start(DefaultScript());
}

// The client reads the site description before it says a live session is
// up; the site may be lost meanwhile, reported on the back-end's own thread.
// The reports still come in the order they were made: the live session up,
// then the site's end, never a session up after it.
TEST_F(Connecting, ASiteLostWhileASessionComesUpEndsAfterIt) {
    fake::Script script = DefaultScript();
    // The live result comes from within the open call on the client's worker, which then reads the
    // site description there. The loss can so be placed in the middle of that read.
    script.sessionReport = fake::Report::InsideCall;
    // Shared, so that a copy of the script's function would still count with the same number.
    auto queries = std::make_shared<std::atomic<int>>(0);
    script.duringSiteQuery = [queries](fake::FakeBackEnd& backEnd) {
        // The counter gives its value before the increase: 0 for the main connection's read, which
        // passes, and 1 for the read made as the live session comes up, which goes on to lose the
        // site. Later reads pass again.
        if (queries->fetch_add(1) != 1) return;  // the main connection's read
        auto lost = std::make_shared<std::promise<void>>();
        auto ran = lost->get_future();
        // The loss must run on the back-end's own thread while this one stays inside the read.
        // Waiting for it makes sure the site is already lost when the read returns.
        backEnd.post([&backEnd, lost] {
            backEnd.dropMain();
            lost->set_value();
        });
        ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    };
    harness = fake::Harness::start(script);
    connectSite();
    recorder.noteOpen(testutil::Session::Live);
    OpenApi_OpenLive(1);
    ASSERT_TRUE(harness->waitDestroyed(1));
    // The description still comes before the end although the loss was reported while it was being
    // read. There is no separate live event "3": the site's end covers its sessions.
    EXPECT_EQ(ConnectionReports(recorder), (std::vector<std::string>{"0", "site", "1"}));
    EXPECT_EQ(recorder.reportsOutOfOrder(1), "");
    // The session was told as up last among the session reports, yet its state must follow the
    // site's end.
    EXPECT_FALSE(agent()->isConnected(NetworkAgent::KindLive));
}

// Reports made while the listener is busy wait their turn, up to a bound: a
// back-end that keeps reporting while the client is stuck in a callback
// never grows it. The session states follow the reports at once all the
// same.
TEST_F(Connecting, ReportsWaitingForTheListenerAreBounded) {
    std::promise<void> release;
    // A shared future can be copied into the hook, which a plain one can't. The hook's wait has a
    // limit, so a test that fails before the release doesn't hang in the callback.
    std::shared_future<void> released = release.get_future().share();
    recorder.setHook([released](const Captured& record) {
        if (record.type == API_CALLBACK_NETWORK_EVENT &&
            record.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_MAIN_CONNECTED) {
            released.wait_for(std::chrono::seconds(20));
        }
    });
    OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "1234");
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_CONNECTED));
    // The live session comes up and goes down far more often than wait.
    const size_t pairs = NetworkAgent::kMaxPendingReports;
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    ASSERT_TRUE(harness->post([pairs, done](fake::FakeBackEnd& backEnd) {
        for (size_t i = 0; i < pairs; ++i) {
            backEnd.session()->liveSessionConnectResult(backEnd.listenerId(), true);
            backEnd.session()->liveSessionDisconnected(backEnd.listenerId(), false);
        }
        // The queue is full by now, so this report isn't passed on. It is there for the state
        // check below, which must see it all the same.
        backEnd.session()->liveSessionConnectResult(backEnd.listenerId(), true);
        done->set_value();
    }));
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Read while the listener is still held in its callback, so the state can't have come from a
    // report passed on.
    EXPECT_EQ(agent()->liveState(), NetworkAgent::StateConnected);
    release.set_value();
    // The waiting ones are passed on in order once the listener returns.
    OpenApi_Disconnect();
    // The main end arrives although the waiting list was full when the session reports stopped, so
    // a full list must not cost the user the connection's final report.
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    recorder.setHook(nullptr);
    // A connect and its loss take two places, so half the bound of descriptions and half the bound
    // of live losses get through. With a bound of 8 that would be 4 of each; the later pairs are
    // dropped.
    EXPECT_EQ(recorder.count(API_CALLBACK_SITE_INFO), NetworkAgent::kMaxPendingReports / 2);
    std::vector<int32_t> expected{API_EVENT_MAIN_CONNECTED};
    expected.insert(expected.end(), NetworkAgent::kMaxPendingReports / 2, API_EVENT_LIVE_DISCONNECTED);
    expected.push_back(API_EVENT_MAIN_DISCONNECTED);
    EXPECT_EQ(recorder.events(), expected);
}

// Each session is refused while the site itself stays up, so the opens can follow one another on
// the same connection. Each kind has its own failure code.
TEST_F(Connecting, SessionFailuresAndLossesBecomeNetworkEvents) {
    fake::Script script = DefaultScript();
    script.liveOk = false;
    script.searchOk = false;
    script.setupOk = false;
    harness = fake::Harness::start(script);
    connectSite();
    OpenApi_OpenLive(1);
    EXPECT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_CONNECT_FAILED));
    OpenApi_OpenSearch();
    EXPECT_TRUE(recorder.waitForEvent(API_EVENT_SEARCH_CONNECT_FAILED));
    OpenApi_OpenSetup();
    EXPECT_TRUE(recorder.waitForEvent(API_EVENT_SETUP_CONNECT_FAILED));
    // A refused session must not send the description, since for live and search that is how the
    // user learns that a session is up.
    EXPECT_EQ(recorder.count(API_CALLBACK_SITE_INFO), 0u);
}

TEST_F(Connecting, LiveSessionDroppedByThePeerGivesEventThree) {
    connectSite();
    openLive();
    ASSERT_TRUE(harness->post([](fake::FakeBackEnd& backEnd) { backEnd.dropLive(); }));
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_LIVE_DISCONNECTED));
    // Idle again is what makes the second open below ask the back-end for a session rather than
    // just repeat the description.
    EXPECT_EQ(agent()->liveState(), NetworkAgent::StateIdle);

    // A live close on request is silent.
    openLive();
    OpenApi_CloseLive();
    ASSERT_TRUE(harness->waitForCall("CloseSession"));
    // An unwanted event might still wait on the back-end's thread when the close call has been
    // noted; draining lets it arrive before the count.
    ASSERT_TRUE(harness->drain());
    size_t threes = 0;
    for (int32_t code : recorder.events()) {
        threes += code == API_EVENT_LIVE_DISCONNECTED ? 1 : 0;
    }
    // The one is the peer's drop. A second would mean that the requested close had been reported
    // as a loss.
    EXPECT_EQ(threes, 1u);
}

TEST_F(Connecting, DisconnectFromInsideTheCallback) {
    connectSite();
    openLive();
    // The disconnect is called on the thread that is delivering the live loss. It must return
    // without waiting for that delivery to end, and the client may hold no lock there that the
    // disconnect needs, or the main end would never come.
    recorder.setHook([](const Captured& record) {
        if (record.type == API_CALLBACK_NETWORK_EVENT &&
            record.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_LIVE_DISCONNECTED) {
            OpenApi_Disconnect();
        }
    });
    ASSERT_TRUE(harness->post([](fake::FakeBackEnd& backEnd) { backEnd.dropLive(); }));
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    ASSERT_TRUE(harness->waitDestroyed(1));
    recorder.setHook(nullptr);
}

// Nothing is waited for after the destroy: the close, the disconnected event and the release must
// all be done when it returns. The callback is thus still called during the destroy, and its
// context has to live that long.
TEST_F(Connecting, DestroyDisconnectsAConnectedSite) {
    connectSite();
    openLive();
    OpenApi_Destroy();
    EXPECT_TRUE(recorder.hasEvent(API_EVENT_MAIN_DISCONNECTED));
    EXPECT_EQ(harness->destroyed(), 1);
    EXPECT_EQ(harness->count("Close"), 1u);
}

TEST_F(Connecting, DestroyReleasesASiteThatNeverAnswered) {
    fake::Script script = DefaultScript();
    script.connectReport = fake::Report::Never;
    harness = fake::Harness::start(script);
    OpenApi_Connect(fake::kFakeModel, "127.0.0.1", 9000, "admin", "1234");
    // Makes sure the back-end exists and is inside a connect without an answer. A destroy before
    // that could find nothing to release and would prove nothing.
    ASSERT_TRUE(harness->waitForCall("Open"));
    OpenApi_Destroy();
    EXPECT_EQ(harness->destroyed(), 1);
}

TEST_F(Connecting, DestroyStopsWaitingForASiteThatDoesNotReportItsEnd) {
    fake::Script script = DefaultScript();
    // The back-end takes the close but says nothing afterwards. The destroy may wait for the
    // report for a while only, then must release the back-end anyway.
    script.reportOnClose = false;
    harness = fake::Harness::start(script);
    connectSite();
    OpenApi_Destroy();
    EXPECT_EQ(harness->destroyed(), 1);
    // The client doesn't make up an end that the back-end hasn't reported; its listener has to
    // cope with a destroy that brings no final event.
    EXPECT_FALSE(recorder.hasEvent(API_EVENT_MAIN_DISCONNECTED));
    EXPECT_TRUE(testutil::WaitNoClientThreads());
}

namespace {
// The console sink is a plain function without a context, so the lines it gets have to go to a
// global. It outlives a test and must be cleared before use.
test_support::Recorder<std::string> g_agentConsoleLines;
void KeepAgentConsoleLine(const char* text) { g_agentConsoleLines.add(text); }
}  // namespace

TEST_F(Connecting, SetupSessionEventsAndRecords) {
    connectSite();
    OpenApi_OpenSetup();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_SETUP_CONNECTED));
    g_agentConsoleLines.clear();
    // The sink is process-wide, so the earlier one is kept and put back before the rest of the
    // test, which may write lines of its own.
    const ConsoleSink before = setConsoleSink(&KeepAgentConsoleLine);
    EXPECT_TRUE(agent()->isConnected(NetworkAgent::KindSetup));
    // Asking about a session also asks about the main connection, so a yes writes two lines, main
    // first.
    EXPECT_EQ(g_agentConsoleLines.all(), (std::vector<std::string>{"Main connected!!!", "Setup connected!!!"}));
    g_agentConsoleLines.clear();
    // A no writes nothing at all, not even the line for the main connection, which is up here.
    EXPECT_FALSE(agent()->isConnected(NetworkAgent::KindLive));
    setConsoleSink(before);
    EXPECT_TRUE(g_agentConsoleLines.all().empty());

    OpenApi_SetupClicked(120, 45);
    OpenApi_ExitSetup();
    // The exit was asked for after the click, so once it has arrived the click must be among the
    // calls.
    ASSERT_TRUE(harness->waitForCall("ExitSetupSession"));
    EXPECT_EQ(harness->calls("SetupClicked").at(0).args, (std::vector<int64_t>{120, 45}));

    const uint8_t image[5] = {1, 2, 3, 4, 5};
    // The null image with size -3 must become a record of size 0 rather than a copy of a negative
    // length. Reason 102 ends the session as closed by the DVR. The login result makes no event,
    // which the full event list at the end confirms.
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        backEnd.setup()->osdImageReceived(image, 5, 640, 480);
        backEnd.setup()->osdImageReceived(nullptr, -3, 1, 1);
        backEnd.setup()->osdSizeInfoReceived(1, 2, 3, 4, 5, 6);
        backEnd.setup()->setupSessionClosed(102);
        backEnd.setup()->loginResultReceived(true);
    }));
    // The close by the DVR ended the session: opened again, it closes for
    // another reason. The close comes once the client has heard the session
    // up: the back-end reports an open from its own thread after the call,
    // and a close before that report would end a session not yet up.
    OpenApi_OpenSetup();
    // Counts two connected events, because waiting for one event would be satisfied by the first
    // open.
    ASSERT_TRUE(recorder.waitFor([](const std::vector<Captured>& all) {
        return std::count_if(all.begin(), all.end(), [](const Captured& c) {
                   return c.type == API_CALLBACK_NETWORK_EVENT &&
                          c.as<_CallbackItem_NetworkEvent>().nEventCode == API_EVENT_SETUP_CONNECTED;
               }) == 2;
    }));
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) { backEnd.setup()->setupSessionClosed(0); }));
    // The callbacks come on the client's own thread: the last one ends them.
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_SETUP_CLOSED));
    const auto images = recorder.ofType(API_CALLBACK_SETUP_OSD_IMAGE);
    // Both images make a record, the empty one too, so a receiver must look at the size before it
    // reads pixels.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].block, std::vector<uint8_t>(image, image + 5));
    const auto first = images[0].as<_CallbackItem_SetupOSDImage>();
    EXPECT_EQ(first.nImageSize, 5);
    EXPECT_EQ(first.nWidth, 640);
    EXPECT_EQ(first.nHeight, 480);
    EXPECT_EQ(images[1].as<_CallbackItem_SetupOSDImage>().nImageSize, 0);
    const auto sizes = recorder.ofType(API_CALLBACK_SETUP_OSD_SIZE_INFO).at(0).as<_CallbackItem_SetupOSDSizeInfo>();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sizes.nSizeInfo[i], i + 1);
    }
    // The complete list also shows that the exit asked for earlier gave no event of its own and
    // that each close was told once.
    EXPECT_EQ(recorder.events(),
              (std::vector<int32_t>{API_EVENT_MAIN_CONNECTED, API_EVENT_SETUP_CONNECTED, API_EVENT_SETUP_CLOSED_BY_DVR,
                                    API_EVENT_SETUP_CONNECTED, API_EVENT_SETUP_CLOSED}));
}

// The public calls and the back-end order their arguments differently. The PTZ call gives command,
// then channel 2, and arrives as channel, command and a 1000 that the client adds; the preset call
// gives command, 5, 1 and arrives as 1, command, 5. Mixing these up would compile, as they are
// plain numbers.
TEST_F(Connecting, ControlsGoToTheBackEndAtFullSpeed) {
    connectSite();
    OpenApi_PTZControl(MDSI_PTZ_LEFT, 2);
    OpenApi_PresetControl(DIRA_PRESET_SET, 5, 1);
    OpenApi_RelayControl(3, true);
    // The relay call was made last, so its arrival means that the two before it have arrived as
    // well.
    ASSERT_TRUE(harness->waitForCall("ControlRelay"));
    EXPECT_EQ(harness->calls("ControlPTZ").at(0).args, (std::vector<int64_t>{2, MDSI_PTZ_LEFT, 1000}));
    EXPECT_EQ(harness->calls("ControlPreset").at(0).args, (std::vector<int64_t>{1, DIRA_PRESET_SET, 5}));
    EXPECT_EQ(harness->calls("ControlRelay").at(0).args, (std::vector<int64_t>{3, 1}));
}

// ---- live ----

class Live : public OpenApiFixture {
protected:
    void SetUp() override {
        // The base starts the client with the default script; the tests of this class then begin
        // with the live session up and no channel selection made yet.
        OpenApiFixture::SetUp();
        connectSite();
        openLive();
        jpeg = testutil::MakeJpeg(32, 16, 255, 0, 0);
    }

    void sendLive(unsigned channel) {
        // The frame is handed in on the test's thread. On return the client has either passed it
        // to the channel's decoder or refused it, so tests may look at the decoder's state
        // straight away, without waiting for a picture.
        ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
            backEnd.live()->videoFrameReceived(backEnd.listenerId(), DIRA_CODEC_JPEG, channel, jpeg.data(),
                                               static_cast<unsigned>(jpeg.size()));
        }));
    }

    std::vector<uint8_t> jpeg;
};

TEST_F(Live, OpenLiveSendsTheSiteDescription) {
    // The first number is the session kind, 1 for live and 2 for search as the search tests show;
    // the second is the argument given to the open.
    EXPECT_EQ(harness->calls("OpenSession").at(0).args, (std::vector<int64_t>{1, 1}));
    const auto site = recorder.ofType(API_CALLBACK_SITE_INFO).at(0);
    EXPECT_EQ(site.dataSize, 8732);
    const auto info = site.as<_CallbackItem_SiteInfo>();
    EXPECT_EQ(info.dwChannelCount, 16);
    EXPECT_EQ(info.dwRelayCount, 4);
    EXPECT_TRUE(info.bPTZAuth);
    EXPECT_TRUE(info.bSearchAuth);
    EXPECT_EQ(info.wVersion[0], 1);
    EXPECT_EQ(info.wVersion[3], 4);
    EXPECT_EQ(info.wMaxFrame, 720);
    EXPECT_STREQ(info.Channels[0].szName, "CAM 1");
    EXPECT_EQ(info.Channels[0].bPTZ, 1u);
    EXPECT_STREQ(info.Channels[15].szName, "CAM 16");
    EXPECT_EQ(info.Channels[15].bExist, 1u);
    // The script names 128 channels but announces 16, so entry 16 has to be zero: the record
    // carries nothing past its own count.
    const sChannelInfo zero{};
    EXPECT_EQ(std::memcmp(&info.Channels[16], &zero, sizeof(zero)), 0);
    EXPECT_EQ(client()->viewingMode(), APIObject::ModeLive);

    // Asked again while up: one more description, on the calling thread, and
    // nothing queued.
    recorder.clear();
    OpenApi_OpenLive(1);
    // Checked without a wait, because the repeated description is sent before the open call
    // returns.
    ASSERT_EQ(recorder.count(API_CALLBACK_SITE_INFO), 1u);
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SITE_INFO)[0].threadName, ThisThreadName());
    // Gives a wrongly queued second open the chance to arrive before the count is taken.
    ASSERT_TRUE(harness->drain());
    EXPECT_EQ(harness->count("OpenSession"), 1u);
}

TEST_F(Live, SiteDescriptionCountsAreClampedAndNamesTerminated) {
    OpenApi_CloseLive();
    ASSERT_TRUE(harness->waitForCall("CloseSession"));
    fake::Script script = DefaultScript();
    script.info.dwChannelCount = 500;
    script.info.dwRelayCount = 99;
    // Fills the whole name without a terminator. The client has to cut it, so the record holds 63
    // characters and a closing zero instead of running on into the next fields.
    std::memset(script.info.Channels[3].szName, 'x', sizeof(script.info.Channels[3].szName));
    // The site has to be down first, since a connect during a connection does nothing and the new
    // script would not be read.
    OpenApi_Disconnect();
    ASSERT_TRUE(recorder.waitForEvent(API_EVENT_MAIN_DISCONNECTED));
    harness = fake::Harness::start(script);
    recorder.clear();
    connectSite();
    openLive();
    const auto info = recorder.ofType(API_CALLBACK_SITE_INFO).at(0).as<_CallbackItem_SiteInfo>();
    // 500 channels become 128 and 99 relays become 16, the sizes the record has room for. A
    // receiver may loop up to these counts without a check of its own.
    EXPECT_EQ(info.dwChannelCount, 128);
    EXPECT_EQ(info.dwRelayCount, 16);
    EXPECT_EQ(std::strlen(info.Channels[3].szName), 63u);
    EXPECT_STREQ(info.Channels[127].szName, "CAM 128");
}

TEST_F(Live, PicturesOfSelectedChannelsComeBackAsRgba) {
    OpenApi_SetChannelMask(0, 0x5, 1);
    ASSERT_TRUE(harness->waitForCall("StartLive"));
    // The leading 0 marks a video selection, the four words after it are the channels, and the
    // last number is the third argument of the call. Mask 0x5 has bits 0 and 2 set, so channels 0
    // and 2 are chosen.
    EXPECT_EQ(harness->calls("StartLive").at(0).args, (std::vector<int64_t>{0, 0x5, 0, 0, 0, 1}));
    for (unsigned channel : {0u, 1u, 2u}) {
        sendLive(channel);
    }
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 2));
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        EXPECT_TRUE(frame.nChannel == 0 || frame.nChannel == 2) << frame.nChannel;
        EXPECT_EQ(picture.dataSize, 56);
        EXPECT_EQ(frame.nWidth, 32);
        EXPECT_EQ(frame.nHeight, 16);
        // Four bytes for a pixel: 32 x 16 x 4 = 2048, with no padding at the line ends.
        EXPECT_EQ(frame.nImageSize, 32 * 16 * 4);
        ASSERT_EQ(picture.block.size(), 32u * 16u * 4u);
        // A red picture: R high, G and B low.
        EXPECT_GT(picture.block[0], 200);
        // JPEG loses some colour, so the channels are held to wide limits instead of exact values.
        EXPECT_LT(picture.block[1], 60);
        EXPECT_LT(picture.block[2], 60);
        // Live pictures carry a zeroed time, unlike playback pictures, so a receiver can't use it
        // to order them.
        const _DVR_SYSTEMTIME zero{};
        EXPECT_EQ(std::memcmp(&frame.stTime, &zero, sizeof(zero)), 0);
        // Live pictures are decoded on the channel's own thread and reported from there. Callbacks
        // for two channels can therefore come from different threads.
        EXPECT_EQ(picture.threadName, "decoder " + std::to_string(frame.nChannel));
    }
    // Channel 1 was sent a frame but isn't chosen. Its decoder still waiting for a key picture
    // shows that the frame was dropped before decoding, not just its picture held back.
    EXPECT_TRUE(decoder(1)->isWaitingForKey());
}

TEST_F(Live, H264PicturesComeBackAsRgba) {
    const auto packets = testutil::MakeH264(64, 48, 10, 5, 0, 0, 220);
    ASSERT_EQ(packets.size(), 10u);
    // Byte 4 follows the four-byte start code and is the NAL header; its low five bits are the
    // unit type, and 7 is a sequence parameter set. Without it the decoder could not start on the
    // first packet.
    ASSERT_EQ(packets[0][4] & 0x1F, 7) << "a key frame starts with its sequence parameter set";
    // Mask 0x8 is bit 3, the channel the packets are sent for below.
    OpenApi_SetChannelMask(0, 0x8, 1);
    for (const auto& packet : packets) {
        ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
            backEnd.live()->videoFrameReceived(backEnd.listenerId(), DIRA_CODEC_H264, 3, packet.data(),
                                               static_cast<unsigned>(packet.size()));
        }));
    }
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 1));
    const auto picture = recorder.ofType(API_CALLBACK_VIDEO_FRAME).at(0);
    const auto frame = picture.as<_CallbackItem_VideoFrame>();
    EXPECT_EQ(frame.nChannel, 3);
    EXPECT_EQ(frame.nWidth, 64);
    EXPECT_EQ(frame.nHeight, 48);
    ASSERT_EQ(picture.block.size(), 64u * 48u * 4u);
    // Row 24, column 32 in a 64 pixel wide picture: (24 x 64 + 32) x 4 = byte 6272. The middle is
    // taken to stay clear of the edges, and the limits leave room for loss in coding and colour
    // conversion.
    const size_t centre = (24 * 64 + 32) * 4;
    EXPECT_LT(picture.block[centre], 60);       // R
    EXPECT_LT(picture.block[centre + 1], 60);   // G
    EXPECT_GT(picture.block[centre + 2], 170);  // B
}

TEST_F(Live, ChannelMasksFilterLiveFrames) {
    // Before any selection channels 0-15 pass.
    EXPECT_EQ(client()->selection().Word(0), 0xFFFFu);
    EXPECT_EQ(client()->selection().Word(1), 0u);
    // Channel 15 is the last one in the starting selection 0xFFFF and 16 the first one outside it.
    sendLive(15);
    sendLive(16);
    // A JPEG stands on its own, so one accepted frame is enough to end a decoder's wait for a key
    // picture. That makes the flag a quick test of whether a frame got through.
    EXPECT_FALSE(decoder(15)->isWaitingForKey());
    EXPECT_TRUE(decoder(16)->isWaitingForKey());

    OpenApi_SetChannelMask(0, 0x5, 1);
    // The selection resets every decoder.
    EXPECT_TRUE(decoder(15)->isWaitingForKey());
    // Channel 40 belongs to word 1, which is still empty. 64 and 1000 lie beyond the 64 decoders
    // and have to be dropped before the number is used to pick one.
    for (unsigned channel : {0u, 1u, 2u, 40u, 64u, 1000u}) {
        sendLive(channel);
    }
    EXPECT_FALSE(decoder(0)->isWaitingForKey());
    EXPECT_TRUE(decoder(1)->isWaitingForKey());
    EXPECT_FALSE(decoder(2)->isWaitingForKey());
    EXPECT_TRUE(decoder(40)->isWaitingForKey());

    // Bank 1 replaces word 1 only.
    OpenApi_SetChannelMask(1, 0x1, 1);
    EXPECT_EQ(client()->selection().Word(0), 0x5u);
    EXPECT_EQ(client()->selection().Word(1), 0x1u);
    ASSERT_TRUE(harness->waitForCall("StartLive", 2));
    // Setting one bank sends the whole selection again: word 0 still holds 0x5 beside the new 0x1
    // in word 1.
    EXPECT_EQ(harness->calls("StartLive").at(1).args, (std::vector<int64_t>{0, 0x5, 0x1, 0, 0, 1}));
    // Word 1 starts at channel 32, so its mask 0x1 chooses 32 and leaves 33 out.
    sendLive(32);
    sendLive(33);
    EXPECT_FALSE(decoder(32)->isWaitingForKey());
    EXPECT_TRUE(decoder(33)->isWaitingForKey());

    // Recorded frames are dropped in live mode: no picture on this thread.
    const size_t before = recorder.count(API_CALLBACK_VIDEO_FRAME);
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        _DIRA_SYSTEMTIME time{2026, 1, 0, 2, 3, 4, 5, 0};
        backEnd.playback()->videoFrameReceived(backEnd.listenerId(), DIRA_CODEC_JPEG, 0, time, jpeg.data(),
                                               static_cast<unsigned>(jpeg.size()), true, 0, 0);
    }));
    // Playback frames are decoded and reported on the thread that hands them in, here the test's.
    // Live pictures from the frames above may still arrive, but on decoder threads, so the thread
    // name tells the two apart.
    for (const Captured& picture : recorder.ofType(API_CALLBACK_VIDEO_FRAME)) {
        EXPECT_NE(picture.threadName, ThisThreadName());
    }
    (void)before;
}

// A selection given as the channels reaches the back-end whole, all four
// words, channels beyond the first 64 too; frames of channels the frame
// decoders do not have are dropped, chosen or not.
TEST_F(Live, AWholeSelectionReachesTheBackEndAsItIs) {
    // A channel's word is its number divided by 32 and its bit the remainder: 3 gives 0x8 in word
    // 0, 63 the top bit of word 1, 64 bit 0 of word 2 and 127 the top bit of word 3.
    const ChannelSelection channels = ChannelSelection().Set(3).Set(63).Set(64).Set(127);
    OpenApi_SetChannelSelection(channels, 0);
    EXPECT_EQ(client()->selection(), channels);
    ASSERT_TRUE(harness->waitForCall("StartLive"));
    EXPECT_EQ(harness->calls("StartLive").at(0).args, (std::vector<int64_t>{0, 0x8, 0x80000000u, 0x1, 0x80000000u, 0}));
    // 3 and 63 are chosen and have decoders, 4 has one but isn't chosen, 64 and 127 are chosen but
    // have none. The last two are asked of the back-end all the same, and their frames must be
    // dropped without harm.
    for (unsigned channel : {3u, 4u, 63u, 64u, 127u}) {
        sendLive(channel);
    }
    EXPECT_FALSE(decoder(3)->isWaitingForKey());
    EXPECT_TRUE(decoder(4)->isWaitingForKey());
    EXPECT_FALSE(decoder(63)->isWaitingForKey());

    // A selection sent later replaces the whole one, channels beyond the first 64 too.
    OpenApi_SetChannelSelection(ChannelSelection().Set(0), 1);
    // Compared as a whole, so leftovers of channel 3 or 127 in the other words would show.
    EXPECT_EQ(client()->selection(), ChannelSelection().Set(0));
    ASSERT_TRUE(harness->waitForCall("StartLive", 2));
    EXPECT_EQ(harness->calls("StartLive").at(1).args, (std::vector<int64_t>{0, 0x1, 0, 0, 0, 1}));
}

TEST_F(Live, FramesTooLargeForTheClientAreDropped) {
    // The size is refused before a byte is read.
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        // The sizes are far larger than the buffer behind the pointer, so a read of the claimed
        // length would run out of it. They also don't fit a signed 32-bit number and would turn
        // negative if converted.
        backEnd.live()->videoFrameReceived(backEnd.listenerId(), DIRA_CODEC_JPEG, 0, jpeg.data(), 0x80000000u);
        backEnd.live()->audioFrameReceived(backEnd.listenerId(), DIRA_CODEC_G711_ULAW, jpeg.data(), 0xFFFFFFFFu);
        backEnd.playback()->videoFrameReceived(backEnd.listenerId(), DIRA_CODEC_JPEG, 0, _DIRA_SYSTEMTIME{},
                                               jpeg.data(), 0x80000000u, true, 0, 0);
    }));
    // The live frame was for a chosen channel and a valid codec, so its size is what kept it from
    // the decoder.
    EXPECT_TRUE(decoder(0)->isWaitingForKey());
    EXPECT_EQ(recorder.count(API_CALLBACK_VIDEO_FRAME), 0u);
}

TEST_F(Live, AudioSelectionKeepsTheVideoWords) {
    OpenApi_SetAudioChannelMask(1, 0xFF);
    ASSERT_TRUE(harness->waitForCall("StartLive"));
    // The leading 1 marks an audio selection. The four words are still the video selection, 0xFFFF
    // from the start, and the last number is -1 where a video selection carries the caller's
    // value.
    EXPECT_EQ(harness->calls("StartLive").at(0).args, (std::vector<int64_t>{1, 0xFFFF, 0, 0, 0, -1}));
    // Bank 1 with 0xFF was meant for audio, so it must not turn up in word 1 of the video
    // selection, where it would choose channels 32 to 39.
    EXPECT_EQ(client()->selection().Word(1), 0u);
}

TEST_F(Live, SelectionWithoutTheSessionDoesNothing) {
    OpenApi_CloseLive();
    ASSERT_TRUE(harness->waitForCall("CloseSession"));
    // With the session idle there is nobody to send a selection to, so the call must leave the
    // stored one alone as well; otherwise the client and the back-end would disagree after the
    // next open.
    ASSERT_EQ(agent()->liveState(), NetworkAgent::StateIdle);
    OpenApi_SetChannelMask(0, 0x1, 1);
    EXPECT_EQ(client()->selection().Word(0), 0xFFFFu);
    OpenApi_RelayControl(0, false);  // a marker behind anything the selection queued
    ASSERT_TRUE(harness->waitForCall("ControlRelay"));
    EXPECT_EQ(harness->count("StartLive"), 0u);
}

TEST_F(Live, LiveAudioBecomesPcmRecords) {
    std::vector<uint8_t> ulaw(160, 0xFF);  // μ-law silence
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        backEnd.live()->audioFrameReceived(backEnd.listenerId(), DIRA_CODEC_G711_ULAW, ulaw.data(),
                                           static_cast<unsigned>(ulaw.size()));
    }));
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_AUDIO_FRAME));
    const auto audio = recorder.ofType(API_CALLBACK_AUDIO_FRAME).at(0);
    const auto record = audio.as<_CallbackItem_AudioFrame>();
    EXPECT_EQ(audio.dataSize, 56);
    EXPECT_EQ(record.nSampleRate, 8000);
    EXPECT_EQ(record.nBitsPerSample, 16);
    EXPECT_TRUE(record.bMono);
    // μ-law packs a sample into one byte and the client gives 16-bit samples, so 160 bytes become
    // 320. At 8000 samples a second that is 20 ms of sound.
    EXPECT_EQ(record.nPCMSize, 320);
    EXPECT_EQ(audio.block.size(), 320u);
    // Sound has a worker of its own, so its callbacks can come at the same time as pictures from
    // the decoder threads.
    EXPECT_EQ(audio.threadName, "audio decoder");
}

TEST_F(Live, RelayRecordsAreClampedAndTerminated) {
    sRelayList list{};
    // Claims 200 relays although the list holds 16. The client must cut the count before it
    // copies, or it would read past the end of the list.
    list.byCount = 200;
    for (int i = 0; i < 16; ++i) {
        list.Relays[i].byRelayID = static_cast<uint8_t>(i);
        // No terminator in the names, so the client has to cut them: 31 characters and a closing
        // zero remain.
        std::memset(list.Relays[i].szName, 'r', sizeof(list.Relays[i].szName));
    }
    sRelayInfo one{};
    one.byRelayID = 3;
    one.bOn = true;
    std::memset(one.szName, 'n', sizeof(one.szName));
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        backEnd.live()->relayListReceived(backEnd.listenerId(), list);
        backEnd.live()->relayStatusReceived(backEnd.listenerId(), one);
        // The event, camera status and motion reports make no record, which the total of 4 at the
        // end relies on.
        backEnd.live()->eventReceived(backEnd.listenerId(), 1);
        backEnd.live()->cameraStatusReceived(backEnd.listenerId(), 1);
        backEnd.live()->motionEventReceived(backEnd.listenerId(), 1);
    }));
    // No wait is needed: relay records are made within the back-end's call, on its calling thread.
    const auto relays = recorder.ofType(API_CALLBACK_RELAY_LIST).at(0);
    EXPECT_EQ(relays.dataSize, 0);
    const auto listRecord = relays.as<_CallbackItem_RelayList>();
    EXPECT_EQ(listRecord.byRelayCount, 16);
    EXPECT_EQ(listRecord.Relays[15].byRelayID, 15);
    EXPECT_EQ(std::strlen(listRecord.Relays[15].szName), 31u);
    const auto status = recorder.ofType(API_CALLBACK_RELAY_STATUS).at(0).as<_CallbackItem_RelayStatus>();
    EXPECT_EQ(status.Relay.byRelayID, 3);
    EXPECT_TRUE(status.Relay.bOn);
    EXPECT_EQ(std::strlen(status.Relay.szName), 31u);
    EXPECT_EQ(recorder.all().size(), 4u);  // main connected, the site description, the two relay records
}

// ---- search ----

class Search : public OpenApiFixture {
protected:
    // One script for the search tests, whose expected numbers come from here; a change to a value
    // has to be carried over to the tests that name it.
    static fake::Script SearchScript() {
        fake::Script script = DefaultScript();
        script.dayMask = 0x1;
        script.minuteChannels = 3;
        // One row of 1440 minutes for each of 3 channels, a byte for a minute. Channel 2 at 10:00
        // is minute 600, so its byte is at 2 x 1440 + 600 = 3480.
        script.minuteTable.assign(3 * 1440, 0);
        script.minuteTable[0 * 1440 + 0] = 1;
        script.minuteTable[2 * 1440 + 600] = 2;
        const auto jpeg = testutil::MakeJpeg(16, 16, 0, 0, 255);
        // The channel number is also used as the second of the frame's time, so a test can tell
        // from a picture whether it kept the time of its own channel. Channel 5 is there to be
        // left out by a selection.
        for (unsigned channel : {0u, 1u, 5u}) {
            fake::RecordedFrame frame;
            frame.channel = channel;
            frame.time = {2026, 12, 0, 24, 10, 30, static_cast<uint16_t>(channel), 0};
            frame.bytes = jpeg;
            script.recordedFrames.push_back(frame);
        }
        script.pauseReason = 7;
        DIRA_EventListElement element;
        element.byType = 2;
        element.stTime = {2026, 12, 0, 24, 1, 2, 3, 0};
        element.dwChannelMask = 0x10;
        element.qwMediaID = 0x1122334455667788ull;
        script.events = {element, element};
        script.eventDates = {{2026, 12, 0, 1, 0, 0, 0, 0}, {2026, 12, 0, 9, 0, 0, 0, 0}};
        return script;
    }

    void SetUp() override {
        // Doesn't call the base set-up, which would already create a client with the default
        // script.
        startClient(SearchScript());
        connectSite();
        openSearch();
    }
};

TEST_F(Search, OpenSearchSendsTheSiteDescriptionAndResetsTheSearchTime) {
    EXPECT_EQ(harness->calls("OpenSession").at(0).args, (std::vector<int64_t>{2, 0}));
    EXPECT_EQ(client()->viewingMode(), APIObject::ModeSearch);
    // Opening the search puts the search time to the start of today, and the day of the week is
    // left at 0 whatever the date is.
    const Date today = Date::current();
    const _DIRA_SYSTEMTIME time = client()->searchTime();
    EXPECT_EQ(time.wYear, today.year());
    EXPECT_EQ(time.wMonth, today.month());
    EXPECT_EQ(time.wDay, today.day());
    EXPECT_EQ(time.wHour, 0);
    EXPECT_EQ(time.wDayOfWeek, 0);
}

TEST_F(Search, RecordDayAndMinuteRecords) {
    OpenApi_RequestRecordDay(2026, 12);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_DAY));
    const auto day = recorder.ofType(API_CALLBACK_SEARCH_STATE_DAY).at(0);
    EXPECT_EQ(day.dataSize, 16);
    const auto dayRecord = day.as<_CallbackItem_SearchStateDay>();
    EXPECT_EQ(dayRecord.wYear, 2026);
    EXPECT_EQ(dayRecord.byMonth, 12);
    EXPECT_EQ(dayRecord.dwDayMask, 0x1u);

    OpenApi_RequestRecordMinute(2026, 12, 24);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_STATE_MIN));
    const auto minutes = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN).at(0);
    // 32 rows of 1440 minutes and 12 bytes in front: 46080 + 12 = 46092. The record has a fixed
    // size, however few channels are reported.
    EXPECT_EQ(minutes.dataSize, 46092);
    // Search records are passed on directly on the back-end's thread, with no worker between, so a
    // slow callback holds the back-end up.
    EXPECT_EQ(minutes.threadName, "fake backend");
    {
        const auto record = minutes.as<_CallbackItem_SearchStateMin>();
        EXPECT_EQ(record.wYear, 2026);
        EXPECT_EQ(record.byMonth, 12);
        EXPECT_EQ(record.byDay, 24);
        EXPECT_EQ(record.byMinutes[0], 1);
        EXPECT_EQ(record.byMinutes[2 * 1440 + 600], 2);
        // Minute 600 is set for channel 2 only; a wrong row length would let it show up in another
        // row.
        EXPECT_EQ(record.byMinutes[1 * 1440 + 600], 0);
    }
    EXPECT_EQ(harness->calls("RequestRecordMinute").at(0).args, (std::vector<int64_t>{2026, 12, 24}));

    // A later report of fewer channels leaves no rows of the earlier one, and
    // a report of more channels than the record holds is cut to it.
    std::vector<uint8_t> wide(255 * 1440, 3);
    std::vector<uint8_t> narrow(1 * 1440, 0);
    recorder.clear();
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        // 255 channels are far more than the 32 rows of the record, so the copy has to stop there.
        // The one-channel report follows at once, while the client's table still holds threes from
        // the wide one.
        backEnd.playback()->recordMinuteReceived(backEnd.listenerId(), 2026, 12, 25, 255, wide.data(), 0);
        backEnd.playback()->recordMinuteReceived(backEnd.listenerId(), 2026, 12, 26, 1, narrow.data(), 0);
    }));
    const auto reports = recorder.ofType(API_CALLBACK_SEARCH_STATE_MIN);
    ASSERT_EQ(reports.size(), 2u);
    {
        const auto full = reports[0].as<_CallbackItem_SearchStateMin>();
        // The very last byte of the table, 31 x 1440 + 1439 = 46079, to show that the cut keeps
        // the last row whole.
        EXPECT_EQ(full.byMinutes[31 * 1440 + 1439], 3);
        const auto later = reports[1].as<_CallbackItem_SearchStateMin>();
        // Row 0 is zero in the new report itself; the other 31 rows are zero only if the client
        // cleared them before the copy.
        for (size_t i = 0; i < sizeof(later.byMinutes); ++i) {
            ASSERT_EQ(later.byMinutes[i], 0) << i;
        }
    }
    // Filled with a value the client wouldn't give, so zeros afterwards prove that the row was
    // written. Channel 63 has no row in the report, and the caller gets an empty one instead of
    // old content.
    std::vector<uint8_t> row(1440, 0xEE);
    client()->copyRecordMinuteRow(63, row.data());
    EXPECT_EQ(row, std::vector<uint8_t>(1440, 0));
}

TEST_F(Search, PlaybackPicturesCarryTheirTime) {
    OpenApi_SetSearchMask(0, 0x3);
    ASSERT_TRUE(harness->waitForCall("SetSearchChannel"));
    EXPECT_EQ(harness->calls("SetSearchChannel").at(0).args, (std::vector<int64_t>{0, 0x3, 0, 0, 0}));

    OpenApi_SearchJump(2026, 12, 24, 10, 30, 0);
    ASSERT_TRUE(harness->waitForCall("StartSearch"));
    // The four selection words come first, then the date and time, then three zeros. The mask set
    // above travels with the jump, so it has to be set before it.
    EXPECT_EQ(harness->calls("StartSearch").at(0).args,
              (std::vector<int64_t>{0x3, 0, 0, 0, 2026, 12, 24, 10, 30, 0, 0, 0, 0}));

    OpenApi_PlayCommand(1, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME, 2));
    // Channel 5's frame might come after the two expected ones; draining gives a wrongly passed
    // picture time to arrive before the count.
    ASSERT_TRUE(harness->drain());
    const auto pictures = recorder.ofType(API_CALLBACK_VIDEO_FRAME);
    ASSERT_EQ(pictures.size(), 2u);  // channel 5 is not selected
    for (const Captured& picture : pictures) {
        const auto frame = picture.as<_CallbackItem_VideoFrame>();
        // Unlike live pictures these are decoded on the thread that brings the frame, which keeps
        // playback in step with the callback.
        EXPECT_EQ(picture.threadName, "fake backend");
        EXPECT_EQ(frame.nWidth, 16);
        EXPECT_EQ(frame.stTime.wYear, 2026);
        EXPECT_EQ(frame.stTime.wDay, 24);
        EXPECT_EQ(frame.stTime.wHour, 10);
        // The script put the channel number into the seconds, so this fails if two pictures swap
        // their times.
        EXPECT_EQ(frame.stTime.wSecond, frame.nChannel);
        EXPECT_GT(picture.block[2], 200);  // blue
    }

    OpenApi_PlayCommand(0, nullptr);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON));
    const auto pause = recorder.ofType(API_CALLBACK_SEARCH_PAUSE_REASON).at(0);
    EXPECT_EQ(pause.dataSize, 0);
    // Command 0 is the pause, and 7 is the script's reason for it, passed on unchanged.
    EXPECT_EQ(pause.as<_CallbackItem_SearchPauseReason>().nReason, 7);
}

TEST_F(Search, LiveFramesAreDroppedInSearchMode) {
    const auto jpeg = testutil::MakeJpeg(16, 16, 0, 255, 0);
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        backEnd.live()->videoFrameReceived(backEnd.listenerId(), DIRA_CODEC_JPEG, 0, jpeg.data(),
                                           static_cast<unsigned>(jpeg.size()));
    }));
    // The client is in search mode, so a late live frame must not reach a decoder, even for a
    // channel that is chosen from the start.
    EXPECT_TRUE(decoder(0)->isWaitingForKey());
}

TEST_F(Search, PlayCommandTable) {
    struct Row {
        unsigned command;
        const char* op;
        std::vector<int64_t> args;
    };
    // Odd commands play forward and even ones backward up to 14. From command 3 on the speed is 2
    // to the power of (command - 1) / 2, rounded down: command 7 gives 8 and command 14 gives 64.
    // Commands 1 and 2 are normal play and send 0, not 1.
    const std::vector<Row> rows = {
        {0, "SearchPause", {}},     {1, "PlayForward", {0}},   {2, "PlayBackward", {0}},   {3, "PlayForward", {2}},
        {4, "PlayBackward", {2}},   {5, "PlayForward", {4}},   {6, "PlayBackward", {4}},   {7, "PlayForward", {8}},
        {8, "PlayBackward", {8}},   {9, "PlayForward", {16}},  {10, "PlayBackward", {16}}, {11, "PlayForward", {32}},
        {12, "PlayBackward", {32}}, {13, "PlayForward", {64}}, {14, "PlayBackward", {64}}, {15, "StepForward", {}},
        {16, "StepBackward", {}},
    };
    const std::vector<std::string> playOps = {"SearchPause", "PlayForward", "PlayBackward", "StepForward",
                                              "StepBackward"};
    // Picks the play operations out of the call list in the order they came, so opens and requests
    // in between don't shift the comparison.
    auto playCalls = [&] {
        std::vector<fake::Call> out;
        for (const fake::Call& call : harness->calls()) {
            for (const std::string& op : playOps) {
                if (call.op == op) {
                    out.push_back(call);
                }
            }
        }
        return out;
    };
    for (const Row& row : rows) {
        OpenApi_PlayCommand(row.command, nullptr);
    }
    // Codes past the table must be ignored; if one were sent on, the number of calls below would
    // no longer match the rows.
    OpenApi_PlayCommand(17, nullptr);
    OpenApi_PlayCommand(0xFFFFFFFFu, nullptr);
    OpenApi_RequestEventCalendar();  // a marker behind the commands
    ASSERT_TRUE(harness->waitForCall("RequestEventCalendar"));
    const auto calls = playCalls();
    ASSERT_EQ(calls.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(calls[i].op, rows[i].op) << "command " << rows[i].command;
        EXPECT_EQ(calls[i].args, rows[i].args) << "command " << rows[i].command;
    }

    // The moment a window drops its older pause reports at comes once for
    // each command, listed or not.
    int marks = 0;
    for (unsigned command : {1u, 0u, 15u, 17u}) {
        // Even the unknown command 17 gives its mark. A caller counts on the moment to tell old
        // pause reports from new ones, so it may not depend on whether a command is sent.
        OpenApi_PlayCommandListed(command, [&] { ++marks; });
    }
    EXPECT_EQ(marks, 4);

    // Without the search session every command does nothing.
    OpenApi_CloseSearch();
    ASSERT_TRUE(harness->waitForCall("CloseSession"));
    // Clears what the first half sent, so any play call found below must come from after the
    // close.
    harness->clearCalls();
    for (unsigned command = 0; command <= 16; ++command) {
        OpenApi_PlayCommand(command, nullptr);
    }
    OpenApi_PlayCommandListed(1, [&] { ++marks; });
    // Checked straight after the call: without a session the function runs before the call
    // returns.
    EXPECT_EQ(marks, 5);
    OpenApi_RequestRecordDay(2026, 1);
    OpenApi_RelayControl(1, true);  // a marker on the live list
    ASSERT_TRUE(harness->waitForCall("ControlRelay"));
    EXPECT_TRUE(playCalls().empty());
    EXPECT_EQ(harness->count("RequestRecordDay"), 0u);
}

// The site agent's plays carry the speed whole to the back-end: a factor no
// command code has, and the play value 1, arrive as they are.
TEST_F(Search, PlaysGoAsTheirSpeeds) {
    struct Row {
        std::optional<PlaySpeed> play;  // none: the pause
        const char* op;
        std::vector<int64_t> args;
    };
    // 3 and 128 have no command code, so they can only go by speed. Normal play arrives as 0,
    // while a play made from the value 1 must arrive as 1 and not be taken for normal play.
    const std::vector<Row> rows = {
        {PlaySpeed::Forward(), "PlayForward", {0}},
        {PlaySpeed::Backward(8), "PlayBackward", {8}},
        {PlaySpeed::Forward(3), "PlayForward", {3}},
        {PlaySpeed::Backward(128), "PlayBackward", {128}},
        {PlaySpeed::FromDiraValue(true, 1), "PlayForward", {1}},
        {std::nullopt, "SearchPause", {}},
    };
    int marks = 0;
    for (const Row& row : rows) {
        NetworkAgent* agent = NetworkAgent::getInstance();
        // A row without a speed stands for the pause, so the optional has to be checked before its
        // direction is read.
        if (row.play && row.play->forward()) {
            agent->playForward(row.play->Speed(), [&] { ++marks; });
        } else if (row.play) {
            agent->playBackward(row.play->Speed(), [&] { ++marks; });
        } else {
            agent->searchPause([&] { ++marks; });
        }
    }
    EXPECT_EQ(marks, int(rows.size())) << "the listing moment comes once for each";
    OpenApi_RequestEventCalendar();  // a marker behind the plays
    ASSERT_TRUE(harness->waitForCall("RequestEventCalendar"));
    std::vector<fake::Call> calls;
    for (const fake::Call& call : harness->calls()) {
        if (call.op == "PlayForward" || call.op == "PlayBackward" || call.op == "SearchPause") calls.push_back(call);
    }
    ASSERT_EQ(calls.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(calls[i].op, rows[i].op) << i;
        EXPECT_EQ(calls[i].args, rows[i].args) << i;
    }

    // Without the search session nothing goes, and the moment still comes.
    OpenApi_CloseSearch();
    ASSERT_TRUE(harness->waitForCall("CloseSession"));
    harness->clearCalls();
    OpenApi_PlayCommandListed(3, [&] { ++marks; });
    OpenApi_PlayCommandListed(kPlayCommandPause, [&] { ++marks; });
    // The play and the pause each still give their mark, although neither is sent.
    EXPECT_EQ(marks, int(rows.size()) + 2);
    OpenApi_RelayControl(1, true);  // a marker on the live list
    ASSERT_TRUE(harness->waitForCall("ControlRelay"));
    EXPECT_EQ(harness->count("PlayForward") + harness->count("SearchPause"), 0u);
}

TEST_F(Search, EventListAndCalendarRecords) {
    _DIRA_SYSTEMTIME from{2026, 12, 0, 24, 0, 0, 0, 0};
    OpenApi_RequestEventList(from, 0x3, 0x7, 50);
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_EVENT_LIST));
    // The mask words and the limit arrive as given; of the start time only the year, month and day
    // are listed among the call's arguments here.
    EXPECT_EQ(harness->calls("RequestEventList").at(0).args, (std::vector<int64_t>{2026, 12, 24, 0x3, 0x7, 50}));
    const auto list = recorder.ofType(API_CALLBACK_SEARCH_EVENT_LIST).at(0);
    const auto listRecord = list.as<_CallbackItem_SearchEventList>();
    EXPECT_EQ(list.dataSize, 0);
    EXPECT_EQ(listRecord.nEventCount, 2);
    EXPECT_TRUE(listRecord.bListFlag1);
    EXPECT_FALSE(listRecord.bListFlag2);
    // The entries come as one block of 56 bytes each, in the public element layout, not the
    // back-end's own. The count in the record says how many there are.
    ASSERT_EQ(list.block.size(), 2u * 56u);
    _DVR_EVENT_LIST_ELEMENT element;
    // Takes the second entry, at byte 56, so a wrong entry size would garble the values checked
    // below. The block is raw bytes, so it is copied into an element rather than read in place.
    std::memcpy(&element, list.block.data() + 56, sizeof(element));
    EXPECT_EQ(element.byType, 2);
    EXPECT_EQ(element.stTime.wMinute, 2);
    EXPECT_EQ(element.dwChannelMask, 0x10u);
    EXPECT_EQ(element.qwMediaID, 0x1122334455667788ull);

    OpenApi_EventListContinue(4, true);
    OpenApi_RequestEventCalendar();
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_EXIST_EVENT_DATES));
    // The continue was asked for before the calendar, so with the calendar's answer here it must
    // have reached the back-end.
    EXPECT_EQ(harness->calls("RequestEventListContinue").at(0).args, (std::vector<int64_t>{4, 1}));
    const auto dates = recorder.ofType(API_CALLBACK_SEARCH_EXIST_EVENT_DATES).at(0);
    EXPECT_EQ(dates.as<_CallbackItem_SearchExistEventDates>().nDateCount, 2);
    ASSERT_EQ(dates.block.size(), 32u);
    _DVR_SYSTEMTIME second;
    // A date takes 16 bytes, so the second one, the 9th, starts at byte 16.
    std::memcpy(&second, dates.block.data() + 16, sizeof(second));
    EXPECT_EQ(second.wDay, 9);

    // Lists without entries still come with a block the receiver frees.
    recorder.clear();
    ASSERT_TRUE(harness->with([&](fake::FakeBackEnd& backEnd) {
        // No list but a count of 1000, and below it the largest count there is: a missing list
        // counts as empty, whatever number comes with it. The section count makes no record, so
        // two remain.
        backEnd.playback()->eventListReceived(backEnd.listenerId(), nullptr, 1000, false, true);
        backEnd.playback()->eventCalendarReceived(backEnd.listenerId(), nullptr, 0xFFFFFFFFu);
        backEnd.playback()->sectionCountReceived(backEnd.listenerId(), 3);
    }));
    ASSERT_EQ(recorder.all().size(), 2u);
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SEARCH_EVENT_LIST).at(0).as<_CallbackItem_SearchEventList>().nEventCount, 0);
    // The receiver frees the block without looking at the count, so an empty list has to come with
    // a real block as well.
    EXPECT_FALSE(recorder.ofType(API_CALLBACK_SEARCH_EVENT_LIST).at(0).blockWasNull);
    EXPECT_EQ(recorder.ofType(API_CALLBACK_SEARCH_EXIST_EVENT_DATES)
                  .at(0)
                  .as<_CallbackItem_SearchExistEventDates>()
                  .nDateCount,
              0);
}

// A pause report answers the request the back-end was handling. The answer to
// a jump that comes once a play has been asked for, while the play still
// waits behind the jump, is older than the play: it must not say "stopped"
// while the play goes on. A pause that comes once the back-end has the play
// (the play's own end) and a pause the user asks for are always said.
class PauseReports : public Search {
protected:
    // The three reasons differ so that the recorded list tells which pause each report came from:
    // the jump's answer, the play's end or the user's request.
    static constexpr int kJumpReason = 2;
    static constexpr int kEndReason = 9;
    static constexpr int kRequestedReason = 7;  // the script's answer to a pause request

    // What the back-end does inside the jump: waits, when told to, until the
    // test has asked for the play, then answers the jump with a pause from
    // its own thread, as a DVR's answer crossing the next request does.
    struct JumpAnswer {
        // False lets the jump answer at once; true keeps it waiting for the other flag.
        bool holdUntilPlay = false;
        bool playAsked = false;
    };

    void SetUp() override {
        fake::Script script = SearchScript();
        script.duringJump = [answer = jumpAnswer, this](fake::FakeBackEnd& backEnd) {
            // Blocks the client's search worker inside the jump. A play asked for meanwhile has to
            // stay queued behind it, which is the overlap these tests need. The limit keeps a
            // failed test from hanging.
            answer->waitFor([](const JumpAnswer& a) { return !a.holdUntilPlay || a.playAsked; }, fake::Harness::kWait);
            backEnd.post([&backEnd] { backEnd.playback()->pauseReasonReceived(kJumpReason); });
            // The answer must be through before the jump returns. Otherwise the worker could
            // already be sending the play, and the answer would count as the play's own pause.
            EXPECT_TRUE(harness->drain());
        };
        startClient(script);
        connectSite();
        openSearch();
    }

    void askForPlay() {
        // The play is asked for first and the flag set after it. The other way round the jump
        // could answer before the client knows of the play, and the answer would rightly be
        // reported.
        OpenApi_PlayCommand(1, nullptr);
        jumpAnswer->update([](JumpAnswer& a) { a.playAsked = true; });
    }

    std::vector<int> pauseReasons() {
        std::vector<int> reasons;
        for (const Captured& record : recorder.ofType(API_CALLBACK_SEARCH_PAUSE_REASON)) {
            reasons.push_back(record.as<_CallbackItem_SearchPauseReason>().nReason);
        }
        return reasons;
    }

    // Shared with the script's function, which may be called from the client's worker, and made
    // before the set-up that hands it over.
    std::shared_ptr<test_support::Watched<JumpAnswer>> jumpAnswer =
        std::make_shared<test_support::Watched<JumpAnswer>>();
};

// What a window waits for before it takes pictures again: the search
// commands asked for before have been carried out. While the back-end is
// still inside the jump nothing is said; once the jump has returned it is,
// once, on the client's search worker.
TEST_F(PauseReports, TheSearchCommandsBeforeAreSaidDoneOnceCarriedOut) {
    jumpAnswer->set({.holdUntilPlay = true, .playAsked = false});
    OpenApi_SearchJump(2026, 12, 24, 10, 30, 0);
    // Once the call is noted the worker is held in the jump, so the function given below can't
    // have been run yet for lack of work in front of it.
    ASSERT_TRUE(harness->waitForCall("StartSearch"));
    struct Done {
        int times = 0;
        bool onCaller = false;
    };
    // Shared with the callback, which could still run after an ASSERT has ended the test early.
    auto done = std::make_shared<test_support::Watched<Done>>();
    const std::thread::id caller = std::this_thread::get_id();
    OpenApi_AfterSearchCommands([done, caller] {
        done->update([&](Done& d) {
            ++d.times;
            d.onCaller = std::this_thread::get_id() == caller;
        });
    });
    EXPECT_EQ(done->get().times, 0) << "the jump is still being carried out";
    askForPlay();  // lets the jump return
    ASSERT_TRUE(done->waitFor([](const Done& d) { return d.times > 0; }, fake::Harness::kWait));
    // The picture shows that the worker has gone past the marker to the play, so the count below
    // would catch a second call made on the way.
    ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME));  // the play behind it went on
    EXPECT_EQ(done->get().times, 1);
    EXPECT_FALSE(done->get().onCaller);
}

TEST_F(PauseReports, AJumpsAnswerAfterALaterPlayIsDropped) {
    // With an early answer the client has no newer request, so 2, 9 and 7 are reported. With a
    // late one the play is already waiting, so 2 is dropped and 9 and 7 remain.
    struct Case {
        const char* name;
        bool answerAfterPlay;
        std::vector<int> reasons;
    };
    const Case cases[] = {
        {"the jump answered before the play is asked for", false, {kJumpReason, kEndReason, kRequestedReason}},
        {"the jump answered once the play is asked for", true, {kEndReason, kRequestedReason}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets both flags anew; a play flag left from the first case would let the second jump
        // answer at once.
        jumpAnswer->set({.holdUntilPlay = c.answerAfterPlay, .playAsked = false});
        recorder.clear();
        harness->clearCalls();
        OpenApi_SearchJump(2026, 12, 24, 10, 30, 0);
        // The second case can't wait for a report, since its answer is the one to be dropped. It
        // waits for the jump to begin, so that the play is asked for while it runs.
        if (c.answerAfterPlay) {
            ASSERT_TRUE(harness->waitForCall("StartSearch"));
        } else {
            ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON));
        }
        askForPlay();
        // A picture proves that the back-end has the play. A pause sent before that would be taken
        // for an answer to something older and dropped.
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_VIDEO_FRAME));
        // The play's own end, from the back-end's thread, then the user's pause.
        ASSERT_TRUE(
            harness->post([](fake::FakeBackEnd& backEnd) { backEnd.playback()->pauseReasonReceived(kEndReason); }));
        ASSERT_TRUE(harness->drain());
        OpenApi_PlayCommand(0, nullptr);
        // The pause's answer is the last report.
        ASSERT_TRUE(recorder.waitForType(API_CALLBACK_SEARCH_PAUSE_REASON, c.reasons.size()));
        // Catches a report beyond the expected number, such as the jump's answer arriving late,
        // before the lists are compared.
        ASSERT_TRUE(harness->drain());
        EXPECT_EQ(pauseReasons(), c.reasons);
    }
}

TEST_F(Search, OpenLiveFromSearchClosesTheSearchSession) {
    openLive();
    ASSERT_TRUE(harness->waitForCall("CloseSession"));
    // Kind 2 is the search session, opened by the set-up as the first open; the live open is the
    // second, which is why it is read at index 1.
    EXPECT_EQ(harness->calls("CloseSession").at(0).args, (std::vector<int64_t>{2}));
    EXPECT_EQ(harness->calls("OpenSession").at(1).args, (std::vector<int64_t>{1, 1}));
    // And back: the live close goes on the live list, the search open on the
    // search list.
    openSearch();
    ASSERT_TRUE(harness->waitForCall("CloseSession", 2));
    // The second close is of kind 1, live. The two lists run on different workers, so the test
    // waits for this close instead of expecting it before the search open.
    EXPECT_EQ(harness->calls("CloseSession").at(1).args, (std::vector<int64_t>{1}));
}

}  // namespace
