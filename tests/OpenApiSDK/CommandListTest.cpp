// The command list and consumer thread shared by the three client managers.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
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

TEST(ClientManagers, ThreadNames) {
    EXPECT_STREQ(LiveClientManager::kThreadName, "LiveClientCmdConsumeThread");
    EXPECT_STREQ(SearchClientManager::kThreadName, "SearchClientCmdConsumeThread");
    EXPECT_STREQ(SetupClientManager::kThreadName, "SetupClientCmdConsumeThread");
}

}  // namespace
