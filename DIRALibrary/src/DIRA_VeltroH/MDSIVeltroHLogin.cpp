// The login dialogue of a VeltroH connection, the keep-alive, and the
// handling of the answers met during the login.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DIRALibrary/src/DIRA_VeltroH/MDSIVeltroH.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHCredential.h"
#include "DIRALibrary/src/DIRA_VeltroH/VrHLoginText.h"
#include "basekit/ClockTick.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"

namespace {

// The DVR model name of the last model answer, shared by every back-end.
Mutex& ModelNameMutex() {
    // Created on first use and never deleted, so it is still valid if a thread asks for the model
    // name while the program exits.
    static Mutex* const mutex = new Mutex();
    return *mutex;
}
std::string& ModelNameText() {
    // Lives as long as the mutex. The caller gets a bare reference, so it must hold ModelNameMutex
    // for as long as it uses the text.
    static std::string* const text = new std::string();
    return *text;
}

// Copies text up to its first zero byte, cut to fit, zero-terminated.
void CopyText(char* out, size_t size, const std::string& text) {
    // Without a zero byte find returns npos, the largest size_t, and min falls back to the full
    // length. With a size of 8, "camera-01" is cut to the 7 characters "camera-" and out[7]
    // becomes zero. size must be at least 1, because size - 1 would wrap at 0.
    const size_t end = std::min(text.find('\0'), text.size());
    const size_t n = std::min(end, size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

// Returns a copy made under the lock, since another back-end may replace the shared text at any
// moment.
std::string CMDSIVeltroH::ModelName() {
    LocalMutex lock(ModelNameMutex());
    return ModelNameText();
}

// ---- login and keep-alive ----------------------------------------------------------

bool CMDSIVeltroH::LoginAccepted(eSSFStatus mode) const {
    // Any mode other than SSF_LIVE reads the search session.
    return (mode == SSF_LIVE ? m_live : m_search).loginAccepted.load();
}

// One step of the login dialogue: send, then wait for the answer with the expected id. The result
// tells only whether that exchange worked; what the answer says is handled by the OnPacket
// overloads, which leave it in members such as loginAccepted. The two texts let the log tell a
// failed send from a failed answer.
bool CMDSIVeltroH::SendAndAwait(eSSFStatus mode, VrH::VrhPacket* packet, uint32_t expectedId,
                                const char* sendFailure, const char* answerFailure, bool printOnly) {
    const char* failure = nullptr;
    if (!Send(mode, packet)) {
        failure = sendFailure;
    } else if (!recvServerPacket(mode, expectedId)) {
        failure = answerFailure;
    } else {
        return true;
    }
    if (printOnly) {
        consolePrint("%s\n", failure);
    } else {
        debugTrace("%s", failure);
    }
    return false;
}

// Runs the dialogue in a fixed order, each awaited step ending before the next request goes out,
// and gives up at the first failure. The model decides the kind of login packet and the length of
// the dialogue: DIRA_MODEL_VELTROH goes on to the time zone, hardware, protocol and OS requests,
// the others are done after DUAL_STREAM_INFO.
bool CMDSIVeltroH::loginToServer(eSSFStatus connectMode) {
    std::atomic<bool>& accepted = Conn(connectMode).loginAccepted;
    // Cleared before the request, so that the acceptance of an earlier login on this connection
    // cannot count for this one.
    accepted = false;
    const uint8_t oem = static_cast<uint8_t>(OEMCode());
    if (m_nModelID == DIRA_MODEL_VELTROH) {
        VrH::ReqJpegLogin login(false, m_stOpenParam.strUser, m_stOpenParam.strPassword, oem);
        if (!SendAndAwait(connectMode, &login, VrH::PacketID::AnsJpegLogin, "Login packet sending failure!!",
                          "Login packet Answer failure!!")) {
            return false;
        }
    } else {
        VrH::ReqLogin login(true, m_stOpenParam.strUser, m_stOpenParam.strPassword, oem);
        if (!SendAndAwait(connectMode, &login, VrH::PacketID::AnsLogin, "Login packet sending failure!!",
                          "Login packet Answer failure!!")) {
            return false;
        }
    }
    // Only a login answer with success logs the connection in.
    if (!accepted.load()) {
        debugTrace("%s", "Login packet Answer failure!!");
        return false;
    }
    // Must come before DVR_INFO_VER: its answer brings the model name and the maximum frame value
    // that ApplyFirmwareVersion uses.
    VrH::ReqBypass info("DVR_INFO_REQUEST");
    if (!SendAndAwait(connectMode, &info, VrH::PacketID::AnsBypass, "INFO_REQUEST packet sending failure!!",
                      "INFO_REQUEST Answer failure!!")) {
        return false;
    }
    // Asked on the live connection only. Handling its answer may start a further exchange, the DVR
    // information request, before this step returns.
    if (connectMode == SSF_LIVE) {
        VrH::ReqBypass version("DVR_INFO_VER");
        if (!SendAndAwait(connectMode, &version, VrH::PacketID::AnsBypass, "INFO_VER packet sending failure!!",
                          "INFO_VER Answer failure!!")) {
            return false;
        }
    }
    // The DVR may refuse here, after an accepted login; OnPacket then sets m_bConnectionRefused
    // and returns false.
    VrH::ReqBypass increase("CONNECTION_INCREASE");
    if (!SendAndAwait(connectMode, &increase, VrH::PacketID::AnsBypass,
                      "CONNECTION_INCREASE packet sending failure!!", "CONNECTION_INCREASE Answer failure!!")) {
        return false;
    }
    // A failure here is printed to the console instead of traced, yet it ends the login like any
    // other.
    VrH::ReqBypass dual("DUAL_STREAM_INFO");
    if (!SendAndAwait(connectMode, &dual, VrH::PacketID::AnsBypass, "DUAL_STREAM_INFO packet sending failure!!",
                      "DUAL_STREAM_INFO Answer failure!!", true)) {
        return false;
    }
    if (m_nModelID != DIRA_MODEL_VELTROH) {
        return true;
    }
    VrH::ReqBypass zone("QUERY_TIMEZONE");
    if (!SendAndAwait(connectMode, &zone, VrH::PacketID::AnsBypass, "QUERY_TIMEZONE packet sending failure!!",
                      "QUERY_TIMEZONE Answer failure!!")) {
        return false;
    }
    VrH::ReqHwInfo hw;
    if (!SendAndAwait(connectMode, &hw, 0, "ReqHwInfo packet sending failure!!", "ReqHwInfo Answer failure!!")) {
        return false;
    }
    VrH::ReqProtoVersion proto;
    if (!SendAndAwait(connectMode, &proto, VrH::PacketID::AnsProtoVersion, "ReqProtoVersion sending failure!!",
                      "ReqProtoVersion Answer failure!!")) {
        return false;
    }
    // Sent without waiting. Its AnsOSInfo is handled whenever it arrives and then counts as the
    // first sign of life for the keep-alive.
    VrH::ReqOSInfo os;
    if (!Send(connectMode, &os)) {
        debugTrace("%s", "ReqOSInfo sending failure!!");
        return false;
    }
    return true;
}

bool CMDSIVeltroH::sendKeepAlive(eSSFStatus connectMode) {
    // The OS information request doubles as the keep-alive: the DVR's AnsOSInfo refreshes the time
    // stamp that CheckKeepAliveOf tests.
    VrH::ReqOSInfo request;
    return Send(connectMode, &request);
}

// Checks without sleeping, whereas KeepAliveStep may wait until the next send is due. A mode that
// is neither live nor search has no connection to check.
bool CMDSIVeltroH::checkKeepAlive(eSSFStatus connectMode) {
    if (connectMode != SSF_LIVE && connectMode != SSF_SEARCH) {
        return false;
    }
    return CheckKeepAliveOf(Conn(connectMode), false);
}

bool CMDSIVeltroH::KeepAliveStep(CVeltroHConnection& connection) { return CheckKeepAliveOf(connection, true); }

// One pass of the supervision; true means go on. It first tests the age of the last answer, then
// either waits or reports that no send is due yet, or sends a keep-alive. A time-out and a failed
// send both throw to the catch below, which logs them and returns false.
bool CMDSIVeltroH::CheckKeepAliveOf(CVeltroHConnection& connection, bool wait) {
    const eSSFStatus connectMode = connection.IsLive() ? SSF_LIVE : SSF_SEARCH;
    try {
        // A search connection that is down ends its supervision quietly, without a log entry; the
        // live connection is not tested here.
        if (connectMode == SSF_SEARCH && !connection.connected.load()) {
            return false;
        }
        const uint32_t timeout = VeltroHTiming::KeepAliveTimeoutMs();
        const uint32_t interval = VeltroHTiming::KeepAliveIntervalMs();
        sKeepAliveInfo& info = connection.keepAlive;
        if (!info.Check(timeout)) {
            // Only the supervision ends: a DVR may stream without answering
            // keep-alives. A connection on which nothing at all arrives is
            // judged dead by its reader (see ArmSilenceLimit).
            throw VeltroHError("Keep alive timed out!!!!");
        }
        std::atomic<uint32_t>& lastSend = connection.lastKeepAliveSend;
        const uint32_t now = ClockTick::current();
        const uint32_t sinceSend = ClockTick::difference(lastSend.load(), now);
        if (sinceSend < interval) {
            if (!wait) {
                return true;
            }
            // Sleep until the next send or the time-out, whichever comes first;
            // a stop request wakes the wait.
            const uint32_t sinceAnswer = ClockTick::difference(info.Stamp(), now);
            // Check ran before now was read, so the answer may have grown older than the time-out
            // meanwhile; the test keeps the unsigned subtraction from wrapping into a huge wait.
            // For illustration, take an interval of 5000 and a time-out of 12000: with the last
            // send 3000 ago and the last answer 11000 ago, 2000 remain to the send and 1000 to the
            // time-out, so the wait is 1000.
            const uint32_t untilTimeout = sinceAnswer < timeout ? timeout - sinceAnswer : 0;
            return connection.KeepAliveWait(std::min(interval - sinceSend, untilTimeout));
        }
        // Stamped before the send, so the interval counts from the attempt, not from its
        // completion.
        lastSend.store(now);
        if (!sendKeepAlive(connectMode)) {
            throw VeltroHError("Keep alive sending failure!!");
        }
        return true;
    } catch (VeltroHError& e) {
        debugTrace("%s", e.what());
    }
    return false;
}

// ---- answers of the login dialogue -------------------------------------------------

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsBypass& answer) {
    (void)header;
    // Bypass answers are read on a session thread only.
    BK_ASSERT_TEXT(connection.IsSessionThread(), "sessionSocket");
    const std::string& text = answer.strText;
    debugTrace("%s", text.c_str());
    consolePrint("Received bypass packet : %s\n", text.c_str());
    // Only this exact text, newline included, is a refusal, and it is the one bypass answer for
    // which this handler returns false.
    if (text == "CONNECTION_INCREASE = FAIL\n") {
        m_bConnectionRefused = true;
        return false;
    }
    // The answers are told apart by their first characters, since the values follow the keyword.
    // No keyword here is the start of another, so the order of the tests does not matter. An
    // unknown text changes nothing and still returns true.
    if (VrH::StartsWith(text, "DVR_INFO_VER")) {
        ApplyFirmwareVersion(connection, text);
    } else if (VrH::StartsWith(text, "DUAL_STREAM_INFO")) {
        // nothing to do
    } else if (VrH::StartsWith(text, "DVR_INFO_REQUEST")) {
        ApplyModel(text);
    } else if (VrH::StartsWith(text, "B_H=")) {
        ApplyTimeZone(text);
    }
    return true;
}

// Runs while the version answer is being handled, and may itself send a request and receive on the
// same connection. It relies on ApplyModel having stored the maximum frame value and the model
// name.
void CMDSIVeltroH::ApplyFirmwareVersion(CVeltroHConnection& connection, const std::string& text) {
    const VrH::sFirmwareVersion version = VrH::ParseFirmwareVersion(text);
    uint16_t maxFrame;
    {
        // Held only for the copy. The exchange below must run without it, because the handler of
        // the awaited AnsDVRInfo takes m_infoMutex itself.
        LocalMutex lock(m_infoMutex);
        std::memcpy(m_stConnectionInfo.wVersion, version.part, sizeof(version.part));
        maxFrame = m_stConnectionInfo.wMaxFrame;
    }
    if (!version.requestInfo) {
        return;
    }
    const bool encoded = VrH::DVRInfoEnciphered(maxFrame, version, ModelName());
    if (encoded) {
        WarnIfNoCredentialKey(version);
    }
    VrH::ReqDVRInfo request(encoded, m_stOpenParam.strUser);
    // Without a key every attempt fails before anything is sent; the login
    // then goes on without the DVR information.
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (!connection.Send(&request)) {
            continue;
        }
        // A failed send and a missing answer each use up one attempt, with no pause added here
        // between them. After the sixth the method simply returns, so the version step does not
        // fail for lack of DVR information.
        if (recvServerPacket(connection, VrH::PacketID::AnsDVRInfo)) {
            break;
        }
    }
}

// Only explains the situation: the caller goes on to its attempts either way. When no key can be
// loaded, reason says why and becomes part of the message, which snprintf cuts at 639 characters
// if the path is long.
void CMDSIVeltroH::WarnIfNoCredentialKey(const VrH::sFirmwareVersion& version) {
    std::string reason;
    if (VrH::LoadCredentialKey(&reason)) {
        return;
    }
    const std::string file = VrH::CredentialKeyFilePath();
    char text[640];
    std::snprintf(text, sizeof text,
                  "VeltroH DVR of firmware %u.%u.%u.%u takes the DVR information request only with an enciphered "
                  "user name, and %s (the key is read from the environment variable %s or the file %s): the DVR "
                  "information is not requested",
                  version.part[0], version.part[1], version.part[2], version.part[3], reason.c_str(), VrH::kCredentialKeyEnvironment,
                  file.empty() ? "(no configuration folder)" : file.c_str());
    debugTrace("%s", text);
    ILogHandler::instance()->log(2, text, "CMDSIVeltroH::ApplyFirmwareVersion");
}

void CMDSIVeltroH::ApplyModel(const std::string& text) {
    const VrH::sModelAnswer answer = VrH::ParseModelAnswer(text);
    // An answer without a name keeps the name already known, while the maximum frame value is
    // always replaced. The inner block releases the name's mutex before m_infoMutex is taken, so
    // the two are not held together here.
    if (answer.modelName) {
        LocalMutex lock(ModelNameMutex());
        ModelNameText() = *answer.modelName;
    }
    LocalMutex lock(m_infoMutex);
    m_stConnectionInfo.wMaxFrame = answer.maxFrame;
}

void CMDSIVeltroH::ApplyTimeZone(const std::string& text) {
    // The zone is changed in place, so a reader holding the same mutex does not see it half
    // applied.
    LocalMutex lock(m_infoMutex);
    VrH::ApplyTimeZoneText(text, m_stTimeZone);
}

// Rebuilds the connection information from the login answer's two masks and from whatever
// m_ansDVRInfo holds at that time. With channelCountFromInfo false, a count of 0 there means no
// count is known yet and 32 is used; with it true, the count is taken as it stands, even 0.
void CMDSIVeltroH::FillFromLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo) {
    LocalMutex lock(m_infoMutex);
    sDIRAConnectionInfo& info = m_stConnectionInfo;
    CopyText(info.szHost, sizeof(info.szHost), m_stOpenParam.strHost);
    CopyText(info.szUser, sizeof(info.szUser), m_stOpenParam.strUser);
    info.nPort = m_stOpenParam.nPort;
    // Once the DVR has told its channel count, a later login answer keeps it.
    info.dwChannelCount = (channelCountFromInfo || m_ansDVRInfo.byChannelCount != 0) ? m_ansDVRInfo.byChannelCount : 32;
    info.dwRelayCount = m_ansDVRInfo.byRelayCount;
    info.dwReserved2 = 23;
    const bool admin = IsAdmin();
    // An administrator gets both rights whatever the permission bits say. For other users 0x02
    // stands for search and 0x04 for PTZ, so a permission of 0x06 grants both and 0x02 search
    // alone.
    if (admin) {
        info.bSearchAuth = true;
        info.bPTZAuth = true;
    } else {
        info.bSearchAuth = (m_ansDVRInfo.byPermission & 0x02) != 0;
        info.bPTZAuth = (m_ansDVRInfo.byPermission & 0x04) != 0;
    }
    info.bReservedAuth = true;
    for (unsigned i = 0; i < kMaxChannels; ++i) {
        sChannelInfo& ch = info.Channels[i];
        CopyText(ch.szName, sizeof(ch.szName), m_ansDVRInfo.channels[i].strName);
        ch.bExist = VrH::ChannelInMask(cameraMask, i) ? 1 : 0;
        ch.bPTZ = VrH::ChannelInMask(ptzMask, i) ? 1 : 0;
        // A set bit means visible: a mask of 0x5 shows channels 0 and 2 and hides channel 1.
        // Nothing is hidden from an administrator.
        ch.bHidden = admin ? 0 : (((m_ansDVRInfo.wVisibleMask >> i) & 1) == 0 ? 1 : 0);
    }
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsLogin& answer) {
    (void)header;
    FillFromLogin(answer.dwCameraMask, answer.dwPTZMask, false);
    // Both flags are raised after the information is filled in, so code that waits for them finds
    // it ready.
    m_bLogin = true;
    connection.loginAccepted = true;
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsJpegLogin& answer) {
    (void)header;
    // Passes true, so this kind of login takes the channel count from the DVR information and does
    // not fall back to 32.
    FillFromLogin(answer.dwCameraMask, answer.dwPTZMask, true);
    m_bLogin = true;
    connection.loginAccepted = true;
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsDVRInfo& answer) {
    (void)header;
    LocalMutex lock(m_infoMutex);
    // Kept whole, not just copied into the connection information, because a later login answer,
    // such as that of the other session, builds the description again from it.
    m_ansDVRInfo = answer;
    sDIRAConnectionInfo& info = m_stConnectionInfo;
    info.dwChannelCount = m_ansDVRInfo.byChannelCount;
    info.dwRelayCount = m_ansDVRInfo.byRelayCount;
    const bool admin = IsAdmin();
    // An administrator keeps the rights FillFromLogin gave; the permission bits are applied to
    // other users only.
    if (!admin) {
        info.bSearchAuth = (m_ansDVRInfo.byPermission & 0x02) != 0;
        info.bPTZAuth = (m_ansDVRInfo.byPermission & 0x04) != 0;
    }
    for (unsigned i = 0; i < kMaxChannels; ++i) {
        sChannelInfo& ch = info.Channels[i];
        CopyText(ch.szName, sizeof(ch.szName), m_ansDVRInfo.channels[i].strName);
        if (!admin) ch.bHidden = ((m_ansDVRInfo.wVisibleMask >> i) & 1) == 0 ? 1 : 0;
        // PTZ is only taken away here, never granted: bPTZ stays 1 where the login mask had set it
        // and the DVR information agrees.
        if (!m_ansDVRInfo.channels[i].HasPTZ()) ch.bPTZ = 0;
    }
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsOSInfo& answer) {
    (void)header;
    (void)answer;
    // The arrival alone matters: it renews the stamp whose age CheckKeepAliveOf compares with the
    // time-out. The contents are not read.
    connection.keepAlive.KeepAlive();
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& connection, VrH::PckHeader& header, VrH::AnsKeepAlive& answer) {
    (void)header;
    (void)answer;
    // Counts as a sign of life just like AnsOSInfo, so either answer keeps the supervision going.
    connection.keepAlive.KeepAlive();
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsHwInfo& answer) {
    (void)header;
    (void)answer;
    return true;
}

bool CMDSIVeltroH::OnPacket(CVeltroHConnection& /*connection*/, VrH::PckHeader& header, VrH::AnsProtoVersion& answer) {
    (void)header;
    (void)answer;
    // Nothing is kept from this answer; the login step needs only its arrival.
    return true;
}

// A failure answer to anything but a login is tolerated and returns true. For a login, the packet
// id picks the text of the error thrown.
bool CMDSIVeltroH::OnFailed(VrH::PckHeader& header) {
    if (header.dwID == VrH::PacketID::AnsLogin || header.dwID == VrH::PacketID::AnsJpegLogin) {
        // exchange reads and clears the flag in one step, so one setting excuses one failed login.
        // loginAccepted is not set on this path, so loginToServer still sees that the login was
        // not accepted.
        if (m_bLoginRetry.exchange(false)) {
            return true;
        }
        throw VeltroHError(header.dwID == VrH::PacketID::AnsLogin ? "Login failure!" : "Jpeg Login failure!");
    }
    return true;
}

