/*
 * Collects a DVR's login and status answers into one site description and hands out copies of it.
 * Open stores the parameters and clears the login flag; FillFromLogin then builds the connection
 * information from them, the login masks and the last DVR information, and the Apply methods
 * overwrite parts of it as further answers come. The sensor and relay bits are atomics outside the
 * mutex.
 */
#include "DIRALibrary/src/DIRA_VeltroH/VrHSite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/StringUtil.h"

namespace VrH {

namespace {

// The DVR model name of the last model answer, shared by every back-end.
Mutex& ModelNameMutex() {
    // Allocated once and not deleted, so it stays usable while other statics are destroyed at
    // exit.
    static Mutex* const mutex = new Mutex();
    return *mutex;
}
std::string& ModelNameText() REQUIRES(ModelNameMutex()) {
    static std::string* const text = new std::string();
    return *text;
}

// Copies text up to its first zero byte, cut to fit, zero-terminated.
void CopyText(char* out, size_t size, const std::string& text) {
    // Without a zero byte, find gives npos and min picks the full length. size must be at least 1,
    // or size - 1 would wrap; with size 4, "abcdef" becomes "abc".
    const size_t end = std::min(text.find('\0'), text.size());
    const size_t n = std::min(end, size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

CVeltroHSite::CVeltroHSite() {
    std::memset(&m_stConnectionInfo, 0, sizeof(m_stConnectionInfo));
    std::memset(&m_stTimeZone, 0, sizeof(m_stTimeZone));
}

std::string CVeltroHSite::ModelName() {
    LocalMutex lock(ModelNameMutex());
    return ModelNameText();
}

// The connection and DVR information of an earlier login stay stored; with loggedIn false,
// LoginChannelCount falls back to 32.
void CVeltroHSite::Open(const sDIRAOpenParam& param) {
    {
        LocalMutex lock(m_mutex);
        std::memset(&m_stTimeZone, 0, sizeof(m_stTimeZone));
        m_stOpenParam = param;
    }
    loggedIn = false;
}

sDIRAOpenParam CVeltroHSite::OpenParam() const {
    LocalMutex lock(m_mutex);
    return m_stOpenParam;
}

// The returned size is the one ApplyModel stored last, 0 if no model answer has come yet.
uint16_t CVeltroHSite::ApplyFirmwareVersion(const VrH::sFirmwareVersion& version) {
    LocalMutex lock(m_mutex);
    std::memcpy(m_stConnectionInfo.wVersion, version.part, sizeof(version.part));
    return m_stConnectionInfo.wMaxFrame;
}

// An answer without a name keeps the old name but still replaces wMaxFrame. The name's lock ends
// with the if block, so the two mutexes are not held together.
void CVeltroHSite::ApplyModel(const std::string& text) {
    const VrH::sModelAnswer answer = VrH::ParseModelAnswer(text);
    if (answer.modelName) {
        LocalMutex lock(ModelNameMutex());
        ModelNameText() = *answer.modelName;
    }
    LocalMutex lock(m_mutex);
    m_stConnectionInfo.wMaxFrame = answer.maxFrame;
}

void CVeltroHSite::ApplyTimeZone(const std::string& text) {
    LocalMutex lock(m_mutex);
    VrH::ApplyTimeZoneText(text, m_stTimeZone);
}

void CVeltroHSite::FillFromLogin(uint32_t cameraMask, uint32_t ptzMask, bool channelCountFromInfo) {
    LocalMutex lock(m_mutex);
    sDIRAConnectionInfo& info = m_stConnectionInfo;
    CopyText(info.szHost, sizeof(info.szHost), m_stOpenParam.strHost);
    CopyText(info.szUser, sizeof(info.szUser), m_stOpenParam.strUser);
    info.nPort = m_stOpenParam.nPort;
    // Once the DVR has told its channel count, a later login answer keeps it.
    info.dwChannelCount = (channelCountFromInfo || m_ansDVRInfo.byChannelCount != 0) ? m_ansDVRInfo.byChannelCount : 32;
    info.dwRelayCount = m_ansDVRInfo.byRelayCount;
    info.dwReserved2 = 23;
    // For admin, byPermission and the visible mask do not count; for others 0x02 grants search and
    // 0x04 PTZ, so 0x06 grants both.
    const bool admin = IsAdmin();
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
        ch.bHidden = admin ? 0 : (((m_ansDVRInfo.wVisibleMask >> i) & 1) == 0 ? 1 : 0);
    }
}

// For admin, the rights and hidden flags stay as they were. bPTZ is only cleared here, so after
// FillFromLogin a channel keeps PTZ when both the login mask and its HasPTZ() allow it.
void CVeltroHSite::ApplyDVRInfo(const VrH::AnsDVRInfo& answer) {
    LocalMutex lock(m_mutex);
    m_ansDVRInfo = answer;
    sDIRAConnectionInfo& info = m_stConnectionInfo;
    info.dwChannelCount = m_ansDVRInfo.byChannelCount;
    info.dwRelayCount = m_ansDVRInfo.byRelayCount;
    const bool admin = IsAdmin();
    if (!admin) {
        info.bSearchAuth = (m_ansDVRInfo.byPermission & 0x02) != 0;
        info.bPTZAuth = (m_ansDVRInfo.byPermission & 0x04) != 0;
    }
    for (unsigned i = 0; i < kMaxChannels; ++i) {
        sChannelInfo& ch = info.Channels[i];
        CopyText(ch.szName, sizeof(ch.szName), m_ansDVRInfo.channels[i].strName);
        if (!admin) ch.bHidden = ((m_ansDVRInfo.wVisibleMask >> i) & 1) == 0 ? 1 : 0;
        if (!m_ansDVRInfo.channels[i].HasPTZ()) ch.bPTZ = 0;
    }
}

// Starts from the current bits, so a line changes just what it names: "SENSORON=3" sets sensor bit
// 3 and leaves the rest.
void CVeltroHSite::ApplySystemStatus(const std::string& text) {
    uint32_t s = m_dwSensorState.load();
    uint32_t r = m_dwRelayState.load();
    int32_t p = 0;
    while (p >= 0 && p < static_cast<int32_t>(text.size())) {
        const std::string line = GetToken(text, "\n", p);
        int32_t q = 0;
        const std::string key = GetToken(line, "=", q);
        const std::string value = GetToken(line, "=", q);
        // atoi gives 0 for text without a number, and & 31 keeps the shift within the word: 35
        // lands on bit 3.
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
}

sDIRAConnectionInfo CVeltroHSite::ConnectionInfo() const {
    LocalMutex lock(m_mutex);
    return m_stConnectionInfo;
}

TIME_ZONE_INFORMATION CVeltroHSite::TimeZone() const {
    LocalMutex lock(m_mutex);
    return m_stTimeZone;
}

unsigned CVeltroHSite::DVRChannelCount() const {
    LocalMutex lock(m_mutex);
    return m_ansDVRInfo.byChannelCount;
}

unsigned CVeltroHSite::ChannelCount() const { return std::min<unsigned>(DVRChannelCount(), kMaxChannels); }

unsigned CVeltroHSite::LoginChannelCount() const {
    if (!loggedIn.load()) {
        return kMaxChannels;
    }
    LocalMutex lock(m_mutex);
    return std::min<unsigned>(m_stConnectionInfo.dwChannelCount, kMaxChannels);
}

}  // namespace VrH
