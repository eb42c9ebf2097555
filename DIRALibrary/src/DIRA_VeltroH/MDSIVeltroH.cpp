#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "DIRALibrary/src/DIRAFramework/StringUtil.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

// ---- construction ------------------------------------------------------------

CMDSIVeltroH::CMDSIVeltroH()
    : m_live(this, SSF_LIVE, "VeltroDVR live session thread"),
      m_search(this, SSF_SEARCH, "VeltroDVR search session thread") {
    std::memset(&m_stConnectionInfo, 0, sizeof(m_stConnectionInfo));
    std::memset(&m_stTimeZone, 0, sizeof(m_stTimeZone));
    std::memset(&m_stSearchTime, 0, sizeof(m_stSearchTime));
    std::memset(&m_stJumpTime, 0, sizeof(m_stJumpTime));
    VrH::FillProcessorMap(m_mapProcessor);
}

CMDSIVeltroH::~CMDSIVeltroH() {
    StopSessions();
    m_mapProcessor.clear();
}

CMDSIVeltroH::eSSFStatus CMDSIVeltroH::ReadingConnection() const {
    if (m_live.IsSessionThread()) return SSF_LIVE;
    if (m_search.IsSessionThread()) return SSF_SEARCH;
    return SSF_NONE;
}

unsigned CMDSIVeltroH::ChannelCount() const {
    LocalMutex lock(m_infoMutex);
    return std::min<unsigned>(m_ansDVRInfo.byChannelCount, kMaxChannels);
}

TIME_ZONE_INFORMATION CMDSIVeltroH::TimeZone() const {
    LocalMutex lock(m_infoMutex);
    return m_stTimeZone;
}

// ---- access-core operations -----------------------------------------------------

eDIRAReturn CMDSIVeltroH::Open(const sDIRAOpenParam& param) {
    if (!m_searchFrameBuffering.Create(kSearchBufferingBytes)) {
        char text[128];
        std::snprintf(text, sizeof(text), "Allocing search frame buffering memory failure![size:%u]",
                      kSearchBufferingBytes);
        m_searchFrameBuffering.Destroy();
        debugTrace("%s - %s", "Open", text);
        return DIRA_FAIL;
    }
    {
        LocalMutex lock(m_infoMutex);
        std::memset(&m_stTimeZone, 0, sizeof(m_stTimeZone));
        m_stOpenParam = param;
    }
    m_bLogin = false;
    if (m_pListener != nullptr) {
        m_pListener->mainSessionConnectResult(static_cast<unsigned long>(m_nListenerID), true);
    }
    return DIRA_OK;
}

void CMDSIVeltroH::StopSessions() {
    m_bClosing = true;
    // No socket is opened again until Close has ended.
    m_live.Shutdown(true);
    m_search.Shutdown(true);
    WakePacing();
    m_live.SessionThread().join();
    m_search.SessionThread().join();
}

void CMDSIVeltroH::Close() {
    {
        LocalMutex control(m_controlMutex);
        StopSessions();
        m_bLogin = false;
        m_searchFrameBuffering.Destroy();
        m_bClosing = false;
        m_live.AllowOpen();
        m_search.AllowOpen();
    }
    if (m_pListener != nullptr) {
        const auto id = static_cast<unsigned long>(m_nListenerID);
        m_pListener->liveSessionDisconnected(id, true);
        m_pListener->searchSessionDisconnected(id, true);
        m_pListener->mainSessionDisconnected(id, true);
    }
}

eDIRAReturn CMDSIVeltroH::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    if (!m_bLogin.load()) {
        return DIRA_NOT_AVAILABLE;
    }
    if (out == nullptr) {
        return DIRA_FAIL;
    }
    LocalMutex lock(m_infoMutex);
    *out = m_stConnectionInfo;
    out->dwReserved1 &= ~0xFF;
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroH::OpenSession(unsigned sessionType, unsigned param) {
    m_bDualStream = (param != 0);
    if (sessionType != DIRA_SESSION_LIVE && sessionType != DIRA_SESSION_SEARCH) {
        return DIRA_OK;
    }
    const eSSFStatus mode = sessionType == DIRA_SESSION_LIVE ? SSF_LIVE : SSF_SEARCH;
    // A session cannot restart itself from its own reports: it would join itself.
    if (ReadingConnection() == mode || m_bClosing.load()) {
        if (mode == SSF_LIVE) debugTrace("[veltro::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    LocalMutex control(m_controlMutex);
    CVeltroHConnection& connection = Conn(mode);
    if (connection.state.load() != 0) {
        if (mode == SSF_LIVE) debugTrace("[veltro::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    // The previous run may still be in its close-down: it ends before the next starts.
    Thread& thread = connection.SessionThread();
    thread.join();
    connection.state = 1;
    try {
        thread.start();
    } catch (Exception& e) {
        connection.state = 0;
        debugTrace("%s - %s", "OpenSession", e.message());
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroH::CloseSession(unsigned sessionType) {
    if (sessionType == DIRA_SESSION_LIVE) {
        return m_live.state.load() == 2 ? DIRA_OK : DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH) {
        if (m_search.state.load() != 2) {
            return DIRA_FAIL;
        }
        StopSearch();
        return DIRA_OK;
    }
    return DIRA_OK;
}

// ---- sockets -------------------------------------------------------------------

bool CMDSIVeltroH::Send(eSSFStatus connectMode, VrH::VrhPacket* packet) {
    if (connectMode != SSF_LIVE && connectMode != SSF_SEARCH) return false;
    return Conn(connectMode).Send(packet);
}

void CMDSIVeltroH::CloseSites(eSSFStatus connectMode, unsigned count) {
    for (unsigned c = 0; c < count; ++c) {
        VrH::ReqCloseSite close(static_cast<uint8_t>(c));
        (void)Send(connectMode, &close);
    }
}

// ---- receiving -----------------------------------------------------------------

bool CMDSIVeltroH::recvServerPacket(eSSFStatus connectMode, unsigned int expectedId) {
    BK_ASSERT_TEXT(connectMode != SSF_NONE, "connectMode != SSF_NONE");
    return recvServerPacket(Conn(connectMode), expectedId);
}

bool CMDSIVeltroH::recvServerPacket(CVeltroHConnection& connection, unsigned int expectedId) {
    sAnswerContext context{this, &connection};
    for (;;) {
        if (!connection.IsLive() && connection.stopRequest.load()) {
            return false;
        }
        VrH::PckHeader header;
        if (!connection.ReadHeader(header)) {
            return false;
        }
        auto found = m_mapProcessor.find(header.dwID);
        if (found == m_mapProcessor.end()) {
            debugTrace("Not found packet ID!![0x%08x]", header.dwID);
            if (!connection.DrainBody(header.dwLength)) {
                return false;
            }
            // It is not the answer a step awaits either.
            return expectedId == 0 || expectedId == VrH::PacketID::AnsDVRInfo;
        }
        const bool continueAfter = header.dwID == VrH::PacketID::AnsDVRInfo;
        // An awaited answer must carry exactly the awaited id; the DVR
        // information answer is taken at any step.
        if (header.dwID != VrH::PacketID::AnsDVRInfo && expectedId != 0 && header.dwID != expectedId) {
            debugTrace("[VeltroH::recvPacket] ERR - Packet header recving failure!! [Unmatched packet that wanna receive]");
            if (expectedId != VrH::PacketID::AnsDVRInfo) {
                return false;
            }
        }
        if (header.dwID == VrH::PacketID::AnsOSInfo) {
            connection.keepAlive.KeepAlive();
        }
        if (!connection.ReadBody(header)) {
            return false;
        }
        VrH::CPacketDeserializer reader(connection.Body(), header.dwLength);
        try {
            if (header.dwResult == VrH::Result::VG_ERR_SUCCESS) {
                const bool ok = found->second->Process(&context, header, &reader);
                if (!ok && m_bConnectionRefused.exchange(false)) {
                    return false;
                }
            } else if (header.dwLength > 0) {
                (void)OnFailed(header, &reader);
            } else {
                (void)OnFailed(header);
            }
        } catch (VrH::MalformedPacketException& e) {
            debugTrace("[VeltroH::recvPacket] ERR - malformed answer 0x%08x dropped: %s", header.dwID, e.message());
        }
        // A packet with a body ends the call even after the DVR information.
        if (header.dwLength > 0 || !continueAfter) {
            return true;
        }
    }
}

// ---- connecting and the session threads -------------------------------------------

bool CMDSIVeltroH::connectToServer(eSSFStatus connectMode) {
    BK_ASSERT_TEXT(connectMode != SSF_NONE, "connectMode != SSF_NONE");
    CVeltroHConnection& connection = Conn(connectMode);
    try {
        if (!connection.Connect(m_stOpenParam.strHost.c_str(), m_stOpenParam.nPort)) {
            return false;
        }
    } catch (Exception& e) {
        debugTrace("veltro session thread Exception : %s - failed[%d]", "connectToServer", __LINE__);
        return false;
    }
    if (m_bClosing.load()) {
        return false;
    }
    connection.ArmSilenceLimit();
    connection.connected = true;
    return loginToServer(connectMode);
}

void CMDSIVeltroH::RunSession(CVeltroHConnection& connection) {
    const bool live = connection.IsLive();
    const eSSFStatus mode = live ? SSF_LIVE : SSF_SEARCH;
    const auto id = static_cast<unsigned long>(m_nListenerID);
    std::atomic<int>& state = connection.state;
    std::atomic<bool>& stopRequest = connection.stopRequest;
    // Cleared before the connected report: a stop asked for right after the
    // report must not be lost.
    stopRequest = false;
    state = 1;

    bool ok = false;
    if (connection.OpenChannel()) {
        try {
            ok = connectToServer(mode);
        } catch (VeltroHError& e) {
            debugTrace("%s - %s", "connectToServer", e.what());
        } catch (Exception& e) {
            debugTrace("%s - %s", "connectToServer", e.message());
        } catch (std::exception& e) {
            debugTrace("%s - %s", "connectToServer", e.what());
        }
    }
    if (!ok) {
        connection.CloseChannel();
    }
    state = ok ? 2 : 0;
    if (m_pListener != nullptr) {
        if (live) {
            m_pListener->liveSessionConnectResult(id, ok);
        } else {
            m_pListener->searchSessionConnectResult(id, ok);
        }
    }
    if (!ok) {
        if (live && m_pListener != nullptr && !m_bClosing.load()) {
            m_pListener->liveSessionDisconnected(id, false);
        }
        return;
    }

    try {
        connection.StartKeepAlive();
        while (recvServerPacket(connection, 0)) {
        }
    } catch (...) {
        debugTrace(live ? "Veltro Live session thread exception!" : "Veltro Search session thread exception!");
    }

    CloseSites(mode, ChannelCount());
    connection.StopKeepAlive();
    connection.CloseChannel();
    state = 0;
    const bool byRequest = stopRequest.load();
    // While Close runs it reports the disconnection itself, once.
    if (m_pListener != nullptr && !m_bClosing.load()) {
        if (live) {
            m_pListener->liveSessionDisconnected(id, byRequest);
        } else {
            m_pListener->searchSessionDisconnected(id, byRequest);
        }
    }
    if (!live) {
        stopRequest = false;
    }
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsSystemStatus& answer) {
    (void)header;
    uint32_t s = m_dwSensorState.load();
    uint32_t r = m_dwRelayState.load();
    const std::string& text = answer.strText;
    int32_t p = 0;
    while (p >= 0 && p < static_cast<int32_t>(text.size())) {
        const std::string line = GetToken(text, "\n", p);
        int32_t q = 0;
        const std::string key = GetToken(line, "=", q);
        const std::string value = GetToken(line, "=", q);
        const uint32_t bit = 1u << (static_cast<unsigned>(std::atoi(value.c_str())) & 31u);
        if (key == "SENSORON") {
            s |= bit;
        } else if (key == "RELAYON") {
            r |= bit;
        } else if (key == "SENSOROFF") {
            s &= ~bit;
        } else if (key == "RELAYOFF") {
            r &= ~bit;
        }
    }
    m_dwRelayState = r;
    m_dwSensorState = s;
    return true;
}

bool CMDSIVeltroH::OnFailed(VrH::PckHeader& header, VrH::IFormatter* reader) {
    if (header.dwID != VrH::PacketID::AnsSSF) {
        return OnFailed(header);
    }
    VrH::AnsSSF answer;
    answer.Syncronize(reader);
    const int channel = answer.byChannel;
    switch (header.dwResult) {
        case VrH::Result::VG_ERR_VOD_NOFILE:
            debugTrace("[CH:%d]VG_ERR_VOD_NOFILE\n", channel);
            break;
        case VrH::Result::VG_ERR_VOD_BADFILE:
            debugTrace("[CH:%d]VG_ERR_VOD_BADFILE\n", channel);
            break;
        case VrH::Result::VG_ERR_VOD_BADHDR:
            debugTrace("[CH:%d]VG_ERR_VOD_BADHDR\n", channel);
            break;
        case VrH::Result::VG_ERR_VOD_REC:
            debugTrace("[CH:%d]VG_ERR_VOD_REC\n", channel);
            break;
        case VrH::Result::VG_ERR_VOD_NOREC:
            debugTrace("[CH:%d]VG_ERR_VOD_NOREC\n", channel);
            break;
        case VrH::Result::VG_ERR_VOD_EOFRAME: {
            debugTrace("[CH:%d]VG_ERR_VOD_EOFRAME\n", channel);
            VrH::ReqNextVODFile next;
            next.byChannel = answer.byChannel;
            if (!Send(SSF_SEARCH, &next)) {
                debugTrace("%s - %s", "OnFailed", "Sending NextVodFile packet failure!!");
            } else {
                OnNextVODFileRequested(answer.byChannel);
            }
            break;
        }
        case VrH::Result::VG_ERR_VOD_NODIR:
            debugTrace("[CH:%d]VG_ERR_VOD_NODIR\n", channel);
            break;
        default:
            break;
    }
    return true;
}

void CMDSIVeltroH::OnNextVODFileRequested(uint8_t channel) {
    // The first data unit of the next file asks for I-frame play again.
    m_playback.ClearIFramePlay(channel);
}

// ---- live JPEG pictures --------------------------------------------------------------

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsTransportedVideo& answer) {
    (void)header;
    if (answer.frame.empty()) {
        debugTrace("%s - %s", "OnPacket", "Video data size is ZERO!!!");
        return false;
    }
    // Channels beyond the 32 the back-end keeps are dropped.
    if (answer.byChannel >= kMaxChannels) {
        return true;
    }
    if (m_pLiveListener != nullptr) {
        m_pLiveListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), DIRA_CODEC_JPEG,
                                            answer.byChannel, answer.frame.data(),
                                            static_cast<unsigned>(answer.frame.size()));
    }
    return true;
}

// ---- PTZ, presets, zoom and relays --------------------------------------------------

namespace {
// VeltroH PTZ codes by command; 0 marks a command the DVR does not take.
constexpr uint8_t kVeltroHPTZCodes[16] = {99, 3, 6, 1, 2, 5, 4, 8, 7, 9, 10, 11, 12, 0, 14, 13};
}  // namespace

uint8_t CMDSIVeltroH::VeltroHPTZCode(unsigned command) {
    return command < sizeof(kVeltroHPTZCodes) ? kVeltroHPTZCodes[command] : 0;
}

eDIRAReturn CMDSIVeltroH::SendPTZSequence(unsigned channel, uint8_t code, const char* operation) {
    try {
        VrH::ReqBypass start("PTZ_CNTL_START\n");
        if (!Send(SSF_LIVE, &start)) throw VeltroHError("PTZ_CNTL_START bypass packet sending error!!");
        VrH::ReqControlPTZ request;
        request.byChannel = static_cast<uint8_t>(channel);
        request.byCode = code;
        if (!Send(SSF_LIVE, &request)) throw VeltroHError("Packet sending error!!");
        VrH::ReqBypass end("PTZ_CNTL_END\n");
        if (!Send(SSF_LIVE, &end)) throw VeltroHError("PTZ_CNTL_END bypass packet sending error!!");
        return DIRA_OK;
    } catch (VeltroHError& e) {
        debugTrace("%s - %s", operation, e.what());
    }
    return DIRA_FAIL;
}

eDIRAReturn CMDSIVeltroH::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    (void)speed;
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
    return SendPTZSequence(channel, zoomIn ? 9 : 10, "ControlZoom");
}

eDIRAReturn CMDSIVeltroH::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    bool ok = true;
    try {
        VrH::ReqBypass start("PTZ_CNTL_START\n");
        if (!Send(SSF_LIVE, &start)) throw VeltroHError("PTZ_CNTL_START bypass packet sending error!!");
        if (action == DIRA_PRESET_SET) {
            VrH::ReqSetPreset request;
            request.byChannel = static_cast<uint8_t>(channel);
            request.byPreset = static_cast<uint8_t>(preset);
            request.sValue = -1;
            if (!Send(SSF_LIVE, &request)) throw VeltroHError("Packet sending error!!(1)");
        } else if (action == DIRA_PRESET_GOTO) {
            VrH::ReqGotoPreset request;
            request.byChannel = static_cast<uint8_t>(channel);
            request.byPreset = static_cast<uint8_t>(preset);
            request.bFlag = false;
            if (!Send(SSF_LIVE, &request)) throw VeltroHError("Packet sending error!!(2)");
        } else {
            char text[64];
            std::snprintf(text, sizeof(text), "Not found command!!(ID:%d)", static_cast<int>(action));
            throw VeltroHError(text);
        }
    } catch (VeltroHError& e) {
        debugTrace("%s - %s", "ControlPreset", e.what());
        ok = false;
    }
    VrH::ReqBypass end("PTZ_CNTL_END\n");
    if (!Send(SSF_LIVE, &end)) {
        debugTrace("%s - %s", "ControlPreset", "PTZ_CNTL_END bypass packet sending error!!");
        ok = false;
    }
    return ok ? DIRA_OK : DIRA_FAIL;
}

eDIRAReturn CMDSIVeltroH::ControlRelay(unsigned relay, bool on) {
    VrH::ReqControlRelay request;
    request.byRelay = static_cast<uint8_t>(relay);
    request.bOn = on;
    if (!Send(SSF_LIVE, &request)) {
        debugTrace("%s - %s", "ControlRelay", "Packet sending error!!(1)");
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

// ---- recording calendars -----------------------------------------------------------

eDIRAReturn CMDSIVeltroH::RequestRecordDay(unsigned year, unsigned month) {
    const uint32_t date = (year % 10000u) * 10000u + (month % 100u) * 100u;
    VrH::ReqMonthlyRecord request;
    request.dwMonth = date;
    request.dwChannelMask = 0xFFFFFFFFu;
    // Remembered before the send: the answer can arrive before Send returns.
    uint32_t previous = m_dwRecordDayDate.exchange(date);
    if (!Send(SSF_SEARCH, &request)) {
        uint32_t expected = date;
        m_dwRecordDayDate.compare_exchange_strong(expected, previous);
        debugTrace("%s - %s", "RequestRecordDay", "Packet sending error!!");
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIVeltroH::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    const uint32_t date = (year % 10000u) * 10000u + (month % 100u) * 100u + (day % 100u);
    VrH::ReqDailyRecord request;
    request.dwDay = date;
    request.dwChannelMask = 0xFFFFFFFFu;
    // Remembered before the send: the answer can arrive before Send returns.
    uint32_t previous = m_dwRecordMinuteDate.exchange(date);
    if (!Send(SSF_SEARCH, &request)) {
        uint32_t expected = date;
        m_dwRecordMinuteDate.compare_exchange_strong(expected, previous);
        debugTrace("%s - %s", "RequestRecordMinute", "Packet sending error!!");
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsMonthlyRecord& answer) {
    (void)header;
    const uint32_t date = m_dwRecordDayDate.load();
    const uint16_t year = static_cast<uint16_t>((date / 10000u) % 10000u);
    const uint8_t month = static_cast<uint8_t>((date / 100u) % 100u);
    {
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime.wYear = year;
        m_stSearchTime.wMonth = month;
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordDayReceived(static_cast<unsigned long>(m_nListenerID), year, month,
                                               answer.dwDayMask);
    }
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsDailyRecord& answer) {
    (void)header;
    const uint32_t date = m_dwRecordMinuteDate.load();
    const uint16_t year = static_cast<uint16_t>((date / 10000u) % 10000u);
    const uint8_t month = static_cast<uint8_t>((date / 100u) % 100u);
    const uint8_t day = static_cast<uint8_t>(date % 100u);
    {
        LocalMutex lock(m_searchTimeMutex);
        m_stSearchTime.wYear = year;
        m_stSearchTime.wMonth = month;
        m_stSearchTime.wDay = day;
    }
    consolePrint("Answer daily record cam count : %d\n", static_cast<int>(kMaxChannels));
    std::vector<uint8_t> table(kMaxChannels * DIRA_MINUTES_PER_DAY, 0);
    for (const auto& entry : answer.tables) {
        if (entry.byChannel >= kMaxChannels) {
            continue;
        }
        uint8_t* row = table.data() + size_t{entry.byChannel} * DIRA_MINUTES_PER_DAY;
        for (unsigned m = 0; m < DIRA_MINUTES_PER_DAY; ++m) {
            row[m] = entry.byMinutes[m] != 0 ? 1 : 0;
        }
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordMinuteReceived(static_cast<unsigned long>(m_nListenerID), year, month, day,
                                                  static_cast<uint8_t>(kMaxChannels), table.data(), 0);
    }
    return true;
}

_DIRA_SYSTEMTIME CMDSIVeltroH::SearchTime() {
    LocalMutex lock(m_searchTimeMutex);
    return m_stSearchTime;
}
