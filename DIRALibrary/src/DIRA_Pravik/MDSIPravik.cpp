#include "DIRALibrary/src/DIRA_Pravik/MDSIPravik.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikTables.h"
#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/MonotonicClock.h"
#include "mediakit/codec/KeyFrame.h"

using namespace Pravik;

namespace {

// Live masks: two words of 32 channels.
constexpr int kLiveWords = 2;

}  // namespace

// ---- life ----

CMDSIPravik::CMDSIPravik() : m_reportsDone(&m_reportMutex) {
    m_DeviceInfo.size = sizeof(PravikDeviceInfo);
    m_reporter.Start();
}

CMDSIPravik::~CMDSIPravik() {
    m_pacer.Stop();
    {
        LocalMutex lock(m_clientMutex);
        m_pClient.reset();
    }
    // Nothing it calls is left behind once it has stopped.
    m_reporter.Stop();
}

void CMDSIPravik::ReleaseClient(PravikClient* client) {
    if (!client->isOwnThread()) {
        delete client;
        return;
    }
    m_reporter.Release(std::unique_ptr<PravikClient>(client));
}

std::shared_ptr<PravikClient> CMDSIPravik::SharedClient() {
    LocalMutex lock(m_clientMutex);
    return m_pClient;
}

TIME_ZONE_INFORMATION CMDSIPravik::TimeZone() {
    LocalMutex lock(m_zoneMutex);
    return m_DeviceInfo.timeZone;
}

int CMDSIPravik::CameraCount() {
    LocalMutex lock(m_zoneMutex);
    return m_DeviceInfo.cameraCount;
}

// ---- connection ----

namespace {

// What a failed connect's result tells of its reason.
eDIRAConnectFailure ConnectFailureOf(int result) {
    switch (result) {
        case PravikLoginRefused:
            return DIRA_FAILURE_LOGIN_REFUSED;
        case PravikConnectFailed:
            return DIRA_FAILURE_UNREACHABLE;
        case PravikHostNotFound:
            return DIRA_FAILURE_HOST_NOT_FOUND;
        case PravikNoAnswer:
            return DIRA_FAILURE_NO_ANSWER;
        default:
            return DIRA_FAILURE_UNKNOWN;
    }
}

}  // namespace

eDIRAReturn CMDSIPravik::Open(const sDIRAOpenParam& param) {
    const PravikLimits limits = PravikTiming::Current();
    std::shared_ptr<PravikClient> client;
    {
        LocalMutex lock(m_clientMutex);
        if (!m_pClient) {
            IPravikClientListener* reports = this;
            m_pClient = std::shared_ptr<PravikClient>(new PravikClient(reports, m_nListenerID, limits),
                                                      [this](PravikClient* made) { ReleaseClient(made); });
        }
        client = m_pClient;
    }
    {
        // Nothing is reported lost until this connection is up. An earlier
        // connection's reports still under way go first.
        LocalMutex lock(m_reportMutex);
        const Deadline reportsDone(limits.answerLimitMs);
        while ((!m_reporters.empty() || m_deferredEnds) && reportsDone.Wait(m_reportMutex, m_reportsDone)) {
        }
        m_bEndReported = true;
        m_bLostPending = false;
        m_bLostSinceOpen = false;
    }
    int result = client->connect(param.strHost.c_str(), param.nPort, param.strUser.c_str(), param.strPassword.c_str(),
                                 limits.answerLimitMs);
    if (result == PravikOk) {
        LocalMutex lock(m_reportMutex);
        if (m_bLostSinceOpen) {
            // Lost between the login and here: the connect failed, and its
            // loss is not reported besides.
            result = PravikConnectionLost;
        } else {
            // From here on a loss is reported, once, and after this report.
            m_bEndReported = false;
            m_bLiveEnded.store(false);
            m_bSearchEnded.store(false);
            BeginReportWindow();
        }
    }
    if (result != PravikOk) {
        debugTrace("CMDSIPravik: connect failed with %d", result);
        SetConnectFailure(ConnectFailureOf(result));
        {
            LocalMutex lock(m_clientMutex);
            if (m_pClient == client) {
                m_pClient.reset();
            }
        }
        // The last holder stops the client's threads; this thread is none of them.
        client.reset();
        if (m_pListener != nullptr) {
            CallListener("connect result", [&] { m_pListener->mainSessionConnectResult(m_nListenerID, false); });
        }
        return DIRA_OK;
    }
    if (m_pListener != nullptr) {
        CallListener("connect result", [&] { m_pListener->mainSessionConnectResult(m_nListenerID, true); });
    }
    EndReportWindow();
    return DIRA_OK;
}

void CMDSIPravik::Close() {
    // A recorded frame waiting for its time would hold up the selector thread.
    m_pacer.Stop();
    std::shared_ptr<PravikClient> client;
    {
        LocalMutex lock(m_clientMutex);
        client.swap(m_pClient);
    }
    if (client) {
        client->disconnect();
        // A picture being shown is waited for even when another call still
        // holds the client (at once on the thread showing it).
        m_pacer.AwaitHandedOn();
        // Dropping the last hold stops and joins the selector threads before
        // the sessions' sockets go; on one of them, the reporter thread does.
        client.reset();
    }
    ReportEnd(true);
}

void CMDSIPravik::onDisconnected(int) {
    {
        LocalMutex lock(m_reportMutex);
        m_bLostPending = true;
        m_bLostSinceOpen = true;
    }
    m_reporter.SiteLost();
}

void CMDSIPravik::ReportSiteLoss() {
    bool lost = false;
    {
        LocalMutex lock(m_reportMutex);
        lost = std::exchange(m_bLostPending, false);
    }
    if (lost) {
        ReportEnd(false);
    }
}

void CMDSIPravik::ReportEnd(bool byRequest) {
    std::optional<SessionEnds> ends;
    {
        LocalMutex lock(m_reportMutex);
        if (!m_bEndReported) {
            m_bEndReported = true;
            // Taken now: a session whose opening is being reported is open,
            // and one that opens from here on fails.
            ends = TakeEnds(byRequest);
        }
        if (byRequest) {
            // Close returns with every end reported: the reports other
            // threads are making come first (the end among them, when one of
            // them took it). Its own thread's window cannot be waited for.
            const Deadline reportsDone(PravikTiming::Current().answerLimitMs);
            while (OthersReporting() && reportsDone.Wait(m_reportMutex, m_reportsDone)) {
            }
            if (OthersReporting()) {
                debugTrace("CMDSIPravik: a report handler still runs after %u ms; the end follows it",
                           reportsDone.LimitMs());
            }
        }
        if (!ends) {
            return;
        }
        if (!m_reporters.empty()) {
            m_deferredEnds = ends;
            return;
        }
        BeginReportWindow();
    }
    ReportEnds(*ends);
    EndReportWindow();
}

CMDSIPravik::SessionEnds CMDSIPravik::TakeEnds(bool byRequest) {
    const bool liveOpen = m_bLiveOpen.exchange(false);
    const bool searchOpen = m_bSearchOpen.exchange(false);
    const bool liveEnded = m_bLiveEnded.exchange(true);
    const bool searchEnded = m_bSearchEnded.exchange(true);
    // Closed on request, every session not yet reported ends; a lost
    // connection reports the sessions that were open, then the site.
    m_liveLink.up = 0;
    m_searchLink.up = 0;
    SessionEnds ends;
    ends.byRequest = byRequest;
    ends.live = !liveEnded && (byRequest || liveOpen);
    ends.search = !searchEnded && (byRequest || searchOpen);
    return ends;
}

void CMDSIPravik::ReportEnds(const SessionEnds& ends) {
    if (m_pListener == nullptr) {
        return;
    }
    if (ends.live) {
        CallListener("live session end", [&] { m_pListener->liveSessionDisconnected(m_nListenerID, ends.byRequest); });
    }
    if (ends.search) {
        CallListener("search session end",
                     [&] { m_pListener->searchSessionDisconnected(m_nListenerID, ends.byRequest); });
    }
    if (ends.byRequest) {
        CallListener("setup session end", [&] { m_pListener->setupSessionDisconnected(m_nListenerID, true); });
    }
    CallListener("site end", [&] { m_pListener->mainSessionDisconnected(m_nListenerID, ends.byRequest); });
}

void CMDSIPravik::BeginReportWindow() { m_reporters.push_back(std::this_thread::get_id()); }

bool CMDSIPravik::OthersReporting() const {
    const std::thread::id self = std::this_thread::get_id();
    return std::any_of(m_reporters.begin(), m_reporters.end(), [self](std::thread::id id) { return id != self; });
}

void CMDSIPravik::LeaveReportWindow() {
    const auto mine = std::find(m_reporters.begin(), m_reporters.end(), std::this_thread::get_id());
    if (mine != m_reporters.end()) {
        m_reporters.erase(mine);
    }
}

void CMDSIPravik::EndReportWindow() {
    std::optional<SessionEnds> ends;
    {
        LocalMutex lock(m_reportMutex);
        LeaveReportWindow();
        // Close may wait for the windows of other threads, not for the last.
        m_reportsDone.broadcast();
        if (!m_reporters.empty()) {
            return;
        }
        ends.swap(m_deferredEnds);
        if (!ends) {
            return;
        }
        // The deferred end is a report of its own: Close and a later Open
        // wait for it.
        BeginReportWindow();
    }
    ReportEnds(*ends);
    LocalMutex lock(m_reportMutex);
    LeaveReportWindow();
    m_reportsDone.broadcast();
}

void CMDSIPravik::onStreamSessionLost(int, bool live, uint32_t connection) {
    {
        LocalMutex lock(m_reportMutex);
        StreamLink& link = live ? m_liveLink : m_searchLink;
        link.lost = connection;
        if (connection == 0 || connection != link.up) {
            return;
        }
        link.lossPending = true;
    }
    m_reporter.StreamLost();
}

bool CMDSIPravik::TakeStreamLoss(StreamLink& link, std::atomic<bool>& open, std::atomic<bool>& ended) {
    if (!std::exchange(link.lossPending, false) || m_bEndReported || link.up == 0 || link.up != link.lost) {
        // Closed meanwhile, or the site's end has reported it.
        return false;
    }
    link.up = 0;
    open.store(false);
    return !ended.exchange(true);
}

void CMDSIPravik::ReportStreamLosses() {
    bool live = false;
    bool search = false;
    {
        LocalMutex lock(m_reportMutex);
        live = TakeStreamLoss(m_liveLink, m_bLiveOpen, m_bLiveEnded);
        search = TakeStreamLoss(m_searchLink, m_bSearchOpen, m_bSearchEnded);
        if (!live && !search) {
            return;
        }
        BeginReportWindow();
    }
    if (m_pListener != nullptr) {
        if (live) {
            CallListener("live session end", [&] { m_pListener->liveSessionDisconnected(m_nListenerID, false); });
        }
        if (search) {
            CallListener("search session end", [&] { m_pListener->searchSessionDisconnected(m_nListenerID, false); });
        }
    }
    EndReportWindow();
}

// Bounded as a whole: one deadline for the wait for the lock and every
// answer; cameras not asked once it has passed, and those that answered in
// time keep their entries.
eDIRAReturn CMDSIPravik::QueryConnectionInfo(sDIRAConnectionInfo* out) {
    const Deadline deadline(PravikTiming::Current().siteDescriptionLimitMs);
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client || out == nullptr) {
        return DIRA_FAIL;
    }
    const PravikTimedLock::Hold queryLock(m_queryLock, deadline);
    if (!queryLock.held()) {
        debugTrace("CMDSIPravik: site description still busy after %u ms", deadline.LimitMs());
        return DIRA_FAIL;
    }
    PravikDeviceInfo device{};
    device.size = sizeof(PravikDeviceInfo);
    if (client->getDeviceInfo(&device, deadline) != PravikOk) {
        return DIRA_FAIL;
    }
    {
        LocalMutex lock(m_zoneMutex);
        m_DeviceInfo = device;
    }
    const int count = std::clamp(device.cameraCount, 0, PravikClient::kMaxCameras);
    out->dwChannelCount = static_cast<uint32_t>(count);
    out->bPTZAuth = true;
    for (int i = 0; i < count; ++i) {
        if (deadline.Passed()) {
            debugTrace("CMDSIPravik: site description cut at camera %d of %d", i, count);
            break;
        }
        PravikCameraInfo camera{};
        camera.size = sizeof(PravikCameraInfo);
        if (client->getCameraInfo(i, &camera, deadline) != PravikOk) {
            continue;
        }
        sChannelInfo& entry = out->Channels[i];
        camera.name[sizeof(camera.name) - 1] = '\0';
        std::snprintf(entry.szName, sizeof(entry.szName), "%s", camera.name);
        entry.bPTZ = camera.ptz & 1;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIPravik::OpenSession(unsigned sessionType, unsigned option) {
    m_nStreamSelector.store(static_cast<int>(option));
    std::shared_ptr<PravikClient> client = SharedClient();
    const bool live = sessionType == DIRA_SESSION_LIVE;
    if (!client || (!live && sessionType != DIRA_SESSION_SEARCH)) {
        return client ? DIRA_OK : DIRA_FAIL;
    }
    {
        LocalMutex lock(m_reportMutex);
        if (m_bEndReported) {
            // The site has ended: its sessions open no more.
            return DIRA_FAIL;
        }
    }
    if (live) {
        m_liveKeyWanted.store(0);
    } else {
        m_pacer.Reset();
        m_playing.store(false);
        m_searchKeyWanted.store(0);
        m_watch.Reset();
        m_silentPlay.Disarm();
    }
    uint32_t connection = 0;
    const bool opened = (live ? client->openLiveSession(Deadline::None(), &connection)
                              : client->openPlaybackSession(Deadline::None(), &connection)) == PravikOk;
    bool ok = opened;
    bool ended = false;
    {
        LocalMutex lock(m_reportMutex);
        ended = m_bEndReported;
        if (!ended) {
            StreamLink& link = live ? m_liveLink : m_searchLink;
            // A connection the DVR ended before its opening is reported
            // never comes up.
            ok = opened && link.lost != connection;
            link.up = ok ? connection : 0;
            (live ? m_bLiveOpen : m_bSearchOpen).store(ok);
            (live ? m_bLiveEnded : m_bSearchEnded).store(!ok);
            BeginReportWindow();
        }
    }
    if (ended) {
        // The site's end was decided while the session opened: the opening
        // fails, and its end is not reported either.
        if (opened) {
            live ? client->closeLiveSession() : client->closePlaybackSession();
        }
        return DIRA_FAIL;
    }
    if (m_pListener != nullptr) {
        if (live) {
            CallListener("live session result", [&] { m_pListener->liveSessionConnectResult(m_nListenerID, ok); });
        } else {
            CallListener("search session result", [&] { m_pListener->searchSessionConnectResult(m_nListenerID, ok); });
        }
    }
    EndReportWindow();
    return DIRA_OK;
}

// The client layer learns of a closed session from its report: without it,
// a later opening would take the session for still open. The session stops
// being open and its end is taken in one step under the report lock, as the
// site's end takes it: whichever comes first reports the session's end, and
// the other finds it taken. The report window opens with that step, so a
// site's end decided while the connection closes follows this report.
eDIRAReturn CMDSIPravik::CloseSession(unsigned sessionType) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client) {
        return DIRA_FAIL;
    }
    const bool live = sessionType == DIRA_SESSION_LIVE;
    if (!live && sessionType != DIRA_SESSION_SEARCH) {
        return DIRA_OK;
    }
    bool report = false;
    std::function<void(unsigned)> hook;
    {
        LocalMutex lock(m_reportMutex);
        (live ? m_bLiveOpen : m_bSearchOpen).store(false);
        (live ? m_liveLink : m_searchLink).up = 0;
        report = !(live ? m_bLiveEnded : m_bSearchEnded).exchange(true);
        if (report) {
            BeginReportWindow();
        }
        hook = m_closeSessionHook;
    }
    if (hook) {
        hook(sessionType);
    }
    if (live) {
        client->closeLiveSession();
    } else {
        m_pacer.Stop();
        client->closePlaybackSession();
        m_pacer.AwaitHandedOn();
    }
    if (!report) {
        return DIRA_OK;
    }
    if (m_pListener != nullptr) {
        if (live) {
            CallListener("live session end", [&] { m_pListener->liveSessionDisconnected(m_nListenerID, true); });
        } else {
            CallListener("search session end", [&] { m_pListener->searchSessionDisconnected(m_nListenerID, true); });
        }
    }
    EndReportWindow();
    return DIRA_OK;
}

void CMDSIPravik::SetCloseSessionHookForTest(std::function<void(unsigned)> hook) {
    LocalMutex lock(m_reportMutex);
    m_closeSessionHook = std::move(hook);
}

bool CMDSIPravik::SiteEndDecidedForTest() {
    LocalMutex lock(m_reportMutex);
    return m_bEndReported;
}

// ---- live ----

eDIRAReturn CMDSIPravik::StartLive(eDIRAStreamType, const ChannelSelection& channels, int) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client || !m_bLiveOpen.load()) {
        return DIRA_FAIL;
    }
    const int selector = m_nStreamSelector.load();
    // Every word the protocol has, so that no channel of the last selection stays on.
    for (int i = 0; i < kLiveWords; ++i) {
        const uint32_t word = channels.Word(static_cast<size_t>(i));
        if (selector == 0) {
            client->setLiveChannel(i, word, 0);
        } else if (selector == 1) {
            client->setLiveChannel(i, 0, word);
        }
    }
    return DIRA_OK;
}

eDIRACodecID CMDSIPravik::frameKindOf(uint8_t frameType) {
    switch (frameType) {
        case 0x01:
        case 0x02:
        case 0x48:
            return DIRA_CODEC_JPEG;
        case 0x08:
        case 0x46:
        case 0x49:
        case 0x4A:
        case 0x4B:
        case 0x4C:
        case 0x4E:
        case 0x4F:
        case 0x5B:
            return DIRA_CODEC_MPEG4;
        case 0x4D:
        case 0x50:
        case 0x59:
        case 0x5A:
            return DIRA_CODEC_H264;
        default:
            return DIRA_CODEC_NONE;
    }
}

bool CMDSIPravik::PassesKeyGate(std::atomic<uint64_t>& waiting, uint8_t channel, eDIRACodecID codec,
                                const uint8_t* payload, uint32_t size) {
    const uint64_t bit = uint64_t{1} << channel;
    if ((waiting.load() & bit) == 0) {
        return true;
    }
    // A stream frame's header marks no key frame: its payload tells.
    if (!isVideoKeyFrame(codec, payload, size)) {
        return false;
    }
    waiting.fetch_and(~bit);
    return true;
}

void CMDSIPravik::onLiveFrameDropped(int, uint8_t channel) {
    if (channel < kMaxStreamChannels) {
        m_liveKeyWanted.fetch_or(uint64_t{1} << channel);
    }
}

void CMDSIPravik::onRecvLiveFrame(int, LPPravikStreamFrame frame) {
    const eDIRACodecID codec = frameKindOf(frame->frameType());
    if (codec == DIRA_CODEC_NONE || frame->channel() >= kMaxStreamChannels || m_pLiveListener == nullptr) {
        return;
    }
    if (!PassesKeyGate(m_liveKeyWanted, frame->channel(), codec, frame->payload(),
                       static_cast<uint32_t>(frame->payloadLength()))) {
        return;
    }
    CallListener("live picture", [&] {
        m_pLiveListener->videoFrameReceived(m_nListenerID, codec, frame->channel(), frame->payload(),
                                            static_cast<unsigned>(frame->payloadLength()));
    });
}

// ---- PTZ ----

eDIRAReturn CMDSIPravik::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client) {
        return DIRA_FAIL;
    }
    // The DVR takes a whole number: the speed truncated, within 0 to 1 (a
    // speed that is not a number counts as 0).
    const int wholeSpeed = speed >= 1.0f ? 1 : 0;
    const int ch = static_cast<int>(std::min<unsigned>(channel, INT_MAX));
    const sPtzStep step = PtzStepOf(action);
    switch (step.operation) {
        case PtzStop:
            client->ptzStop(ch);
            break;
        case PtzMove:
            client->ptzMove(ch, step.angle, wholeSpeed);
            break;
        case PtzZoomIn:
            client->zoomIn(ch, wholeSpeed);
            break;
        case PtzZoomOut:
            client->zoomOut(ch, wholeSpeed);
            break;
        case PtzFocusIn:
            client->focusIn(ch);
            break;
        case PtzFocusOut:
            client->focusOut(ch);
            break;
        case PtzIrisClose:
            client->irisClose(ch);
            break;
        case PtzIrisOpen:
            client->irisOpen(ch);
            break;
        case PtzNone:
            break;
    }
    return DIRA_OK;
}

eDIRAReturn CMDSIPravik::ControlPreset(unsigned channel, eDIRAPreset, unsigned preset) {
    std::shared_ptr<PravikClient> client = SharedClient();
    if (!client) {
        return DIRA_FAIL;
    }
    client->movePreset(static_cast<int>(std::min<unsigned>(channel, INT_MAX)),
                       static_cast<int>(std::min<unsigned>(preset, INT_MAX - 1)) + 1);
    return DIRA_OK;
}
