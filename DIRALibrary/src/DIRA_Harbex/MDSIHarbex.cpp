#include "DIRALibrary/src/DIRA_Harbex/MDSIHarbex.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"
#include "DIRALibrary/src/DIRA_Harbex/HarbexRequests.h"
#include "basekit/ByteOrder.h"
#include "basekit/logging/Log.h"

using namespace Harbex;

namespace {

void CopyText(char* out, size_t size, const std::string& text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

CMDSIHarbex::CMDSIHarbex(bool secondModel) : m_bSecondModel(secondModel) {}

CMDSIHarbex::~CMDSIHarbex() { StopAll(); }

void CMDSIHarbex::StopAll() {
    m_bClosedOnRequest = true;
    // The search ends as asked, whichever thread reports it first.
    m_search.Finish();
    {
        LocalMutex control(m_controlMutex);
        m_bClosing = true;
    }
    m_command.Stop();
    m_live.Stop();
    m_search.Stop();
    m_command.Join();  // its thread ends the live and search sessions too
    LocalMutex control(m_controlMutex);
    m_live.Join();
    m_search.Join();
}

// ---- command session -------------------------------------------------------------------

bool CMDSIHarbex::commandStart(HarbexCommandSession&, const Deadline& deadline) {
    m_command.OwnThread().assertOnThread("Harbex command thread");
    m_loginRefused = false;
    return negotiationWithDVR(deadline) && userPasswordCheck(deadline) && negotiationAfterLogin(deadline);
}

void CMDSIHarbex::commandStarted(bool ok) {
    m_command.OwnThread().assertOnThread("Harbex command thread");
    if (!ok) {
        eDIRAConnectFailure reason = m_command.ConnectFailure();
        if (reason == DIRA_FAILURE_UNKNOWN && m_loginRefused) {
            reason = DIRA_FAILURE_LOGIN_REFUSED;
        } else if (reason == DIRA_FAILURE_UNKNOWN && m_command.Socket().TimedOut()) {
            reason = DIRA_FAILURE_NO_ANSWER;
        }
        SetConnectFailure(reason);
    }
    if (m_pListener != nullptr) {
        CallListener("connect result",
                     [&] { m_pListener->mainSessionConnectResult(static_cast<unsigned long>(m_nListenerID), ok); });
    }
}

void CMDSIHarbex::commandEnding() {
    // The command state is no longer ready, so no one starts or joins the
    // live session from here on; one that was being started has been started.
    { LocalMutex control(m_controlMutex); }
    m_live.Stop();
    m_search.Stop();
    m_live.Join();
    m_search.Join();
}

void CMDSIHarbex::commandEnded() {
    if (m_pListener != nullptr && !m_bMainEndReported.exchange(true)) {
        CallListener("site end", [&] {
            m_pListener->mainSessionDisconnected(static_cast<unsigned long>(m_nListenerID), m_bClosedOnRequest.load());
        });
    }
}

bool CMDSIHarbex::negotiationWithDVR(const Deadline& deadline) {
    m_command.SetState(CmdNegotiating);
    DvrPacket reply;
    if (!Exchange(DvrPacket(kCmdHello, kCategoryPlain, 0), &reply, false, deadline)) {
        return false;
    }
    if (!Exchange(DvrPacket(kCmdSiteChannel, kCategoryPlain, 0), &reply, true, deadline)) {
        return false;
    }
    if (!ParseSiteChannelRecord(reply.body, m_siteChannel)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - negotiation channel count failed");
        return false;
    }
    return true;
}

bool CMDSIHarbex::userPasswordCheck(const Deadline& deadline) {
    const bool scramble = Exchange(DvrPacket(kCmdScrambleQuery, kCategoryPlain, 0), nullptr, true, deadline);
    auto loginText = [scramble](const std::string& text) {
        const size_t n = std::min(text.size(), kMaxLoginText);
        std::vector<uint8_t> bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        if (scramble) {
            scrambleLoginText(bytes.data(), bytes.size());
        }
        return bytes;
    };
    DvrPacket reply;
    DvrPacket user(kCmdUser, kCategoryPlain, 0, loginText(m_stOpenParam.strUser));
    const bool userOk = Exchange(user, &reply, true, deadline);
    user.Wipe();
    // An answer that is not an ack refuses the login; a connection that
    // broke gave no answer.
    if (!userOk) {
        debugTrace("[Harbex::userPasswordCheck] ERR - Invalid User");
        m_loginRefused = !m_command.Socket().Broken();
        return false;
    }
    DvrPacket password(kCmdPassword, kCategoryPlain, 0, loginText(m_stOpenParam.strPassword));
    const bool passwordOk = Exchange(password, &reply, true, deadline);
    password.Wipe();
    // The password is not needed again.
    SecureWipe(m_stOpenParam.strPassword.data(), m_stOpenParam.strPassword.size());
    m_stOpenParam.strPassword.clear();
    if (!passwordOk) {
        debugTrace("[Harbex::userPasswordCheck] ERR - Invalid Password");
        m_loginRefused = !m_command.Socket().Broken();
        return false;
    }
    return ParseConnectInfo(ChannelCount(), reply.body.data(), reply.body.size(), m_loginInfo);
}

bool CMDSIHarbex::negotiationAfterLogin(const Deadline& deadline) {
    if (!Exchange(DvrPacket(kCmdLiveProtocol, kCategorySetup, 0), nullptr, true, deadline)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Get LiveProtocol");
        return false;
    }
    DvrPacket reply;
    if (!Exchange(DvrPacket(kCmdSiteInfo, kCategorySetup, 0), &reply, true, deadline)) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Get SiteChannelInfo");
        return false;
    }
    if (reply.body.size() != kSiteRecordSize) {
        debugTrace("[Harbex::negotiationWithDVR] ERR - Invalid SiteInfo size");
        return false;
    }
    std::copy(reply.body.begin(), reply.body.end(), m_site.bytes.begin());
    if (!Exchange(DvrPacket(kCmdCameraInfo, kCategorySetup, 1), &reply, true, deadline)) {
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
        (void)Exchange(DvrPacket(kCmdModelOption, kCategoryPlain, 0, {1}), nullptr, true, deadline);
    }
    (void)Exchange(DvrPacket(kCmdExtraInfo, kCategoryPlain, 0), &reply, true, deadline);
    return !m_command.Socket().Broken();
}

// ---- live session ---------------------------------------------------------------------

void CMDSIHarbex::liveConnected(bool ok) {
    if (m_pListener != nullptr) {
        CallListener("live session result",
                     [&] { m_pListener->liveSessionConnectResult(static_cast<unsigned long>(m_nListenerID), ok); });
    }
}

void CMDSIHarbex::liveEnded() {
    if (m_pListener != nullptr && !m_bLiveEndReported.exchange(true)) {
        CallListener("live session end", [&] {
            m_pListener->liveSessionDisconnected(static_cast<unsigned long>(m_nListenerID), m_bClosedOnRequest.load());
        });
    }
}

void CMDSIHarbex::onVideo(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) {
    CallListener("live picture", [&] {
        m_pLiveListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), codec, channel, data, size);
    });
}

void CMDSIHarbex::onEvent(uint32_t value) {
    CallListener("event", [&] { m_pLiveListener->eventReceived(static_cast<unsigned long>(m_nListenerID), value); });
}

void CMDSIHarbex::onSensor(uint32_t state) {
    CallListener("sensor event",
                 [&] { m_pLiveListener->sensorEventReceived(static_cast<unsigned long>(m_nListenerID), state); });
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
    return m_command.Start(m_stOpenParam.strHost, static_cast<uint16_t>(m_stOpenParam.nPort)) ? DIRA_OK : DIRA_FAIL;
}

void CMDSIHarbex::Close() {
    if (OnOwnThread()) {
        // A report handler cannot wait for the thread it runs on; the
        // sessions end and the owner's Close or release joins them.
        debugTrace("%s - %s", "Close", "called from a session thread: sessions shut down, not joined");
        m_bClosedOnRequest = true;
        m_search.Finish();
        m_command.Stop();
        m_live.Stop();
        m_search.Stop();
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
    if (m_command.State() != CmdReady) {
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
    if (sessionType == DIRA_SESSION_LIVE && m_live.OnThread()) {
        debugTrace("[Harbex::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH && m_search.OnThread()) {
        debugTrace("[Harbex::OpenSession] Err - Search session not ready!");
        return DIRA_FAIL;
    }
    LocalMutex control(m_controlMutex);
    if (m_command.State() != CmdReady || m_bClosing) {
        debugTrace("[Harbex::OpenSession] Err - Cmd session not ready!");
        return DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH) {
        if (m_search.State() != SessionClosed) {
            debugTrace("[Harbex::OpenSession] Err - Search session not ready!");
            return DIRA_FAIL;
        }
        m_search.Join();  // a previous run has ended; reclaim it first
        m_bSearchEndReported = false;
        return m_search.Start(m_stOpenParam.strHost, m_loginInfo.searchPort, m_loginInfo.sessionId,
                              m_loginInfo.timeZone, ChannelCount())
                   ? DIRA_OK
                   : DIRA_FAIL;
    }
    if (m_live.State() != SessionClosed) {
        debugTrace("[Harbex::OpenSession] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    m_live.Join();  // a previous run has ended; reclaim it first
    m_bLiveEndReported = false;
    m_bClosedOnRequest = false;
    return m_live.Start(m_stOpenParam.strHost, m_loginInfo.livePort, m_loginInfo.sessionId) ? DIRA_OK : DIRA_FAIL;
}

eDIRAReturn CMDSIHarbex::CloseSession(unsigned sessionType) {
    if (sessionType == DIRA_SESSION_LIVE) {
        return m_live.State() == SessionOpen ? DIRA_OK : DIRA_FAIL;
    }
    if (sessionType == DIRA_SESSION_SEARCH) {
        if (m_search.State() != SessionOpen) {
            return DIRA_FAIL;
        }
        StopSearch();
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::StartLive(eDIRAStreamType type, const ChannelSelection& channels, int streamOption) {
    (void)type;
    (void)streamOption;
    if (m_command.State() != CmdReady) {
        debugTrace("[Harbex::StartLive] Err - Cmd session not ready!");
        return DIRA_FAIL;
    }
    if (m_live.State() != SessionOpen) {
        debugTrace("[Harbex::StartLive] Err - Live session not ready!");
        return DIRA_FAIL;
    }
    // One request for each group of 32 channels the DVR has, every one of
    // them: a group left out would keep its old channels.
    const unsigned count = ChannelCount();
    for (size_t group = 0; group < ChannelSelection::kWords && 32u * group < count; ++group) {
        m_command.Queue(LiveMaskRequest(static_cast<unsigned>(group), channels.Word(group)));
    }
    return DIRA_OK;
}

void CMDSIHarbex::StopLive() {
    m_bClosedOnRequest = true;
    (void)m_command.CallerExchange(DvrPacket(kCmdLiveStop, kCategoryStream, 0));
}

eDIRAReturn CMDSIHarbex::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    return m_command.CallerExchange(PTZRequest(channel, PTZCode(action), speed));
}

eDIRAReturn CMDSIHarbex::ControlZoom(unsigned channel, bool zoomIn, float speed) {
    return m_command.CallerExchange(ZoomRequest(channel, zoomIn, speed));
}

eDIRAReturn CMDSIHarbex::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset) {
    const std::optional<DvrPacket> request = PresetRequest(channel, action, preset);
    if (!request) {
        return DIRA_PRESET_UNSUPPORTED;
    }
    return m_command.CallerExchange(*request);
}

eDIRAReturn CMDSIHarbex::ControlRelay(unsigned relay, bool on) {
    return m_command.CallerExchange(RelayRequest(relay, on));
}

// ---- search session ------------------------------------------------------------------

void CMDSIHarbex::searchConnected(bool ok) {
    if (m_pListener != nullptr) {
        m_pListener->searchSessionConnectResult(static_cast<unsigned long>(m_nListenerID), ok);
    }
}

void CMDSIHarbex::searchEnded(bool byRequest) {
    if (m_pListener != nullptr && !m_bSearchEndReported.exchange(true)) {
        m_pListener->searchSessionDisconnected(static_cast<unsigned long>(m_nListenerID), byRequest);
    }
}

void CMDSIHarbex::searchFrame(eDIRACodecID codec, unsigned channel, _DIRA_SYSTEMTIME time, const uint8_t* data,
                              unsigned size) {
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->videoFrameReceived(static_cast<unsigned long>(m_nListenerID), codec, channel, time, data,
                                                size, false, 0, 0);
    }
}

void CMDSIHarbex::searchReference(eDIRACodecID codec, unsigned channel, const uint8_t* data, unsigned size) {
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->referenceFrameReceived(static_cast<unsigned long>(m_nListenerID), codec, channel, data,
                                                    size);
    }
}

void CMDSIHarbex::searchPaused(int reason) { ReportPause(reason); }

void CMDSIHarbex::searchMinutes(MinuteDate date, const uint8_t* table, unsigned channelCount) {
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordMinuteReceived(static_cast<unsigned long>(m_nListenerID), date.year, date.month,
                                                  date.day, static_cast<uint8_t>(channelCount), table, 0);
    }
}

void CMDSIHarbex::ReportPause(int reason) {
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->pauseReasonReceived(reason);
    }
}

bool CMDSIHarbex::isSearchSessionReady() {
    if (m_command.State() != CmdReady) {
        debugTrace("[Harbex::isSearchSessionReady] Err - Cmd session not ready!");
    } else if (m_search.State() != SessionOpen) {
        debugTrace("[Harbex::isSearchSessionReady] Err - Search session not ready!");
    } else {
        return true;
    }
    ReportPause(kPauseStopped);
    return false;
}

eDIRAReturn CMDSIHarbex::StartSearch(const ChannelSelection& channels, _DIRA_SYSTEMTIME time, int) {
    if (!isSearchSessionReady()) {
        return DIRA_FAIL;
    }
    const std::optional<unsigned> slot = StartSlot(time);
    if (!slot || !HoldMinutesOf(time)) {
        RefuseStart();
        return DIRA_FAIL;
    }
    // From the chosen time when it holds recordings, else from where a play
    // finds them (StartChoice). Every channel counts: a page of channels 33
    // and up has none below 32.
    std::optional<Harbex::StartChoice> choice;
    const std::optional<unsigned> ahead = m_search.FirstRecordedSlot(channels, *slot);
    if (ahead != slot) {
        choice = ChoiceAround(ahead, m_search.LastRecordedSlot(channels, *slot), time);
        // A play going on goes on its way; one that finds nothing there stops.
        const Harbex::SearchPlanner& planner = m_search.Planner();
        const bool playing = planner.Continuous() && planner.Info().direction != Harbex::kDirectionNone;
        const std::optional<_DIRA_SYSTEMTIME>& found = !playing ? (choice->forward ? choice->forward : choice->backward)
                                                                : (planner.Info().direction == Harbex::kBackward
                                                                       ? choice->backward
                                                                       : choice->forward);
        if (!found) {
            RefuseStart();
            return DIRA_FAIL;
        }
        time = *found;
        if (playing) {
            choice.reset();
        }
    }
    std::optional<Harbex::SearchPlanner::Replacing> jump(std::in_place, m_search.Planner());
    const eDIRAReturn result = SetSearchChannel(DIRA_STREAM_VIDEO, channels);
    if (result != DIRA_OK) {
        return result;
    }
    const eDIRAReturn timeSet = SetSearchTime(time);
    jump.reset();
    if (timeSet == DIRA_OK) {
        m_startChoice.Set(choice);
        ReportPause(kPausePaused);
    }
    return timeSet;
}

void CMDSIHarbex::RefuseStart() {
    {
        LocalMutex play(m_playMutex);
        m_search.Planner().Pause();
        m_search.Pacer().Pause();
    }
    m_search.Pacer().AwaitHandedOn();
    m_search.Planner().SetTime(0);
    ReportPause(kPauseStopped);
}

bool CMDSIHarbex::HoldMinutesOf(const _DIRA_SYSTEMTIME& time) {
    const MinuteDate date{time.wYear, static_cast<uint8_t>(time.wMonth), static_cast<uint8_t>(time.wDay)};
    if (m_search.HoldsMinutes(date) || m_search.OnThread()) {
        return true;
    }
    // A day picked without its minute table asked for (the day grid never
    // opened): the table is asked for in turn with the search connection's
    // other requests, and the start waits for it.
    const uint32_t dayStart = LocalDayStartSeconds(time.wYear, time.wMonth, time.wDay, m_loginInfo.timeZone);
    return dayStart != 0 && m_search.LoadMinutes(date, dayStart);
}

eDIRAReturn CMDSIHarbex::SetSearchChannel(eDIRAStreamType, const ChannelSelection& channels) {
    // No channel: refused like a search that cannot start.
    const std::optional<ChannelGroup> group = SelectChannelGroup(channels);
    if (!group) {
        ReportPause(kPauseStopped);
        return DIRA_FAIL;
    }
    if (!isSearchSessionReady()) {
        return DIRA_FAIL;
    }
    // A play going on goes on with these channels: no pause to report.
    m_search.Planner().SetChannels(*group);
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::SetSearchTime(_DIRA_SYSTEMTIME time) {
    if (!isSearchSessionReady()) {
        return DIRA_FAIL;
    }
    // The time asked for stands, whichever way the next play goes.
    m_startChoice.Set(std::nullopt);
    {
        LocalMutex play(m_playMutex);
        const Harbex::SearchPlanner::Replacing jump(m_search.Planner());
        m_search.Planner().SetTime(Harbex::LocalToUtcSeconds(time, m_loginInfo.timeZone));
        m_search.Pacer().Jump();
    }
    // The play goes on from the new time once the picture of the old one
    // being shown has reached the listener: none comes after the jump.
    m_search.Pacer().AwaitHandedOn();
    return DIRA_OK;
}

// The speed of a play comes with the play operation, as on every family; the
// access layer hands this one only -1, 0 or 1.
void CMDSIHarbex::SetSearchSpeed(int) {}

eDIRAReturn CMDSIHarbex::RequestRecordDay(unsigned year, unsigned month) {
    if (!isSearchSessionReady()) {
        return DIRA_FAIL;
    }
    const uint32_t seconds = LocalDayStartSeconds(year & 0xFFFFu, month & 0xFFu, 1, m_loginInfo.timeZone);
    // The whole answer is read, a refused one included, so the connection
    // stays in step.
    DvrPacket reply;
    if (!Exchange(RecordDayRequest(seconds), &reply, false)) {
        debugTrace("%s - %s", "RequestRecordDay", "Packet sending failure!!");
        return DIRA_FAIL;
    }
    uint32_t mask = 0;
    if (reply.header.category == kAck) {
        if (reply.body.size() != 4) {
            debugTrace("%s - %s", "RequestRecordDay", "Invalid packet date!!");
            return DIRA_FAIL;
        }
        mask = ByteOrder::readLE<uint32_t>(reply.body.data());
    }
    // A refused request reports no recorded day, so the calendar is not left waiting.
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordDayReceived(static_cast<unsigned long>(m_nListenerID), static_cast<uint16_t>(year),
                                               static_cast<uint8_t>(month), mask);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::RequestRecordMinute(unsigned year, unsigned month, unsigned day) {
    if (!isSearchSessionReady()) {
        return DIRA_FAIL;
    }
    const MinuteDate date{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
    m_search.Planner().RequestMinutes(date, LocalDayStartSeconds(year, month, day, m_loginInfo.timeZone));
    return DIRA_OK;
}

eDIRAReturn CMDSIHarbex::RequestEventCalendar() { return DIRA_OK; }

void CMDSIHarbex::PlayOrStep(const PlaySpeed& speed, bool continuous, bool markForward) {
    if (!isSearchSessionReady()) {
        return;
    }
    // Without a start there is no position: a play from the first second of
    // 1970 would only walk the DVR through days it cannot have.
    if (RecordTime(m_search.Planner().Info().record) == 0) {
        ReportPause(kPauseStopped);
        return;
    }
    // After a start at a time without recordings, the play begins where
    // recordings are found its way; none that way: it stops, and a play the
    // other way may still take its start.
    const StartChoices::PlayStart start = m_startChoice.TakeFor(speed.forward());
    if (start.nothing) {
        ReportPause(kPauseStopped);
        return;
    }
    if (start.at &&
        Harbex::LocalToUtcSeconds(*start.at, m_loginInfo.timeZone) != RecordTime(m_search.Planner().Info().record) &&
        SetSearchTime(*start.at) != DIRA_OK) {
        return;
    }
    {
        // The pacer first, so that the new play's first frame finds it in
        // force; a frame the old play asked for is stale either way.
        LocalMutex play(m_playMutex);
        CResumePoint::Start(m_search.Pacer(), speed, true);
        m_search.Planner().Play(SearchDirectionOf(speed), continuous, markForward);
    }
    // No picture of the play replaced comes after this one has been asked.
    m_search.Pacer().AwaitHandedOn();
}

void CMDSIHarbex::PlayForward(DiraPlaySpeed speed) { PlayOrStep(PlaySpeed(true, speed.Bounded()), true, true); }
void CMDSIHarbex::PlayBackward(DiraPlaySpeed speed) { PlayOrStep(PlaySpeed(false, speed.Bounded()), true, false); }
void CMDSIHarbex::StepForward() { PlayOrStep(PlaySpeed::Forward(), false, false); }
void CMDSIHarbex::StepBackward() { PlayOrStep(PlaySpeed::Backward(), false, false); }

void CMDSIHarbex::SearchPause() {
    if (!isSearchSessionReady()) {
        return;
    }
    {
        // The planner first: the frame waiting to be due is dropped and asks
        // for no other.
        LocalMutex play(m_playMutex);
        m_search.Planner().Pause();
        m_search.Pacer().Pause();
    }
    // Its report follows the last picture of the play.
    m_search.Pacer().AwaitHandedOn();
    ReportPause(kPausePaused);
}

void CMDSIHarbex::StopSearch() {
    m_search.Finish();
    finishSearchSession();
}

void CMDSIHarbex::finishSearchSession() {
    m_search.Stop();
    if (!m_search.OnThread()) {
        // Joined here unless the command thread or Close joins it: the next
        // search session then starts after this one has ended.
        LocalMutex control(m_controlMutex);
        if (!m_bClosing && m_command.State() == CmdReady) {
            m_search.Join();
        }
    }
    searchEnded(true);
}

void CMDSIHarbex::RequestEventList(_DIRA_SYSTEMTIME, unsigned, unsigned, unsigned) {}
void CMDSIHarbex::RequestEventListContinue(unsigned, bool) {}
void CMDSIHarbex::JumpToEvent(DIRA_MediaPosition, unsigned) {}
void CMDSIHarbex::SetSearchNoDelay(bool) {}
