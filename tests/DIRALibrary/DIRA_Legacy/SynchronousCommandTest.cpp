#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"

namespace {

// A command whose action hands the commander to a "dispatcher" thread; that
// thread's calls wait for the commander's mutex, so they land while the
// caller waits, as a real answer does.
class ScriptedCommand : public Command {
public:
    ScriptedCommand(int type, std::function<void(SynchronousCommander*)> answer)
        : Command(type), _answer(std::move(answer))
    {
    }
    ~ScriptedCommand() override
    {
        if (_thread.joinable()) {
            _thread.join();
        }
    }
    void action(SynchronousCommander* commander) override
    {
        if (_answer) {
            _thread = std::thread(_answer, commander);
        }
    }
    void join()
    {
        if (_thread.joinable()) {
            _thread.join();
        }
    }

private:
    std::function<void(SynchronousCommander*)> _answer;
    std::thread _thread;
};

TEST(SynchronousCommanderTest, EndsOnlyOnItsOwnCompletionCloseOrLimit)
{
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
        commander.setTimeoutMillis(c.answer ? 20000 : 50);
        ScriptedCommand command(3, c.answer);
        commander.execute(&command);
        command.join();
        EXPECT_EQ(command.returnValue(), c.expected) << c.name;
        EXPECT_FALSE(commander.isExecuting(3)) << c.name;
        EXPECT_FALSE(commander.complete(3, 0)) << c.name;
    }
}

TEST(SynchronousCommanderTest, ClosedCommanderNeverReadsAsSuccess)
{
    SynchronousCommander commander;
    commander.close();
    bool ran = false;
    ScriptedCommand command(0, [&](SynchronousCommander*) { ran = true; });
    commander.execute(&command);
    EXPECT_FALSE(ran);
    EXPECT_EQ(command.returnValue(), SynchronousCommander::Failed);
    commander.open();
    EXPECT_TRUE(commander.isOpen());
}

TEST(SynchronousCommanderTest, ThrowingActionLeavesNothingCurrent)
{
    class Throwing : public Command {
    public:
        Throwing() : Command(2) {}
        void action(SynchronousCommander*) override { throw std::runtime_error("gone"); }
    } command;
    SynchronousCommander commander;
    EXPECT_THROW(commander.execute(&command), std::runtime_error);
    EXPECT_FALSE(commander.isExecuting(2));
}

TEST(SynchronousCommanderTest, ResultWrittenOnlyWhileItsCommandIsCurrent)
{
    SynchronousCommander commander;
    int table = 0;
    // A late answer: nothing is current.
    EXPECT_FALSE(commander.complete(2, 0, [&] { table = 1; }));
    EXPECT_EQ(table, 0);
    ScriptedCommand command(2, [&](SynchronousCommander* c) {
        EXPECT_FALSE(c->complete(5, 0, [&] { table = 2; }));
        EXPECT_TRUE(c->complete(2, 0, [&] { table = 3; }));
    });
    commander.execute(&command);
    command.join();
    EXPECT_EQ(table, 3);
    EXPECT_EQ(command.returnValue(), 0);
}

TEST(SynchronousConnectHelperTest, DisconnectBeforeAnyConnectReturnsAtOnce)
{
    // A null facade: touching it would crash.
    SynchronousConnectHelper helper(nullptr);
    helper.disconnect(1234);
    // A disconnection report completes nothing and leaves it closed.
    helper.disconnected(-1);
    helper.disconnect(1234);
    EXPECT_FALSE(helper.disconnectCommander().isOpen());
    helper.connected();
    EXPECT_TRUE(helper.disconnectCommander().isOpen());
}

}  // namespace
