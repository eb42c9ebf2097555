// The session thread of a VeltroH connection: connect, the login dialogue
// of the DVR's dialect, the keep-alive, and the reading and dispatching of
// answers.

#include "DIRALibrary/src/DIRA_VeltroH/VrHSession.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "DIRALibrary/src/DIRA_VeltroH/VeltroHLimits.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHProcessor.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "networkkit/socket/SocketException.h"

namespace VrH {

// Hands each answer read to the session, or through it to the back-end.
struct CVeltroHSession::Dispatch {
    CVeltroHSession* session;

    // The one handler here whose result can be false: OnBypass() returns false when the DVR
    // refuses the connection. The others return true whatever the answer held.
    bool OnPacket(VrH::PckHeader&, VrH::AnsBypass& answer) { return session->OnBypass(answer); }
    // The flag tells OnLogin(), and through it the site, whether the channel count is to come from
    // the DVR information: false for this login, true for the JPEG login below.
    bool OnPacket(VrH::PckHeader&, VrH::AnsLogin& answer) {
        session->OnLogin(answer.dwCameraMask, answer.dwPTZMask, false);
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsJpegLogin& answer) {
        session->OnLogin(answer.dwCameraMask, answer.dwPTZMask, true);
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsDVRInfo& answer) {
        session->m_site.ApplyDVRInfo(answer);
        return true;
    }
    // Dialects other than kVeltroT send the OS information request as their keep-alive, so its
    // answer counts as a sign of life just as AnsKeepAlive does.
    bool OnPacket(VrH::PckHeader&, VrH::AnsOSInfo&) {
        session->m_connection.keepAlive.KeepAlive();
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsKeepAlive&) {
        session->m_connection.keepAlive.KeepAlive();
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsSystemStatus& answer) {
        session->m_site.ApplySystemStatus(answer.strText);
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsTransportedVideo& answer) {
        session->m_client.onJpegFrame(answer);
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsMonthlyRecord& answer) {
        session->m_client.onRecordDays(answer);
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsDailyRecord& answer) {
        session->m_client.onRecordMinutes(answer);
        return true;
    }
    // Recorded streams on the search connection; live H.264 and MPEG-4
    // frames on the live connection.
    bool OnPacket(VrH::PckHeader&, VrH::AnsSSF& answer) {
        session->m_client.onStream(*session, answer);
        return true;
    }
    // Reached for successful answers only, hence the fixed false for refused; a refusal arrives
    // through OnFailed() and OnOpenRefused().
    bool OnPacket(VrH::PckHeader&, VrH::AnsOpenVODChannel& answer) {
        // Live channels are no play's.
        if (!session->IsLive()) {
            session->m_client.onVODOpenAnswered(answer.byChannel, false);
        }
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsCloseVODChannel& answer) {
        // Closing live channels on the live connection is not the end of a
        // playback stop: only the search connection's answers count.
        if (!session->IsLive()) {
            session->m_client.onVODChannelClosed(answer);
        }
        return true;
    }
    bool OnPacket(VrH::PckHeader&, VrH::AnsPauseVODChannel& answer) {
        if (!session->IsLive()) {
            session->m_client.onVODPauseAnswered(answer.byChannel, false);
        }
        return true;
    }
    // Answers that change nothing.
    template <typename T>
    bool OnPacket(VrH::PckHeader&, T&) {
        // Overload resolution prefers the non-template functions above, so only an answer type
        // without an overload of its own lands here. A new overload takes its type out of this
        // default.
        return true;
    }
};

namespace {

// The map is built once, on first use; C++ makes that initialisation safe when the live and search
// threads arrive together. It is never deleted, so it stays valid for a thread still reading
// during program exit.
const VrH::ProcessorMap<CVeltroHSession::Dispatch>& Processors() {
    static const VrH::ProcessorMap<CVeltroHSession::Dispatch>* const map = [] {
        auto* m = new VrH::ProcessorMap<CVeltroHSession::Dispatch>();
        VrH::FillProcessorMap(*m);
        return m;
    }();
    return *map;
}

}  // namespace

// Passing this makes the session the connection's Client, whose RunSession() and checkKeepAlive()
// are called back. m_connection is declared last, so it is built after and destroyed before the
// members those callbacks use; keep it last.
CVeltroHSession::CVeltroHSession(Client& client, CVeltroHSite& site, const std::atomic<bool>& closing, eMode mode,
                                 const char* threadName)
    : m_client(client), m_site(site), m_closing(closing), m_connection(this, mode, threadName) {}

CVeltroHSession::~CVeltroHSession() = default;

void CVeltroHSession::CloseSites(unsigned count) {
    for (unsigned c = 0; c < count; ++c) {
        // The channel travels as one byte, so count must not exceed 256: channel 255 is the last
        // that can be named.
        VrH::ReqCloseSite close(static_cast<uint8_t>(c));
        (void)Send(&close);
    }
}

// ---- the session thread ------------------------------------------------------

void CVeltroHSession::RunSession(CVeltroHConnection& connection) {
    // The guarded members and the methods marked REQUIRES(SessionOwner()) rest on this assertion;
    // everything below runs on the session thread.
    SessionOwner().assertOnThread("VeltroH session thread");
    const bool live = connection.IsLive();
    std::atomic<int>& state = connection.state;
    std::atomic<bool>& stopRequest = connection.stopRequest;
    // Cleared before the connected report: a stop asked for right after the
    // report must not be lost.
    stopRequest = false;
    // State is 1 while connecting and logging in, 2 while the session runs and 0 when idle.
    state = 1;
    // The run works on its own copy of the parameters, so host, user and password stay the same
    // from connect to the end of the run.
    m_param = m_site.OpenParam();

    bool ok = false;
    // Leftovers of an earlier run are cleared here. UNKNOWN also means that no step has named a
    // cause yet, which the time-out check below relies on.
    m_failureReason = DIRA_FAILURE_UNKNOWN;
    m_failureDetail.clear();
    m_bBroken = false;
    connection.readTimedOut = false;
    if (connection.OpenChannel()) {
        // The connect and login end within their limit whatever the DVR
        // sends; a DVR dripping its answers does not keep them going.
        connection.SetReadDeadline(VeltroHTiming::Current().loginLimitMs);
        // A refused login leaves connectToServer() as a VeltroHError thrown by OnFailed(). Each
        // handler only traces: ok stays false, and the reason was recorded before the throw.
        try {
            ok = connectToServer();
        } catch (VeltroHError& e) {
            debugTrace("%s - %s", "connectToServer", e.what());
        } catch (Exception& e) {
            debugTrace("%s - %s", "connectToServer", e.message());
        } catch (std::exception& e) {
            debugTrace("%s - %s", "connectToServer", e.what());
        }
    }
    // Lifted on success and failure alike. Left in place, the login limit would also cut off the
    // reading loop of a healthy session.
    connection.ClearReadDeadline();
    if (!ok) {
        // A time-out explains the failure only if nothing more exact was recorded: a refused login
        // keeps DIRA_FAILURE_LOGIN_REFUSED even when readTimedOut is set.
        if (m_failureReason == DIRA_FAILURE_UNKNOWN && connection.readTimedOut.load()) {
            m_failureReason = DIRA_FAILURE_NO_ANSWER;
        }
        connection.CloseChannel();
    }
    // Stored before the report, so a client asking State() inside sessionConnected() sees the
    // outcome. After a failure that call is the only report; sessionEnded() does not follow.
    state = ok ? 2 : 0;
    m_client.sessionConnected(*this, ok);
    if (!ok) {
        return;
    }

    try {
        connection.StartKeepAlive();
        // Expected id 0 takes any answer. The loop ends when a read fails, the DVR announces an
        // impossible length or refuses the connection, or, on the search connection, on a stop
        // request or the DVR's close.
        while (recvServerPacket(0)) {
        }
    } catch (...) {
        // Nothing is rethrown, so the clean-up below runs and the client still gets its
        // sessionEnded().
        debugTrace(live ? "Veltro Live session thread exception!" : "Veltro Search session thread exception!");
    }

    // The order matters: the close requests need the open socket, and the keep-alive is stopped
    // before the channel it sends on is closed. If the connection is already gone, the sends fail
    // and are ignored.
    CloseSites(m_site.ChannelCount());
    connection.StopKeepAlive();
    connection.CloseChannel();
    state = 0;
    // The flag is read for the report before the search session clears it below. A live session
    // keeps its flag until its next run resets it.
    m_client.sessionEnded(*this, stopRequest.load());
    if (!live) {
        stopRequest = false;
    }
}

bool CVeltroHSession::connectToServer() {
    try {
        // A plain false leaves the reason UNKNOWN; RunSession() turns that into
        // DIRA_FAILURE_NO_ANSWER if a read timed out.
        if (!m_connection.Connect(m_param.strHost.c_str(), m_param.nPort)) {
            return false;
        }
    } catch (SocketAddressException& e) {
        debugTrace("veltro session thread Exception : %s - failed[%d]", "connectToServer", __LINE__);
        // This failure has a fixed reason, while the handler below derives its reason from the
        // error number of the exception.
        m_failureReason = DIRA_FAILURE_HOST_NOT_FOUND;
        return false;
    } catch (Exception& e) {
        debugTrace("veltro session thread Exception : %s - failed[%d]", "connectToServer", __LINE__);
        m_failureReason = DIRAConnectFailureOfErrno(e.errorCode());
        return false;
    }
    // Connecting can take a while. A Close that began meanwhile is noticed here, before any login
    // packet goes out.
    if (m_closing.load()) {
        return false;
    }
    m_connection.ArmSilenceLimit();
    // Set before the login: checkKeepAlive() gives up at once on a search connection that is not
    // marked connected.
    m_connection.connected = true;
    return loginToServer();
}

// ---- the login dialogue ------------------------------------------------------------

bool CVeltroHSession::SendAndAwait(VrH::VrhPacket* packet, uint32_t expectedId, const char* sendFailure,
                                   const char* answerFailure, bool printOnly) {
    // Success means that an answer was taken, not that the DVR agreed: recvServerPacket() also
    // returns true after a refusal that OnFailed() let pass, or after a malformed answer was
    // dropped. A step that needs consent must check for it separately, as the login does with
    // loginAccepted.
    const char* failure = nullptr;
    if (!Send(packet)) {
        failure = sendFailure;
    } else if (!recvServerPacket(expectedId)) {
        failure = answerFailure;
    } else {
        return true;
    }
    // printOnly changes only where the text goes, the console instead of the trace; the step still
    // fails.
    if (printOnly) {
        consolePrint("%s\n", failure);
    } else {
        debugTrace("%s", failure);
    }
    return false;
}

bool CVeltroHSession::loginToServer() {
    if (m_dialect == kVeltroT) {
        return LoginVeltroT();
    }
    std::atomic<bool>& accepted = m_connection.loginAccepted;
    // Cleared before sending, so an acceptance from an earlier run cannot pass for this one.
    // OnLogin() sets it when a successful login answer is dispatched.
    accepted = false;
    if (m_dialect == kJpegLogin) {
        VrH::ReqJpegLogin login(false, m_param.strUser, m_param.strPassword, m_byOEM);
        login.site = CredentialSite();
        if (!SendAndAwait(&login, VrH::PacketID::AnsJpegLogin, "Login packet sending failure!!",
                          "Login packet Answer failure!!")) {
            return false;
        }
    } else {
        // The enciphered login cannot be built without the credential key.
        if (!HaveCredentialKey()) {
            return false;
        }
        VrH::ReqLogin login(true, m_param.strUser, m_param.strPassword, m_byOEM);
        login.site = CredentialSite();
        if (!SendAndAwait(&login, VrH::PacketID::AnsLogin, "Login packet sending failure!!",
                          "Login packet Answer failure!!")) {
            return false;
        }
    }
    // Only a login answer with success logs the connection in.
    if (!accepted.load()) {
        debugTrace("%s", "Login packet Answer failure!!");
        // Reached without an exception when OnFailed() let a refused login pass because of
        // loginRetry, or when the login answer was malformed and dropped.
        m_failureReason = DIRA_FAILURE_LOGIN_REFUSED;
        return false;
    }
    // The bypass questions from here on share one answer id, so the id check cannot tell their
    // answers apart; OnBypass() does it by the text. Sending one and awaiting its answer before
    // the next keeps them in step.
    VrH::ReqBypass info("DVR_INFO_REQUEST");
    if (!SendAndAwait(&info, VrH::PacketID::AnsBypass, "INFO_REQUEST packet sending failure!!",
                      "INFO_REQUEST Answer failure!!")) {
        return false;
    }
    if (IsLive()) {
        // While this answer is being handled, ApplyFirmwareVersion() may send the DVR information
        // request and read its answer, so recvServerPacket() runs nested inside this await.
        VrH::ReqBypass version("DVR_INFO_VER");
        if (!SendAndAwait(&version, VrH::PacketID::AnsBypass, "INFO_VER packet sending failure!!",
                          "INFO_VER Answer failure!!")) {
            return false;
        }
    }
    // A refusal comes as a successful packet with a FAIL text. OnBypass() recognises it and sets
    // m_bConnectionRefused, which makes the read return false and ends the login with
    // DIRA_FAILURE_SESSIONS_FULL.
    VrH::ReqBypass increase("CONNECTION_INCREASE");
    if (!SendAndAwait(&increase, VrH::PacketID::AnsBypass, "CONNECTION_INCREASE packet sending failure!!",
                      "CONNECTION_INCREASE Answer failure!!")) {
        return false;
    }
    VrH::ReqBypass dual("DUAL_STREAM_INFO");
    if (!SendAndAwait(&dual, VrH::PacketID::AnsBypass, "DUAL_STREAM_INFO packet sending failure!!",
                      "DUAL_STREAM_INFO Answer failure!!", true)) {
        return false;
    }
    if (m_dialect != kJpegLogin) {
        return true;
    }
    VrH::ReqBypass zone("QUERY_TIMEZONE");
    if (!SendAndAwait(&zone, VrH::PacketID::AnsBypass, "QUERY_TIMEZONE packet sending failure!!",
                      "QUERY_TIMEZONE Answer failure!!")) {
        return false;
    }
    VrH::ReqHwInfo hw;
    // Id 0 lets any packet complete this step, even one with an id the processor map does not
    // know.
    if (!SendAndAwait(&hw, 0, "ReqHwInfo packet sending failure!!", "ReqHwInfo Answer failure!!")) {
        return false;
    }
    VrH::ReqProtoVersion proto;
    if (!SendAndAwait(&proto, VrH::PacketID::AnsProtoVersion, "ReqProtoVersion sending failure!!",
                      "ReqProtoVersion Answer failure!!")) {
        return false;
    }
    // Its answer is not awaited: the reading loop of RunSession() picks it up later, where it
    // counts as a sign of life.
    VrH::ReqOSInfo os;
    if (!Send(&os)) {
        debugTrace("%s", "ReqOSInfo sending failure!!");
        return false;
    }
    return true;
}

bool CVeltroHSession::LoginVeltroT() {
    std::atomic<bool>& accepted = m_connection.loginAccepted;
    accepted = false;
    {
        // The inner scope ends the login packet's life as soon as it is sent, before the wait for
        // the answer.
        VrH::ReqVeltroTLogin login(m_param.strUser, m_param.strPassword, m_byOEM);
        if (!Send(&login)) {
            debugTrace("%s", "VeltroT - Login packet sending failure!!");
            return false;
        }
    }
    if (!recvServerPacket(VrH::PacketID::AnsLogin)) {
        debugTrace("%s", "VeltroT - Login packet receive failure!!");
        return false;
    }
    if (!accepted.load()) {
        debugTrace("%s", "VeltroT - Login packet receive failure!!");
        m_failureReason = DIRA_FAILURE_LOGIN_REFUSED;
        return false;
    }
    // This dialect skips the bypass questions and asks for the DVR information directly, so
    // ApplyDVRInfo() fills the site here.
    VrH::ReqVeltroTDVRInfo info(m_param.strUser);
    return SendAndAwait(&info, VrH::PacketID::AnsDVRInfo, "VeltroT - reqDVRInfo packet sending failure!!",
                        "VeltroT - reqDVRInfo packet receive failure!!");
}

void CVeltroHSession::OnLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo) {
    // The site is filled before loggedIn turns true, so code that tests the flag first finds the
    // masks in place. loginAccepted belongs to this connection alone, while the site is shared
    // with the other session.
    m_site.FillFromLogin(cameraMask, ptzMask, channelCountFromInfo);
    m_site.loggedIn = true;
    m_connection.loginAccepted = true;
}

bool CVeltroHSession::OnBypass(const VrH::AnsBypass& answer) {
    // Bypass answers are read on a session thread only.
    SessionOwner().assertOnThread("VeltroH session thread");
    const std::string& text = answer.strText;
    debugTrace("%s", text.c_str());
    consolePrint("Received bypass packet : %s\n", text.c_str());
    // The refusal is compared as a whole, line feed included, whereas the other answers are
    // matched by their beginning. Any other text, such as a successful increase, falls through and
    // returns true.
    if (text == "CONNECTION_INCREASE = FAIL\n") {
        // Both the flag and the false result are needed: recvServerPacket() ends the connection
        // only when it sees the two together.
        m_bConnectionRefused = true;
        m_failureReason = DIRA_FAILURE_SESSIONS_FULL;
        return false;
    }
    if (VrH::StartsWith(text, "DVR_INFO_VER")) {
        ApplyFirmwareVersion(text);
    } else if (VrH::StartsWith(text, "DUAL_STREAM_INFO")) {
        // nothing to do
    } else if (VrH::StartsWith(text, "DVR_INFO_REQUEST")) {
        m_site.ApplyModel(text);
    } else if (VrH::StartsWith(text, "B_H=")) {
        // The answer to QUERY_TIMEZONE does not repeat the question's name; it is known by how it
        // begins.
        m_site.ApplyTimeZone(text);
    }
    return true;
}

void CVeltroHSession::ApplyFirmwareVersion(const std::string& text) {
    const VrH::sFirmwareVersion version = VrH::ParseFirmwareVersion(text);
    // The site returns the frame limit for this version, which together with the version and the
    // model name decides whether the user name must be enciphered.
    const uint16_t maxFrame = m_site.ApplyFirmwareVersion(version);
    if (!version.requestInfo) {
        return;
    }
    const bool encoded = VrH::DVRInfoEnciphered(maxFrame, version, CVeltroHSite::ModelName());
    if (encoded) {
        WarnIfNoCredentialKey(version, CredentialSite());
    }
    VrH::ReqDVRInfo request(encoded, m_param.strUser);
    request.site = CredentialSite();
    // Without a key every attempt fails before anything is sent; the login
    // then goes on without the DVR information.
    for (int attempt = 0; attempt < 6 && !m_bBroken; ++attempt) {
        if (!Send(&request)) {
            continue;
        }
        if (recvServerPacket(VrH::PacketID::AnsDVRInfo)) {
            break;
        }
    }
}

VrH::CredentialSite CVeltroHSession::CredentialSite() const { return {m_param.strHost, m_param.nPort}; }

bool CVeltroHSession::HaveCredentialKey() {
    std::string reason;
    // The key is loaded only to learn whether it exists, and this copy is wiped at once. Checking
    // ahead gives the failure a precise reason instead of a failed send.
    std::optional<VrH::CredentialKey> key = VrH::LoadCredentialKey(CredentialSite(), &reason);
    if (key) {
        VrH::SecureWipe(key->data(), key->size());
        return true;
    }
    // The key library's own words name the variable, and the file where it knows it.
    const std::string file = VrH::CredentialKeyFilePath();
    m_failureReason = DIRA_FAILURE_CREDENTIAL_KEY;
    m_failureDetail = reason;
    // The path is added only when it is known and the reason does not already contain it, so the
    // user never reads it twice.
    if (!file.empty() && reason.find(file) == std::string::npos) {
        m_failureDetail += " (key file: " + file + ")";
    }
    debugTrace("%s", m_failureDetail.c_str());
    return false;
}

// Unlike HaveCredentialKey(), this leaves the failure reason alone, because the login continues
// without the DVR information.
void CVeltroHSession::WarnIfNoCredentialKey(const VrH::sFirmwareVersion& version, const VrH::CredentialSite& site) {
    std::string reason;
    if (VrH::LoadCredentialKey(site, &reason)) {
        return;
    }
    const std::string file = VrH::CredentialKeyFilePath();
    char text[640];
    // snprintf cuts the text at 639 characters plus the terminator, so a long reason or path
    // shortens the message but cannot overrun the buffer.
    std::snprintf(text, sizeof text,
                  "VeltroH DVR of firmware %u.%u.%u.%u takes the DVR information request only with an enciphered "
                  "user name, and %s (the key is read from the environment variable %s or the file %s): the DVR "
                  "information is not requested",
                  version.part[0], version.part[1], version.part[2], version.part[3], reason.c_str(),
                  VrH::kCredentialKeyEnvironment, file.empty() ? "(no configuration folder)" : file.c_str());
    debugTrace("%s", text);
    ILogHandler::instance()->log(2, text, "CMDSIVeltroH::ApplyFirmwareVersion");
}

void CVeltroHSession::OnFailed(const VrH::PckHeader& header, VrH::IFormatter* reader) {
    if (header.dwID == VrH::PacketID::AnsLogin || header.dwID == VrH::PacketID::AnsJpegLogin) {
        // exchange() reads and clears the flag in one step, so one refusal uses it up even if both
        // sessions are refused at the same time. The read then returns true, but loginAccepted is
        // still false and loginToServer() ends this login.
        if (m_site.loginRetry.exchange(false)) {
            return;
        }
        // Recorded before the throw, since RunSession() only traces the exception.
        m_failureReason = DIRA_FAILURE_LOGIN_REFUSED;
        throw VeltroHError(header.dwID == VrH::PacketID::AnsLogin ? "Login failure!" : "Jpeg Login failure!");
    }
    if (header.dwID == VrH::PacketID::AnsNextVODFile && !IsLive()) {
        OnNextFileRefused(header, reader);
        return;
    }
    if (header.dwID == VrH::PacketID::AnsOpenVODChannel && !IsLive()) {
        OnOpenRefused(header, reader);
        return;
    }
    if (header.dwID == VrH::PacketID::AnsPauseVODChannel && !IsLive()) {
        // A refusal without a body comes with a null reader and names no channel: the client then
        // gets an empty optional, and the trace shows -1.
        std::optional<uint8_t> channel;
        if (reader != nullptr) {
            VrH::AnsPauseVODChannel answer;
            answer.Syncronize(reader);
            channel = answer.byChannel;
        }
        debugTrace("[CH:%d] the DVR refused to pause or resume the stream (0x%08x)",
                   channel ? static_cast<int>(*channel) : -1, header.dwResult);
        m_client.onVODPauseAnswered(channel, true);
        return;
    }
    // The channel is found only in the body, so a stream refusal without one is dropped. Failed
    // answers of other kinds are ignored here, and reading goes on.
    if (header.dwID == VrH::PacketID::AnsSSF && reader != nullptr) {
        OnStreamRefused(header, reader);
    }
}

void CVeltroHSession::OnStreamRefused(const VrH::PckHeader& header, VrH::IFormatter* reader) {
    VrH::AnsSSF answer;
    answer.Syncronize(reader);
    const int channel = answer.byChannel;
    // The switch only picks the trace text; what the refusal means for the play is decided after
    // it.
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
        case VrH::Result::VG_ERR_VOD_EOFRAME:
            debugTrace("[CH:%d]VG_ERR_VOD_EOFRAME\n", channel);
            break;
        case VrH::Result::VG_ERR_VOD_NODIR:
            debugTrace("[CH:%d]VG_ERR_VOD_NODIR\n", channel);
            break;
        default:
            debugTrace("[CH:%d]recorded stream refused (0x%08x)\n", channel, header.dwResult);
            break;
    }
    // A live stream has no files, and belongs to no play.
    if (IsLive()) {
        return;
    }
    // End of file is the one code that keeps the play going, as the client then asks for the next
    // file. VG_ERR_VOD_NOFILE, for example, takes the path below and ends the play.
    if (header.dwResult == VrH::Result::VG_ERR_VOD_EOFRAME) {
        m_client.onVODFileEnded(answer.byChannel);
        return;
    }
    // Whatever else the DVR refuses the stream for, it is not asked for more
    // of it, and sends nothing more: the channel's play has ended.
    m_client.onVODStreamEnded(answer.byChannel);
}

void CVeltroHSession::OnOpenRefused(const VrH::PckHeader& header, VrH::IFormatter* reader) {
    std::optional<uint8_t> channel;
    if (reader != nullptr) {
        VrH::AnsOpenVODChannel answer;
        answer.Syncronize(reader);
        channel = answer.byChannel;
    }
    // The name may be null for a code the table does not know, hence the fallback in the trace.
    const char* name = VrH::ResultCodeName(header.dwResult);
    debugTrace("[CH:%d]%s (open)\n", channel ? static_cast<int>(*channel) : -1, name ? name : "unknown code");
    m_client.onVODOpenAnswered(channel, true);
}

void CVeltroHSession::OnNextFileRefused(const VrH::PckHeader& header, VrH::IFormatter* reader) {
    const char* name = VrH::ResultCodeName(header.dwResult);
    // Ending a play needs its channel, so a refusal that names none is only traced. Open and pause
    // refusals differ: they are reported with an empty channel.
    if (reader == nullptr) {
        debugTrace("[VeltroH] the next file was refused (%s) without naming its channel", name ? name : "unknown code");
        return;
    }
    VrH::AnsNextVODFile answer;
    answer.Syncronize(reader);
    // At the end of its recordings a DVR refuses the next file
    // (VG_ERR_VOD_NOFILE) instead of refusing the stream; whatever the code,
    // no further file of the channel comes: its play has ended.
    debugTrace("[CH:%d]%s (next file)\n", static_cast<int>(answer.byChannel), name ? name : "unknown code");
    m_client.onVODStreamEnded(answer.byChannel);
}

// ---- keep-alive ------------------------------------------------------------------

bool CVeltroHSession::sendKeepAlive() {
    // Each dialect must send the request whose answer refreshes keepAlive: AnsKeepAlive for this
    // one, AnsOSInfo for the others.
    if (m_dialect == kVeltroT) {
        VrH::ReqKeepAlive request;
        return Send(&request);
    }
    VrH::ReqOSInfo request;
    return Send(&request);
}

// One step of the supervision: true asks for another step, false ends it. Each step either sends a
// request or sleeps, so a step that has just sent is followed by one that waits.
bool CVeltroHSession::checkKeepAlive(CVeltroHConnection& connection) {
    try {
        if (!connection.IsLive() && !connection.connected.load()) {
            return false;
        }
        const VrH::VeltroHLimits limits = VeltroHTiming::Current();
        const uint32_t timeout = limits.keepAliveTimeoutMs;
        const uint32_t interval = limits.keepAliveIntervalMs;
        const Deadline answerDue = connection.keepAlive.Timeout(timeout);
        if (answerDue.Passed()) {
            // Only the supervision ends: a DVR may stream without answering
            // keep-alives. A connection on which nothing at all arrives is
            // judged dead by its reader (see ArmSilenceLimit).
            throw VeltroHError("Keep alive timed out!!!!");
        }
        std::atomic<int64_t>& lastSend = connection.lastKeepAliveSend;
        // For example, with an interval of 10 s, a time-out of 30 s, the last send at 100 s and
        // the last answer at 85 s, the send is due at 110 s and the answer at 115 s, so the wait
        // runs to 110 s. Had the last answer come at 75 s, it would end at 105 s and the next step
        // would throw.
        const Deadline sendDue = Deadline::After(lastSend.load(), interval);
        if (!sendDue.Passed()) {
            // Sleep until the next send or the time-out, whichever comes first;
            // a stop request wakes the wait.
            return connection.KeepAliveWait(Deadline::Earliest(sendDue, answerDue));
        }
        // Stamped before sending, so the time a slow send takes counts towards the interval.
        lastSend.store(Deadline::NowUs());
        if (!sendKeepAlive()) {
            throw VeltroHError("Keep alive sending failure!!");
        }
        return true;
    } catch (VeltroHError& e) {
        // Time-out and failed send both end here: they are traced and stop the supervision, but
        // the connection is not closed.
        debugTrace("%s", e.what());
    }
    return false;
}

// ---- receiving -----------------------------------------------------------------

void CVeltroHSession::RefuseLength(const VrH::PckHeader& header) {
    // Sized like the failure detail, so a longer text is cut here and not later.
    char text[sDIRAConnectFailure::kDetailSize];
    std::snprintf(text, sizeof text,
                  "the DVR announced an answer (id 0x%08x) of %u bytes, more than any answer can be (%u): the "
                  "connection is closed",
                  header.dwID, header.dwLength, CVeltroHConnection::kBodyBoundBytes);
    debugTrace("[VeltroH::recvPacket] ERR - %s", text);
    // Whatever follows cannot be read as answers any more, and waiting for
    // such a body would only end at the time limits: the connection ends
    // now, and a step of the login that would try again finds it closed.
    m_bBroken = true;
    m_connection.Shutdown(false);
    m_failureDetail = text;  // told when the login fails by it
}

bool CVeltroHSession::recvServerPacket(uint32_t expectedId) {
    CVeltroHConnection& connection = m_connection;
    const VrH::ProcessorMap<Dispatch>& processors = Processors();
    Dispatch dispatch{this};
    for (;;) {
        // Tested between packets, so a packet already begun is finished first. It also ends a
        // search login that is still under way.
        if (!connection.IsLive() && connection.stopRequest.load()) {
            return false;
        }
        // A play reads at the pace of its pictures, so what the DVR sent
        // before closing could keep the reader busy for long: the close is
        // taken as soon as it has come.
        if (!connection.IsLive() && connection.PeerClosed()) {
            debugTrace("%s", "[VeltroH::recvPacket] the DVR closed the search connection");
            return false;
        }
        VrH::PckHeader header;
        if (!connection.ReadHeader(header)) {
            return false;
        }
        // Checked before the id is looked up, so an unknown packet cannot make DrainBody() read an
        // endless body either. A length equal to the bound is still accepted.
        if (header.dwLength > CVeltroHConnection::kBodyBoundBytes) {
            RefuseLength(header);
            return false;
        }
        auto found = processors.find(header.dwID);
        if (found == processors.end()) {
            debugTrace("Not found packet ID!![0x%08x]", header.dwID);
            // The body must be consumed even though nobody wants it; otherwise its bytes would be
            // read as the next header.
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
            debugTrace(
                "[VeltroH::recvPacket] ERR - Packet header recving failure!! [Unmatched packet that wanna receive]");
            // Leaving with the body unread is acceptable only because the login then fails and the
            // channel is closed. While the DVR information is awaited, the other packet is handled
            // normally instead, and it too ends the call with true.
            if (expectedId != VrH::PacketID::AnsDVRInfo) {
                return false;
            }
        }
        // Counted on the header alone, so a slow body or a failure result does not hide that the
        // DVR is alive; the handler in Dispatch runs only for successful answers.
        if (header.dwID == VrH::PacketID::AnsOSInfo) {
            connection.keepAlive.KeepAlive();
        }
        if (!connection.ReadBody(header)) {
            return false;
        }
        // The memory of a long body goes back however its handling ends.
        struct BodyEnd {
            CVeltroHConnection& connection;
            ~BodyEnd() { connection.EndBody(); }
        } bodyEnd{connection};
        // Declared after bodyEnd and therefore destroyed before it, so the reader never outlives
        // the body it reads.
        VrH::CPacketDeserializer reader(connection.Body(), header.dwLength);
        try {
            if (header.dwResult == VrH::Result::VG_ERR_SUCCESS) {
                const bool ok = found->second->Process(&dispatch, header, &reader);
                // The flag is cleared as it is used, so it cannot end a later run of the same
                // session.
                if (!ok && m_bConnectionRefused) {
                    m_bConnectionRefused = false;
                    return false;
                }
            } else {
                OnFailed(header, header.dwLength > 0 ? &reader : nullptr);
            }
        } catch (VrH::MalformedPacketException& e) {
            // The whole body was already read by its announced length, so the next header is still
            // in place and only this answer is lost. A VeltroHError from OnFailed() is not caught
            // here and ends the login.
            debugTrace("[VeltroH::recvPacket] ERR - malformed answer 0x%08x dropped: %s", header.dwID, e.message());
        }
        // A packet with a body ends the call even after the DVR information.
        if (header.dwLength > 0 || !continueAfter) {
            return true;
        }
    }
}

}  // namespace VrH
