/*
 * Starts and stops live video for the models that can ask for a second stream, and picks the login
 * dialect from the model id at construction. StartLive needs the live connection to be ready, then
 * lets the base class open the channels while a callback fills in the requests. The dual-stream
 * choice is kept between calls.
 */
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH_H264.h"

#include "basekit/logging/Log.h"

CMDSIVeltroH_H264::CMDSIVeltroH_H264(eDIRAModelID modelId) {
    SetDialect(modelId == DIRA_MODEL_VELTROH ? VrH::CVeltroHSession::kJpegLogin : VrH::CVeltroHSession::kLogin);
}

// The session and keep-alive threads call this object's virtual operations:
// they end before any part of it is destroyed.
CMDSIVeltroH_H264::~CMDSIVeltroH_H264() { StopSessions(); }

void CMDSIVeltroH_H264::StopLive() { CloseLiveChannels(); }

eDIRAReturn CMDSIVeltroH_H264::StartLive(eDIRAStreamType type, const ChannelSelection& channels, int flag) {
    (void)type;
    // Checked before any request is built, so a refused call also leaves the dual-stream choice as
    // it was.
    if (m_live.State() != 2) {
        debugTrace("[CMDSIVeltroH_H264::StartLive] Err - Cmd session not ready!");
        return DIRA_FAIL;
    }
    OpenLiveChannels(channels, [this, flag](VrH::ReqOpenVODChannel& open) {
        // A flag of -1 keeps the earlier choice, 0 selects the main stream and other values the
        // dual stream: after a start with 1, a start with -1 asks for dual again.
        if (flag != -1) {
            m_bDualStream = (flag != 0);
        }
        open.byStreamKind = m_bDualStream.load() ? VrH::ReqOpenVODChannel::kLiveDualStream
                                                 : VrH::ReqOpenVODChannel::kLiveMain;
        open.dwDate = 0;
        open.dwTime = 0;
        open.bFlag = false;
        open.byDirection = VrH::ReqOpenVODChannel::kForward;
    });
    return DIRA_OK;
}
