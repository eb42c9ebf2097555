/*
 * Runs one DVR site over a live and a search session. Open prepares the frame buffers and the
 * site, OpenSession starts a session thread, and that thread reports back through sessionConnected
 * and sessionEnded, which pass the news to the listener. PTZ, preset and relay commands go out on
 * the live connection, while answers about recorded video are handed to the player. m_bClosing
 * links the two sides: while it is set, no session starts and the threads leave the reporting of
 * disconnections to Close.
 */
#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

// ---- construction ------------------------------------------------------------

CMDSIVeltroH::CMDSIVeltroH() = default;

// m_bClosing stays set from here on, unlike after Close, so OpenSession refuses to start a thread
// on an object that is going away.
CMDSIVeltroH::~CMDSIVeltroH() {
    StopSessions();
    // The delivery thread uses the search session: it ends before the members go.
    m_player.DestroyBuffering();
}

void CMDSIVeltroH::SetDialect(VrH::CVeltroHSession::eDialect dialect) {
    m_live.SetDialect(dialect);
    m_search.SetDialect(dialect);
}

// ---- access-core operations -----------------------------------------------------

eDIRAReturn CMDSIVeltroH::Open(const sDIRAOpenParam& param) {
    // The buffers come first: if they cannot be had, whatever was allocated is released, and
    // neither the site nor the listener hears of the open.
    if (!m_player.CreateBuffering()) {
        char text[128];
        std::snprintf(text, sizeof(text), "Allocing search frame buffering memory failure![size:%llu]",
                      static_cast<unsigned long long>(VrH::VeltroHBuffers::Current().searchFrameBytes));
        m_player.DestroyBuffering();
        debugTrace("%s - %s", "Open", text);
        return DIRA_FAIL;
    }
    m_site.Open(param);
    // This reports the main session only. The live and search sessions give their own results
    // later, once OpenSession has started them.
    if (m_pListener != nullptr) {
        m_pListener->mainSessionConnectResult(static_cast<unsigned long>(m_nListenerID), true);
    }
    return DIRA_OK;
}

// The flag goes up first so that OpenSession refuses and the ending threads stay quiet. Both
// connections are shut down and the player's pacing is woken before the first join; otherwise a
// join could wait for a thread that is still blocked. The flag and the bar on opening sockets are
// left in place, and Close lifts them.
void CMDSIVeltroH::StopSessions() {
    m_bClosing = true;
    // No socket is opened again until Close has ended.
    m_live.Connection().Shutdown(true);
    m_search.Connection().Shutdown(true);
    m_player.WakePacing();
    m_live.Connection().SessionThread().Join();
    m_search.Connection().SessionThread().Join();
}

void CMDSIVeltroH::Close() {
    {
        // The lock covers only this block. The listener is called after it is released, so a
        // listener may call OpenSession without meeting a held m_controlMutex.
        LocalMutex control(m_controlMutex);
        StopSessions();
        m_site.loggedIn = false;
        m_player.DestroyBuffering();
        // Lifted only after both threads are joined and the buffers are gone, and still under the
        // lock OpenSession needs, so a new session cannot start halfway through the close.
        m_bClosing = false;
        m_live.Connection().AllowOpen();
        m_search.Connection().AllowOpen();
    }
    if (m_pListener != nullptr) {
        const auto id = static_cast<unsigned long>(m_nListenerID);
        // Sent whether or not the sessions were ever opened, with the main session last.
        m_pListener->liveSessionDisconnected(id, true);
        m_pListener->searchSessionDisconnected(id, true);
        m_pListener->mainSessionDisconnected(id, true);
    }
}

eDIRAReturn CMDSIVeltroH::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    // The login is checked before the pointer, so a null out before the login gives
    // DIRA_NOT_AVAILABLE, not DIRA_FAIL.
    if (!m_site.loggedIn.load()) {
        return DIRA_NOT_AVAILABLE;
    }
    if (out == nullptr) {
        return DIRA_FAIL;
    }
    *out = m_site.ConnectionInfo();
    // Clears the low byte in the caller's copy: 0x1234 becomes 0x1200.
    out->dwReserved1 &= ~0xFF;
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroH::OpenSession(unsigned sessionType, unsigned param) {
    // Stored before any check, so a call that is refused below, or one for another session type,
    // still changes the stream choice.
    m_bDualStream = (param != 0);
    if (sessionType != DIRA_SESSION_LIVE && sessionType != DIRA_SESSION_SEARCH) {
        return DIRA_OK;
    }
    const bool live = sessionType == DIRA_SESSION_LIVE;
    VrH::CVeltroHSession& session = live ? m_live : m_search;
    VrH::CVeltroHConnection& connection = session.Connection();
    // A session cannot restart itself from its own reports: it would join itself.
    if (connection.IsSessionThread() || m_bClosing.load()) {
        if (live) debugTrace("[veltro::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    LocalMutex control(m_controlMutex);
    // Only an idle session (state 0) may start; one that is connecting or connected is refused,
    // not restarted.
    if (connection.state.load() != 0) {
        if (live) debugTrace("[veltro::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    // The previous run may still be in its close-down: it ends before the next starts.
    ConnectionThread& thread = connection.SessionThread();
    thread.Join();
    session.SetOEMCode(static_cast<uint8_t>(OEMCode()));
    // DIRA_OK says only that the thread has started. Whether the DVR was reached and the login
    // accepted comes later through sessionConnected.
    return thread.Start(connection.state, 1, 0, "OpenSession") ? DIRA_OK : DIRA_FAIL;
}

// Only a connected session (state 2) gives DIRA_OK. The connection itself is not ended here: for
// live the call just tells the state, for search it stops the playback, and the threads are joined
// in StopSessions.
eDIRAReturn CMDSIVeltroH::CloseSession(unsigned sessionType) {
    if (sessionType == DIRA_SESSION_LIVE) {
        return m_live.State() == 2 ? DIRA_OK : DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH) {
        if (m_search.State() != 2) {
            return DIRA_FAIL;
        }
        StopSearch();
        return DIRA_OK;
    }
    return DIRA_OK;
}

// ---- the sessions' reports ---------------------------------------------------------

void CMDSIVeltroH::sessionConnected(VrH::CVeltroHSession& session, bool ok) {
    session.SessionOwner().assertOnThread("VeltroH session thread");
    // The player is told before the listener, and also when ok is false.
    if (!session.IsLive()) {
        m_player.OnSearchSessionStarted();
    }
    if (m_pListener == nullptr) {
        return;
    }
    const auto id = static_cast<unsigned long>(m_nListenerID);
    // The reason is stored before the callback, so it is in place when the listener learns of the
    // failure.
    if (!ok) {
        SetConnectFailure(session.FailureReason(), session.FailureDetail().c_str());
    }
    if (session.IsLive()) {
        m_pListener->liveSessionConnectResult(id, ok);
        // A failed live connection is reported twice, as a connect result and as a disconnection,
        // while a failed search gives the result alone. During a close the second report is left
        // to Close.
        if (!ok && !m_bClosing.load()) {
            m_pListener->liveSessionDisconnected(id, false);
        }
    } else {
        m_pListener->searchSessionConnectResult(id, ok);
    }
}

void CMDSIVeltroH::sessionEnded(VrH::CVeltroHSession& session, bool byRequest) {
    // While Close runs it reports the disconnection itself, once.
    if (m_pListener == nullptr || m_bClosing.load()) {
        return;
    }
    const auto id = static_cast<unsigned long>(m_nListenerID);
    if (session.IsLive()) {
        m_pListener->liveSessionDisconnected(id, byRequest);
    } else {
        m_pListener->searchSessionDisconnected(id, byRequest);
    }
}

// ---- live video ---------------------------------------------------------------------

void CMDSIVeltroH::OpenLiveChannels(const ChannelSelection& channels,
                                    const std::function<void(VrH::ReqOpenVODChannel&)>& fill) {
    const unsigned n = m_site.ChannelCount();
    m_live.CloseSites(n);
    // Channels the DVR does not have are skipped: on a DVR of 16 channels, a choice of 3 and 20
    // opens only 3.
    channels.Below(n).ForEach([&](unsigned channel) {
        VrH::ReqOpenVODChannel open;
        fill(open);
        // Written after fill, so the loop's channel holds whatever fill put there.
        open.byChannel = static_cast<uint8_t>(channel);
        (void)m_live.Send(&open);
    });
}

void CMDSIVeltroH::CloseLiveChannels() {
    m_live.Connection().stopRequest = true;
    m_live.CloseSites(kMaxChannels);
}

// ---- live JPEG pictures --------------------------------------------------------------

void CMDSIVeltroH::onJpegFrame(const VrH::AnsTransportedVideo& answer) {
    if (answer.frame.empty()) {
        debugTrace("%s - %s", "OnPacket", "Video data size is ZERO!!!");
        return;
    }
    // Channels beyond the 32 the back-end keeps are dropped.
    if (answer.byChannel >= kMaxChannels) {
        return;
    }
    // The listener gets a pointer into the answer's own data, so it must copy what it wants to
    // keep beyond the call.
    if (m_pLiveListener != nullptr) {
        m_pLiveListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), DIRA_CODEC_JPEG,
                                            answer.byChannel, answer.frame.data(),
                                            static_cast<unsigned>(answer.frame.size()));
    }
}

// ---- PTZ, presets, zoom and relays --------------------------------------------------

namespace {
// VeltroH PTZ codes by command; 0 marks a command the DVR does not take.
constexpr uint8_t kVeltroHPTZCodes[16] = {99, 3, 6, 1, 2, 5, 4, 8, 7, 9, 10, 11, 12, 0, 14, 13};
}  // namespace

uint8_t CMDSIVeltroH::VeltroHPTZCode(unsigned command) {
    // Each entry is one byte, so sizeof gives the entry count, 16. Command 1 gives 3; command 13
    // gives the 0 stored in the table, and commands from 16 up give 0 without reading it.
    return command < sizeof(kVeltroHPTZCodes) ? kVeltroHPTZCodes[command] : 0;
}

// The first failed send throws to the single catch, which logs it under the caller's operation
// name; no later packet of the sequence is sent and the result is DIRA_FAIL.
eDIRAReturn CMDSIVeltroH::SendPTZSequence(unsigned channel, uint8_t code, const char* operation) {
    try {
        VrH::ReqBypass start("PTZ_CNTL_START\n");
        if (!m_live.Send(&start)) throw VrH::VeltroHError("PTZ_CNTL_START bypass packet sending error!!");
        VrH::ReqControlPTZ request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.byCode = code;
        if (!m_live.Send(&request)) throw VrH::VeltroHError("Packet sending error!!");
        VrH::ReqBypass end("PTZ_CNTL_END\n");
        if (!m_live.Send(&end)) throw VrH::VeltroHError("PTZ_CNTL_END bypass packet sending error!!");
        return DIRA_OK;
    } catch (VrH::VeltroHError& e) {
        debugTrace("%s - %s", operation, e.what());
    }
    return DIRA_FAIL;
}

eDIRAReturn CMDSIVeltroH::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    (void)speed;
    // Looked up before anything is sent, so an unknown command leaves the DVR without even a
    // PTZ_CNTL_START.
    const uint8_t code = VeltroHPTZCode(static_cast<unsigned>(action));
    if (code == 0) {
        char text[64];
        std::snprintf(text, sizeof(text), "Undefined PTZ command(0x%x)", static_cast<unsigned>(action));
        debugTrace("%s - %s", "ControlPTZ", text);
        return DIRA_FAIL;
    }
    return SendPTZSequence(channel, code, "ControlPTZ");
}

eDIRAReturn CMDSIVeltroH::ControlZoom(unsigned channel, bool zoomIn, float speed) {
    (void)speed;
    // 9 and 10 are VeltroH codes already and are sent without the lookup in kVeltroHPTZCodes.
    return SendPTZSequence(channel, zoomIn ? 9 : 10, "ControlZoom");
}

eDIRAReturn CMDSIVeltroH::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    bool ok = true;
    try {
        VrH::ReqBypass start("PTZ_CNTL_START\n");
        if (!m_live.Send(&start)) throw VrH::VeltroHError("PTZ_CNTL_START bypass packet sending error!!");
        if (action == DIRA_PRESET_SET) {
            VrH::ReqSetPreset request;
            request.byChannel = static_cast<uint8_t>(channel);
            request.byPreset = static_cast<uint8_t>(preset);
            request.sValue = -1;
            if (!m_live.Send(&request)) throw VrH::VeltroHError("Packet sending error!!(1)");
        } else if (action == DIRA_PRESET_GOTO) {
            VrH::ReqGotoPreset request;
            request.byChannel = static_cast<uint8_t>(channel);
            request.byPreset = static_cast<uint8_t>(preset);
            request.bFlag = false;
            if (!m_live.Send(&request)) throw VrH::VeltroHError("Packet sending error!!(2)");
        } else {
            char text[64];
            std::snprintf(text, sizeof(text), "Not found command!!(ID:%d)", static_cast<int>(action));
            // The action is judged only after PTZ_CNTL_START has gone out, so an unknown one takes
            // the same path as a failed send and still reaches the end packet below.
            throw VrH::VeltroHError(text);
        }
    } catch (VrH::VeltroHError& e) {
        debugTrace("%s - %s", "ControlPreset", e.what());
        ok = false;
    }
    // Sent whatever happened above, so that a sequence once started is also ended. ok keeps the
    // earlier failure, so a successful end packet does not turn the result into DIRA_OK.
    VrH::ReqBypass end("PTZ_CNTL_END\n");
    if (!m_live.Send(&end)) {
        debugTrace("%s - %s", "ControlPreset", "PTZ_CNTL_END bypass packet sending error!!");
        ok = false;
    }
    return ok ? DIRA_OK : DIRA_FAIL;
}

eDIRAReturn CMDSIVeltroH::ControlRelay(unsigned relay, bool on) {
    VrH::ReqControlRelay request;
    request.byRelay = static_cast<uint8_t>(relay);
    request.bOn = on;
    if (!m_live.Send(&request)) {
        debugTrace("%s - %s", "ControlRelay", "Packet sending error!!(1)");
        return DIRA_FAIL;
    }
    // The packet has been sent; the DVR's reaction is not awaited.
    return DIRA_OK;
}

// ---- recording calendars -----------------------------------------------------------

void CMDSIVeltroH::onRecordDays(const VrH::AnsMonthlyRecord& answer) { m_player.OnRecordDays(answer); }

// The answers about recorded video are passed on unchanged; this class keeps nothing of them.
void CMDSIVeltroH::onRecordMinutes(const VrH::AnsDailyRecord& answer) { m_player.OnRecordMinutes(answer); }

void CMDSIVeltroH::onVODChannelClosed(const VrH::AnsCloseVODChannel& answer) { m_player.OnVODChannelClosed(answer); }

void CMDSIVeltroH::onVODFileEnded(uint8_t channel) { m_player.OnVODFileEnded(channel); }

void CMDSIVeltroH::onVODStreamEnded(uint8_t channel) { m_player.OnVODStreamEnded(channel); }

// channel may be empty, and it is passed on that way instead of being replaced by a default
// channel.
void CMDSIVeltroH::onVODOpenAnswered(std::optional<uint8_t> channel, bool refused) {
    m_player.OnVODOpenAnswered(channel, refused);
}

void CMDSIVeltroH::onVODPauseAnswered(std::optional<uint8_t> channel, bool refused) {
    m_player.OnVODPauseAnswered(channel, refused);
}
