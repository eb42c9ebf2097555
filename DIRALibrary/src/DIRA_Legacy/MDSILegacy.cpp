/*
 * Implements the access layer's back-end for Legacy sites on three separate connections: live,
 * search and setup. An open takes a client from its session, connects it and tells the listener
 * the result; live and search do this on the calling thread, setup on a thread of its own.
 * Operations then hold the session client for the length of the call and send on it, while the
 * sessions' reports come back on other threads and go to whichever listener is set. Close() ends
 * the sessions, and the destructor waits for whatever still refers to this object.
 */
#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "DIRALibrary/src/DIRA_Legacy/LegacyTables.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ClientConnect.h"
#include "DIRALibrary/src/DIRA_Legacy/util/Guarded.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/socket/Resolver.h"

using Legacy::Guarded;
using Legacy::LiveClient;
using Legacy::LiveClientPool;
using Legacy::PlaybackClient;
using Legacy::PlaybackClientPool;
using Legacy::SetupClient;
using Legacy::SetupClientPool;

namespace {

// Runs one send on the live connection: a connection already gone answers
// 300 (its disconnected report ends the session), a refused send (full
// queue, unwritable message) 200; no exception leaves an operation.
template <typename Send>
eDIRAReturn SendOnLive(Send&& send) {
    try {
        send();
    } catch (const InvalidSessionHandleException&) {
        return DIRA_INVALID_HANDLE;
    } catch (const Exception& e) {
        debugTraceException(&e);
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

}  // namespace

// The signal disposition belongs to the whole process, so it also covers sockets outside this
// class and stays in force after the back-end is gone.
CMDSILegacy::CMDSILegacy() {
    // A write on a dropped connection must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// The setup open is ended first because it could still start a connection, whose close would then
// have to be reported. Only after that does waiting for the reports cover them all, while the
// members they use still exist.
CMDSILegacy::~CMDSILegacy() {
    // A setup open still under way uses this back-end.
    m_setup.stopOpen();
    // A pool thread may still be reporting the close of a connection that
    // was this back-end's.
    m_slots.waitForCloseReports();
}

// ------------------------------------------------------------------ sessions

eDIRAReturn CMDSILegacy::Open(const sDIRAOpenParam& param) {
    // Kept because the sessions connect later, from OpenSession(), with these values; the setup
    // thread reads them as well.
    m_openParam = param;
    // The main session has no connection of its own: it is up at once.
    if (m_pListener != nullptr) {
        CallListener("mainSessionConnectResult", [&] { m_pListener->mainSessionConnectResult(m_nListenerID, true); });
    }
    return DIRA_OK;
}

void CMDSILegacy::Close() {
    m_live.close();
    // Paused, and its display thread joined, not only asked to stop: that
    // thread calls this back-end, which may be released after Close.
    m_search.stop(true);
    // Disconnects the setup client and waits for its connection to go, so the setup reports are
    // over before the listener hears of the end below.
    m_setup.close();
    // The listener is told of an end for all four sessions, including those that were not open,
    // each marked as requested. The main session, which the others belong to, comes last.
    if (m_pListener != nullptr) {
        CallListener("liveSessionDisconnected", [&] { m_pListener->liveSessionDisconnected(m_nListenerID, true); });
        CallListener("searchSessionDisconnected", [&] { m_pListener->searchSessionDisconnected(m_nListenerID, true); });
        CallListener("setupSessionDisconnected", [&] { m_pListener->setupSessionDisconnected(m_nListenerID, true); });
        CallListener("mainSessionDisconnected", [&] { m_pListener->mainSessionDisconnected(m_nListenerID, true); });
    }
}

eDIRAReturn CMDSILegacy::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    const auto live = m_live.client();
    // A null out gets the same answer as a missing live session.
    if (!live || out == nullptr) {
        return DIRA_NOT_CONNECTED;
    }
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    uint8_t system[5] = {};
    live->remoteSystemValues(system);
    out->dwRelayCount = system[4];
    const CameraInfo cameras = live->getCamerainfo();
    // The count comes from the connected site, so it is limited to what the Channels array is
    // indexed with: -1 becomes 0, and a count above MAX_LIVE_CAMERA_COUNT becomes that limit.
    const int count = std::max(0, std::min(cameras.count, MAX_LIVE_CAMERA_COUNT));
    out->dwChannelCount = static_cast<uint32_t>(count);
    out->bPTZAuth = true;
    for (int i = 0; i < count; ++i) {
        sChannelInfo& channel = out->Channels[i];
        channel.bExist = 1;
        channel.bPTZ = cameras.ptzAvailable[i] ? 1 : 0;
        // At most 32 bytes are copied, without a terminator; for a shorter title the zero that
        // ends it comes from the memset above.
        std::memcpy(channel.szName, cameras.titles[i], strnlen(cameras.titles[i], 32));
    }
    // The covert states have no place in the result and go to the live listener instead, on the
    // calling thread and before this query returns.
    for (int i = 0; i < count; ++i) {
        liveCovert(static_cast<uint8_t>(i), static_cast<uint8_t>(cameras.covert[i]) != 0);
    }
    return DIRA_OK;
}

// DIRA_OK does not mean that the session is up. For live and search it says that the connect was
// tried, for setup that the setup thread was started; success or failure comes with the listener's
// connect result.
eDIRAReturn CMDSILegacy::OpenSession(unsigned sessionType, unsigned option) {
    (void)option;
    switch (sessionType) {
        case DIRA_SESSION_LIVE:
            if (m_live.client()) {
                debugTrace("[Legacy::OpenSession] Err - Live session");
                return DIRA_FAIL;
            }
            openLiveSession();
            return DIRA_OK;
        case DIRA_SESSION_SEARCH:
            if (m_search.client()) {
                debugTrace("[Legacy::OpenSession] Err - Search session");
                return DIRA_FAIL;
            }
            openSearchSession();
            return DIRA_OK;
        case DIRA_SESSION_SETUP:
            // No check on the client is needed here: startOpen() itself refuses while a session is
            // up or an open is under way, and decides it under the slots' lock so that two callers
            // cannot both start the thread.
            if (!m_setup.startOpen()) {
                debugTrace("[Legacy::OpenSession] Err - Setup session");
                return DIRA_FAIL;
            }
            return DIRA_OK;
        default:
            debugTrace("[Legacy::OpenSession] Err - Unknown session");
            return DIRA_FAIL;
    }
}

void CMDSILegacy::openLiveSession() {
    LiveClient* client = m_live.consume();
    const sDIRAOpenParam& param = m_openParam;
    // Written by the connect step and read by the report step. Both capture locals by reference,
    // so they must have run before this method returns.
    int error = 0;
    m_live.connect(
        client,
        [&] {
            return client->connect(param.strHost.c_str(), param.nPort, param.strUser.c_str(), param.strPassword.c_str(),
                                   &error);
        },
        [&](bool ok) {
            // A client that failed to connect never became the session client, so nothing else
            // would return it to the pool. The cause is stored before the listener is called, so
            // it is already in place during that call.
            if (!ok) {
                LiveClientPool::instance()->release(client);
                SetConnectFailure(Legacy::ConnectFailureOf(error));
            }
            if (m_pListener != nullptr) {
                CallListener("liveSessionConnectResult",
                             [&] { m_pListener->liveSessionConnectResult(m_nListenerID, ok); });
            }
        });
}

void CMDSILegacy::openSearchSession() {
    PlaybackClient* client = m_search.consume();
    const sDIRAOpenParam& param = m_openParam;
    int error = 0;
    m_search.connect(
        client,
        [&] {
            // Each session has its own port: with 8000 as the site's, live uses 8000, search 8001
            // and setup 8002.
            return client->connect(param.strHost.c_str(), param.nPort + 1, param.strUser.c_str(),
                                   param.strPassword.c_str(), &error);
        },
        [&](bool ok) {
            if (!ok) {
                PlaybackClientPool::instance()->release(client);
                SetConnectFailure(Legacy::ConnectFailureOf(error));
            }
            if (m_pListener != nullptr) {
                CallListener("searchSessionConnectResult",
                             [&] { m_pListener->searchSessionConnectResult(m_nListenerID, ok); });
            }
        });
}

// Runs on the setup thread, started by OpenSession(). The listener is therefore told the result on
// that thread, not on the one that asked for the session.
void CMDSILegacy::openSetupSession() {
    SetupClient* client = m_setup.consume();
    // Without a client there is nothing to connect or release, but the caller already has DIRA_OK
    // from OpenSession(), so the failure must still be reported.
    if (client == nullptr) {
        if (m_pListener != nullptr) {
            CallListener("setupSessionConnectResult",
                         [&] { m_pListener->setupSessionConnectResult(m_nListenerID, false); });
        }
        return;
    }
    const sDIRAOpenParam& param = m_openParam;
    m_setup.connect(
        client,
        [&] {
            // Stays false when building the info, resolving the host or connecting throws an
            // Exception, so the report below runs with a plain failure. True means only that the
            // connection was started; the login result follows separately.
            bool started = false;
            try {
                const ConnectionInfo info(param.strHost.c_str(), param.nPort + 2, param.strUser.c_str(),
                                          param.strPassword.c_str());
                // A host without an address is never connected to.
                NK_RESOLVE_IPV4(info.address.c_str());
                started = client->connect(info) != -1;
            } catch (const Exception& e) {
                debugTraceException(&e);
            }
            return started;
        },
        [&](bool ok) {
            if (!ok) {
                // Waits for a close report of the client, if any, to return.
                SetupClientPool::instance()->release(client);
            }
            if (m_pListener != nullptr) {
                CallListener("setupSessionConnectResult",
                             [&] { m_pListener->setupSessionConnectResult(m_nListenerID, ok); });
            }
        });
}

bool CMDSILegacy::EndAwaitsConnectReportForTest(unsigned sessionType) {
    switch (sessionType) {
        case DIRA_SESSION_LIVE:
            return m_live.endAwaitsConnectReportForTest();
        case DIRA_SESSION_SEARCH:
            return m_search.endAwaitsConnectReportForTest();
        case DIRA_SESSION_SETUP:
            return m_setup.endAwaitsConnectReportForTest();
        default:
            return false;
    }
}

eDIRAReturn CMDSILegacy::CloseSession(unsigned sessionType) {
    switch (sessionType) {
        case DIRA_SESSION_LIVE:
            // stop() ends the live session from this thread, whereas the search case only
            // disconnects and leaves the end to be reported by the client's close.
            if (m_live.stop()) {
                return DIRA_OK;
            }
            debugTrace("[Legacy::CloseSession] Err - Live session");
            return DIRA_FAIL;
        case DIRA_SESSION_SEARCH:
            if (m_search.disconnect()) {
                return DIRA_OK;
            }
            debugTrace("[Legacy::CloseSession] Err - Search session");
            return DIRA_FAIL;
        case DIRA_SESSION_SETUP:
            // Answers DIRA_OK without touching the setup session, which ExitSetupSession() and
            // Close() end.
            return DIRA_OK;
        default:
            debugTrace("[Legacy::CloseSession] Err - Unknown session");
            return DIRA_FAIL;
    }
}

// ---------------------------------------------------------------------- live

void CMDSILegacy::liveEnded(int reason, bool byRequest) {
    // The general listener learns whether the end was asked for, the live listener the reason. The
    // live listener is called second, and only when a general listener is set too.
    if (m_pListener != nullptr) {
        CallListener("liveSessionDisconnected",
                     [&] { m_pListener->liveSessionDisconnected(m_nListenerID, byRequest); });
        if (m_pLiveListener != nullptr) {
            CallListener("liveSessionClosed", [&] { m_pLiveListener->liveSessionClosed(reason); });
        }
    }
}

void CMDSILegacy::liveCameraStatus(unsigned status) {
    if (m_pLiveListener != nullptr) {
        CallListener("cameraStatusReceived", [&] { m_pLiveListener->cameraStatusReceived(m_nListenerID, status); });
    }
}

// Only the two older codecs are recognised by their FourCC; every other code, known or not, is
// passed on as H.264.
eDIRACodecID CMDSILegacy::videoCodecId(uint32_t codec) {
    if (codec == CodecInfo::makeFourCC("mjpg")) {
        return DIRA_CODEC_JPEG;
    }
    if (codec == CodecInfo::makeFourCC("mpg4")) {
        return DIRA_CODEC_MPEG4;
    }
    return DIRA_CODEC_H264;
}

void CMDSILegacy::liveVideo(uint32_t codec, unsigned channel, const uint8_t* data, unsigned size) {
    if (m_pLiveListener != nullptr) {
        CallListener("videoFrameReceived", [&] {
            // The frame goes on without a copy, and the lambda captures by reference, so the
            // listener has to be called before this method returns.
            m_pLiveListener->videoFrameReceived(m_nListenerID, videoCodecId(codec), channel, data, size);
        });
    }
}

void CMDSILegacy::liveAudio(eDIRACodecID codec, const uint8_t* data, unsigned size) {
    if (m_pLiveListener != nullptr) {
        CallListener("audioFrameReceived",
                     [&] { m_pLiveListener->audioFrameReceived(m_nListenerID, codec, data, size); });
    }
}

void CMDSILegacy::liveMotion(uint32_t mask) {
    if (m_pLiveListener != nullptr) {
        CallListener("motionEventReceived", [&] { m_pLiveListener->motionEventReceived(m_nListenerID, mask); });
    }
}

void CMDSILegacy::liveSensor(uint32_t mask) {
    if (m_pLiveListener != nullptr) {
        CallListener("sensorEventReceived", [&] { m_pLiveListener->sensorEventReceived(m_nListenerID, mask); });
    }
}

void CMDSILegacy::liveRelay(const sRelayInfo& relay) {
    if (m_pLiveListener != nullptr) {
        CallListener("relayStatusReceived", [&] { m_pLiveListener->relayStatusReceived(m_nListenerID, relay); });
    }
}

void CMDSILegacy::liveRelays(const sRelayList& relays) {
    if (m_pLiveListener != nullptr) {
        CallListener("relayListReceived", [&] { m_pLiveListener->relayListReceived(m_nListenerID, relays); });
    }
}

// Reached in two ways: from the site's own reports on the live dispatcher thread, and from
// QueryConnectionInfo() on its caller's thread. The listener has to cope with both.
void CMDSILegacy::liveCovert(uint8_t camera, bool covert) {
    if (m_pLiveListener != nullptr) {
        CallListener("cameraCovertReceived",
                     [&] { m_pLiveListener->cameraCovertReceived(m_nListenerID, camera, covert); });
    }
}

eDIRAReturn CMDSILegacy::StartLive(eDIRAStreamType type, const ChannelSelection& channels, int streamOption) {
    (void)streamOption;
    const auto live = m_live.client();
    if (!live) {
        return DIRA_FAIL;
    }
    return SendOnLive([&] {
        // Video is limited to the selected channels, while audio is requested for all 32 whatever
        // the selection. Another stream type sends nothing and still gives DIRA_OK.
        if (type == DIRA_STREAM_VIDEO) {
            live->sendVideoChannelMask(WireMask(channels));
        } else if (type == DIRA_STREAM_AUDIO) {
            live->sendAudioChannelMask(BitMask32(0xFFFFFFFFu));
        }
    });
}

// Ends the whole live session, not just the stream, so a new OpenSession() is needed before
// StartLive() can work again.
void CMDSILegacy::StopLive() { m_live.stop(); }

eDIRAReturn CMDSILegacy::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    (void)speed;
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    // MDSI_PTZ_STOP does not say what to stop, so the last movement is remembered. Moving left
    // sends function 3 with START; the stop after it sends function 3 again with STOP. An action
    // without a code gives -1, which the mask turns into 255.
    int startStop = CameraPtzCommand::STOP;
    if (action != MDSI_PTZ_STOP) {
        m_lastPtzAction = action;
        startStop = CameraPtzCommand::START;
    }
    // A stop carries the function of the movement it ends.
    CameraPtzCommand command(static_cast<int>(channel & 0xFF), Legacy::ptzFunctionCode(m_lastPtzAction) & 0xFF,
                             startStop, 0);
    return SendOnLive([&] { live->sendPtzCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    // Channel and preset are cut to their low byte, so preset 257 would go out as 1. An action
    // other than set or go to is sent as 255.
    CameraPtzPresetCommand command(static_cast<int>(channel & 0xFF), Legacy::presetAction(action),
                                   static_cast<int>(preset & 0xFF));
    // The caller identifies a preset by number alone, so the name goes out empty.
    command.name[0] = '\0';
    return SendOnLive([&] { live->sendPtzCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlRelay(unsigned relay, bool on) {
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    // Only the low byte of the relay number is sent; as with presets, the name stays empty.
    AlarmCommand command(static_cast<int>(relay & 0xFF), on);
    command.flag1 = false;
    command.flag3 = false;
    command.name[0] = '\0';
    return SendOnLive([&] { live->sendAlarmCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlZoom(unsigned channel, bool zoomIn, float speed) {
    // The same codes ptzFunctionCode() gives for zooming in and out.
    const int function = zoomIn ? 8 : 9;
    // The product is truncated before 1 is added, so the step is at least 1 for any speed from 0
    // up: 0 gives 1, 0.5 gives 4 and 1.0 gives 7.
    const int step = static_cast<int>(6 * speed) + 1;
    const auto live = m_live.client();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    if (function == m_lastZoomFunction) {
        return DIRA_OK;
    }
    CameraPtzCommand command(static_cast<int>(channel & 0xFF), function, CameraPtzCommand::START, step);
    const eDIRAReturn sent = SendOnLive([&] { live->sendPtzCommand(&command); });
    if (sent != DIRA_OK) {
        return sent;
    }
    // Remembered only once the send has succeeded; otherwise a retry after a failed send would be
    // taken for a repeat and answered with DIRA_OK, with nothing sent.
    m_lastZoomFunction = static_cast<int8_t>(function);
    return DIRA_OK;
}

// --------------------------------------------------------------------- setup

void CMDSILegacy::setupEnded(int reason) {
    // The setup listener gets the reason first and does not depend on a general listener being
    // set. The setup session's report does not say who ended it, so the general listener is always
    // given true.
    if (m_pSetupListener != nullptr) {
        CallListener("setupSessionClosed", [&] { m_pSetupListener->setupSessionClosed(reason); });
    }
    if (m_pListener != nullptr) {
        CallListener("setupSessionDisconnected", [&] { m_pListener->setupSessionDisconnected(m_nListenerID, true); });
    }
}

void CMDSILegacy::setupOsdImage(const uint8_t* data, int size, int width, int height) {
    if (m_pSetupListener != nullptr) {
        CallListener("osdImageReceived", [&] { m_pSetupListener->osdImageReceived(data, size, width, height); });
    }
}

void CMDSILegacy::setupOsdSize(const int (&values)[6]) {
    if (m_pSetupListener != nullptr) {
        CallListener("osdSizeInfoReceived", [&] {
            // The array type fixes the number of values at six, and they are handed on in the
            // order they came.
            m_pSetupListener->osdSizeInfoReceived(values[0], values[1], values[2], values[3], values[4], values[5]);
        });
    }
}

// Completes what setupSessionConnectResult began: that call said the connection was started, this
// one whether the site accepted the login.
void CMDSILegacy::setupLoginResult(bool ok) {
    if (m_pSetupListener != nullptr) {
        CallListener("loginResultReceived", [&] { m_pSetupListener->loginResultReceived(ok); });
    }
}

void CMDSILegacy::SetupClicked(unsigned x, unsigned y) {
    // Held across both sends, so the two records of a click go to the same client.
    const auto setup = m_setup.client();
    if (!setup) {
        return;
    }
    // One click is two records: the second byte 2, then 3.
    NetworkInput input;
    input.kind = 2;
    input.second = 2;
    input.third = 1;
    input.fourth = 0;
    // Coordinates travel as signed 16-bit values: 640 arrives unchanged, but above 32767 the value
    // is not kept.
    input.x = static_cast<int16_t>(x & 0xFFFF);
    input.y = static_cast<int16_t>(y & 0xFFFF);
    Guarded([&] { setup->sendInput(input); });
    input.second = 3;
    Guarded([&] { setup->sendInput(input); });
}

// Disconnects only a session whose login is active; the end then reaches the listeners through
// setupEnded().
void CMDSILegacy::ExitSetupSession() { m_setup.exit(); }
