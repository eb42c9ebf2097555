/*
 * Tests the DIRA_ functions, which take a handle, look it up in the CMDSIContainer registry and
 * forward the call to the back-end behind it. A SpyBackEnd stands there and records each operation
 * with its arguments as doubles in a shared SpyLog, which outlives the back-end and so can still
 * be read after a release. The tests cover forwarding, the conversions made on the way (mask
 * words, play values, clamped speeds), refusal of handles that are not registered, and releasing
 * while calls are running, on the same thread or on another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "Placeholder.h"
#include "DIRALibrary/src/DIRAFramework/MDSIContainer.h"
#include "SpyBackEnd.h"
#include "tests/support/Eventually.h"
#include "tests/support/Recorder.h"
#include "tests/support/listeners/RecordingListener.h"

namespace {

using namespace std::chrono_literals;

// Bypasses DIRA_CREATE so that a test can supply its own spy. The handle is the back-end's
// address, and from here on DIRA_RELEASE deletes the object, so the tests must not.
DIRAHandle Register(SpyBackEnd* backEnd) {
    CMDSIContainer::GetInstance()->Add(backEnd);
    return reinterpret_cast<DIRAHandle>(backEnd);
}

_DIRA_SYSTEMTIME Day(uint16_t year, uint16_t month, uint16_t day) {
    // Zeroes the time-of-day fields too, so that just the date varies between calls.
    _DIRA_SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    return t;
}

// As selection words these are channels 0 and 2 in the first word and channel 63, the top bit, in
// the second.
const unsigned kMasks[2] = {0x5, 0x80000000u};

// Every handle-taking function; each returns its result widened to an int
// (-1 for the functions without one).
struct HandleCall {
    const char* name;
    std::function<int(DIRAHandle)> run;
    const char* op;            // the one back-end operation it reaches
    std::vector<double> args;  // the arguments that operation gets
    bool returnsCode;          // forwards the operation's result
};

// The table serves two tests, one with a live handle and one with handles that must be refused.
// Each entry therefore has to be callable with any handle value and may not rely on the call
// reaching a back-end.
std::vector<HandleCall> AllHandleCalls() {
    return {
        {"DIRA_CONNECT",
         [](DIRAHandle h) { return int(DIRA_CONNECT(h, "127.0.0.1", 4321, "u", "p")); },
         "Open",
         {4321},
         true},
        {"DIRA_CLOSE",
         [](DIRAHandle h) {
             DIRA_CLOSE(h);
             return -1;
         },
         "Close",
         {},
         false},
        {"DIRA_QUERY_CONNECTION_INFO",
         [](DIRAHandle h) {
             // Only the forwarding is checked, so the filled structure is dropped when the lambda
             // returns.
             sDIRAConnectionInfo info{};
             return int(DIRA_QUERY_CONNECTION_INFO(h, &info));
         },
         "QueryConnectionInfo",
         {},
         true},
        {"DIRA_OPEN_SESSION",
         [](DIRAHandle h) { return int(DIRA_OPEN_SESSION(h, DIRA_SESSION_SEARCH, 7)); },
         "OpenSession",
         {2, 7},
         true},
        {"DIRA_CLOSE_SESSION",
         [](DIRAHandle h) { return int(DIRA_CLOSE_SESSION(h, DIRA_SESSION_SETUP)); },
         "CloseSession",
         {3},
         true},
        {"DIRA_LIVE_CHANNEL_MASK",
         [](DIRAHandle h) { return int(DIRA_LIVE_CHANNEL_MASK(h, DIRA_STREAM_AUDIO, kMasks, 2, -1)); },
         "StartLive",
         {1, 5, 0x80000000u, 0, 0, -1},
         true},
        {"DIRA_LIVE_CHANNEL_MASK with a selection",
         [](DIRAHandle h) { return int(DIRA_LIVE_CHANNEL_MASK(h, DIRA_STREAM_VIDEO, ChannelSelection().Set(100), 1)); },
         "StartLive",
         {0, 0, 0, 0, 1u << 4, 1},
         true},
        {"DIRA_STOP_LIVE",
         [](DIRAHandle h) {
             DIRA_STOP_LIVE(h);
             return -1;
         },
         "StopLive",
         {},
         false},
        {"DIRA_CONTROL_PTZ",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PTZ(h, 3, MDSI_PTZ_ZOOM_IN, 0.5f)); },
         "ControlPTZ",
         {3, 9, 0.5},
         true},
        {"DIRA_CONTROL_PRESET",
         [](DIRAHandle h) { return int(DIRA_CONTROL_PRESET(h, 2, DIRA_PRESET_GOTO, 17)); },
         "ControlPreset",
         {2, 1, 17},
         true},
        {"DIRA_CONTROL_RELAY",
         [](DIRAHandle h) { return int(DIRA_CONTROL_RELAY(h, 4, true)); },
         "ControlRelay",
         {4, 1},
         true},
        {"DIRA_CONTROL_ZOOM",
         [](DIRAHandle h) { return int(DIRA_CONTROL_ZOOM(h, 1, false, 7.0f)); },
         "ControlZoom",
         {1, 0, 7.0},
         true},
        {"DIRA_REQUEST_RECORDDAY",
         [](DIRAHandle h) { return int(DIRA_REQUEST_RECORDDAY(h, 2024, 2)); },
         "RequestRecordDay",
         {2024, 2},
         true},
        {"DIRA_REQUEST_RECORDMINUTE",
         [](DIRAHandle h) { return int(DIRA_REQUEST_RECORDMINUTE(h, 2024, 2, 29)); },
         "RequestRecordMinute",
         {2024, 2, 29},
         true},
        {"REQUEST_EVENT_LIST",
         [](DIRAHandle h) {
             // The recorded arguments carry only the day of the date, here 9, followed by 0xF as
             // 15, 0x3 as 3 and the 100.
             REQUEST_EVENT_LIST(h, Day(2024, 3, 9), 0xF, 0x3, 100);
             return -1;
         },
         "RequestEventList",
         {9, 15, 3, 100},
         false},
        {"REQUEST_EVENT_LIST_CONTINUE",
         [](DIRAHandle h) {
             REQUEST_EVENT_LIST_CONTINUE(h, 42, true);
             return -1;
         },
         "RequestEventListContinue",
         {42, 1},
         false},
        {"JUMP_TO_EVENT",
         [](DIRAHandle h) {
             // The three position words are recorded in index order before the mask, which shows
             // up as 48 for 0x30. A swapped pair would be noticed because the values differ.
             DIRA_MediaPosition position;
             position.dwPosition[0] = 1;
             position.dwPosition[1] = 2;
             position.dwPosition[2] = 3;
             JUMP_TO_EVENT(h, position, 0x30);
             return -1;
         },
         "JumpToEvent",
         {1, 2, 3, 48},
         false},
        {"REQUEST_SECTION_COUNT",
         [](DIRAHandle h) {
             REQUEST_SECTION_COUNT(h, 0x2, Day(2024, 1, 5));
             return -1;
         },
         "RequestSectionCount",
         {2, 5},
         false},
        {"DIRA_REQUEST_EVENT_CALENDAR",
         [](DIRAHandle h) { return int(DIRA_REQUEST_EVENT_CALENDAR(h)); },
         "RequestEventCalendar",
         {},
         true},
        {"DIRA_START_SEARCH",
         [](DIRAHandle h) { return int(DIRA_START_SEARCH(h, kMasks, 2, Day(2023, 1, 1), 99, 4.0)); },
         "StartSearch",
         {5, 0x80000000u, 0, 0, 2023, 0},
         true},
        {"DIRA_START_SEARCH with a selection",
         [](DIRAHandle h) { return int(DIRA_START_SEARCH(h, ChannelSelection().Set(64), Day(2023, 1, 1), 99, 4.0)); },
         "StartSearch",
         {0, 0, 1, 0, 2023, 0},
         true},
        {"DIRA_SET_SEARCH_CHANNEL",
         [](DIRAHandle h) {
             // Passes a count of 1 although kMasks has two words, so the second selection word
             // must arrive as 0 and not as 0x80000000. The leading 0 is the stream type.
             DIRA_SET_SEARCH_CHANNEL(h, DIRA_STREAM_VIDEO, kMasks, 1);
             return -1;
         },
         "SetSearchChannel",
         {0, 5, 0, 0, 0},
         false},
        {"DIRA_SET_SEARCH_CHANNEL with a selection",
         [](DIRAHandle h) {
             // Channel 33 is bit 1 of word 1, hence the 2 in the second of the four words, after
             // the 1 for the audio stream.
             DIRA_SET_SEARCH_CHANNEL(h, DIRA_STREAM_AUDIO, ChannelSelection().Set(33));
             return -1;
         },
         "SetSearchChannel",
         {1, 0, 2, 0, 0},
         false},
        {"DIRA_SET_SEARCH_SPEED",
         [](DIRAHandle h) {
             // Lies within the range of -1 to 1, so it is not clamped, but cutting off the
             // fraction turns it into 0.
             DIRA_SET_SEARCH_SPEED(h, -0.5);
             return -1;
         },
         "SetSearchSpeed",
         {0},
         false},
        {"DIRA_STOP_SEARCH",
         [](DIRAHandle h) {
             DIRA_STOP_SEARCH(h);
             return -1;
         },
         "StopSearch",
         {},
         false},
        {"DIRA_SEARCH_JUMP",
         [](DIRAHandle h) {
             // Reaches the same StartSearch operation as DIRA_START_SEARCH but has no result to
             // pass on. The last recorded value is the 3 given here, whereas a plain start records
             // 0 in that place and neither its 99 nor its 4.0 shows up.
             DIRA_SEARCH_JUMP(h, kMasks, 2, Day(2022, 6, 6), 3);
             return -1;
         },
         "StartSearch",
         {5, 0x80000000u, 0, 0, 2022, 3},
         false},
        {"DIRA_SEARCH_JUMP with a selection",
         [](DIRAHandle h) {
             // Channel 127 is the top bit of word 3, the very last place a selection has.
             DIRA_SEARCH_JUMP(h, ChannelSelection().Set(127), Day(2022, 6, 6), 3);
             return -1;
         },
         "StartSearch",
         {0, 0, 0, 0x80000000u, 2022, 3},
         false},
        {"DIRA_SEARCH_PAUSE",
         [](DIRAHandle h) {
             DIRA_SEARCH_PAUSE(h);
             return -1;
         },
         "SearchPause",
         {},
         false},
        {"DIRA_PLAY_FORWARD",
         [](DIRAHandle h) {
             // The number is recorded without a direction. The direction shows only in which
             // operation was reached, PlayForward or PlayBackward.
             DIRA_PLAY_FORWARD(h, 4);
             return -1;
         },
         "PlayForward",
         {4},
         false},
        {"DIRA_PLAY_BACKWARD",
         [](DIRAHandle h) {
             DIRA_PLAY_BACKWARD(h, 2);
             return -1;
         },
         "PlayBackward",
         {2},
         false},
        {"DIRA_PLAY_BACKWARD at 16X",
         [](DIRAHandle h) {
             // A speed built as a PlaySpeed and turned back into a plain value must arrive as 16,
             // without a sign, since the function called already says backward.
             DIRA_PLAY_BACKWARD(h, PlaySpeed::Backward(16).DiraValue());
             return -1;
         },
         "PlayBackward",
         {16},
         false},
        {"DIRA_STEP_FORWARD",
         [](DIRAHandle h) {
             DIRA_STEP_FORWARD(h);
             return -1;
         },
         "StepForward",
         {},
         false},
        {"DIRA_STEP_BACKWARD",
         [](DIRAHandle h) {
             DIRA_STEP_BACKWARD(h);
             return -1;
         },
         "StepBackward",
         {},
         false},
        {"DIRA_SETUP_CLICKED",
         [](DIRAHandle h) {
             DIRA_SETUP_CLICKED(h, 320, 240);
             return -1;
         },
         "SetupClicked",
         {320, 240},
         false},
        {"DIRA_SET_SEARCH_NO_DELAY",
         [](DIRAHandle h) {
             DIRA_SET_SEARCH_NO_DELAY(h, true);
             return -1;
         },
         "SetSearchNoDelay",
         {1},
         false},
        {"DIRA_EXIT_SETUP_SESSION",
         [](DIRAHandle h) {
             DIRA_EXIT_SETUP_SESSION(h);
             return -1;
         },
         "ExitSetupSession",
         {},
         false},
    };
}

}  // namespace

TEST(DIRAFunctions, EachFunctionForwardsToItsOneOperation) {
    auto log = std::make_shared<SpyLog>();
    auto* spy = new SpyBackEnd(log, DIRA_FAIL);  // 200 shows that results pass unchanged
    const DIRAHandle handle = Register(spy);
    for (const HandleCall& c : AllHandleCalls()) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over the whole table, so the size is taken before each call to
        // tell the new entry from the earlier ones.
        const size_t before = log->snapshot().size();
        const int result = c.run(handle);
        const auto calls = log->snapshot();
        // Exactly one new entry is allowed: a function that reached no operation, or two, fails
        // here. Being an ASSERT, it also keeps back() from being called on an empty log.
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().op, c.op);
        EXPECT_EQ(calls.back().args, c.args);
        EXPECT_EQ(result, c.returnsCode ? 200 : -1);
    }
    // The log's arguments are numbers, so the strings given to DIRA_CONNECT are read from the spy
    // itself. This has to happen before DIRA_RELEASE deletes it.
    EXPECT_EQ(spy->lastParam.strHost, "127.0.0.1");
    EXPECT_EQ(spy->lastParam.strUser, "u");
    EXPECT_EQ(spy->lastParam.strPassword, "p");
    // Answers true for a registered handle even though this spy was built with DIRA_FAIL, so it
    // does not fit the table's rule for result codes.
    EXPECT_TRUE(DIRA_REQUEST_HD_VIDEO(handle, true));
    DIRA_RELEASE(handle);
    EXPECT_EQ(log->destroyed, 1);
}

// The functions that take mask words hand the back-end one selection made
// of them: word n is channels 32 n to 32 n + 31; words beyond the 128
// channels a site can have, and no words at all, name no channel.
TEST(DIRAFunctions, MaskWordsBecomeOneSelection) {
    struct Case {
        const char* name;
        std::vector<unsigned> words;
        int count;  // words handed over
        bool null;
        std::vector<double> selection;  // the four words the back-end gets
    };
    // With a count of 6 the words 0xFF at index 4 and 5 would stand for channels 128 and up, so
    // they vanish and the first four stay. The null array comes with a count of 2, so the pointer
    // has to be checked even when the count looks usable.
    const Case cases[] = {
        {"one word", {0x5}, 1, false, {0x5, 0, 0, 0}},
        {"the count bounds the words read", {0x5, 0x7}, 1, false, {0x5, 0, 0, 0}},
        {"two words", {0x5, 0x80000001u}, 2, false, {0x5, 0x80000001u, 0, 0}},
        {"every word", {1, 2, 3, 0xFFFFFFFFu}, 4, false, {1, 2, 3, 0xFFFFFFFFu}},
        {"words beyond the last channel", {1, 0, 0, 4, 0xFF, 0xFF}, 6, false, {1, 0, 0, 4}},
        {"no words", {0x5}, 0, false, {0, 0, 0, 0}},
        {"a negative count", {0x5}, -1, false, {0, 0, 0, 0}},
        {"a null array", {}, 2, true, {0, 0, 0, 0}},
    };
    using Edge = std::function<void(DIRAHandle, const unsigned*, int)>;
    const std::pair<const char*, Edge> edges[] = {
        {"DIRA_LIVE_CHANNEL_MASK",
         [](DIRAHandle h, const unsigned* w, int n) { DIRA_LIVE_CHANNEL_MASK(h, DIRA_STREAM_VIDEO, w, n, 0); }},
        {"DIRA_START_SEARCH",
         [](DIRAHandle h, const unsigned* w, int n) {
             // The count is unsigned in this function, so -1 is raised to 0 before the cast. Cast
             // directly it would become 4294967295. The negative case thus reaches only the
             // functions with a signed count.
             DIRA_START_SEARCH(h, w, static_cast<unsigned>(std::max(n, 0)), Day(2023, 1, 1), 0, 1.0);
         }},
        {"DIRA_SET_SEARCH_CHANNEL",
         [](DIRAHandle h, const unsigned* w, int n) { DIRA_SET_SEARCH_CHANNEL(h, DIRA_STREAM_VIDEO, w, n); }},
        {"DIRA_SEARCH_JUMP",
         [](DIRAHandle h, const unsigned* w, int n) {
             DIRA_SEARCH_JUMP(h, w, static_cast<unsigned>(std::max(n, 0)), Day(2023, 1, 1), 0);
         }},
    };
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle handle = Register(new SpyBackEnd(log));
    for (const auto& [edge, run] : edges) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(edge) + ": " + c.name);
            run(handle, c.null ? nullptr : c.words.data(), c.count);
            const std::vector<double> args = log->snapshot().back().args;
            // The words sit after the stream type, or first for StartSearch.
            const size_t at = std::string(edge) == "DIRA_START_SEARCH" || std::string(edge) == "DIRA_SEARCH_JUMP" ? 0
                                                                                                                  : 1;
            // Guards the iterator arithmetic below, which would run past the end of a shorter
            // argument list.
            ASSERT_GE(args.size(), at + 4);
            EXPECT_EQ(std::vector<double>(args.begin() + long(at), args.begin() + long(at) + 4), c.selection);
        }
    }
    DIRA_RELEASE(handle);
}

// The two play functions hand the back-end one speed made of the direction
// and the value, the value kept whole (0 and 1 differ on some wires).
TEST(DIRAFunctions, PlayValuesBecomeOneSpeed) {
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle handle = Register(new SpyBackEnd(log));
    // A double holds every 32-bit unsigned value exactly, so even 0xFFFFFFFF can be compared
    // without rounding. It also shows that the value is not turned into a negative number on the
    // way.
    for (const unsigned value : {0u, 1u, 2u, 3u, 64u, 0xFFFFFFFFu}) {
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(value) + (forward ? " forward" : " backward"));
            if (forward) {
                DIRA_PLAY_FORWARD(handle, value);
            } else {
                DIRA_PLAY_BACKWARD(handle, value);
            }
            const auto calls = log->snapshot();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().op, forward ? "PlayForward" : "PlayBackward");
            EXPECT_EQ(calls.back().args, std::vector<double>{double(value)});
        }
    }
    DIRA_RELEASE(handle);
}

TEST(DIRAFunctions, UnregisteredHandlesReachNoBackEnd) {
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle released = Register(new SpyBackEnd(log));
    // The variable keeps its old value, which is now the address of a deleted object. Later calls
    // may only look it up in the registry and must not follow it.
    DIRA_RELEASE(released);
    ASSERT_EQ(log->destroyed, 1);
    DIRA_RELEASE(released);  // a second release does nothing
    EXPECT_EQ(log->destroyed, 1);

    // Three kinds of bad handle: zero, one that was valid once, and one that never was. In each
    // case the functions with a result code return 300, and the others simply return.
    for (DIRAHandle handle : {DIRAHandle{0}, released, DIRAHandle{0xDEADBEEF}}) {
        for (const HandleCall& c : AllHandleCalls()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.run(handle), c.returnsCode ? 300 : -1);
        }
        EXPECT_FALSE(DIRA_REQUEST_HD_VIDEO(handle, true));
        DIRA_REGISTER_LISTENER(handle, 1, nullptr, nullptr, nullptr, nullptr);
        DIRA_RELEASE(handle);
    }
    // None of the refused calls may have touched the released spy. The log can still be asked
    // because the test holds it too.
    EXPECT_TRUE(log->snapshot().empty());
}

TEST(DIRAFunctions, PtzSpeedIsClampedZoomSpeedIsNot) {
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle handle = Register(new SpyBackEnd(log));
    // The speed is held between 0 and 1. NaN needs its own case because every ordering comparison
    // with it is false, so a plain clamp could let it through, and here it must become 0. The
    // value 0.25 is exact in float and double, which allows the plain comparison.
    const struct {
        float in;
        double out;
    } cases[] = {{-0.5f, 0.0}, {7.0f, 1.0}, {0.25f, 0.25},
                 {0.0f, 0.0},  {1.0f, 1.0}, {std::numeric_limits<float>::quiet_NaN(), 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        ASSERT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_UP, c.in), DIRA_OK);
        EXPECT_EQ(log->snapshot().back().args[2], c.out);
    }
    // The zoom speed goes through unchanged, even when negative or above 1.
    DIRA_CONTROL_ZOOM(handle, 0, true, -3.0f);
    EXPECT_EQ(log->snapshot().back().args[2], -3.0);
    DIRA_RELEASE(handle);
}

TEST(DIRAFunctions, SearchSpeedIsClampedAndTruncated) {
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle handle = Register(new SpyBackEnd(log));
    // Limits the value to -1 to 1 and cuts the fraction towards zero, so only -1, 0 and 1 can come
    // out: 1.5 gives 1, 0.9 and -0.99 give 0. Infinity is clamped to 1, while NaN, which has no
    // integer value, must give 0.
    const struct {
        double in;
        double out;
    } cases[] = {{0.9, 0},
                 {-3.0, -1},
                 {1.5, 1},
                 {1.0, 1},
                 {-1.0, -1},
                 {-0.99, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        DIRA_SET_SEARCH_SPEED(handle, c.in);
        EXPECT_EQ(log->snapshot().back().op, "SetSearchSpeed");
        EXPECT_EQ(log->snapshot().back().args[0], c.out);
    }
    DIRA_RELEASE(handle);
}

TEST(DIRAFunctions, RegisterListenerStoresAndReplaces) {
    auto log = std::make_shared<SpyLog>();
    auto* spy = new SpyBackEnd(log);
    const DIRAHandle handle = Register(spy);
    test_support::RecordingListener first;
    test_support::RecordingListener second;
    // The four pointers are, in order, the general, live, playback and setup listener.
    DIRA_REGISTER_LISTENER(handle, 0, &first, &first, &first, &first);
    EXPECT_EQ(spy->listenerId(), 0);
    EXPECT_EQ(spy->listener(), &first);
    // A second registration replaces all four pointers and the id. The nulls must clear the live
    // and setup listeners rather than leave the first ones in place, which would keep a listener
    // in use that its owner believes is gone.
    DIRA_REGISTER_LISTENER(handle, 9, &second, nullptr, &second, nullptr);
    EXPECT_EQ(spy->listenerId(), 9);
    EXPECT_EQ(spy->listener(), &second);
    EXPECT_EQ(spy->liveListener(), nullptr);
    EXPECT_EQ(spy->playbackListener(), &second);
    EXPECT_EQ(spy->setupListener(), nullptr);
    EXPECT_TRUE(log->snapshot().empty()) << "registration is not a back-end operation";
    DIRA_RELEASE(handle);
}

TEST(DIRAFunctions, CreateGivesNoHandleForUnservedIds) {
    // Makes DIRA_MODEL_OSMIRA creatable for the second half of the test. The ids in the loop must
    // still give the zero handle afterwards.
    RegisterPlaceholderFamily();
    for (int id : {0, 5, 10, -1}) {
        EXPECT_EQ(DIRA_CREATE(static_cast<eDIRAModelID>(id)), 0u) << id;
    }
    // Two creations of the same model must give two back-ends, so that releasing one handle does
    // not end the other.
    const DIRAHandle a = DIRA_CREATE(DIRA_MODEL_OSMIRA);
    const DIRAHandle b = DIRA_CREATE(DIRA_MODEL_OSMIRA);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(DIRA_REQUEST_HD_VIDEO(a, false));
    DIRA_RELEASE(a);
    DIRA_RELEASE(b);
    EXPECT_FALSE(DIRA_REQUEST_HD_VIDEO(a, false));
}

// Holds a call inside the back-end on one thread while a second thread releases the handle. The
// release has to refuse new calls at once but may delete the back-end only after the running call
// has left it.
TEST(DIRARelease, WaitsForACallRunningOnAnotherThread) {
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle handle = Register(new SpyBackEnd(log));

    test_support::Watched<bool> entered{false};
    test_support::Watched<bool> proceed{false};
    const auto isSet = [](bool value) { return value; };
    // The hook runs inside the spy's operation, on the thread that made the call. It blocks only
    // in ControlRelay, and the time limit lets a failing test end instead of hanging.
    log->setInside([&](const std::string& op) {
        if (op != "ControlRelay") {
            return;
        }
        entered.set(true);
        proceed.waitFor(isSet, 10s);
    });

    int callResult = -1;
    // The result is written on this thread and read only after join, so it needs no lock.
    std::thread caller([&] { callResult = DIRA_CONTROL_RELAY(handle, 1, true); });
    // The release may start only once the call is known to be inside the back-end. Otherwise it
    // could win the race, and the call would be refused instead of waited for.
    ASSERT_TRUE(entered.waitFor(isSet, 10s));
    // DIRA_RELEASE blocks until the running call ends, and it is this test's own thread that lets
    // that call go on, so the release needs a thread of its own.
    std::thread releaser([&] { DIRA_RELEASE(handle); });

    // The release unregisters at once: new calls are refused ...
    EXPECT_TRUE(test_support::Eventually([&] { return !DIRA_REQUEST_HD_VIDEO(handle, false); }));
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 1, true), DIRA_INVALID_HANDLE);
    // ... but the back-end outlives the running call.
    EXPECT_EQ(log->destroyed, 0);
    // Has to come after the check above: once the call may finish, the deletion can happen at any
    // moment.
    proceed.set(true);
    caller.join();
    releaser.join();
    EXPECT_EQ(callResult, DIRA_OK);
    EXPECT_EQ(log->destroyed, 1);
}

// A release made from within a call on the same thread cannot wait for that call, as it would wait
// for itself forever. The deletion is left to the end of the call instead.
TEST(DIRARelease, FromInsideACallDeletesWhenTheCallEnds) {
    auto log = std::make_shared<SpyLog>();
    const DIRAHandle handle = Register(new SpyBackEnd(log));
    int destroyedInside = -1;
    log->setInside([&](const std::string& op) {
        if (op == "Open") {
            DIRA_RELEASE(handle);
            // Taken right after the release returns, while Open is still running. It must be 0, as
            // the operation would otherwise go on in a deleted object.
            destroyedInside = log->destroyed;
            // Queries made from inside the same call are refused, not run on a dying back-end.
            sDIRAConnectionInfo info{};
            EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_INVALID_HANDLE);
        }
    });
    // The call that released its own handle still returns the operation's result, and the back-end
    // is gone by the time it returns.
    EXPECT_EQ(DIRA_CONNECT(handle, "127.0.0.1", 1, "u", "p"), DIRA_OK);
    EXPECT_EQ(destroyedInside, 0);
    EXPECT_EQ(log->destroyed, 1);
}

TEST(DIRARelease, ConcurrentCallsAndReleasesOnManyHandles) {
    constexpr int kHandles = 16;
    auto log = std::make_shared<SpyLog>();
    std::vector<DIRAHandle> handles;
    for (int i = 0; i < kHandles; ++i) {
        handles.push_back(Register(new SpyBackEnd(log)));
    }
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        // Sharing the vector by reference needs no lock, because it is complete before the first
        // thread starts and is only read after that.
        callers.emplace_back([&handles] {
            for (int round = 0; round < 200; ++round) {
                for (DIRAHandle h : handles) {
                    // May meet a live, a retiring or an already released handle. How many calls
                    // get through depends on timing, so the test makes no claim about it.
                    DIRA_STEP_FORWARD(h);
                }
            }
        });
    }
    // Runs against the four callers, so some releases may find a call in progress and have to wait
    // for it.
    std::thread releaser([&handles] {
        for (DIRAHandle h : handles) {
            DIRA_RELEASE(h);
        }
    });
    releaser.join();
    for (std::thread& t : callers) {
        t.join();
    }
    // Checked after all threads are joined, when no deletion can be pending. A lower count would
    // mean a back-end was left behind, a higher one that some back-end was deleted twice.
    EXPECT_EQ(log->destroyed, kHandles);
}
