/*
 * Turns handles into back-ends and forwards calls to them, with a few checks and conversions on
 * the way. DIRA_CREATE has the factory container make a back-end and registers it; its address is
 * the handle from then on. A call that reaches a back-end builds a BackEndCall on the stack, which
 * looks the handle up and holds the back-end until the function returns. DIRA_RELEASE ends the
 * registration, and the back-end is deleted there or at the end of the call it was released from.
 * The event queue and the model-name look-ups need no handle.
 */
#include "DIRALibrary/src/DIRAFramework/DIRA.h"

#include <cmath>

#include "DIRALibrary/src/DIRAFramework/DVRModelTable.h"
#include "DIRALibrary/src/DIRAFramework/MDSIAppContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIContainer.h"
#include "DIRALibrary/src/DIRAFramework/MDSIEventQueue.h"

namespace {

// One DIRA call on one back-end: the handle check, and a hold on the back-end
// for the length of the call so that a release on another thread waits for
// it. A back-end released from inside the call is deleted as the call ends.
class BackEndCall {
public:
    // The look-up and the hold are one step, so no release can slip in between them. A null result
    // means that no hold was taken, and the destructor then has none to give back.
    explicit BackEndCall(DIRAHandle handle)
        : _handle(handle), _backEnd(CMDSIContainer::GetInstance()->BeginCall(handle)) {}

    ~BackEndCall() {
        if (_backEnd == nullptr) {
            return;
        }
        // EndCall hands back a pointer only when the back-end was released during the call and has
        // to be deleted now. This runs after the function's return expression, so a result such as
        // that of Open is already computed.
        CMDSISuperClass* doomed = CMDSIContainer::GetInstance()->EndCall(_handle);
        if (doomed != nullptr) {
            CMDSIAppContainer::GetInstance()->Release(doomed);
        }
    }

    explicit operator bool() const { return _backEnd != nullptr; }
    CMDSISuperClass* operator->() const { return _backEnd; }

    // A copy would call EndCall a second time for a single BeginCall.
    BackEndCall(const BackEndCall&) = delete;
    BackEndCall& operator=(const BackEndCall&) = delete;

private:
    DIRAHandle _handle;
    CMDSISuperClass* _backEnd;
};

// A std::string must not be assigned from a null pointer, so a missing host, user or password
// becomes an empty text.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

DIRAHandle DIRA_CREATE(eDIRAModelID id) {
    CMDSISuperClass* backEnd = CMDSIAppContainer::GetInstance()->Create(id);
    if (backEnd == nullptr) {
        // 0 is never the address of a back-end, so the caller can test the handle for it.
        return 0;
    }
    // Registered before the handle is given out, so the caller's first call already finds it.
    CMDSIContainer::GetInstance()->Add(backEnd);
    return reinterpret_cast<DIRAHandle>(backEnd);
}

void DIRA_RELEASE(DIRAHandle handle) {
    // Retire takes the handle out of use and returns the back-end if it is to be deleted here.
    // Null means there is nothing to delete at this point: the handle was not registered, or the
    // release came from inside a call, whose BackEndCall deletes the back-end as it ends.
    CMDSISuperClass* backEnd = CMDSIContainer::GetInstance()->Retire(handle);
    if (backEnd != nullptr) {
        CMDSIAppContainer::GetInstance()->Release(backEnd);
    }
}

eDIRAReturn DIRA_CONNECT(DIRAHandle handle, const char* host, int port, const char* user, const char* password) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    // Lives for this call only; its destructor wipes the password on return, so a back-end that
    // needs the parameters later has to keep its own copy.
    sDIRAOpenParam param;
    param.strHost = TextOrEmpty(host);
    param.nPort = port;
    param.strUser = TextOrEmpty(user);
    param.strPassword = TextOrEmpty(password);
    // Cleared before the attempt, so that DIRA_QUERY_CONNECT_FAILURE afterwards does not report
    // the reason of an earlier one.
    call->ClearConnectFailure();
    return call->Open(param);
}

void DIRA_CLOSE(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->Close();
    }
}

eDIRAReturn DIRA_QUERY_CONNECTION_INFO(DIRAHandle handle, sDIRAConnectionInfo* out) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->QueryConnectionInfo(out);
}

eDIRAReturn DIRA_QUERY_CONNECT_FAILURE(DIRAHandle handle, sDIRAConnectFailure* out) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    // The handle is checked first: an unregistered handle with a null out gives
    // DIRA_INVALID_HANDLE, not DIRA_FAIL.
    if (out == nullptr) {
        return DIRA_FAIL;
    }
    *out = call->ConnectFailure();
    return DIRA_OK;
}

void DIRA_REGISTER_LISTENER(DIRAHandle handle, int listenerId, IMDSIListener* listener, ILiveListener* liveListener,
                            IPlaybackListener* playbackListener, ISetupListener* setupListener) {
    BackEndCall call(handle);
    if (call) {
        call->RegisterListener(listenerId, listener, liveListener, playbackListener, setupListener);
    }
}

eDIRAReturn DIRA_OPEN_SESSION(DIRAHandle handle, unsigned sessionType, unsigned option) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    // A session open shares the failure record with DIRA_CONNECT, so the reason of an earlier
    // connect is dropped here as well.
    call->ClearConnectFailure();
    return call->OpenSession(sessionType, option);
}

eDIRAReturn DIRA_CLOSE_SESSION(DIRAHandle handle, unsigned sessionType) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->CloseSession(sessionType);
}

eDIRAReturn DIRA_LIVE_CHANNEL_MASK(DIRAHandle handle, eDIRAStreamType type, const unsigned* masks, int maskCount,
                                   int streamOption) {
    // The handle is checked in the overload this calls. For example, the masks 0x5 and 0x1 with a
    // count of 2 select channels 0, 2 and 32; a negative count selects none.
    return DIRA_LIVE_CHANNEL_MASK(handle, type, ChannelSelection::FromWords(masks, maskCount), streamOption);
}

eDIRAReturn DIRA_LIVE_CHANNEL_MASK(DIRAHandle handle, eDIRAStreamType type, const ChannelSelection& channels,
                                   int streamOption) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->StartLive(type, channels, streamOption);
}

void DIRA_STOP_LIVE(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->StopLive();
    }
}

eDIRAReturn DIRA_GET_EVENT(void** out) {
    // The event is only looked at and stays in the queue until DIRA_POP_EVENT, so a caller pops
    // after it has used the event.
    void* event = CMDSIEventQueue::GetInstance()->Front();
    if (event == nullptr) {
        return DIRA_FAIL;
    }
    // With a null out the call only tells whether an event is waiting.
    if (out != nullptr) {
        *out = event;
    }
    return DIRA_OK;
}

void DIRA_POP_EVENT() { CMDSIEventQueue::GetInstance()->Pop(); }

eDIRAReturn DIRA_CONTROL_PTZ(DIRAHandle handle, unsigned channel, eMDSIPTZ action, float speed) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    // NaN compares false with everything and would pass both range tests, so it is tested by name
    // and stops the movement speed at 0. Otherwise -0.2 becomes 0, 1.5 becomes 1 and 0.4 stays as
    // it is.
    if (std::isnan(speed) || speed < 0.0f) {
        speed = 0.0f;
    } else if (speed > 1.0f) {
        speed = 1.0f;
    }
    return call->ControlPTZ(channel, action, speed);
}

eDIRAReturn DIRA_CONTROL_PRESET(DIRAHandle handle, unsigned channel, eDIRAPreset action, unsigned preset) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->ControlPreset(channel, action, preset);
}

eDIRAReturn DIRA_CONTROL_RELAY(DIRAHandle handle, unsigned relay, bool on) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->ControlRelay(relay, on);
}

eDIRAReturn DIRA_CONTROL_ZOOM(DIRAHandle handle, unsigned channel, bool zoomIn, float speed) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->ControlZoom(channel, zoomIn, speed);
}

eDIRAReturn DIRA_REQUEST_RECORDDAY(DIRAHandle handle, unsigned year, unsigned month) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->RequestRecordDay(year, month);
}

eDIRAReturn DIRA_REQUEST_RECORDMINUTE(DIRAHandle handle, unsigned year, unsigned month, unsigned day) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->RequestRecordMinute(year, month, day);
}

// The channels go on as the single mask word given, not as a ChannelSelection; the same holds for
// JUMP_TO_EVENT and REQUEST_SECTION_COUNT.
void REQUEST_EVENT_LIST(DIRAHandle handle, _DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes,
                        unsigned maxCount) {
    BackEndCall call(handle);
    if (call) {
        call->RequestEventList(day, channelMask, eventTypes, maxCount);
    }
}

void REQUEST_EVENT_LIST_CONTINUE(DIRAHandle handle, unsigned value, bool flag) {
    BackEndCall call(handle);
    if (call) {
        call->RequestEventListContinue(value, flag);
    }
}

void JUMP_TO_EVENT(DIRAHandle handle, DIRA_MediaPosition position, unsigned channelMask) {
    BackEndCall call(handle);
    if (call) {
        call->JumpToEvent(position, channelMask);
    }
}

void REQUEST_SECTION_COUNT(DIRAHandle handle, unsigned channelMask, _DIRA_SYSTEMTIME day) {
    BackEndCall call(handle);
    if (call) {
        call->RequestSectionCount(channelMask, day);
    }
}

eDIRAReturn DIRA_REQUEST_EVENT_CALENDAR(DIRAHandle handle) {
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    return call->RequestEventCalendar();
}

eDIRAReturn DIRA_START_SEARCH(DIRAHandle handle, const unsigned* masks, unsigned maskCount, _DIRA_SYSTEMTIME time,
                              int reserved, double speed) {
    // The unsigned count widens to 64 bits without turning negative, so a huge value is not taken
    // for none; FromWords stops after the 4 words that 128 channels fill.
    return DIRA_START_SEARCH(handle, ChannelSelection::FromWords(masks, maskCount), time, reserved, speed);
}

eDIRAReturn DIRA_START_SEARCH(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int reserved,
                              double speed) {
    (void)reserved;
    (void)speed;
    BackEndCall call(handle);
    if (!call) {
        return DIRA_INVALID_HANDLE;
    }
    // DIRA_SEARCH_JUMP reaches the same back-end method with the caller's mode, so a jump with
    // mode 0 asks for the same thing as this call, but does not return the result.
    return call->StartSearch(channels, time, 0);
}

void DIRA_SET_SEARCH_CHANNEL(DIRAHandle handle, eDIRAStreamType type, const unsigned* masks, int maskCount) {
    DIRA_SET_SEARCH_CHANNEL(handle, type, ChannelSelection::FromWords(masks, maskCount));
}

void DIRA_SET_SEARCH_CHANNEL(DIRAHandle handle, eDIRAStreamType type, const ChannelSelection& channels) {
    BackEndCall call(handle);
    if (call) {
        (void)call->SetSearchChannel(type, channels);
    }
}

void DIRA_SET_SEARCH_SPEED(DIRAHandle handle, double speed) {
    BackEndCall call(handle);
    if (!call) {
        return;
    }
    // A NaN is no speed: it is taken as 0.
    if (std::isnan(speed)) {
        speed = 0.0;
    } else if (speed < -1.0) {
        speed = -1.0;
    } else if (speed > 1.0) {
        speed = 1.0;
    }
    // The clamp has to come before the cast, because converting NaN or a double beyond the range
    // of int is undefined. The cast drops the fraction: 0.9 and -0.5 both give 0, and only values
    // from 1.0 up or from -1.0 down give 1 or -1.
    call->SetSearchSpeed(static_cast<int>(speed));
}

void DIRA_STOP_SEARCH(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->StopSearch();
    }
}

bool DIRA_REQUEST_HD_VIDEO(DIRAHandle handle, bool on) {
    (void)on;
    // Only the registration is looked up and no back-end method is called, so no hold is needed.
    return CMDSIContainer::GetInstance()->IsValid(handle);
}

// The four look-ups between model ids and names work on the model table alone and can be used
// before any DIRA_CREATE.
const char* DIRA_GET_MODEL_NAME(eDIRAModelID id) { return GetModelName(id); }

const wchar_t* DIRA_GET_MODEL_NAME_W(eDIRAModelID id) { return GetModelNameW(id); }

eDIRAModelID DIRA_GET_MODEL_ID(const char* name) { return GetModelIDByName(name); }

eDIRAModelID DIRA_GET_MODEL_ID_W(const wchar_t* name) { return GetModelIDByNameW(name); }

void DIRA_SEARCH_JUMP(DIRAHandle handle, const unsigned* masks, unsigned maskCount, _DIRA_SYSTEMTIME time,
                      unsigned mode) {
    DIRA_SEARCH_JUMP(handle, ChannelSelection::FromWords(masks, maskCount), time, mode);
}

void DIRA_SEARCH_JUMP(DIRAHandle handle, const ChannelSelection& channels, _DIRA_SYSTEMTIME time, unsigned mode) {
    BackEndCall call(handle);
    if (call) {
        (void)call->StartSearch(channels, time, static_cast<int>(mode));
    }
}

// From here to the end the commands return nothing, so a call on an unregistered handle looks to
// its caller like one that was passed on.
void DIRA_SEARCH_PAUSE(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->SearchPause();
    }
}

void DIRA_PLAY_FORWARD(DIRAHandle handle, unsigned speed) {
    BackEndCall call(handle);
    if (call) {
        // The value is not clamped here, unlike the speed of DIRA_SET_SEARCH_SPEED.
        call->PlayForward(DiraPlaySpeed(speed));
    }
}

void DIRA_PLAY_BACKWARD(DIRAHandle handle, unsigned speed) {
    BackEndCall call(handle);
    if (call) {
        call->PlayBackward(DiraPlaySpeed(speed));
    }
}

void DIRA_STEP_FORWARD(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->StepForward();
    }
}

void DIRA_STEP_BACKWARD(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->StepBackward();
    }
}

void DIRA_SETUP_CLICKED(DIRAHandle handle, unsigned x, unsigned y) {
    BackEndCall call(handle);
    if (call) {
        call->SetupClicked(x, y);
    }
}

void DIRA_SET_SEARCH_NO_DELAY(DIRAHandle handle, bool on) {
    BackEndCall call(handle);
    if (call) {
        call->SetSearchNoDelay(on);
    }
}

// Calls a back-end method of its own; DIRA_CLOSE_SESSION with DIRA_SESSION_SETUP goes to
// CloseSession instead.
void DIRA_EXIT_SETUP_SESSION(DIRAHandle handle) {
    BackEndCall call(handle);
    if (call) {
        call->ExitSetupSession();
    }
}
