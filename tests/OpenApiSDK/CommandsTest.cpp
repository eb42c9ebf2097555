// Each command object makes its one access call (two for the disconnection)
// with its fields, on a scripted back-end.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "FakeBackEnd.h"
#include "OpenApiSDK/APIObject/DsiCommand.h"
#include "tests/support/listeners/RecordingListener.h"

namespace {

// Each word holds 32 channels, the first word the lowest, so channel 127 is the top bit of the
// fourth word (3 * 32 + 31), recorded as 0x80000000.
ChannelSelection Selection(const std::vector<uint32_t>& words) { return ChannelSelection::FromWords(words); }

// Gives each test a live handle on a scripted back-end. Commands run against the handle, and the
// harness tells what reached the back-end, so a test needs no client, thread or network.
class CommandsTest : public ::testing::Test {
protected:
    // The factory must be registered before DIRA_CREATE looks for the fake model, and the script
    // is handed over before a back-end exists to follow it. If the handle comes back as 0, the
    // fatal assertion keeps the test body from running.
    void SetUp() override {
        fake::RegisterFactory();
        fake::Script script;
        // With both reports set to Never, connecting or opening a session brings no answer, so a
        // test deals only with the call its command made.
        script.connectReport = fake::Report::Never;
        script.sessionReport = fake::Report::Never;
        harness = fake::Harness::start(script);
        handle = DIRA_CREATE(fake::kFakeModel);
        ASSERT_NE(handle, 0u);
        DIRA_REGISTER_LISTENER(handle, 0, &listener, &listener, &listener, &listener);
    }
    // Also runs after the disconnect test, whose command has already released this handle.
    void TearDown() override { DIRA_RELEASE(handle); }

    std::shared_ptr<fake::Harness> harness;
    // Registered by address for all four listener roles. As a fixture member it is destroyed only
    // after TearDown, so it outlives the handle's release.
    test_support::RecordingListener listener;
    DIRAHandle handle = 0;
};

TEST_F(CommandsTest, EachCommandReachesItsOperationWithItsFields) {
    // The third field, the day of the week, is 0 and appears in no expected row: the date is
    // recorded as 2026, 12, 24.
    _DIRA_SYSTEMTIME time{2026, 12, 0, 24, 13, 45, 30, 0};
    DIRA_MediaPosition position;
    position.dwPosition[0] = 77;
    // The lambda takes the handle, then builds and executes its command in one expression. The
    // arguments are 64-bit so that both -1 and 0x80000000 compare as themselves. Fractions are
    // recorded in thousandths: the zoom's 0.5 is expected as 500.
    struct Row {
        std::function<eDIRAReturn(DIRAHandle)> run;
        std::string op;
        std::vector<int64_t> args;
    };
    const std::vector<Row> rows = {
        {[](DIRAHandle h) { return CmdOpenLiveSession(h, 1).execute(); }, "OpenSession", {1, 1}},
        {[](DIRAHandle h) { return CmdOpenLiveSession(h, 0).execute(); }, "OpenSession", {1, 0}},
        {[](DIRAHandle h) { return CmdCloseLiveSession(h).execute(); }, "CloseSession", {1}},
        {[](DIRAHandle h) {
             // Two words are given but four are expected, the missing ones as zeros, between the
             // leading 0 and the closing -1.
             return CmdSetLiveMask(h, 0, Selection({0xFFFF, 0x3}), -1).execute();
         },
         "StartLive",
         {0, 0xFFFF, 0x3, 0, 0, -1}},
        {[](DIRAHandle h) { return CmdSetLiveMask(h, 1, Selection({0x5}), 1).execute(); },
         "StartLive",
         {1, 0x5, 0, 0, 0, 1}},
        {[](DIRAHandle h) { return CmdSetLiveMask(h, 0, ChannelSelection().Set(127), 1).execute(); },
         "StartLive",
         {0, 0, 0, 0, 0x80000000u, 1}},
        {[](DIRAHandle h) { return CmdPTZControl(h, 3, MDSI_PTZ_ZOOM_IN, 0.5f).execute(); }, "ControlPTZ", {3, 9, 500}},
        {[](DIRAHandle h) { return CmdPresetControl(h, 2, DIRA_PRESET_GOTO, 7).execute(); },
         "ControlPreset",
         {2, 1, 7}},
        {[](DIRAHandle h) { return CmdRelayControl(h, 4, true).execute(); }, "ControlRelay", {4, 1}},
        {[](DIRAHandle h) { return CmdOpenSearchSession(h).execute(); }, "OpenSession", {2, 0}},
        {[](DIRAHandle h) { return CmdCloseSearchSession(h).execute(); }, "CloseSession", {2}},
        {[](DIRAHandle h) {
             return CmdSearchChannelMask(h, DIRA_STREAM_VIDEO, Selection({0x3, 0x80000000u})).execute();
         },
         "SetSearchChannel",
         {0, 0x3, 0x80000000u, 0, 0}},
        {[time](DIRAHandle h) {
             // The four channel words come first, then the time. The words differ from one
             // another, so a swapped or dropped one would show.
             return CmdSearchJump(h, Selection({0xF, 0x1, 0, 0x2}), time, 0).execute();
         },
         "StartSearch",
         {0xF, 0x1, 0, 0x2, 2026, 12, 24, 13, 45, 30, 0, 0, 0}},
        {[](DIRAHandle h) { return CmdSearchPause(h).execute(); }, "SearchPause", {}},
        {[](DIRAHandle h) { return CmdSearchStop(h).execute(); }, "StopSearch", {}},
        {[](DIRAHandle h) { return CmdPlayForward(h, PlaySpeed::Forward(16).Speed()).execute(); }, "PlayForward", {16}},
        {[](DIRAHandle h) { return CmdPlayBackward(h, PlaySpeed::Backward().Speed()).execute(); }, "PlayBackward", {0}},
        {[](DIRAHandle h) { return CmdPlayBackward(h, PlaySpeed::Backward(64).Speed()).execute(); },
         "PlayBackward",
         {64}},
        // The play value comes whole: 1 is not the recording's pace of 0.
        {[](DIRAHandle h) { return CmdPlayForward(h, DiraPlaySpeed(1)).execute(); }, "PlayForward", {1}},
        {[](DIRAHandle h) { return CmdPlayBackward(h, DiraPlaySpeed(1)).execute(); }, "PlayBackward", {1}},
        {[](DIRAHandle h) { return CmdStepForward(h).execute(); }, "StepForward", {}},
        {[](DIRAHandle h) { return CmdStepBackward(h).execute(); }, "StepBackward", {}},
        {[](DIRAHandle h) { return CmdRecordDay(h, 2026, 2).execute(); }, "RequestRecordDay", {2026, 2}},
        {[](DIRAHandle h) { return CmdRecordMinute(h, 2026, 2, 28).execute(); }, "RequestRecordMinute", {2026, 2, 28}},
        {[](DIRAHandle h) { return CmdEventCalendar(h).execute(); }, "RequestEventCalendar", {}},
        {[time](DIRAHandle h) { return CmdEventList(h, time, 0x3, 0x7, 50).execute(); },
         "RequestEventList",
         {2026, 12, 24, 0x3, 0x7, 50}},
        {[](DIRAHandle h) { return CmdEventListContinue(h, 9, true).execute(); }, "RequestEventListContinue", {9, 1}},
        {[position](DIRAHandle h) { return CmdJumpToEvent(h, position, 0x2).execute(); }, "JumpToEvent", {77, 0x2}},
        {[time](DIRAHandle h) { return CmdRequestSectionCount(h, 0x6, time).execute(); },
         "RequestSectionCount",
         {0x6, 24}},
        {[](DIRAHandle h) { return CmdOpenSetupSession(h).execute(); }, "OpenSession", {3, 0}},
        {[](DIRAHandle h) { return CmdExitSetupSession(h).execute(); }, "ExitSetupSession", {}},
        {[](DIRAHandle h) { return CmdSetupClicked(h, 120, 45).execute(); }, "SetupClicked", {120, 45}},
    };
    for (const Row& row : rows) {
        // The harness gathers calls across rows; without clearing, the count of one below would
        // fail from the second row on.
        harness->clearCalls();
        row.run(handle);
        const auto calls = harness->calls();
        // Fatal, because the next lines index calls[0]. It also catches a command that makes an
        // extra call.
        ASSERT_EQ(calls.size(), 1u) << row.op;
        EXPECT_EQ(calls[0].op, row.op);
        EXPECT_EQ(calls[0].args, row.args) << row.op;
    }
}

// The play forward and the play backward are two commands, each with its
// speed and its own DIRA function; each says it starts a play.
TEST_F(CommandsTest, PlayForwardAndPlayBackwardAreTwoCommands) {
    // If one type were merely an alias of the other, this would fail at compile time.
    static_assert(!std::is_same_v<CmdPlayForward, CmdPlayBackward>);
    // The expected value carries no direction: Backward(32) is recorded as 32, not -32, and only
    // the operation's name tells which way it plays.
    const struct {
        PlaySpeed speed;
        const char* op;
        int64_t value;
    } plays[] = {{PlaySpeed::Forward(), "PlayForward", 0},
                 {PlaySpeed::Forward(8), "PlayForward", 8},
                 {PlaySpeed::Backward(), "PlayBackward", 0},
                 {PlaySpeed::Backward(32), "PlayBackward", 32}};
    for (const auto& p : plays) {
        harness->clearCalls();
        if (p.speed.forward()) {
            // Named rather than temporary, so that the play flag and the speed can be read before
            // the command executes.
            CmdPlayForward command(handle, p.speed.Speed());
            EXPECT_TRUE(command.isPlay());
            EXPECT_EQ(command.speed(), p.speed.Speed());
            command.execute();
        } else {
            CmdPlayBackward command(handle, p.speed.Speed());
            EXPECT_TRUE(command.isPlay());
            EXPECT_EQ(command.speed(), p.speed.Speed());
            command.execute();
        }
        const auto calls = harness->calls();
        ASSERT_EQ(calls.size(), 1u) << p.op;
        EXPECT_EQ(calls[0].op, p.op);
        EXPECT_EQ(calls[0].args, std::vector<int64_t>{p.value}) << p.op;
    }
}

// A command may execute long after the caller's strings have changed, so it must not hold their
// pointers.
TEST_F(CommandsTest, ConnectKeepsItsOwnCopiesOfTheTexts) {
    std::string host = "127.0.0.1";
    std::string user = "admin";
    std::string password = "secret";
    CmdConnect command(handle, fake::kFakeModel, host.c_str(), 8016, user.c_str(), password.c_str());
    // All three strings change between construction and execution. A kept pointer would then
    // dangle or show the new text, and the comparisons below would fail.
    host.assign("xxxxxxxxxxxxxxxxxxxxxxx");
    user.clear();
    password.assign("changed");
    EXPECT_EQ(command.execute(), DIRA_OK);
    ASSERT_EQ(harness->count("Open"), 1u);
    // The expectations run inside the callback, so its result is asserted too: otherwise they
    // could be passed over unnoticed.
    ASSERT_TRUE(harness->with([](fake::FakeBackEnd& backEnd) {
        EXPECT_EQ(backEnd.openParam().strHost, "127.0.0.1");
        EXPECT_EQ(backEnd.openParam().nPort, 8016);
        EXPECT_EQ(backEnd.openParam().strUser, "admin");
        EXPECT_EQ(backEnd.openParam().strPassword, "secret");
    }));
    EXPECT_EQ(command.modelId(), fake::kFakeModel);
}

// The back-end sees one Close and is destroyed once, after which the handle is unknown to the
// library: the query answers invalid handle even though it is given no place for its result.
TEST_F(CommandsTest, DisconnectClosesThenReleases) {
    CmdDisconnect(handle).execute();
    EXPECT_EQ(harness->count("Close"), 1u);
    EXPECT_EQ(harness->destroyed(), 1);
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, nullptr), DIRA_INVALID_HANDLE);
}

// The fixture's own handle stays open meanwhile, so the empty call list and the zero destroyed
// count show that handle 0 is not taken for the one live back-end.
TEST_F(CommandsTest, CommandsWithoutAHandleReachNoBackEnd) {
    EXPECT_EQ(CmdOpenLiveSession(0, 1).execute(), DIRA_INVALID_HANDLE);
    EXPECT_EQ(CmdConnect(0, 1, "h", 1, "u", "p").execute(), DIRA_INVALID_HANDLE);
    CmdDisconnect(0).execute();
    CmdReleaseHandle(0).execute();
    CmdSearchPause(0).execute();
    EXPECT_TRUE(harness->calls().empty());
    EXPECT_EQ(harness->destroyed(), 0);
}

}  // namespace
