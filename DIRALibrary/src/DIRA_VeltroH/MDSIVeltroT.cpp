/*
 * Adapts the shared VeltroH back-end to a DVR with its own dialect, PTZ codes and preset requests.
 * Opening and connection queries run the base class first and then adjust its outcome, while PTZ
 * and preset commands are built here and sent on the live connection. A PTZ stop is derived from
 * the code stored by the command before it, so the order of ControlPTZ calls matters.
 */
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroT.h"

#include <cstdio>

#include "basekit/logging/Log.h"

CMDSIVeltroT::CMDSIVeltroT() { SetDialect(VrH::CVeltroHSession::kVeltroT); }

// The session and keep-alive threads call this object's virtual operations:
// they end before any part of it is destroyed.
CMDSIVeltroT::~CMDSIVeltroT() { StopSessions(); }

eDIRAReturn CMDSIVeltroT::Open(const sDIRAOpenParam& param) {
    const eDIRAReturn result = CMDSIVeltroH::Open(param);
    // Set after the base Open has returned and whatever its result, so a failed open leaves it on
    // too.
    m_site.loginRetry = true;
    return result;
}

eDIRAReturn CMDSIVeltroT::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    const eDIRAReturn result = CMDSIVeltroH::QueryConnectionInfo(out);
    if (out != nullptr) {
        out->bSearchAuth = false;
        // Clears the low eight bits and keeps the rest of what the base class filled in: 0x1234
        // becomes 0x1200.
        out->dwReserved1 &= ~0xFF;
    }
    return result;
}

void CMDSIVeltroT::StopLive() { CloseLiveChannels(); }

eDIRAReturn CMDSIVeltroT::StartLive(eDIRAStreamType type, const ChannelSelection& channels, int flag) {
    (void)type;
    (void)flag;
    // The callback changes nothing, so the open requests go out with the values the base class
    // gives them.
    OpenLiveChannels(channels, [](VrH::ReqOpenVODChannel&) {});
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroT::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    (void)speed;
    const unsigned command = static_cast<unsigned>(action);
    uint8_t code;
    if (command == MDSI_PTZ_STOP) {
        code = static_cast<uint8_t>(lastPTZCode.load() + 100);
    } else {
        const uint8_t veltroH = VeltroHPTZCode(command);
        // Zero means that the command has no code. The call fails before lastPTZCode is touched,
        // so a later stop still refers to the last movement that had one.
        if (veltroH == 0) {
            char text[64];
            std::snprintf(text, sizeof(text), "Undefined PTZ command(0x%x)", command);
            debugTrace("%s - %s", "ControlPTZ", text);
            return DIRA_FAIL;
        }
        // A movement is sent as its VeltroH code plus 100, and the stop after it adds another 100:
        // code 5 goes out as 105 and is stopped with 205.
        code = static_cast<uint8_t>(veltroH + 100);
    }
    lastPTZCode = code;
    VrH::ReqPTZControl request;
    request.byChannel = static_cast<uint8_t>(channel);
    request.byCode = code;
    if (!m_live.Send(&request)) {
        debugTrace("%s - %s", "ControlPTZ", "Packet sending error!!");
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroT::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    // Callers count presets from 1 and the request from 0: preset 1 travels as 0, and preset 256
    // as 255, the highest the byte holds.
    const uint8_t number = static_cast<uint8_t>(preset - 1);
    if (action == DIRA_PRESET_SET) {
        VrH::ReqSetPreset request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.byPreset = number;
        request.sValue = -1;
        if (!m_live.Send(&request)) {
            debugTrace("%s - %s", "ControlPreset", "Packet sending error!!(1)");
            return DIRA_FAIL;
        }
        return DIRA_OK;
    }
    if (action == DIRA_PRESET_GOTO) {
        VrH::ReqPresetGoto request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.byPreset = number;
        request.byValue = 0;
        if (!m_live.Send(&request)) {
            debugTrace("%s - %s", "ControlPreset", "Packet sending error!!(2)");
            return DIRA_FAIL;
        }
        return DIRA_OK;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "Not found command!!(ID:%d)", static_cast<int>(action));
    debugTrace("%s - %s", "ControlPreset", text);
    return DIRA_FAIL;
}
