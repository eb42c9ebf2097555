#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"
#include "tests/support/Recorder.h"

using namespace Legacy;

namespace {

// A command whose action hands the commander to a "dispatcher" thread; that
// thread's calls wait for the commander's mutex, so they land while the
// caller waits, as a real answer does.
class ScriptedCommand : public Command {
public:
    ScriptedCommand(int type, std::function<void(SynchronousCommander*)> answer)
        : Command(type), _answer(std::move(answer)) {}
    ~ScriptedCommand() override {
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    void action(SynchronousCommander* commander) override {
        if (_answer) {
            _thread = std::thread(_answer, commander);
        }
    }
    void join() {
        if (_thread.joinable()) {
            _thread.join();
        }
    }

private:
    std::function<void(SynchronousCommander*)> _answer;
    std::thread _thread;
};

TEST(SynchronousCommanderTest, EndsOnlyOnItsOwnCompletionCloseOrLimit) {
    struct Case {
        const char* name;
        std::function<void(SynchronousCommander*)> answer;
        int expected;
    };
    const Case cases[] = {
        {"completed", [](SynchronousCommander* c) { EXPECT_TRUE(c->complete(3, 42)); }, 42},
        {"completed with failure", [](SynchronousCommander* c) { c->complete(3, 111); }, 111},
        {"another type first",
         [](SynchronousCommander* c) {
             EXPECT_FALSE(c->complete(1, 0));
             c->wake();
             EXPECT_TRUE(c->complete(3, 7));
         },
         7},
        {"closed while waiting", [](SynchronousCommander* c) { c->close(); }, SynchronousCommander::Failed},
        {"connection ended", [](SynchronousCommander* c) { EXPECT_TRUE(c->abort(-5)); }, -5},
        {"no answer", nullptr, SynchronousCommander::TimedOut},
    };
    for (const Case& c : cases) {
        SynchronousCommander commander;
        ScriptedCommand command(3, c.answer);
        commander.execute(&command, Deadline(c.answer ? 20000 : 50));
        command.join();
        EXPECT_EQ(command.returnValue(), c.expected) << c.name;
        EXPECT_FALSE(commander.isExecuting(3)) << c.name;
        EXPECT_FALSE(commander.complete(3, 0)) << c.name;
    }
}

TEST(SynchronousCommanderTest, ClosedCommanderNeverReadsAsSuccess) {
    SynchronousCommander commander;
    commander.close();
    bool ran = false;
    ScriptedCommand command(0, [&](SynchronousCommander*) { ran = true; });
    commander.execute(&command, Deadline(20000));
    EXPECT_FALSE(ran);
    EXPECT_EQ(command.returnValue(), SynchronousCommander::Failed);
    commander.open();
    EXPECT_TRUE(commander.isOpen());
}

TEST(SynchronousCommanderTest, ThrowingActionLeavesNothingCurrent) {
    class Throwing : public Command {
    public:
        Throwing() : Command(2) {}
        void action(SynchronousCommander*) override { throw std::runtime_error("gone"); }
    } command;
    SynchronousCommander commander;
    EXPECT_THROW(commander.execute(&command, Deadline(20000)), std::runtime_error);
    EXPECT_FALSE(commander.isExecuting(2));
}

TEST(SynchronousCommanderTest, ResultWrittenOnlyWhileItsCommandIsCurrent) {
    SynchronousCommander commander;
    int table = 0;
    // A late answer: nothing is current.
    EXPECT_FALSE(commander.complete(2, 0, [&] { table = 1; }));
    EXPECT_EQ(table, 0);
    ScriptedCommand command(2, [&](SynchronousCommander* c) {
        EXPECT_FALSE(c->complete(5, 0, [&] { table = 2; }));
        EXPECT_TRUE(c->complete(2, 0, [&] { table = 3; }));
    });
    commander.execute(&command, Deadline(20000));
    command.join();
    EXPECT_EQ(table, 3);
    EXPECT_EQ(command.returnValue(), 0);
}

// A second caller waits for the first command to end, within its own
// deadline; a close also ends that wait.
TEST(SynchronousCommanderTest, SecondCallerWaitsForItsTurnWithinItsDeadline) {
    const struct {
        const char* name;
        int firstResult;  // how the first command ends: completed, or -1 on a close
        int secondLimitMillis;
        int secondResult;
        bool secondRan;
    } cases[] = {
        {"first completes", 5, 20000, 6, true},
        {"second's deadline passes first", 5, 50, SynchronousCommander::TimedOut, false},
        {"commander closed", SynchronousCommander::Failed, 20000, SynchronousCommander::Failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SynchronousCommander commander;
        test_support::Watched<bool> firstSent{false};
        bool secondRan = false;
        // The first command's action only says it went out; its answer comes
        // from this thread once the second caller has had to wait.
        ScriptedCommand first(1, [&](SynchronousCommander*) { firstSent.set(true); });
        std::thread firstCaller([&] { commander.execute(&first, Deadline(20000)); });
        ASSERT_TRUE(firstSent.waitFor([](bool sent) { return sent; }, std::chrono::seconds(20)));
        ScriptedCommand second(2, [&](SynchronousCommander* cmd) {
            secondRan = true;
            cmd->complete(2, 6);
        });
        std::thread secondCaller([&] { commander.execute(&second, Deadline(c.secondLimitMillis)); });
        if (c.secondLimitMillis < 1000) {
            // The second gives up while the first is still current.
            secondCaller.join();
        }
        if (c.firstResult == SynchronousCommander::Failed) {
            commander.close();
        } else {
            // The first is current until its caller has taken the answer.
            EXPECT_TRUE(commander.complete(1, c.firstResult));
        }
        firstCaller.join();
        if (secondCaller.joinable()) {
            secondCaller.join();
        }
        first.join();
        second.join();
        EXPECT_EQ(first.returnValue(), c.firstResult);
        EXPECT_EQ(second.returnValue(), c.secondResult);
        EXPECT_EQ(secondRan, c.secondRan);
    }
}

TEST(SynchronousConnectHelperTest, DisconnectBeforeAnyConnectReturnsAtOnce) {
    // A null facade: touching it would crash.
    SynchronousConnectHelper helper(nullptr);
    helper.disconnect(1234, Deadline(20000));
    // A disconnection report completes nothing and leaves it closed.
    helper.disconnected(-1);
    helper.disconnect(1234, Deadline(20000));
    EXPECT_FALSE(helper.disconnectOpenForTest());
    helper.connected();
    EXPECT_TRUE(helper.disconnectOpenForTest());
}

}  // namespace
