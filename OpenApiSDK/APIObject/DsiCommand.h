#pragma once

// Command objects: one request of the client layer each, built by the site
// agent with the site's handle, queued on a client manager's list and
// executed (then deleted) by that manager's consumer thread. Executing makes
// one call of the DIRA function set; its answer is returned and dropped by
// the consumer.

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "DIRALibrary/src/DIRAFramework/ChannelSelection.h"
#include "DIRALibrary/src/DIRAFramework/DIRADefine.h"
#include "DIRALibrary/src/DIRAFramework/MDSIListener.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"

// A command queued on one of the three client manager lists; each list takes
// only its own kind, so the kinds are distinct types.
template <typename List>
class TDsiCommand {
public:
    explicit TDsiCommand(DIRAHandle handle) : _handle(handle) {}
    virtual ~TDsiCommand() = default;
    virtual eDIRAReturn execute() = 0;

    DIRAHandle handle() const { return _handle; }
    // Whether the command starts a play (forward or backward, at any speed):
    // the search manager orders the pause reports by it. Set by the play
    // commands, so the bases need no operation to say it.
    bool isPlay() const { return _isPlay; }

    TDsiCommand(const TDsiCommand&) = delete;
    TDsiCommand& operator=(const TDsiCommand&) = delete;

protected:
    // A play command says so when it is made.
    TDsiCommand(DIRAHandle handle, bool isPlay) : _handle(handle), _isPlay(isPlay) {}

    DIRAHandle _handle;

private:
    bool _isPlay = false;
};

struct DsiLiveList;
struct DsiSearchList;
struct DsiSetupList;

// Commands of the live list.
using IDsiCommand = TDsiCommand<DsiLiveList>;
// Commands of the search list.
using IDsiSearchCommand = TDsiCommand<DsiSearchList>;
// Commands of the setup list.
using IDsiSetupCommand = TDsiCommand<DsiSetupList>;

// Most commands are one call of the DIRA function set with the site's handle
// and the values the command was made with: one of the calls below (each
// turns the values into the DIRA function's types and answers DIRA_OK where
// that function answers nothing), made into a command of its list by one
// template. The command keeps its own copies of the values.
template <typename Base, auto Call>
class TDiraCallCommand;

template <typename Base, typename... Args, eDIRAReturn (*Call)(DIRAHandle, Args...)>
class TDiraCallCommand<Base, Call> final : public Base {
public:
    explicit TDiraCallCommand(DIRAHandle handle, Args... args) : Base(handle), _args(std::forward<Args>(args)...) {}
    eDIRAReturn execute() override {
        return std::apply([this](const auto&... args) { return Call(this->_handle, args...); }, _args);
    }

private:
    std::tuple<std::decay_t<Args>...> _args;
};

namespace dsicall {
eDIRAReturn Disconnect(DIRAHandle handle);  // closes, then releases
eDIRAReturn ReleaseHandle(DIRAHandle handle);
eDIRAReturn OpenLiveSession(DIRAHandle handle, int param);
eDIRAReturn CloseLiveSession(DIRAHandle handle);
eDIRAReturn SetLiveMask(DIRAHandle handle, int streamType, const ChannelSelection& channels, int streamFlag);
eDIRAReturn PTZControl(DIRAHandle handle, int channel, eMDSIPTZ command, float speed);
eDIRAReturn PresetControl(DIRAHandle handle, int channel, eDIRAPreset action, unsigned preset);
eDIRAReturn RelayControl(DIRAHandle handle, int relay, bool on);
eDIRAReturn OpenSearchSession(DIRAHandle handle);
eDIRAReturn CloseSearchSession(DIRAHandle handle);
eDIRAReturn SearchChannelMask(DIRAHandle handle, eDIRAStreamType streamType, const ChannelSelection& channels);
eDIRAReturn SearchJump(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode);
eDIRAReturn SearchPause(DIRAHandle handle);
eDIRAReturn SearchStop(DIRAHandle handle);
eDIRAReturn PlayForward(DIRAHandle handle, DiraPlaySpeed speed);
eDIRAReturn PlayBackward(DIRAHandle handle, DiraPlaySpeed speed);
eDIRAReturn StepForward(DIRAHandle handle);
eDIRAReturn StepBackward(DIRAHandle handle);
eDIRAReturn RecordDay(DIRAHandle handle, int year, int month);
eDIRAReturn RecordMinute(DIRAHandle handle, int year, int month, int day);
eDIRAReturn EventCalendar(DIRAHandle handle);
eDIRAReturn EventList(DIRAHandle handle, _DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, unsigned count);
eDIRAReturn EventListContinue(DIRAHandle handle, unsigned value, bool flag);
eDIRAReturn JumpToEvent(DIRAHandle handle, DIRA_MediaPosition position, unsigned value);
eDIRAReturn RequestSectionCount(DIRAHandle handle, unsigned channelMask, _DIRA_SYSTEMTIME time);
eDIRAReturn OpenSetupSession(DIRAHandle handle);
eDIRAReturn ExitSetupSession(DIRAHandle handle);
eDIRAReturn SetupClicked(DIRAHandle handle, int x, int y);
}  // namespace dsicall

// ---- live list ----

class CmdConnect : public IDsiCommand {
public:
    CmdConnect(DIRAHandle handle, int modelId, const char* host, int port, const char* user, const char* password);
    // The password copy is wiped.
    ~CmdConnect() override;
    eDIRAReturn execute() override;

    int modelId() const { return _modelId; }

private:
    int _modelId;
    std::string _host;
    int _port;
    std::string _user;
    std::string _password;
};

using CmdDisconnect = TDiraCallCommand<IDsiCommand, &dsicall::Disconnect>;

// Releases a back-end that reported a failed or lost main connection. Runs
// on the live consumer, so a back-end is never released on its own thread.
using CmdReleaseHandle = TDiraCallCommand<IDsiCommand, &dsicall::ReleaseHandle>;

// Reports a failed main connection for a model id that no back-end serves,
// from the live consumer rather than inside the caller's connect request.
class CmdReportConnectFailed : public IDsiCommand {
public:
    explicit CmdReportConnectFailed(IMDSIListener* listener) : IDsiCommand(0), _listener(listener) {}
    eDIRAReturn execute() override;

private:
    IMDSIListener* _listener;
};

using CmdOpenLiveSession = TDiraCallCommand<IDsiCommand, &dsicall::OpenLiveSession>;
using CmdCloseLiveSession = TDiraCallCommand<IDsiCommand, &dsicall::CloseLiveSession>;
using CmdSetLiveMask = TDiraCallCommand<IDsiCommand, &dsicall::SetLiveMask>;
using CmdPTZControl = TDiraCallCommand<IDsiCommand, &dsicall::PTZControl>;
using CmdPresetControl = TDiraCallCommand<IDsiCommand, &dsicall::PresetControl>;
using CmdRelayControl = TDiraCallCommand<IDsiCommand, &dsicall::RelayControl>;

// ---- search list ----

using CmdOpenSearchSession = TDiraCallCommand<IDsiSearchCommand, &dsicall::OpenSearchSession>;
using CmdCloseSearchSession = TDiraCallCommand<IDsiSearchCommand, &dsicall::CloseSearchSession>;
using CmdSearchChannelMask = TDiraCallCommand<IDsiSearchCommand, &dsicall::SearchChannelMask>;
using CmdSearchJump = TDiraCallCommand<IDsiSearchCommand, &dsicall::SearchJump>;
using CmdSearchPause = TDiraCallCommand<IDsiSearchCommand, &dsicall::SearchPause>;
using CmdSearchStop = TDiraCallCommand<IDsiSearchCommand, &dsicall::SearchStop>;

// A continuous play one way at the play value: the DIRA play function of
// that way, each way its own command class.
template <eDIRAReturn (*Play)(DIRAHandle, DiraPlaySpeed)>
class TPlayCommand final : public IDsiSearchCommand {
public:
    TPlayCommand(DIRAHandle handle, DiraPlaySpeed speed) : IDsiSearchCommand(handle, true), _speed(speed) {}
    eDIRAReturn execute() override { return Play(_handle, _speed); }
    DiraPlaySpeed speed() const { return _speed; }

private:
    DiraPlaySpeed _speed;
};

using CmdPlayForward = TPlayCommand<&dsicall::PlayForward>;    // DIRA_PLAY_FORWARD
using CmdPlayBackward = TPlayCommand<&dsicall::PlayBackward>;  // DIRA_PLAY_BACKWARD

// Calls no DIRA function: runs `done` when the consumer reaches it, so once
// every search command listed before it has been carried out (each DIRA call
// returned). One never reached (its list deleted unrun) runs `done` as it goes.
class CmdSearchCommandsDone final : public IDsiSearchCommand {
public:
    CmdSearchCommandsDone(DIRAHandle handle, std::function<void()> done)
        : IDsiSearchCommand(handle), _done(std::move(done)) {}
    ~CmdSearchCommandsDone() override { runDone(); }
    eDIRAReturn execute() override {
        runDone();
        return DIRA_OK;
    }

private:
    void runDone() {
        if (!_done) return;
        const std::function<void()> done = std::move(_done);
        _done = nullptr;
        done();
    }

    std::function<void()> _done;
};

using CmdStepForward = TDiraCallCommand<IDsiSearchCommand, &dsicall::StepForward>;
using CmdStepBackward = TDiraCallCommand<IDsiSearchCommand, &dsicall::StepBackward>;
using CmdRecordDay = TDiraCallCommand<IDsiSearchCommand, &dsicall::RecordDay>;
using CmdRecordMinute = TDiraCallCommand<IDsiSearchCommand, &dsicall::RecordMinute>;
using CmdEventCalendar = TDiraCallCommand<IDsiSearchCommand, &dsicall::EventCalendar>;
using CmdEventList = TDiraCallCommand<IDsiSearchCommand, &dsicall::EventList>;
using CmdEventListContinue = TDiraCallCommand<IDsiSearchCommand, &dsicall::EventListContinue>;
using CmdJumpToEvent = TDiraCallCommand<IDsiSearchCommand, &dsicall::JumpToEvent>;
using CmdRequestSectionCount = TDiraCallCommand<IDsiSearchCommand, &dsicall::RequestSectionCount>;

// ---- setup list ----

using CmdOpenSetupSession = TDiraCallCommand<IDsiSetupCommand, &dsicall::OpenSetupSession>;
using CmdExitSetupSession = TDiraCallCommand<IDsiSetupCommand, &dsicall::ExitSetupSession>;
using CmdSetupClicked = TDiraCallCommand<IDsiSetupCommand, &dsicall::SetupClicked>;
