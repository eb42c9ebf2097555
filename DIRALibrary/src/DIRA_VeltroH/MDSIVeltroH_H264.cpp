#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH_H264.h"

#include "basekit/logging/Log.h"

CMDSIVeltroH_H264::CMDSIVeltroH_H264(eDIRAModelID modelId) { m_nModelID = modelId; }

// The session and keep-alive threads call this object's virtual operations:
// they end before any part of it is destroyed.
CMDSIVeltroH_H264::~CMDSIVeltroH_H264() { StopSessions(); }

eDIRAReturn CMDSIVeltroH_H264::StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount,
                                         int flag) {
    (void)type;
    if (m_live.state.load() != 2) {
        debugTrace("[CMDSIVeltroH_H264::StartLive] Err - Cmd session not ready!");
        return DIRA_FAIL;
    }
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
            if (flag != -1) {
                m_bDualStream = (flag != 0);
            }
            VrH::ReqOpenVODChannel open;
            open.byStreamKind = m_bDualStream.load() ? VrH::ReqOpenVODChannel::kLiveDualStream
                                                     : VrH::ReqOpenVODChannel::kLiveMain;
            open.byChannel = static_cast<uint8_t>(static_cast<unsigned>(j) * n + k);
            open.dwDate = 0;
            open.dwTime = 0;
            open.bFlag = false;
            open.byDirection = VrH::ReqOpenVODChannel::kForward;
            (void)Send(SSF_LIVE, &open);
        }
    }
    return DIRA_OK;
}

void CMDSIVeltroH_H264::StopLive() {
    m_live.stopRequest = true;
    CloseSites(SSF_LIVE, kMaxChannels);
}
