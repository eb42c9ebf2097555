#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroT.h"

#include <cstdio>

#include "basekit/logging/Log.h"

CMDSIVeltroT::CMDSIVeltroT() = default;

// The session and keep-alive threads call this object's virtual operations:
// they end before any part of it is destroyed.
CMDSIVeltroT::~CMDSIVeltroT() { StopSessions(); }

eDIRAReturn CMDSIVeltroT::Open(const sDIRAOpenParam& param) {
    const eDIRAReturn result = CMDSIVeltroH::Open(param);
    m_bLoginRetry = true;
    return result;
}

eDIRAReturn CMDSIVeltroT::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    const eDIRAReturn result = CMDSIVeltroH::QueryConnectionInfo(out);
    if (out != nullptr) {
        out->bSearchAuth = false;
        out->dwReserved1 &= ~0xFF;
    }
    return result;
}

eDIRAReturn CMDSIVeltroT::StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount, int flag) {
    (void)type;
    (void)flag;
    const unsigned n = ChannelCount();
    CloseSites(SSF_LIVE, n);
    if (channelMasks == nullptr) {
        return DIRA_OK;
    }
    for (int j = 0; j < maskCount; ++j) {
        for (unsigned k = 0; k < n; ++k) {
            if ((channelMasks[j] & (1u << k)) == 0) {
                continue;
            }
            VrH::ReqOpenVODChannel open;
            open.byChannel = static_cast<uint8_t>(static_cast<unsigned>(j) * n + k);
            (void)Send(SSF_LIVE, &open);
        }
    }
    return DIRA_OK;
}

void CMDSIVeltroT::StopLive() {
    m_live.stopRequest = true;
    CloseSites(SSF_LIVE, kMaxChannels);
}

eDIRAReturn CMDSIVeltroT::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    (void)speed;
    const unsigned command = static_cast<unsigned>(action);
    uint8_t code;
    if (command == MDSI_PTZ_STOP) {
        code = static_cast<uint8_t>(lastPTZCode.load() + 100);
    } else {
        const uint8_t veltroH = VeltroHPTZCode(command);
        if (veltroH == 0) {
            char text[64];
            std::snprintf(text, sizeof(text), "Undefined PTZ command(0x%x)", command);
            debugTrace("%s - %s", "ControlPTZ", text);
            return DIRA_FAIL;
        }
        code = static_cast<uint8_t>(veltroH + 100);
    }
    lastPTZCode = code;
    VrH::ReqPTZControl request;
    request.byChannel = static_cast<uint8_t>(channel);
    request.byCode = code;
    if (!Send(SSF_LIVE, &request)) {
        debugTrace("%s - %s", "ControlPTZ", "Packet sending error!!");
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroT::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    const uint8_t number = static_cast<uint8_t>(preset - 1);
    if (action == DIRA_PRESET_SET) {
        VrH::ReqSetPreset request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.byPreset = number;
        request.sValue = -1;
        if (!Send(SSF_LIVE, &request)) {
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
        if (!Send(SSF_LIVE, &request)) {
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

bool CMDSIVeltroT::loginToServer(eSSFStatus connectMode) {
    std::atomic<bool>& accepted = Conn(connectMode).loginAccepted;
    accepted = false;
    {
        VrH::ReqVeltroTLogin login(m_stOpenParam.strUser, m_stOpenParam.strPassword, static_cast<uint8_t>(OEMCode()));
        if (!Send(connectMode, &login)) {
            debugTrace("%s", "VeltroT - Login packet sending failure!!");
            return false;
        }
    }
    if (!recvServerPacket(connectMode, VrH::PacketID::AnsLogin) || !accepted.load()) {
        debugTrace("%s", "VeltroT - Login packet receive failure!!");
        return false;
    }
    VrH::ReqVeltroTDVRInfo info(m_stOpenParam.strUser);
    return SendAndAwait(connectMode, &info, VrH::PacketID::AnsDVRInfo, "VeltroT - reqDVRInfo packet sending failure!!",
                        "VeltroT - reqDVRInfo packet receive failure!!");
}

bool CMDSIVeltroT::sendKeepAlive(eSSFStatus connectMode) {
    VrH::ReqKeepAlive request;
    return Send(connectMode, &request);
}
