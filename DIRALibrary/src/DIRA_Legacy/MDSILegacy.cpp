#include "DIRALibrary/src/DIRA_Legacy/MDSILegacy.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "basekit/Exception.h"
#include "basekit/logging/Log.h"
#include "mediakit/MediaFrame.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/ClientFacade.h"
#include "networkkit/socket/Resolver.h"

namespace {

constexpr int kMinutesPerDay = 1440;
constexpr int kDefaultChannelCount = 8;

bool validDate(unsigned year, unsigned month, unsigned day)
{
    return year <= 65535 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool validDateTime(const _DIRA_SYSTEMTIME& t)
{
    return validDate(t.wYear, t.wMonth, t.wDay) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}

// The minute of the given day at which a time falls: -1 before the day,
// kMinutesPerDay after it; rounded up when the minute has begun.
int minuteOfDay(const DateTime& t, const Date& day, bool roundUp)
{
    if (t.date() < day) {
        return -1;
    }
    if (day < t.date()) {
        return kMinutesPerDay;
    }
    return t.hour() * 60 + t.minute() + (roundUp && t.second() > 0 ? 1 : 0);
}

// Relay names keep 31 characters and their terminating zero.
void copyName(char (&out)[32], const char* name)
{
    std::memcpy(out, name, strnlen(name, sizeof(out) - 1));
}

bool validTime(const DateTime& t)
{
    return !(t.date() == Date::InvalidDate) && t.hour() < 24 && t.minute() < 60 && t.second() < 62;
}

// Runs one request of a client; a failure (the connection is gone, the
// request is refused) ends the request, never the operation.
template <class Request>
void guarded(Request&& request)
{
    try {
        request();
    } catch (const Exception& e) {
        debugTraceException(&e);
    }
}


// Runs one send on the live connection: a connection already gone answers
// 300 (its disconnected report ends the session), a refused send (full
// queue, unwritable message) 200; no exception leaves an operation.
template <typename Send>
eDIRAReturn SendOnLive(Send&& send)
{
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

CMDSILegacy::CMDSILegacy()
{
    // A write on a dropped connection must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
}

CMDSILegacy::~CMDSILegacy()
{
    // A setup open still under way uses this back-end.
    m_setupStop.store(true);
    m_setupThread.join();
    // A pool thread may still be reporting the close of a connection that
    // was this back-end's.
    std::unique_lock<std::mutex> lock(m_clientMutex);
    m_closeReportsDone.wait(lock, [this] { return m_closeReportsUnderWay == 0; });
}

// ------------------------------------------------------------------ sessions

eDIRAReturn CMDSILegacy::Open(const sDIRAOpenParam& param)
{
    m_openParam = param;
    // The main session has no connection of its own: it is up at once.
    if (m_pListener != nullptr) {
        m_pListener->mainSessionConnectResult(m_nListenerID, true);
    }
    return DIRA_OK;
}

void CMDSILegacy::Close()
{
    LiveClient* live = takeClient(m_pLiveClient);
    if (live != nullptr) {
        live->disconnect();
        handBack<LiveClientPool>(live);
    }
    PlaybackClient* playback = takeClient(m_pPlaybackClient);
    if (playback != nullptr) {
        guarded([&] { playback->pause(); });
        // Joined, not only asked to stop: the display thread calls this
        // back-end, which may be released after Close.
        guarded([&] { playback->stopMediaDisplayThread(); });
        guarded([&] { playback->joinMediaDisplayThread(); });
        guarded([&] { playback->disconnect(); });
        handBack<PlaybackClientPool>(playback);
    }
    closeSetupSession();
    if (m_pListener != nullptr) {
        m_pListener->liveSessionDisconnected(m_nListenerID, true);
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
        m_pListener->setupSessionDisconnected(m_nListenerID, true);
        m_pListener->mainSessionDisconnected(m_nListenerID, true);
    }
}

eDIRAReturn CMDSILegacy::QueryConnectionInfo(sDIRAConnectionInfo* out)
{
    const auto live = liveClient();
    if (!live || out == nullptr) {
        return DIRA_NOT_CONNECTED;
    }
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    uint8_t system[5] = {};
    live->remoteSystemValues(system);
    out->dwRelayCount = system[4];
    const CameraInfo cameras = live->getCamerainfo();
    const int count = std::max(0, std::min(cameras.count, MAX_LIVE_CAMERA_COUNT));
    out->dwChannelCount = static_cast<uint32_t>(count);
    out->bPTZAuth = true;
    for (int i = 0; i < count; ++i) {
        sChannelInfo& channel = out->Channels[i];
        channel.bExist = 1;
        channel.bPTZ = cameras.ptzAvailable[i] ? 1 : 0;
        std::memcpy(channel.szName, cameras.titles[i], strnlen(cameras.titles[i], 32));
    }
    if (m_pLiveListener != nullptr) {
        for (int i = 0; i < count; ++i) {
            m_pLiveListener->cameraCovertReceived(m_nListenerID, static_cast<uint8_t>(i),
                                                  static_cast<uint8_t>(cameras.covert[i]) != 0);
        }
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::OpenSession(unsigned sessionType, unsigned option)
{
    (void)option;
    switch (sessionType) {
        case 1:
            if (liveClient()) {
                debugTrace("[Legacy::OpenSession] Err - Live session");
                return DIRA_FAIL;
            }
            openLiveSession();
            return DIRA_OK;
        case 2:
            if (playbackClient()) {
                debugTrace("[Legacy::OpenSession] Err - Search session");
                return DIRA_FAIL;
            }
            openSearchSession();
            return DIRA_OK;
        case 3: {
            bool refused = false;
            {
                std::lock_guard<std::mutex> lock(m_clientMutex);
                // One setup open at a time: its thread is not started twice.
                refused = m_pSetupClient != nullptr || m_setupThreadBusy;
                if (!refused) {
                    m_setupThreadBusy = true;
                }
            }
            if (refused) {
                debugTrace("[Legacy::OpenSession] Err - Setup session");
                return DIRA_FAIL;
            }
            m_setupStop.store(false);
            // The run of the previous open has ended: reclaim it first.
            m_setupThread.join();
            try {
                m_setupThread.start();
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_clientMutex);
                m_setupThreadBusy = false;
                throw;
            }
            return DIRA_OK;
        }
        default:
            debugTrace("[Legacy::OpenSession] Err - Unknown session");
            return DIRA_FAIL;
    }
}

template <typename Client, typename Connect>
bool CMDSILegacy::connectClient(Client* client, Client*& session, Client*& connecting, bool& closedWhileConnecting,
                                Connect connect)
{
    {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        connecting = client;
        closedWhileConnecting = false;
    }
    const bool connected = connect();
    std::lock_guard<std::mutex> lock(m_clientMutex);
    connecting = nullptr;
    // A connection closed between its login and here never became a session.
    if (!connected || closedWhileConnecting) {
        return false;
    }
    session = client;
    return true;
}

void CMDSILegacy::openLiveSession()
{
    LiveClient* client = LiveClientPool::instance()->consume(this);
    const bool ok = connectClient(client, m_pLiveClient, m_pConnectingLive, m_liveClosedWhileConnecting, [&] {
        int error = 0;
        return client->connect(m_openParam.strHost.c_str(), m_openParam.nPort, m_openParam.strUser.c_str(),
                               m_openParam.strPassword.c_str(), &error);
    });
    if (!ok) {
        LiveClientPool::instance()->release(client);
    }
    if (m_pListener != nullptr) {
        m_pListener->liveSessionConnectResult(m_nListenerID, ok);
    }
}

void CMDSILegacy::openSearchSession()
{
    PlaybackClient* client = PlaybackClientPool::instance()->consume(this);
    const bool ok =
        connectClient(client, m_pPlaybackClient, m_pConnectingPlayback, m_playbackClosedWhileConnecting, [&] {
            int error = 0;
            return client->connect(m_openParam.strHost.c_str(), m_openParam.nPort + 1,
                                   m_openParam.strUser.c_str(), m_openParam.strPassword.c_str(), &error);
        });
    if (!ok) {
        PlaybackClientPool::instance()->release(client);
    }
    if (m_pListener != nullptr) {
        m_pListener->searchSessionConnectResult(m_nListenerID, ok);
    }
}

void CMDSILegacy::openSetupSession()
{
    // Whatever happens here, the open counts as over at the end.
    struct Done {
        CMDSILegacy* self;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> lock(self->m_clientMutex);
                self->m_pOpeningSetup = nullptr;
                self->m_setupThreadBusy = false;
            }
            self->m_setupOpenReported.notify_all();
        }
    } done{this};

    bool ok = false;
    SetupClient* client = nullptr;
    try {
        client = SetupClientPool::instance()->consume(this);
        {
            std::lock_guard<std::mutex> lock(m_clientMutex);
            m_pOpeningSetup = client;
        }
        if (!m_setupStop.load()) {
            const ConnectionInfo info(m_openParam.strHost.c_str(), m_openParam.nPort + 2,
                                      m_openParam.strUser.c_str(), m_openParam.strPassword.c_str());
            // A host without an address is never connected to.
            NK_RESOLVE_IPV4(info.address.c_str());
            ok = client->connect(info) != -1;
        }
    } catch (const Exception& e) {
        debugTraceException(&e);
    }
    if (ok) {
        std::lock_guard<std::mutex> lock(m_clientMutex);
        m_pSetupClient = client;
    } else if (client != nullptr) {
        {
            std::lock_guard<std::mutex> lock(m_clientMutex);
            m_pOpeningSetup = nullptr;
        }
        // A close report of this client waits on the opening; the release
        // below waits for that report.
        m_setupOpenReported.notify_all();
        SetupClientPool::instance()->release(client);
    }
    // Success means the connection was started; its login follows.
    if (m_pListener != nullptr) {
        m_pListener->setupSessionConnectResult(m_nListenerID, ok);
    }
}

void CMDSILegacy::closeSetupSession()
{
    ExitSetupSession();
    // An open that has not connected yet gives up; one that has is done.
    // A close from the open's own report cannot wait for that thread.
    m_setupStop.store(true);
    if (Thread::currentThread() != &m_setupThread) {
        m_setupThread.join();
    }
    SetupClient* setup = takeClient(m_pSetupClient);
    if (!setup) {
        return;
    }
    // Also a connection still being made, which ExitSetupSession leaves.
    guarded([&] { setup->disconnectAll(); });
    if (!setup->waitUntilClosed()) {
        debugTrace("[Legacy::Close] setup connection still open");
    }
    handBack<SetupClientPool>(setup);
}

eDIRAReturn CMDSILegacy::CloseSession(unsigned sessionType)
{
    switch (sessionType) {
        case 1:
            if (const auto live = liveClient()) {
                live->disconnect();
                return DIRA_OK;
            }
            debugTrace("[Legacy::OpenSession] Err - Live session");
            return DIRA_FAIL;
        case 2:
            if (const auto playback = playbackClient()) {
                playback->disconnect();
                return DIRA_OK;
            }
            debugTrace("[Legacy::OpenSession] Err - Search session");
            return DIRA_FAIL;
        case 3:
            return DIRA_OK;
        default:
            debugTrace("[Legacy::OpenSession] Err - Unknown session");
            return DIRA_FAIL;
    }
}

template <typename Client>
Held<Client> CMDSILegacy::holdClient(Client* const& session)
{
    // Held under the pointer's lock: a close that takes the client after
    // this finds the hold and leaves the hand-back to its end.
    std::lock_guard<std::mutex> lock(m_clientMutex);
    if (session == nullptr) {
        return Held<Client>();
    }
    m_holds.hold(session);
    return Held<Client>(&m_holds, session);
}

template <typename Pool, typename Client>
void CMDSILegacy::handBack(Client* client)
{
    m_holds.handBack(client, [client] { Pool::instance()->release(client); });
}

Held<LiveClient> CMDSILegacy::liveClient() { return holdClient(m_pLiveClient); }

Held<PlaybackClient> CMDSILegacy::playbackClient() { return holdClient(m_pPlaybackClient); }

template <typename Client>
Client* CMDSILegacy::takeClient(Client*& session)
{
    Client* client = nullptr;
    std::lock_guard<std::mutex> lock(m_clientMutex);
    std::swap(client, session);
    return client;
}

Held<SetupClient> CMDSILegacy::setupClient() { return holdClient(m_pSetupClient); }

template <typename Client>
bool CMDSILegacy::takeClosedClient(Client* client, Client*& session, Client* const& connecting,
                                   bool& closedWhileConnecting)
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    if (client == nullptr) {
        return false;
    }
    if (client == connecting) {
        closedWhileConnecting = true;
        return false;
    }
    if (client != session) {
        return false;
    }
    session = nullptr;
    ++m_closeReportsUnderWay;
    return true;
}

void CMDSILegacy::closeReportDone()
{
    // Notified under the lock: the destructor that waits for it may free the
    // condition as soon as it can take the lock.
    std::lock_guard<std::mutex> lock(m_clientMutex);
    --m_closeReportsUnderWay;
    m_closeReportsDone.notify_all();
}

// ---------------------------------------------------------------------- live

int CMDSILegacy::ptzFunctionCode(int action)
{
    switch (action) {
        case 1: return 1;
        case 2: return 6;
        case 3: return 3;
        case 4: return 4;
        case 5: return 2;
        case 6: return 0;
        case 7: return 7;
        case 8: return 5;
        case 9: return 8;
        case 10: return 9;
        case 11: return 10;
        case 12: return 11;
        case 14: return 13;
        case 15: return 12;
        default: return -1;
    }
}

int CMDSILegacy::presetAction(int action)
{
    switch (action) {
        case 0: return 1;
        case 1: return 2;
        default: return 255;
    }
}

eDIRAReturn CMDSILegacy::StartLive(eDIRAStreamType type, const unsigned* channelMasks, int maskCount,
                                   int streamOption)
{
    (void)maskCount;
    (void)streamOption;
    const auto live = liveClient();
    if (!live) {
        return DIRA_FAIL;
    }
    return SendOnLive([&] {
        if (type == DIRA_STREAM_VIDEO) {
            live->sendVideoChannelMask(BitMask32(channelMasks != nullptr ? channelMasks[0] : 0u));
        } else if (type == DIRA_STREAM_AUDIO) {
            live->sendAudioChannelMask(BitMask32(0xFFFFFFFFu));
        }
    });
}

void CMDSILegacy::StopLive()
{
    if (const auto live = liveClient()) {
        live->disconnect();
    }
}

eDIRAReturn CMDSILegacy::ControlPTZ(unsigned channel, eMDSIPTZ action, float speed)
{
    (void)speed;
    const auto live = liveClient();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    int startStop = CameraPtzCommand::STOP;
    if (action != MDSI_PTZ_STOP) {
        m_lastPtzAction = action;
        startStop = CameraPtzCommand::START;
    }
    // A stop carries the function of the movement it ends.
    CameraPtzCommand command(static_cast<int>(channel & 0xFF), ptzFunctionCode(m_lastPtzAction) & 0xFF, startStop,
                             0);
    return SendOnLive([&] { live->sendPtzCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlPreset(unsigned channel, eDIRAPreset action, unsigned preset)
{
    const auto live = liveClient();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    CameraPtzPresetCommand command(static_cast<int>(channel & 0xFF), presetAction(action),
                                   static_cast<int>(preset & 0xFF));
    command.name[0] = '\0';
    return SendOnLive([&] { live->sendPtzCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlRelay(unsigned relay, bool on)
{
    const auto live = liveClient();
    if (!live) {
        return DIRA_NOT_CONNECTED;
    }
    AlarmCommand command(static_cast<int>(relay & 0xFF), on);
    command.flag1 = false;
    command.flag3 = false;
    command.name[0] = '\0';
    return SendOnLive([&] { live->sendAlarmCommand(&command); });
}

eDIRAReturn CMDSILegacy::ControlZoom(unsigned channel, bool zoomIn, float speed)
{
    const int function = zoomIn ? 8 : 9;
    const int step = static_cast<int>(6 * speed) + 1;
    const auto live = liveClient();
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
    m_lastZoomFunction = static_cast<int8_t>(function);
    return DIRA_OK;
}

void CMDSILegacy::liveClientDisconnected(LiveClient* client, int reason)
{
    // A refused or given-up connect, or a session already closed by
    // request, has been answered already.
    if (!takeClosedClient(client, m_pLiveClient, m_pConnectingLive, m_liveClosedWhileConnecting)) {
        return;
    }
    handBack<LiveClientPool>(client);
    if (m_pListener != nullptr) {
        m_pListener->liveSessionDisconnected(m_nListenerID, true);
        if (m_pLiveListener != nullptr) {
            m_pLiveListener->liveSessionClosed(reason);
        }
    }
    closeReportDone();
}

void CMDSILegacy::liveClientCameraStatusReceived(LiveClient*, const CameraStatusInfo* info, int status)
{
    (void)status;
    if (m_pLiveListener != nullptr && info != nullptr) {
        m_pLiveListener->cameraStatusReceived(m_nListenerID, static_cast<unsigned>(info->value));
    }
}

void CMDSILegacy::liveClientVideoFrameReceived(LiveClient*, int channel, const DateTime*, const uint8_t* payload,
                                               uint32_t length, bool, uint16_t, uint16_t, uint32_t, uint16_t,
                                               uint64_t, uint32_t, uint32_t codec)
{
    if (length != 0 && m_pLiveListener != nullptr) {
        m_pLiveListener->videoFrameReceived(m_nListenerID, LegacyVideoCodecId(codec), static_cast<unsigned>(channel),
                                            payload, length);
    }
}

void CMDSILegacy::liveClientAudioFrameReceived(LiveClient*, MediaFrame* frame)
{
    if (m_pLiveListener == nullptr || frame == nullptr) {
        return;
    }
    CodecInfo info;
    frame->codecInfo(info);
    const eDIRACodecID code = LegacyAudioCodecId(info, false);
    if (code != DIRA_CODEC_NONE) {
        m_pLiveListener->audioFrameReceived(m_nListenerID, code, static_cast<const uint8_t*>(frame->data()),
                                            frame->mediaDataSize());
    }
}

void CMDSILegacy::liveClientEventInfoReceived(LiveClient*, const INetEventInfo* info)
{
    if (m_pLiveListener == nullptr || info == nullptr) {
        return;
    }
    if (const auto* motion = dynamic_cast<const MotionEventInfo*>(info)) {
        const uint32_t mask = motion->mask.asUint32();
        if (mask != m_lastMotionMask) {
            m_lastMotionMask = mask;
            m_pLiveListener->motionEventReceived(m_nListenerID, mask);
        }
    } else if (const auto* sensor = dynamic_cast<const SensorEventInfo*>(info)) {
        const uint32_t mask = sensor->mask.asUint32();
        if (mask != m_lastSensorMask) {
            m_lastSensorMask = mask;
            m_pLiveListener->sensorEventReceived(m_nListenerID, mask);
        }
    }
}

void CMDSILegacy::liveClientAlarmCommandReceived(LiveClient*, const IAlarmCommand* command)
{
    if (m_pLiveListener == nullptr || command == nullptr) {
        return;
    }
    if (const auto* relay = dynamic_cast<const AlarmCommand*>(command)) {
        sRelayInfo entry{};
        entry.byRelayID = static_cast<uint8_t>(relay->relay);
        entry.bOn = relay->relay != 0;
        entry.bFlag = relay->on;
        copyName(entry.szName, relay->name);
        m_pLiveListener->relayStatusReceived(m_nListenerID, entry);
    } else if (const auto* list = dynamic_cast<const AlarmListCommand*>(command)) {
        sRelayList relays{};
        const int count = std::max(0, std::min(list->count, 16));
        relays.byCount = static_cast<uint8_t>(count);
        for (int i = 0; i < count; ++i) {
            sRelayInfo& entry = relays.Relays[i];
            entry.byRelayID = static_cast<uint8_t>(list->alarms[i].relay);
            entry.bOn = list->alarms[i].flag1;
            entry.bFlag = list->alarms[i].on;
            copyName(entry.szName, list->alarms[i].name);
        }
        m_pLiveListener->relayListReceived(m_nListenerID, relays);
    }
}

void CMDSILegacy::liveClientCameraCovertReceived(LiveClient*, const CameraCovertInfo* info, int covert)
{
    (void)covert;
    if (m_pLiveListener != nullptr && info != nullptr) {
        m_pLiveListener->cameraCovertReceived(m_nListenerID, static_cast<uint8_t>(info->camera),
                                              static_cast<uint8_t>(info->value) != 0);
    }
}

// -------------------------------------------------------------------- search

int CMDSILegacy::searchSpeed(int speed) { return speed == 0 ? 1 : std::abs(speed); }

_DIRA_SYSTEMTIME CMDSILegacy::toSystemTime(const DateTime& time)
{
    _DIRA_SYSTEMTIME out{};
    out.wYear = static_cast<uint16_t>(time.year());
    out.wMonth = static_cast<uint16_t>(time.month());
    out.wDay = static_cast<uint16_t>(time.day());
    out.wHour = static_cast<uint16_t>(time.hour());
    out.wMinute = static_cast<uint16_t>(time.minute());
    out.wSecond = static_cast<uint16_t>(time.second());
    return out;
}

int CMDSILegacy::channelCount()
{
    if (const auto live = liveClient()) {
        return std::max(0, std::min(live->getCamerainfo().count, MAX_LIVE_CAMERA_COUNT));
    }
    return kDefaultChannelCount;
}

void CMDSILegacy::searchJump(const _DIRA_SYSTEMTIME& time, int section)
{
    const auto playback = playbackClient();
    if (!playback || !validDateTime(time)) {
        return;
    }
    const DateTime when(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    guarded([&] { playback->jump(m_searchVideoMask, m_searchAudioMask, when, section); });
}

eDIRAReturn CMDSILegacy::StartSearch(const unsigned* channelMasks, int maskCount, _DIRA_SYSTEMTIME time, int mode)
{
    (void)maskCount;
    if (!playbackClient()) {
        return DIRA_OK;
    }
    if (!validDateTime(time)) {
        return DIRA_FAIL;
    }
    m_searchVideoMask.set(BitMask32(channelMasks != nullptr ? channelMasks[0] : 0u));
    m_searchTime = time;
    if (!m_searchVideoMask.isEmpty()) {
        searchJump(time, mode);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::SetSearchChannel(eDIRAStreamType type, const unsigned* channelMasks, int maskCount)
{
    (void)maskCount;
    const auto playback = playbackClient();
    if (!playback) {
        return DIRA_OK;
    }
    const unsigned first = channelMasks != nullptr ? channelMasks[0] : 0u;
    m_searchVideoMask.resetAll();
    m_searchAudioMask.resetAll();
    if (type == DIRA_STREAM_VIDEO) {
        m_searchVideoMask = BitMask32(first);
    } else if (type == DIRA_STREAM_AUDIO) {
        m_searchAudioMask = BitMask32(first);
    }
    if (!m_searchVideoMask.isEmpty()) {
        guarded([&] { playback->changeChannels(m_searchVideoMask); });
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::SetSearchTime(_DIRA_SYSTEMTIME time)
{
    if (playbackClient()) {
        m_searchTime = time;
    }
    return DIRA_OK;
}

void CMDSILegacy::SetSearchSpeed(int speed) { (void)speed; }

eDIRAReturn CMDSILegacy::RequestRecordDay(unsigned year, unsigned month)
{
    const auto playback = playbackClient();
    if (!playback) {
        return DIRA_OK;
    }
    if (!validDate(year, month, 1)) {
        return DIRA_FAIL;
    }
    std::list<Date> days;
    guarded([&] { playback->recordingDays(Date(static_cast<int>(year), static_cast<int>(month), 1),
                            Date(static_cast<int>(year), static_cast<int>(month), 31), days); });
    BitMask32 mask;
    for (const Date& d : days) {
        if (d.day() >= 1 && d.day() <= 31) {
            mask.set(d.day() - 1);
        }
    }
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordDayReceived(m_nListenerID, static_cast<uint16_t>(year),
                                               static_cast<uint8_t>(month), mask.asUint32());
    }
    return DIRA_OK;
}

int CMDSILegacy::convertTimeTableToRecordStatus(int channelCount, const TimeTable& table, const Date& day,
                                                uint8_t* minutes)
{
    const BitMask32 present = table.channels();
    int most = 0;
    for (int c = 0; c < channelCount && c < 32; ++c) {
        if (!present.isSet(c)) {
            continue;
        }
        const Timeline::Sections* sections = table.timeline(c);
        if (table.mergedTimeline(c) == nullptr || sections == nullptr) {
            continue;
        }
        int n = 0;
        for (const auto& section : *sections) {
            ++n;
            for (const Interval& interval : section.second) {
                if (!validTime(interval.from()) || !validTime(interval.to())) {
                    continue;
                }
                // Clipped to the asked day: a slice may cross midnight.
                const int start = std::max(0, minuteOfDay(interval.from(), day, true));
                const int end = std::min(kMinutesPerDay, minuteOfDay(interval.to(), day, false));
                for (int m = start; m < end; ++m) {
                    uint8_t& count = minutes[c * kMinutesPerDay + m];
                    if (count < 255) {
                        ++count;
                    }
                }
            }
        }
        most = std::max(most, n);
    }
    return most;
}

eDIRAReturn CMDSILegacy::RequestRecordMinute(unsigned year, unsigned month, unsigned day)
{
    const auto playback = playbackClient();
    if (!playback) {
        return DIRA_OK;
    }
    if (!validDate(year, month, day)) {
        return DIRA_FAIL;
    }
    const int count = channelCount();
    BitMask32 mask;
    for (int c = 0; c < count; ++c) {
        mask.set(c);
    }
    const Date date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    TimeTable table;
    guarded([&] { playback->requestTimeTable(date, mask, table); });
    std::vector<uint8_t> minutes(static_cast<size_t>(count) * kMinutesPerDay, 0);
    const int sections = convertTimeTableToRecordStatus(count, table, date, minutes.data());
    debugTrace("Section count : %d", sections);
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->recordMinuteReceived(m_nListenerID, static_cast<uint16_t>(year),
                                                  static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                                                  static_cast<uint8_t>(count), minutes.data(), sections);
    }
    return DIRA_OK;
}

eDIRAReturn CMDSILegacy::RequestEventCalendar()
{
    if (const auto playback = playbackClient()) {
        guarded([&] { playback->requestEventCalendar(); });
    }
    return DIRA_OK;
}

void CMDSILegacy::PlayForward(unsigned speed)
{
    if (const auto playback = playbackClient()) {
        m_searchAudioMask.set(0);
        const int pace = searchSpeed(static_cast<int>(speed));
        guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, true, pace); });
    }
}

void CMDSILegacy::PlayBackward(unsigned speed)
{
    if (const auto playback = playbackClient()) {
        const int pace = searchSpeed(static_cast<int>(speed));
        guarded([&] { playback->play(m_searchVideoMask, m_searchAudioMask, false, pace); });
    }
}

void CMDSILegacy::SearchPause()
{
    if (const auto playback = playbackClient()) {
        guarded([&] { playback->pause(); });
    }
}

void CMDSILegacy::StepForward()
{
    if (const auto playback = playbackClient()) {
        guarded([&] { playback->step(m_searchVideoMask, m_searchAudioMask, true); });
    }
}

void CMDSILegacy::StepBackward()
{
    if (const auto playback = playbackClient()) {
        guarded([&] { playback->step(m_searchVideoMask, m_searchAudioMask, false); });
    }
}

void CMDSILegacy::RequestEventList(_DIRA_SYSTEMTIME day, unsigned channelMask, unsigned eventTypes, unsigned maxCount)
{
    const auto playback = playbackClient();
    if (!playback || !validDate(day.wYear, day.wMonth, day.wDay)) {
        return;
    }
    const Date date(day.wYear, day.wMonth, day.wDay);
    guarded([&] { playback->requestEventList(date, channelMask, eventTypes, maxCount); });
}

void CMDSILegacy::RequestEventListContinue(unsigned value, bool flag)
{
    if (const auto playback = playbackClient()) {
        guarded([&] { playback->requestEventListContinue(value, flag); });
    }
}

void CMDSILegacy::JumpToEvent(DIRA_MediaPosition position, unsigned channelMask)
{
    if (const auto playback = playbackClient()) {
        MediaPosition where;
        for (int i = 0; i < 3; ++i) {
            where.words[i] = position.dwPosition[i];
        }
        guarded([&] { playback->jumpToEvent(where, channelMask); });
    }
}

void CMDSILegacy::RequestSectionCount(unsigned channelMask, _DIRA_SYSTEMTIME time)
{
    const auto playback = playbackClient();
    if (!playback || !validDateTime(time)) {
        return;
    }
    const int count = channelCount();
    BitMask32 mask;
    for (int c = 0; c < count; ++c) {
        mask.set(c);
    }
    const DateTime t(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond, 0);
    TimeTable table;
    guarded([&] { playback->requestTimeTable(t.date(), mask, table); });
    std::set<uint32_t> sections;
    table.sectionsInInterval(BitMask32(channelMask), Interval(t), sections);
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->sectionCountReceived(m_nListenerID, static_cast<unsigned>(sections.size()));
    }
}

void CMDSILegacy::StopSearch()
{
    PlaybackClient* playback = takeClient(m_pPlaybackClient);
    if (!playback) {
        return;
    }
    guarded([&] { playback->stopMediaDisplayThread(); });
    guarded([&] { playback->joinMediaDisplayThread(); });
    guarded([&] { playback->disconnect(); });
    handBack<PlaybackClientPool>(playback);
    if (m_pListener != nullptr) {
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
    }
}

void CMDSILegacy::SetSearchNoDelay(bool on)
{
    if (const auto playback = playbackClient()) {
        guarded([&] { playback->setNoDelay(on); });
    }
}

void CMDSILegacy::playbackClientDisconnected(PlaybackClient* client, int, int reason)
{
    if (!takeClosedClient(client, m_pPlaybackClient, m_pConnectingPlayback, m_playbackClosedWhileConnecting)) {
        return;
    }
    handBack<PlaybackClientPool>(client);
    if (m_pListener != nullptr) {
        m_pListener->searchSessionDisconnected(m_nListenerID, true);
        if (m_pPlaybackListener != nullptr) {
            m_pPlaybackListener->searchSessionClosed(reason);
        }
    }
    closeReportDone();
}

void CMDSILegacy::playbackClientPlaybackStarted(PlaybackClient*, int) {}

void CMDSILegacy::playbackClientVideoFrameReceived(PlaybackClient*, int channel, const DateTime* time,
                                                   const uint8_t* payload, uint32_t length, bool isKey,
                                                   uint16_t width, uint16_t height, uint32_t, uint16_t, uint64_t,
                                                   uint32_t, uint32_t codec)
{
    if (length != 0 && m_pPlaybackListener != nullptr) {
        const _DIRA_SYSTEMTIME when = time != nullptr ? toSystemTime(*time) : _DIRA_SYSTEMTIME{};
        m_pPlaybackListener->videoFrameReceived(m_nListenerID, LegacyVideoCodecId(codec),
                                                static_cast<unsigned>(channel), when, payload, length, isKey, width,
                                                height);
    }
}

void CMDSILegacy::playbackClientAudioFrameReceived(PlaybackClient*, MediaFrame* frame)
{
    if (m_pPlaybackListener == nullptr || frame == nullptr) {
        return;
    }
    CodecInfo info;
    frame->codecInfo(info);
    const eDIRACodecID code = LegacyAudioCodecId(info, true);
    if (code != DIRA_CODEC_NONE) {
        m_pPlaybackListener->audioFrameReceived(m_nListenerID, code, static_cast<unsigned>(frame->channel()),
                                                toSystemTime(frame->dateTime()),
                                                static_cast<const uint8_t*>(frame->data()), frame->mediaDataSize());
    }
}

void CMDSILegacy::playbackClientPaused(int reason)
{
    if (m_pPlaybackListener != nullptr) {
        m_pPlaybackListener->pauseReasonReceived(reason);
    }
}

// The arrays belong to this call: the listener may use them only during it.
void CMDSILegacy::playbackClientEventListReceived(PlaybackClient*, const EventList* list)
{
    if (m_pPlaybackListener == nullptr || list == nullptr) {
        return;
    }
    debugTrace("Received Event List ======================== ");
    std::vector<DIRA_EventListElement> elements;
    elements.reserve(list->elements.size());
    for (const EventListElement& e : list->elements) {
        DIRA_EventListElement out{};
        out.byType = e.first;
        out.stTime = toSystemTime(e.dateTime);
        out.dwChannelMask = e.channelMask.asUint32();
        for (int i = 0; i < 3; ++i) {
            out.Position.dwPosition[i] = e.position.words[i];
        }
        out.qwMediaID = e.mediaID;
        out.byFlag = e.second;
        debugTrace("Received media ID : [%d]", static_cast<int>(e.mediaID));
        debugTrace("Received media time [%d:%d]", e.dateTime.hour(), e.dateTime.minute());
        elements.push_back(out);
    }
    m_pPlaybackListener->eventListReceived(m_nListenerID, elements.empty() ? nullptr : elements.data(),
                                           static_cast<unsigned>(elements.size()), list->second, list->first);
}

void CMDSILegacy::playbackClientEventCalendarReceived(PlaybackClient*, const std::list<Date>* dates)
{
    if (m_pPlaybackListener == nullptr || dates == nullptr) {
        return;
    }
    debugTrace("Received Event Calendar ==================================");
    std::vector<_DIRA_SYSTEMTIME> records;
    int n = 0;
    for (const Date& d : *dates) {
        _DIRA_SYSTEMTIME r{};
        r.wYear = static_cast<uint16_t>(d.year());
        r.wMonth = static_cast<uint16_t>(d.month());
        r.wDay = static_cast<uint16_t>(d.day());
        debugTrace("Date %d =====", n++);
        debugTrace("YEAR : %d", d.year());
        debugTrace("MONTH : %d", d.month());
        debugTrace("DAY : %d", d.day());
        records.push_back(r);
    }
    m_pPlaybackListener->eventCalendarReceived(m_nListenerID, records.empty() ? nullptr : records.data(),
                                               static_cast<unsigned>(records.size()));
}

// --------------------------------------------------------------------- setup

void CMDSILegacy::SetupClicked(unsigned x, unsigned y)
{
    const auto setup = setupClient();
    if (!setup) {
        return;
    }
    // One click is two records: the second byte 2, then 3.
    NetworkInput input;
    input.kind = 2;
    input.second = 2;
    input.third = 1;
    input.fourth = 0;
    input.x = static_cast<int16_t>(x & 0xFFFF);
    input.y = static_cast<int16_t>(y & 0xFFFF);
    guarded([&] { setup->sendInput(input); });
    input.second = 3;
    guarded([&] { setup->sendInput(input); });
}

void CMDSILegacy::ExitSetupSession()
{
    debugTrace("Exit Setup!!");
    const auto setup = setupClient();
    // The client goes back to its pool with its close report.
    if (setup && setup->isSessionActive()) {
        guarded([&] { setup->disconnectAll(); });
    }
}

void CMDSILegacy::setupClientDisconnected(SetupClient* client, int, int reason)
{
    {
        // The open's result is reported before the end of its session.
        std::unique_lock<std::mutex> lock(m_clientMutex);
        m_setupOpenReported.wait(lock, [&] { return m_pOpeningSetup != client; });
    }
    bool notConnecting = false;
    if (!takeClosedClient(client, m_pSetupClient, static_cast<SetupClient*>(nullptr), notConnecting)) {
        return;
    }
    handBack<SetupClientPool>(client);
    if (m_pSetupListener != nullptr) {
        m_pSetupListener->setupSessionClosed(reason);
    }
    if (m_pListener != nullptr) {
        m_pListener->setupSessionDisconnected(m_nListenerID, true);
    }
    closeReportDone();
}

void CMDSILegacy::setupClientOSDImageReceived(const OsdImage* image)
{
    if (m_pSetupListener != nullptr && image != nullptr) {
        m_pSetupListener->osdImageReceived(image->data, static_cast<int>(image->length), static_cast<int>(image->width),
                                           static_cast<int>(image->height));
    }
}

void CMDSILegacy::setupClientOSDSizeInfoReceived(const OsdSizeInfo* info)
{
    if (m_pSetupListener != nullptr && info != nullptr) {
        const uint32_t* v = info->values;
        m_pSetupListener->osdSizeInfoReceived(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                                              static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]));
    }
}

void CMDSILegacy::setupClientLoginResult(bool succeeded)
{
    if (m_pSetupListener != nullptr) {
        m_pSetupListener->loginResultReceived(succeeded);
    }
}
