// The command list and consumer thread shared by the three client managers.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OpenApiSDK/APIObject/ClientCommandList.h"
#include "OpenApiSDK/APIObject/LiveClientManager.h"
#include "OpenApiSDK/APIObject/SearchClientManager.h"
#include "OpenApiSDK/APIObject/SetupClientManager.h"
#include "tests/support/Recorder.h"

namespace {

struct Journal {
    test_support::Recorder<std::string> events;
    test_support::Watched<std::string> consumerName;

    void add(std::string event) { events.add(std::move(event)); }
    bool waitSize(size_t n) { return events.waitForCount(n, std::chrono::seconds(5)); }
    std::vector<std::string> snapshot() { return events.all(); }
};

class TestCommand {
public:
    TestCommand(Journal* journal, std::string name, bool fail = false)
        : _journal(journal), _name(std::move(name)), _fail(fail) {}
    virtual ~TestCommand() { _journal->add("~" + _name); }
    virtual eDIRAReturn execute() {
        char thread[32] = {0};
        pthread_getname_np(pthread_self(), thread, sizeof(thread));
        _journal->consumerName.set(thread);
        _journal->add(_name);
        if (_fail) {
            throw std::runtime_error("command failed");
        }
        return DIRA_OK;
    }

private:
    Journal* _journal;
    std::string _name;
    bool _fail;
};

TEST(ClientCommandList, RunsInPushOrderAndDeletesEachAfterItRan) {
    Journal journal;
    ClientCommandList<TestCommand> list("TestCmdConsumeThread");
    list.start();
    list.push(new TestCommand(&journal, "a"));
    list.push(new TestCommand(&journal, "b"));
    list.push(new TestCommand(&journal, "c"));
    ASSERT_TRUE(journal.waitSize(6));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"a", "~a", "b", "~b", "c", "~c"}));
    EXPECT_EQ(journal.consumerName.get(), "TestCmdConsumeT");  // the system keeps 15 characters
    list.stop();
}

TEST(ClientCommandList, StopRunsWhatIsQueuedFirst) {
    Journal journal;
    ClientCommandList<TestCommand> list("TestCmdConsumeThread");
    list.start();
    for (int i = 0; i < 20; ++i) {
        list.push(new TestCommand(&journal, std::to_string(i)));
    }
    list.stop();
    const auto events = journal.snapshot();
    ASSERT_EQ(events.size(), 40u);
    EXPECT_EQ(events.front(), "0");
    EXPECT_EQ(events.back(), "~19");
    EXPECT_EQ(list.pending(), 0u);
}

TEST(ClientCommandList, AThrowingCommandDoesNotStopTheList) {
    Journal journal;
    ClientCommandList<TestCommand> list("TestCmdConsumeThread");
    list.start();
    list.push(new TestCommand(&journal, "bad", true));
    list.push(new TestCommand(&journal, "good"));
    ASSERT_TRUE(journal.waitSize(4));
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"bad", "~bad", "good", "~good"}));
    list.stop();
}

TEST(ClientCommandList, CommandsLeftAtShutdownAreDeleted) {
    Journal journal;
    {
        ClientCommandList<TestCommand> list("TestCmdConsumeThread");
        // Never started: nothing runs, and destruction frees what is listed.
        list.push(new TestCommand(&journal, "x"));
        list.push(new TestCommand(&journal, "y"));
    }
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"~x", "~y"}));
}

// A search command that notes when the back-end would get it.
class SearchStep final : public IDsiSearchCommand {
public:
    SearchStep(Journal* journal, std::string name, bool play)
        : IDsiSearchCommand(0, play), _journal(journal), _name(std::move(name)) {}
    eDIRAReturn execute() override {
        _journal->add(_name);
        return DIRA_OK;
    }

private:
    Journal* _journal;
    std::string _name;
};

// Notes the pause reports it hears; `whileHearing` runs inside hearing one.
class PauseListener final : public ISearchClientListener {
public:
    explicit PauseListener(Journal* journal) : _journal(journal) {}
    std::function<void()> whileHearing;

    void pauseReasonReceived(int reason) override {
        if (whileHearing) whileHearing();
        _journal->add("pause " + std::to_string(reason));
    }
    void searchVideoFrameReceived(eDIRACodecID, unsigned, _DIRA_SYSTEMTIME, const uint8_t*, int, bool, int,
                                  int) override {}
    void searchAudioFrameReceived(eDIRACodecID, unsigned, _DIRA_SYSTEMTIME, const uint8_t*, int) override {}
    void recordDayReceived(uint16_t, uint8_t, uint32_t) override {}
    void recordMinuteReceived(uint16_t, uint8_t, uint8_t, uint8_t, const uint8_t*, int) override {}
    void eventListReceived(unsigned long, const DIRA_EventListElement*, int, bool, bool) override {}
    void eventCalendarReceived(unsigned long, const _DIRA_SYSTEMTIME*, int) override {}
    void searchSessionClosed(int) override {}
    void sectionCountReceived(unsigned long, unsigned) override {}

private:
    Journal* _journal;
};

// A pause report on its way to the window while a play is asked for (a
// jump's report, say) is heard whole before the play's listing is told: a
// window that drops what it took until then never shows it as the play's end.
TEST(ClientManagers, APauseReportOnItsWayIsHeardBeforeAPlayIsListed) {
    Journal journal;
    PauseListener listener(&journal);
    SearchClientManager manager(&listener);
    test_support::Watched<bool> hearing{false};
    test_support::Watched<bool> release{false};
    listener.whileHearing = [&] {
        hearing.set(true);
        (void)release.waitFor([](bool r) { return r; });
    };
    std::thread reporter([&] { manager.pauseReasonReceived(1); });
    ASSERT_TRUE(hearing.waitFor([](bool h) { return h; }));
    std::thread asker([&] { manager.push(new SearchStep(&journal, "play", true), [&] { journal.add("listed"); }); });
    // It may not be told while the report is being heard; the wait only
    // gives a manager that would tell it the time to.
    (void)journal.events.waitForCount(1, std::chrono::milliseconds(300));
    release.set(true);
    reporter.join();
    asker.join();
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"pause 1", "listed"}));
}

// Once a play is listed, reports are dropped until the back-end has it, and
// from then on every one is heard, even one whose listener asks for the
// next play.
TEST(ClientManagers, PauseReportsBetweenAPlaysListingAndItsStartAreDropped) {
    Journal journal;
    PauseListener listener(&journal);
    SearchClientManager manager(&listener);
    manager.push(new SearchStep(&journal, "play", true), [&] { journal.add("listed"); });
    manager.pauseReasonReceived(2);
    EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"listed"}));
    manager.start();
    ASSERT_TRUE(journal.waitSize(2));
    bool asked = false;
    listener.whileHearing = [&] {
        if (std::exchange(asked, true)) return;
        manager.push(new SearchStep(&journal, "next play", true), [&] { journal.add("next listed"); });
    };
    manager.pauseReasonReceived(3);
    ASSERT_TRUE(journal.waitSize(5));
    manager.stop();
    std::vector<std::string> events = journal.snapshot();
    ASSERT_EQ(events.size(), 5u);
    // The next play runs on the consumer meanwhile, in any order with the rest.
    std::sort(events.begin() + 2, events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"listed", "play", "next listed", "next play", "pause 3"}));
}

TEST(ClientManagers, ThreadNames) {
    EXPECT_STREQ(LiveClientManager::kThreadName, "LiveClientCmdConsumeThread");
    EXPECT_STREQ(SearchClientManager::kThreadName, "SearchClientCmdConsumeThread");
    EXPECT_STREQ(SetupClientManager::kThreadName, "SetupClientCmdConsumeThread");
}

}  // namespace
