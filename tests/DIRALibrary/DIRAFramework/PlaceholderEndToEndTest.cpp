/*
 * Takes one handle through its whole life, from creation and connecting through live, search and
 * setup to closing and release, against a back-end that accepts each request. Calls whose result
 * is not read here are checked only by their returning and by the listener's count still being
 * zero at the end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"
#include "Placeholder.h"
#include "tests/support/listeners/RecordingListener.h"

// Drives the placeholder back-end through the DIRA functions in the order the
// client follows: every operation succeeds or returns, and nothing is ever
// reported.
TEST(PlaceholderBackEnd, FullClientSequenceThroughDIRAFunctions) {
    test_support::RecordingListener listener;
    // Must come before DIRA_CREATE, which needs the factory to make a handle. Registration happens
    // once per process, so an earlier test that did it already does no harm.
    RegisterPlaceholderFamily();

    const DIRAHandle handle = DIRA_CREATE(DIRA_MODEL_OSMIRA);
    ASSERT_NE(handle, 0u);
    // One object fills all four listener places, so its single count covers a report to whichever
    // of them.
    DIRA_REGISTER_LISTENER(handle, 0, &listener, &listener, &listener, &listener);
    EXPECT_EQ(DIRA_CONNECT(handle, "127.0.0.1", 5000, "admin", "secret"), DIRA_OK);

    // The site description stays exactly as the caller passed it.
    sDIRAConnectionInfo info;
    // A non-zero fill also shows up a call that clears the struct; zeros would hide it.
    std::memset(&info, 0x5A, sizeof(info));
    sDIRAConnectionInfo before;
    // memcpy carries the padding bytes over as well, which a struct assignment need not, so the
    // memcmp below can compare the whole object.
    std::memcpy(&before, &info, sizeof(info));
    EXPECT_EQ(DIRA_QUERY_CONNECTION_INFO(handle, &info), DIRA_OK);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);

    for (unsigned session : {DIRA_SESSION_LIVE, DIRA_SESSION_SEARCH, DIRA_SESSION_SETUP}) {
        EXPECT_EQ(DIRA_OPEN_SESSION(handle, session, 0), DIRA_OK);
    }

    const unsigned masks[2] = {0xFFFF, 0};
    _DIRA_SYSTEMTIME when{};
    when.wYear = 2024;
    when.wMonth = 5;
    when.wDay = 17;
    when.wHour = 10;

    // Live.
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_VIDEO, masks, 2, -1), DIRA_OK);
    EXPECT_EQ(DIRA_LIVE_CHANNEL_MASK(handle, DIRA_STREAM_AUDIO, masks, 1, 0), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_LEFT, 0.5f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PTZ(handle, 0, MDSI_PTZ_STOP, 0.0f), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_PRESET(handle, 0, DIRA_PRESET_SET, 3), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_RELAY(handle, 1, true), DIRA_OK);
    EXPECT_EQ(DIRA_CONTROL_ZOOM(handle, 0, true, 0.3f), DIRA_OK);
    DIRA_STOP_LIVE(handle);

    // Search and playback.
    EXPECT_EQ(DIRA_REQUEST_RECORDDAY(handle, 2024, 5), DIRA_OK);
    EXPECT_EQ(DIRA_REQUEST_RECORDMINUTE(handle, 2024, 5, 17), DIRA_OK);
    EXPECT_EQ(DIRA_REQUEST_EVENT_CALENDAR(handle), DIRA_OK);
    EXPECT_EQ(DIRA_START_SEARCH(handle, masks, 1, when, 0, 1.0), DIRA_OK);
    DIRA_SEARCH_JUMP(handle, masks, 1, when, 0);
    DIRA_SET_SEARCH_CHANNEL(handle, DIRA_STREAM_VIDEO, masks, 1);
    DIRA_SET_SEARCH_SPEED(handle, 0.5);
    DIRA_PLAY_FORWARD(handle, 1);
    DIRA_PLAY_BACKWARD(handle, 2);
    // A value above the fastest speed, and a negative one wrapped.
    DIRA_PLAY_FORWARD(handle, 1000);
    // With a 32-bit unsigned, -4 arrives as 4294967292.
    DIRA_PLAY_BACKWARD(handle, static_cast<unsigned>(-4));
    DIRA_SEARCH_PAUSE(handle);
    DIRA_STEP_FORWARD(handle);
    DIRA_STEP_BACKWARD(handle);
    REQUEST_EVENT_LIST(handle, when, 0xFFFF, 0xFF, 50);
    REQUEST_EVENT_LIST_CONTINUE(handle, 1, false);
    JUMP_TO_EVENT(handle, DIRA_MediaPosition{}, 1);
    REQUEST_SECTION_COUNT(handle, 1, when);
    DIRA_SET_SEARCH_NO_DELAY(handle, true);
    DIRA_STOP_SEARCH(handle);

    // Setup.
    DIRA_SETUP_CLICKED(handle, 10, 20);
    DIRA_EXIT_SETUP_SESSION(handle);
    EXPECT_TRUE(DIRA_REQUEST_HD_VIDEO(handle, true));

    for (unsigned session : {DIRA_SESSION_LIVE, DIRA_SESSION_SEARCH, DIRA_SESSION_SETUP}) {
        EXPECT_EQ(DIRA_CLOSE_SESSION(handle, session), DIRA_OK);
    }
    DIRA_CLOSE(handle);
    DIRA_RELEASE(handle);

    // The released handle's value must no longer resolve: a call with a status answers
    // DIRA_INVALID_HANDLE, while the bool one can only say false.
    EXPECT_EQ(DIRA_CONNECT(handle, "127.0.0.1", 5000, "admin", "secret"), DIRA_INVALID_HANDLE);
    EXPECT_FALSE(DIRA_REQUEST_HD_VIDEO(handle, true));
    EXPECT_EQ(listener.count(), 0u) << "the placeholder never reports";
}
