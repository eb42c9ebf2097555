#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "DIRALibrary/src/DIRA_Harbex/HarbexRequests.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketAddress.h"

using namespace Harbex;

namespace {

std::atomic<uint32_t> g_keepAliveMs{HarbexTiming::kKeepAliveIntervalMs};
std::atomic<uint32_t> g_replyTimeoutMs{HarbexTiming::kReplyTimeoutMs};
std::atomic<int> g_connectTimeoutSec{HarbexTiming::kConnectTimeoutSec};

// The back-end whose thread is running on this thread, and which thread it is.
thread_local const CMDSIHarbex* t_pOwner = nullptr;
thread_local const Thread* t_pThread = nullptr;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Reads of the live reader, through the exact-count read of the live socket.
class SocketSource final : public LiveByteSource {
public:
    explicit SocketSource(CHarbexSock& sock) : m_sock(sock) {}
    int Read(void* bytes, int count) override { return RecvExact(m_sock, bytes, count); }

private:
    CHarbexSock& m_sock;
};

void CopyText(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

uint32_t HarbexTiming::KeepAliveIntervalMs() { return g_keepAliveMs.load(); }
uint32_t HarbexTiming::ReplyTimeoutMs() { return g_replyTimeoutMs.load(); }
int HarbexTiming::ConnectTimeoutSec() { return g_connectTimeoutSec.load(); }

void HarbexTiming::Set(uint32_t keepAliveMs, uint32_t replyTimeoutMs, int connectTimeoutSec) {
    g_keepAliveMs = std::max<uint32_t>(keepAliveMs, 1);
    g_replyTimeoutMs = std::max<uint32_t>(replyTimeoutMs, 1);
    g_connectTimeoutSec = std::max(connectTimeoutSec, 1);
}

void HarbexTiming::Reset() { Set(kKeepAliveIntervalMs, kReplyTimeoutMs, kConnectTimeoutSec); }

// ---- threads --------------------------------------------------------------------

CMDSIHarbex::SessionThread::SessionThread(const char* name, CMDSIHarbex* owner, void (CMDSIHarbex::*body)())
    : Thread(name, PolicyNormal, PriorityNormal), m_pOwner(owner), m_body(body) {}

void CMDSIHarbex::SessionThread::run() {
    t_pOwner = m_pOwner;
    t_pThread = this;
    (m_pOwner->*m_body)();
    t_pOwner = nullptr;
    t_pThread = nullptr;
}

// ---- construction ------------------------------------------------------------------

CMDSIHarbex::CMDSIHarbex(bool secondModel)
    : m_bSecondModel(secondModel),
      m_commandThread("Harbex cmd session thread", this, &CMDSIHarbex::commandSessionThread),
      m_liveThread("Harbex live session thread", this, &CMDSIHarbex::liveSessionThread) {}

CMDSIHarbex::~CMDSIHarbex() { StopAll(); }

bool CMDSIHarbex::OnOwnThread() const { return t_pOwner == this; }

bool CMDSIHarbex::OnLiveThread() const { return t_pOwner == this && t_pThread == &m_liveThread; }

void CMDSIHarbex::StopAll() {
    m_bClosedOnRequest = true;
    {
        LocalMutex control(m_controlMutex);
        m_bClosing = true;
    }
    ShutdownSockets(true);
    {
        LocalMutex queue(m_queueMutex);
        m_bCommandStop = true;
        m_queueCondition.signal();
    }
    m_commandThread.join();
    {
        LocalMutex control(m_controlMutex);
        JoinLive();
    }
    LocalMutex exchange(m_exchangeMutex);
    CloseSocket(m_cmdSock);
}

// ---- sockets -----------------------------------------------------------------------

bool CMDSIHarbex::OpenSocket(CHarbexSock& sock) {
    LocalMutex lock(m_socketMutex);
    if (m_bStopping) {
        return false;
    }
    try {
        sock.open();
        sock.ResetBroken();
    } catch (Exception& e) {
        debugTrace("%s - %s", "OpenSocket", e.message());
        return false;
    }
    return true;
}

bool CMDSIHarbex::ConnectSocket(CHarbexSock& sock, uint16_t port, bool replyTimeout) {
    SocketAddress address(m_stOpenParam.strHost.c_str(), static_cast<short>(port));
    if (!sock.connectTimeout(address, HarbexTiming::ConnectTimeoutSec())) {
        return false;
    }
    if (replyTimeout) {
        const uint32_t ms = HarbexTiming::ReplyTimeoutMs();
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
        (void)::setsockopt(sock.sockfd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        (void)::setsockopt(sock.sockfd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    // A Close that came while connecting shut down a socket that was not yet
    // connected; this catches it.
    LocalMutex lock(m_socketMutex);
    return !m_bStopping;
}

void CMDSIHarbex::ShutdownSockets(bool command) {
    LocalMutex lock(m_socketMutex);
    m_bStopping = true;
    if (command) {
        m_cmdSock.Break();
    }
    m_liveSock.Break();
}

void CMDSIHarbex::CloseSocket(CHarbexSock& sock) {
    LocalMutex lock(m_socketMutex);
    try {
        if (sock.isOpen()) sock.close();
    } catch (Exception& e) {
        debugTrace("%s - %s", "CloseSocket", e.message());
    }
}

void CMDSIHarbex::JoinLive() {
    m_liveThread.join();
    CloseSocket(m_liveSock);
}

// ---- command session -------------------------------------------------------------------

void CMDSIHarbex::MarkActivity() { m_qwLastActivityMs = NowMs(); }

uint16_t CMDSIHarbex::ChannelCount() const { return static_cast<uint16_t>(m_siteChannel.ChannelCount()); }

bool CMDSIHarbex::Exchange(const DvrPacket& request, DvrPacket* reply, bool checkAck) {
    LocalMutex exchange(m_exchangeMutex);
    return SendAndRecv(m_cmdSock, request, reply, checkAck);
}

eDIRAReturn CMDSIHarbex::CallerExchange(const DvrPacket& request) {
    if (m_nCommandState.load() != CmdReady) {
        return DIRA_FAIL;
    }
    if (!Exchange(request, nullptr, true)) {
        if (m_cmdSock.Broken()) {
            WakeCommandThread();
        }
        return DIRA_FAIL;
    }
    MarkActivity();
    return DIRA_OK;
}

void CMDSIHarbex::Queue(DvrPacket packet) {
    LocalMutex queue(m_queueMutex);
    m_queue.push_back(std::move(packet));
    m_queueCondition.signal();
}

void CMDSIHarbex::WakeCommandThread() {
    LocalMutex queue(m_queueMutex);
    m_bWake = true;
    m_queueCondition.signal();
}

bool CMDSIHarbex::connectToDVR() {
    m_nCommandState = CmdConnecting;
    if (!OpenSocket(m_cmdSock)) {
        return false;
    }
    try {
        if (!ConnectSocket(m_cmdSock, static_cast<uint16_t>(m_stOpenParam.nPort), true)) {
            return false;
        }
    } catch (Exception& e) {
        debugTrace("Harbex command session thread Exception : %s - failed[%d]", "connectToDVR", __LINE__);
        return false;
    }
    m_nCommandState = CmdConnected;
    return true;
}

bool CMDSIHarbex::negotiationWithDVR() {
    m_nCommandState = CmdNegotiating;
    DvrPacket reply;
    if (!Exchange(DvrPacket(kCmdHello, kCategoryPlain, 0), &reply, false)) {
        return false;
    }
    if (!Exchange(DvrPacket(kCmdSiteChannel, kCategoryPlain, 0), &reply, true)) {
        return false;
    }
    if (!ParseSiteChannelRecord(reply.body, m_siteChannel)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - negotiation channel count failed");
        return false;
    }
    return true;
}

bool CMDSIHarbex::userPasswordCheck() {
    const bool scramble = Exchange(DvrPacket(kCmdScrambleQuery, kCategoryPlain, 0), nullptr, true);
    auto loginText = [scramble](const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.begin() + static_cast<long>(std::min(text.size(), kMaxLoginText)));
        if (scramble) {
            scrambleLoginText(bytes.data(), bytes.size());
        }
        return bytes;
    };
    DvrPacket reply;
    DvrPacket user(kCmdUser, kCategoryPlain, 0, loginText(m_stOpenParam.strUser));
    const bool userOk = Exchange(user, &reply, true);
    user.Wipe();
    if (!userOk) {
        debugTrace("[Harbex::userPasswordCheck] ERR - Invalid User");
        return false;
    }
    DvrPacket password(kCmdPassword, kCategoryPlain, 0, loginText(m_stOpenParam.strPassword));
    const bool passwordOk = Exchange(password, &reply, true);
    password.Wipe();
    // The password is not needed again.
    SecureWipe(m_stOpenParam.strPassword.data(), m_stOpenParam.strPassword.size());
    m_stOpenParam.strPassword.clear();
    if (!passwordOk) {
        debugTrace("[Harbex::userPasswordCheck] ERR - Invalid Password");
        return false;
    }
    return ParseConnectInfo(ChannelCount(), reply.body.data(), reply.body.size(), m_loginInfo);
}

bool CMDSIHarbex::negotiationAfterLogin() {
    if (!Exchange(DvrPacket(kCmdLiveProtocol, kCategorySetup, 0), nullptr, true)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Get LiveProtocol");
        return false;
    }
    DvrPacket reply;
    if (!Exchange(DvrPacket(kCmdSiteInfo, kCategorySetup, 0), &reply, true)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Get SiteChannelInfo");
        return false;
    }
    if (reply.body.size() != kSiteRecordSize) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Invalid SiteInfo size");
        return false;
    }
    std::copy(reply.body.begin(), reply.body.end(), m_site.bytes.begin());
    if (!Exchange(DvrPacket(kCmdCameraInfo, kCategorySetup, 1), &reply, true)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Get CameraInfo");
        return false;
    }
    if (!ParseCameraTable(reply.header.parameter, reply.body, m_cameras)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Invalid CameraInfo");
        return false;
    }
    // The answers of these two are not acted upon, but each exchange must
    // complete to keep the connection in step.
    if (m_bSecondModel) {
        (void)Exchange(DvrPacket(kCmdModelOption, kCategoryPlain, 0, {1}), nullptr, true);
    }
    (void)Exchange(DvrPacket(kCmdExtraInfo, kCategoryPlain, 0), &reply, true);
    return m_cmdSock.Usable();
}

void CMDSIHarbex::commandSessionThread() {
    const auto id = static_cast<unsigned long>(m_nListenerID);
    bool ok = false;
    try {
        ok = connectToDVR() && negotiationWithDVR() && userPasswordCheck() && negotiationAfterLogin();
    } catch (Exception& e) {
        debugTrace("Harbex command session thread Meet Unknown Exception : %s - failed[%d]", "commandSessionThread",
                   __LINE__);
    } catch (std::exception& e) {
        debugTrace("Harbex command session thread Meet Unknown Exception : %s - failed[%d]", "commandSessionThread",
                   __LINE__);
    }
    MarkActivity();
    m_nCommandState = ok ? CmdReady : CmdIdle;
    if (!ok) {
        // Nothing stays open after a failed start.
        LocalMutex exchange(m_exchangeMutex);
        CloseSocket(m_cmdSock);
    }
    if (m_pListener != nullptr) {
        m_pListener->mainSessionConnectResult(id, ok);
    }
    if (!ok) {
        return;
    }

    try {
        for (;;) {
            DvrPacket packet;
            {
                LocalMutex queue(m_queueMutex);
                bool keepAlive = false;
                while (!m_bCommandStop && !m_bWake && m_queue.empty()) {
                    const uint64_t due = m_qwLastActivityMs.load() + HarbexTiming::KeepAliveIntervalMs();
                    const uint64_t now = NowMs();
                    if (now >= due) {
                        keepAlive = true;
                        break;
                    }
                    m_queueCondition.wait(static_cast<int>(std::min<uint64_t>(due - now, 0x7fffffff)));
                }
                m_bWake = false;
                if (m_bCommandStop) {
                    break;
                }
                if (!m_queue.empty()) {
                    packet = std::move(m_queue.front());
                    m_queue.pop_front();
                } else if (keepAlive) {
                    packet = KeepAliveRequest();
                } else if (m_cmdSock.Usable()) {
                    continue;  // woken for nothing
                } else {
                    break;
                }
            }
            if (!Exchange(packet, nullptr, true)) {
                break;
            }
            MarkActivity();
        }
    } catch (Exception& e) {
        debugTrace("%s - %s", "commandSessionThread", e.message());
    } catch (std::exception& e) {
        debugTrace("%s - %s", "commandSessionThread", e.what());
    }

    {
        // From here on no session is started or driven, so no one else joins
        // the live thread until this thread has ended.
        LocalMutex control(m_controlMutex);
        m_nCommandState = CmdIdle;
    }
    {
        LocalMutex queue(m_queueMutex);
        m_queue.clear();
    }
    ShutdownSockets(false);
    JoinLive();
    {
        LocalMutex exchange(m_exchangeMutex);
        CloseSocket(m_cmdSock);
    }
    if (m_pListener != nullptr && !m_bMainEndReported.exchange(true)) {
        m_pListener->mainSessionDisconnected(id, m_bClosedOnRequest.load());
    }
}

// ---- live session ---------------------------------------------------------------------

bool CMDSIHarbex::connectToLive() {
    if (!OpenSocket(m_liveSock)) {
        return false;
    }
    try {
        if (!ConnectSocket(m_liveSock, m_loginInfo.livePort, false)) {
            return false;
        }
        const uint8_t sid[2] = {static_cast<uint8_t>(m_loginInfo.sessionId),
                                static_cast<uint8_t>(m_loginInfo.sessionId >> 8)};
        const std::vector<SocketChannel::WritableItem> items{{sid, 2}};
        if (m_liveSock.write(items) != 2) {
            debugTrace("Live socket SID sending failure!!");
            return false;
        }
    } catch (Exception& e) {
        debugTrace("Harbex live session thread Exception : %s - failed[%d]", "connectToLive", __LINE__);
        return false;
    }
    return true;
}

void CMDSIHarbex::liveSessionThread() {
    const auto id = static_cast<unsigned long>(m_nListenerID);
    const bool ok = connectToLive();
    m_nLiveState = ok ? SessionOpen : SessionClosed;
    if (m_pListener != nullptr) {
        m_pListener->liveSessionConnectResult(id, ok);
    }
    if (!ok) {
        return;
    }
    SocketSource source(m_liveSock);
    try {
        while (m_liveReader.ReadMessage(source, m_pLiveListener != nullptr ? this : nullptr)) {
        }
    } catch (std::exception& e) {
        debugTrace("%s - %s", "liveSessionThread", e.what());
    }
    m_nLiveState = SessionClosed;
    if (m_pListener != nullptr && !m_bLiveEndReported.exchange(true)) {
        m_pListener->liveSessionDisconnected(id, m_bClosedOnRequest.load());
    }
}

void CMDSIHarbex::onVideo(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) {
    m_pLiveListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), codec, channel, data, size);
}

void CMDSIHarbex::onEvent(uint32_t value) {
    m_pLiveListener->eventReceived(static_cast<unsigned long>(m_nListenerID), value);
}

void CMDSIHarbex::onSensor(uint32_t state) {
    m_pLiveListener->sensorEventReceived(static_cast<unsigned long>(m_nListenerID), state);
}

// ---- operations ------------------------------------------------------------------------

eDIRAReturn CMDSIHarbex::Open(const sDIRAOpenParam& param) {
    LocalMutex control(m_controlMutex);
    if (m_bOpened || m_bClosing) {
        debugTrace("%s - %s", "Open", "already opened");
        return DIRA_FAIL;
    }
    m_stOpenParam = param;
    m_bOpened = true;
    m_bMainEndReported = false;
    try {
        m_commandThread.start();
    } catch (Exception& e) {
        debugTrace("%s - %s", "Open", e.message());
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

void CMDSIHarbex::Close() {
    if (OnOwnThread()) {
        // A report handler cannot wait for the thread it runs on; the
        // sessions end and the owner's Close or release joins them.
        debugTrace("%s - %s", "Close", "called from a session thread: sessions shut down, not joined");
        m_bClosedOnRequest = true;
        ShutdownSockets(true);
        WakeCommandThread();
        return;
    }
    StopAll();
    if (m_pListener != nullptr) {
        const auto id = static_cast<unsigned long>(m_nListenerID);
        if (!m_bLiveEndReported.exchange(true)) m_pListener->liveSessionDisconnected(id, true);
        if (!m_bSearchEndReported.exchange(true)) m_pListener->searchSessionDisconnected(id, true);
        if (!m_bMainEndReported.exchange(true)) m_pListener->mainSessionDisconnected(id, true);
    }
}

eDIRAReturn CMDSIHarbex::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    if (m_nCommandState.load() != CmdReady) {
        return DIRA_NOT_CONNECTED;
    }
    if (out == nullptr) {
        return DIRA_FAIL;
    }
    CopyText(out->szHost, sizeof(out->szHost), m_stOpenParam.strHost);
    CopyText(out->szUser, sizeof(out->szUser), m_stOpenParam.strUser);
    out->nPort = m_stOpenParam.nPort;
    const unsigned channels = ChannelCount();
    out->dwChannelCount = channels;
    out->dwRelayCount = m_site.RelayCount();
    const uint8_t permissions = static_cast<uint8_t>(m_loginInfo.permissions);
    out->bPTZAuth = (permissions & kPermissionPTZ) != 0;
    out->bSearchAuth = (permissions & kPermissionSearch) != 0;
    out->bReservedAuth = (permissions & kPermissionThird) != 0;
    // The one-byte field after the three flags, then the word after it.
    reinterpret_cast<uint8_t*>(out)[offsetof(sDIRAConnectionInfo, bReservedAuth) + 1] = 1;
    out->dwReserved1 = 23;
    for (int i = 0; i < 4; ++i) {
        out->wVersion[i] = m_siteChannel.bytes[4 + i];
    }
    for (unsigned i = 0; i < channels && i < kMaxChannels; ++i) {
        sChannelInfo& entry = out->Channels[i];
        const CameraRecord& camera = m_cameras[i];
        CopyText(entry.szName, sizeof(entry.szName), CameraName(camera));
        entry.bExist = (camera[0] & 0x0F) != 0;
        entry.bPTZ = (camera[0] & 0xF0) != 0;
        entry.bHidden = m_loginInfo.Hidden(i);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::OpenSession(unsigned sessionType, unsigned option) {
    (void)option;
    if (sessionType != DIRA_SESSION_LIVE && sessionType != DIRA_SESSION_SEARCH) {
        return DIRA_OK;
    }
    // The live thread cannot restart itself from its own report: it would join itself.
    if (sessionType == DIRA_SESSION_LIVE && OnLiveThread()) {
        debugTrace("[Harbex::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    LocalMutex control(m_controlMutex);
    if (m_nCommandState.load() != CmdReady || m_bClosing) {
        debugTrace("[Harbex::OpenSession] Err - Cmd session not ready!");
        return DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH) {
        // The search connection is not served yet.
        debugTrace("[Harbex::OpenSession] Err - Search session not ready!");
        return DIRA_FAIL;
    }
    if (m_nLiveState.load() != SessionClosed) {
        debugTrace("[Harbex::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    JoinLive();  // a previous run has ended; reclaim it first
    m_nLiveState = SessionConnecting;
    m_bLiveEndReported = false;
    m_bClosedOnRequest = false;
    try {
        m_liveThread.start();
    } catch (Exception& e) {
        m_nLiveState = SessionClosed;
        debugTrace("%s - %s", "OpenSession", e.message());
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::CloseSession(unsigned sessionType) {
    if (sessionType == DIRA_SESSION_LIVE) {
        return m_nLiveState.load() == SessionOpen ? DIRA_OK : DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH) {
        return DIRA_FAIL;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount,
                                   int streamOption) {
    (void)type;
    (void)streamOption;
    if (m_nCommandState.load() != CmdReady) {
        debugTrace("[Harbex::StartLive] Err - Cmd session not ready!");
        return DIRA_FAIL;
    }
    if (m_nLiveState.load() != SessionOpen) {
        debugTrace("[Harbex::StartLive] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    if (maskCount > 0 && channelMasks == nullptr) {
        return DIRA_FAIL;
    }
    const int count = std::clamp(maskCount, 0, kMaxMaskWords);
    const unsigned channels = ChannelCount();
    for (int i = 0; i < count && 32u * static_cast<unsigned>(i) < channels; ++i) {
        Queue(LiveMaskRequest(static_cast<unsigned>(i), channelMasks[i]));
    }
    return DIRA_OK;
}

void CMDSIHarbex::StopLive() {
    m_bClosedOnRequest = true;
    (void)CallerExchange(DvrPacket(kCmdLiveStop, kCategoryStream, 0));
}

eDIRAReturn CMDSIHarbex::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    return CallerExchange(PTZRequest(channel, PTZCode(action), speed));
}

eDIRAReturn CMDSIHarbex::ControlZoom(unsigned channel, bool zoomIn, float speed) {
    return CallerExchange(ZoomRequest(channel, zoomIn, speed));
}

eDIRAReturn CMDSIHarbex::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    const std::optional<DvrPacket> request = PresetRequest(channel, action, preset);
    if (!request) {
        return DIRA_PRESET_UNSUPPORTED;
    }
    return CallerExchange(*request);
}

eDIRAReturn CMDSIHarbex::ControlRelay(unsigned relay, bool on) { return CallerExchange(RelayRequest(relay, on)); }

// ---- search: not served yet ----------------------------------------------------------------

eDIRAReturn CMDSIHarbex::StartSearch(const unsigned*, int, _DIRA_SYSTEMTIME, int) { return DIRA_FAIL; }
eDIRAReturn CMDSIHarbex::SetSearchChannel(eDIRAStreamType, const unsigned*, int) { return DIRA_FAIL; }
eDIRAReturn CMDSIHarbex::SetSearchTime(_DIRA_SYSTEMTIME) { return DIRA_FAIL; }
void CMDSIHarbex::SetSearchSpeed(int) {}
eDIRAReturn CMDSIHarbex::RequestRecordDay(unsigned, unsigned) { return DIRA_FAIL; }
eDIRAReturn CMDSIHarbex::RequestRecordMinute(unsigned, unsigned, unsigned) { return DIRA_FAIL; }
eDIRAReturn CMDSIHarbex::RequestEventCalendar() { return DIRA_OK; }
void CMDSIHarbex::PlayForward(unsigned) {}
void CMDSIHarbex::PlayBackward(unsigned) {}
void CMDSIHarbex::SearchPause() {}
void CMDSIHarbex::StepForward() {}
void CMDSIHarbex::StepBackward() {}
void CMDSIHarbex::RequestEventList(_DIRA_SYSTEMTIME, unsigned, unsigned, unsigned) {}
void CMDSIHarbex::RequestEventListContinue(unsigned, bool) {}
void CMDSIHarbex::JumpToEvent(DIRA_MediaPosition, unsigned) {}
void CMDSIHarbex::StopSearch() {}
void CMDSIHarbex::SetSearchNoDelay(bool) {}
