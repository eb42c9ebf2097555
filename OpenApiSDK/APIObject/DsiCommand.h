#pragma once

// Command objects: one request of the client layer each, built by the site
// agent with the site's handle, queued on a client manager's list and
// executed (then deleted) by that manager's consumer thread. Executing makes
// one call of the DIRA function set; its answer is returned and dropped by
// the consumer.

#include <string>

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
    // Whether the command starts a play (forward or backward, at any speed).
    virtual bool startsPlay() const { return false; }

    TDsiCommand(const TDsiCommand&) = delete;
    TDsiCommand& operator=(const TDsiCommand&) = delete;

protected:
    DIRAHandle _handle;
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

class CmdDisconnect : public IDsiCommand {
public:
    explicit CmdDisconnect(DIRAHandle handle) : IDsiCommand(handle) {}
    eDIRAReturn execute() override;
};

// Releases a back-end that reported a failed or lost main connection. Runs
// on the live consumer, so a back-end is never released on its own thread.
class CmdReleaseHandle : public IDsiCommand {
public:
    explicit CmdReleaseHandle(DIRAHandle handle) : IDsiCommand(handle) {}
    eDIRAReturn execute() override;
};

// Reports a failed main connection for a model id that no back-end serves,
// from the live consumer rather than inside the caller's connect request.
class CmdReportConnectFailed : public IDsiCommand {
public:
    explicit CmdReportConnectFailed(IMDSIListener* listener) : IDsiCommand(0), _listener(listener) {}
    eDIRAReturn execute() override;

private:
    IMDSIListener* _listener;
};

class CmdOpenLiveSession : public IDsiCommand {
public:
    CmdOpenLiveSession(DIRAHandle handle, int param) : IDsiCommand(handle), _param(param) {}
    eDIRAReturn execute() override;

private:
    int _param;
};

class CmdCloseLiveSession : public IDsiCommand {
public:
    explicit CmdCloseLiveSession(DIRAHandle handle) : IDsiCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdSetLiveMask : public IDsiCommand {
public:
    CmdSetLiveMask(DIRAHandle handle, int streamType, const ChannelSelection& channels, int streamFlag)
        : IDsiCommand(handle), _streamType(streamType), _channels(channels), _streamFlag(streamFlag) {}
    eDIRAReturn execute() override;

private:
    int _streamType;
    ChannelSelection _channels;
    int _streamFlag;
};

class CmdPTZControl : public IDsiCommand {
public:
    CmdPTZControl(DIRAHandle handle, int channel, eMDSIPTZ command, float speed)
        : IDsiCommand(handle), _channel(channel), _command(command), _speed(speed) {}
    eDIRAReturn execute() override;

private:
    int _channel;
    eMDSIPTZ _command;
    float _speed;
};

class CmdPresetControl : public IDsiCommand {
public:
    CmdPresetControl(DIRAHandle handle, int channel, eDIRAPreset action, unsigned preset)
        : IDsiCommand(handle), _channel(channel), _action(action), _preset(preset) {}
    eDIRAReturn execute() override;

private:
    int _channel;
    eDIRAPreset _action;
    unsigned _preset;
};

class CmdRelayControl : public IDsiCommand {
public:
    CmdRelayControl(DIRAHandle handle, int relay, bool on) : IDsiCommand(handle), _relay(relay), _on(on) {}
    eDIRAReturn execute() override;

private:
    int _relay;
    bool _on;
};

// ---- search list ----

class CmdOpenSearchSession : public IDsiSearchCommand {
public:
    explicit CmdOpenSearchSession(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdCloseSearchSession : public IDsiSearchCommand {
public:
    explicit CmdCloseSearchSession(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdSearchChannelMask : public IDsiSearchCommand {
public:
    CmdSearchChannelMask(DIRAHandle handle, eDIRAStreamType streamType, const ChannelSelection& channels)
        : IDsiSearchCommand(handle), _streamType(streamType), _channels(channels) {}
    eDIRAReturn execute() override;

private:
    eDIRAStreamType _streamType;
    ChannelSelection _channels;
};

class CmdSearchJump : public IDsiSearchCommand {
public:
    CmdSearchJump(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode)
        : IDsiSearchCommand(handle), _channels(channels), _time(time), _mode(mode) {}
    eDIRAReturn execute() override;

private:
    ChannelSelection _channels;
    _DIRA_SYSTEMTIME _time;
    unsigned _mode;
};

class CmdSearchPause : public IDsiSearchCommand {
public:
    explicit CmdSearchPause(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdSearchStop : public IDsiSearchCommand {
public:
    explicit CmdSearchStop(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

// DIRA_PLAY_FORWARD or DIRA_PLAY_BACKWARD, by the speed's direction.
class CmdPlay : public IDsiSearchCommand {
public:
    CmdPlay(DIRAHandle handle, const PlaySpeed& speed) : IDsiSearchCommand(handle), _speed(speed) {}
    eDIRAReturn execute() override;
    bool startsPlay() const override { return true; }

private:
    PlaySpeed _speed;
};

class CmdStepForward : public IDsiSearchCommand {
public:
    explicit CmdStepForward(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdStepBackward : public IDsiSearchCommand {
public:
    explicit CmdStepBackward(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdRecordDay : public IDsiSearchCommand {
public:
    CmdRecordDay(DIRAHandle handle, int year, int month) : IDsiSearchCommand(handle), _year(year), _month(month) {}
    eDIRAReturn execute() override;

private:
    int _year;
    int _month;
};

class CmdRecordMinute : public IDsiSearchCommand {
public:
    CmdRecordMinute(DIRAHandle handle, int year, int month, int day)
        : IDsiSearchCommand(handle), _year(year), _month(month), _day(day) {}
    eDIRAReturn execute() override;

private:
    int _year;
    int _month;
    int _day;
};

class CmdEventCalendar : public IDsiSearchCommand {
public:
    explicit CmdEventCalendar(DIRAHandle handle) : IDsiSearchCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdEventList : public IDsiSearchCommand {
public:
    CmdEventList(DIRAHandle handle, _DIRA_SYSTEMTIME from, unsigned mask1, unsigned mask2, unsigned count)
        : IDsiSearchCommand(handle), _from(from), _mask1(mask1), _mask2(mask2), _count(count) {}
    eDIRAReturn execute() override;

private:
    _DIRA_SYSTEMTIME _from;
    unsigned _mask1;
    unsigned _mask2;
    unsigned _count;
};

class CmdEventListContinue : public IDsiSearchCommand {
public:
    CmdEventListContinue(DIRAHandle handle, unsigned value, bool flag)
        : IDsiSearchCommand(handle), _value(value), _flag(flag) {}
    eDIRAReturn execute() override;

private:
    unsigned _value;
    bool _flag;
};

class CmdJumpToEvent : public IDsiSearchCommand {
public:
    CmdJumpToEvent(DIRAHandle handle, DIRA_MediaPosition position, unsigned value)
        : IDsiSearchCommand(handle), _position(position), _value(value) {}
    eDIRAReturn execute() override;

private:
    DIRA_MediaPosition _position;
    unsigned _value;
};

class CmdRequestSectionCount : public IDsiSearchCommand {
public:
    CmdRequestSectionCount(DIRAHandle handle, unsigned channelMask, _DIRA_SYSTEMTIME time)
        : IDsiSearchCommand(handle), _channelMask(channelMask), _time(time) {}
    eDIRAReturn execute() override;

private:
    unsigned _channelMask;
    _DIRA_SYSTEMTIME _time;
};

// ---- setup list ----

class CmdOpenSetupSession : public IDsiSetupCommand {
public:
    explicit CmdOpenSetupSession(DIRAHandle handle) : IDsiSetupCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdExitSetupSession : public IDsiSetupCommand {
public:
    explicit CmdExitSetupSession(DIRAHandle handle) : IDsiSetupCommand(handle) {}
    eDIRAReturn execute() override;
};

class CmdSetupClicked : public IDsiSetupCommand {
public:
    CmdSetupClicked(DIRAHandle handle, int x, int y) : IDsiSetupCommand(handle), _x(x), _y(y) {}
    eDIRAReturn execute() override;

private:
    int _x;
    int _y;
};
