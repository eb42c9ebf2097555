#include "OpenApiSDK/APIObject/DsiCommand.h"

#include <string.h>

#include "DIRALibrary/src/DIRAFramework/DIRA.h"

namespace {
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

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
        explicit_bzero(_password.data(), _password.size());
    }
}

eDIRAReturn CmdConnect::execute() {
    return DIRA_CONNECT(_handle, _host.c_str(), _port, _user.c_str(), _password.c_str());
}

eDIRAReturn CmdDisconnect::execute() {
    DIRA_CLOSE(_handle);
    DIRA_RELEASE(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdReleaseHandle::execute() {
    DIRA_RELEASE(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdReportConnectFailed::execute() {
    if (_listener != nullptr) {
        _listener->mainSessionConnectResult(0, false);
    }
    return DIRA_OK;
}

eDIRAReturn CmdOpenLiveSession::execute() {
    return DIRA_OPEN_SESSION(_handle, DIRA_SESSION_LIVE, static_cast<unsigned>(_param));
}

eDIRAReturn CmdCloseLiveSession::execute() { return DIRA_CLOSE_SESSION(_handle, DIRA_SESSION_LIVE); }

eDIRAReturn CmdSetLiveMask::execute() {
    return DIRA_LIVE_CHANNEL_MASK(_handle, static_cast<eDIRAStreamType>(_streamType), _channels, _streamFlag);
}

eDIRAReturn CmdPTZControl::execute() {
    return DIRA_CONTROL_PTZ(_handle, static_cast<unsigned>(_channel), _command, _speed);
}

eDIRAReturn CmdPresetControl::execute() {
    return DIRA_CONTROL_PRESET(_handle, static_cast<unsigned>(_channel), _action, _preset);
}

eDIRAReturn CmdRelayControl::execute() { return DIRA_CONTROL_RELAY(_handle, static_cast<unsigned>(_relay), _on); }

eDIRAReturn CmdOpenSearchSession::execute() { return DIRA_OPEN_SESSION(_handle, DIRA_SESSION_SEARCH, 0); }

eDIRAReturn CmdCloseSearchSession::execute() { return DIRA_CLOSE_SESSION(_handle, DIRA_SESSION_SEARCH); }

eDIRAReturn CmdSearchChannelMask::execute() {
    DIRA_SET_SEARCH_CHANNEL(_handle, _streamType, _channels);
    return DIRA_OK;
}

eDIRAReturn CmdSearchJump::execute() {
    DIRA_SEARCH_JUMP(_handle, _channels, _time, _mode);
    return DIRA_OK;
}

eDIRAReturn CmdSearchPause::execute() {
    DIRA_SEARCH_PAUSE(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdSearchStop::execute() {
    DIRA_STOP_SEARCH(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdPlay::execute() {
    if (_speed.forward()) {
        DIRA_PLAY_FORWARD(_handle, _speed.DiraValue());
    } else {
        DIRA_PLAY_BACKWARD(_handle, _speed.DiraValue());
    }
    return DIRA_OK;
}

eDIRAReturn CmdStepForward::execute() {
    DIRA_STEP_FORWARD(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdStepBackward::execute() {
    DIRA_STEP_BACKWARD(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdRecordDay::execute() {
    return DIRA_REQUEST_RECORDDAY(_handle, static_cast<unsigned>(_year), static_cast<unsigned>(_month));
}

eDIRAReturn CmdRecordMinute::execute() {
    return DIRA_REQUEST_RECORDMINUTE(_handle, static_cast<unsigned>(_year), static_cast<unsigned>(_month),
                                     static_cast<unsigned>(_day));
}

eDIRAReturn CmdEventCalendar::execute() { return DIRA_REQUEST_EVENT_CALENDAR(_handle); }

eDIRAReturn CmdEventList::execute() {
    REQUEST_EVENT_LIST(_handle, _from, _mask1, _mask2, _count);
    return DIRA_OK;
}

eDIRAReturn CmdEventListContinue::execute() {
    REQUEST_EVENT_LIST_CONTINUE(_handle, _value, _flag);
    return DIRA_OK;
}

eDIRAReturn CmdJumpToEvent::execute() {
    JUMP_TO_EVENT(_handle, _position, _value);
    return DIRA_OK;
}

eDIRAReturn CmdRequestSectionCount::execute() {
    REQUEST_SECTION_COUNT(_handle, _channelMask, _time);
    return DIRA_OK;
}

eDIRAReturn CmdOpenSetupSession::execute() { return DIRA_OPEN_SESSION(_handle, DIRA_SESSION_SETUP, 0); }

eDIRAReturn CmdExitSetupSession::execute() {
    DIRA_EXIT_SETUP_SESSION(_handle);
    return DIRA_OK;
}

eDIRAReturn CmdSetupClicked::execute() {
    DIRA_SETUP_CLICKED(_handle, static_cast<unsigned>(_x), static_cast<unsigned>(_y));
    return DIRA_OK;
}
