/*
 * Carries out the queued client requests as calls of the DIRA function set. Most requests are
 * plain functions in dsicall, which the command templates bind at compile time and call with the
 * handle and the values stored when the command was made. The connect command and the
 * connect-failure report are classes of their own, because one holds credentials to wipe and the
 * other calls a listener instead of DIRA. Nothing here keeps state between calls, so the order of
 * effects is the order in which the commands were queued.
 */
#include "OpenApiSDK/APIObject/DsiCommand.h"

#include <string.h>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"

namespace {
// Building a std::string from a null pointer is undefined, so an absent text becomes an empty one.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

// The texts are copied because the command runs later, when the caller's pointers may no longer be
// valid.
CmdConnect::CmdConnect(DIRAHandle handle, int modelId, const char* host, int port, const char* user,
                       const char* password)
    : IDsiCommand(handle),
      _modelId(modelId),
      _host(TextOrEmpty(host)),
      _port(port),
      _user(TextOrEmpty(user)),
      _password(TextOrEmpty(password)) {}

CmdConnect::~CmdConnect() {
    if (!_password.empty()) {
        // This runs before the string member frees its buffer. A plain memset here could be
        // optimised away as a write to memory that is never read again.
        explicit_bzero(_password.data(), _password.size());
    }
}

// The model id is not passed on: the handle was already created for that model. Whether the
// connection came up is told later through mainSessionConnectResult.
eDIRAReturn CmdConnect::execute() {
    return DIRA_CONNECT(_handle, _host.c_str(), _port, _user.c_str(), _password.c_str());
}

eDIRAReturn CmdReportConnectFailed::execute() {
    if (_listener != nullptr) {
        // With NetworkAgent as listener and its main state still connecting, this false result
        // sets the state back to idle and reaches the client as a failed connect.
        _listener->mainSessionConnectResult(0, false);
    }
    return DIRA_OK;
}

namespace dsicall {

// The handle must still be valid for the close, so the release comes last.
// NetworkAgent::disconnect has already swapped its handle for 0, so the session's end report finds
// none to release a second time.
eDIRAReturn Disconnect(DIRAHandle handle) {
    DIRA_CLOSE(handle);
    DIRA_RELEASE(handle);
    return DIRA_OK;
}

eDIRAReturn ReleaseHandle(DIRAHandle handle) {
    DIRA_RELEASE(handle);
    return DIRA_OK;
}

// The parameter travels in the last argument of the open call, where the search and setup sessions
// pass 0.
eDIRAReturn OpenLiveSession(DIRAHandle handle, int param) {
    return DIRA_OPEN_SESSION(handle, DIRA_SESSION_LIVE, static_cast<unsigned>(param));
}

eDIRAReturn CloseLiveSession(DIRAHandle handle) { return DIRA_CLOSE_SESSION(handle, DIRA_SESSION_LIVE); }

eDIRAReturn SetLiveMask(DIRAHandle handle, int streamType, const ChannelSelection& channels, int streamFlag) {
    return DIRA_LIVE_CHANNEL_MASK(handle, static_cast<eDIRAStreamType>(streamType), channels, streamFlag);
}

// The channel is converted without a range check, so it must not be negative: -1 would arrive as
// 4294967295.
eDIRAReturn PTZControl(DIRAHandle handle, int channel, eMDSIPTZ command, float speed) {
    return DIRA_CONTROL_PTZ(handle, static_cast<unsigned>(channel), command, speed);
}

eDIRAReturn PresetControl(DIRAHandle handle, int channel, eDIRAPreset action, unsigned preset) {
    return DIRA_CONTROL_PRESET(handle, static_cast<unsigned>(channel), action, preset);
}

eDIRAReturn RelayControl(DIRAHandle handle, int relay, bool on) {
    return DIRA_CONTROL_RELAY(handle, static_cast<unsigned>(relay), on);
}

eDIRAReturn OpenSearchSession(DIRAHandle handle) { return DIRA_OPEN_SESSION(handle, DIRA_SESSION_SEARCH, 0); }

eDIRAReturn CloseSearchSession(DIRAHandle handle) { return DIRA_CLOSE_SESSION(handle, DIRA_SESSION_SEARCH); }

eDIRAReturn SearchChannelMask(DIRAHandle handle, eDIRAStreamType streamType, const ChannelSelection& channels) {
    // The DIRA function gives no result, so DIRA_OK here says only that the call returned.
    DIRA_SET_SEARCH_CHANNEL(handle, streamType, channels);
    return DIRA_OK;
}

eDIRAReturn SearchJump(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode) {
    DIRA_SEARCH_JUMP(handle, channels, time, mode);
    return DIRA_OK;
}

eDIRAReturn SearchPause(DIRAHandle handle) {
    DIRA_SEARCH_PAUSE(handle);
    return DIRA_OK;
}

eDIRAReturn SearchStop(DIRAHandle handle) {
    DIRA_STOP_SEARCH(handle);
    return DIRA_OK;
}

eDIRAReturn PlayForward(DIRAHandle handle, DiraPlaySpeed speed) {
    DIRA_PLAY_FORWARD(handle, speed.Value());
    return DIRA_OK;
}

eDIRAReturn PlayBackward(DIRAHandle handle, DiraPlaySpeed speed) {
    DIRA_PLAY_BACKWARD(handle, speed.Value());
    return DIRA_OK;
}

eDIRAReturn StepForward(DIRAHandle handle) {
    DIRA_STEP_FORWARD(handle);
    return DIRA_OK;
}

eDIRAReturn StepBackward(DIRAHandle handle) {
    DIRA_STEP_BACKWARD(handle);
    return DIRA_OK;
}

// Year and month go through as given, with no shift of the month's base.
eDIRAReturn RecordDay(DIRAHandle handle, int year, int month) {
    return DIRA_REQUEST_RECORDDAY(handle, static_cast<unsigned>(year), static_cast<unsigned>(month));
}

eDIRAReturn RecordMinute(DIRAHandle handle, int year, int month, int day) {
    return DIRA_REQUEST_RECORDMINUTE(handle, static_cast<unsigned>(year), static_cast<unsigned>(month),
                                     static_cast<unsigned>(day));
}

eDIRAReturn EventCalendar(DIRAHandle handle) { return DIRA_REQUEST_EVENT_CALENDAR(handle); }

eDIRAReturn EventList(DIRAHandle handle, _DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, unsigned count) {
    REQUEST_EVENT_LIST(handle, from, mask1, mask2, count);
    return DIRA_OK;
}

eDIRAReturn EventListContinue(DIRAHandle handle, unsigned value, bool flag) {
    REQUEST_EVENT_LIST_CONTINUE(handle, value, flag);
    return DIRA_OK;
}

eDIRAReturn JumpToEvent(DIRAHandle handle, DIRA_MediaPosition position, unsigned value) {
    JUMP_TO_EVENT(handle, position, value);
    return DIRA_OK;
}

eDIRAReturn RequestSectionCount(DIRAHandle handle, unsigned channelMask, _DIRA_SYSTEMTIME time) {
    REQUEST_SECTION_COUNT(handle, channelMask, time);
    return DIRA_OK;
}

eDIRAReturn OpenSetupSession(DIRAHandle handle) { return DIRA_OPEN_SESSION(handle, DIRA_SESSION_SETUP, 0); }

// Setup leaves through a DIRA function of its own, not through DIRA_CLOSE_SESSION as live and
// search do.
eDIRAReturn ExitSetupSession(DIRAHandle handle) {
    DIRA_EXIT_SETUP_SESSION(handle);
    return DIRA_OK;
}

eDIRAReturn SetupClicked(DIRAHandle handle, int x, int y) {
    DIRA_SETUP_CLICKED(handle, static_cast<unsigned>(x), static_cast<unsigned>(y));
    return DIRA_OK;
}

}  // namespace dsicall
