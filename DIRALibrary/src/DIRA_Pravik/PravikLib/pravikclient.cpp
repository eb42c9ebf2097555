#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclient.h"

#include <algorithm>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikanswerreaders.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikrequests.h"
#include "basekit/ClockTick.h"
#include "basekit/logging/Log.h"

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHourBlock = 3600;
constexpr uint8_t kKindPerSecond = 0;
constexpr uint8_t kKindPerDay = 5;
constexpr uint8_t kResolutionPerSecond = 0;
constexpr uint8_t kResolutionPerDay = 5;
constexpr int kMaxDayIndex = 30;

enCommand syncId(uint32_t id) { return static_cast<enCommand>(id); }

// The connection a wait needs: the session and the connection it had when
// the wait began. Gone once the session is no longer connecting or connected
// on that connection.
struct Needed {
    explicit Needed(const PravikSession* s) : session(s), generation(s->generation()) {}
    bool gone() const {
        const int state = session->state();
        return session->generation() != generation || state == PravikSession::StateIdle ||
               state == PravikSession::StateClosing;
    }
    const PravikSession* session;
    uint32_t generation;
};

// What is left of a call's limit, started at construction.
class CallClock {
public:
    explicit CallClock(int limitMs) : start_(ClockTick::current()), limitMs_(limitMs) {}
    bool limited() const { return limitMs_ != PravikClient::kNoCallLimit; }
    // Milliseconds left (never below 0); kNoCallLimit when the call has no limit.
    int left() const {
        if (!limited()) {
            return PravikClient::kNoCallLimit;
        }
        const uint32_t elapsed = ClockTick::differenceFromCurrent(start_);
        return elapsed >= static_cast<uint32_t>(std::max(limitMs_, 0)) ? 0 : limitMs_ - static_cast<int>(elapsed);
    }
    // A wait of ownMs, cut to what is left of the call.
    int cap(int ownMs) const { return limited() ? std::min(ownMs, left()) : ownMs; }

private:
    const uint32_t start_;
    const int limitMs_;
};

// Local seconds since 1970 of a DVR-local midnight; -1 for a date that is not one.
int64_t localMidnight(int year, int month, int day) {
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
        return -1;
    }
    SYSTEMTIME local{};
    local.wYear = static_cast<uint16_t>(year);
    local.wMonth = static_cast<uint16_t>(month);
    local.wDay = static_cast<uint16_t>(day);
    return static_cast<int64_t>(SystemTimeToSeconds(local));
}

int64_t toUtc(int64_t localSeconds, const TIME_ZONE_INFORMATION& tz) {
    return static_cast<int64_t>(LocalToUtcSeconds(static_cast<uint64_t>(localSeconds), tz));
}

}  // namespace

bool pravikApplyRecordStatus(PravikClientContext& context, LPPravikRecordStatusInfo frame) {
    const int32_t length = frame->statusLength();
    if (length == 0) {
        return true;
    }
    // Signed 64-bit: a frame time before the record start gives a negative offset.
    const int64_t offset = static_cast<int64_t>(frame->time()) - context.recordStart;
    if (frame->kind() == kKindPerDay && length == 1) {
        if (frame->status()[0] != 0 && offset >= 0) {
            const int64_t index = offset / kSecondsPerDay;
            if (index <= kMaxDayIndex) {
                context.recordDayMask |= 1u << index;
            }
        }
    } else if (frame->kind() == kKindPerSecond && length == kSecondsPerHourBlock) {
        // Stored only when the whole block lies in the table.
        if (offset >= 0 && offset + kSecondsPerHourBlock <= PravikClientContext::kRecordTableSize) {
            std::memcpy(context.recordTable + offset, frame->status(), kSecondsPerHourBlock);
        }
    }
    return false;
}

std::vector<PravikVideoSwitch> pravikVideoSwitches(int word, uint32_t changedMain, uint32_t mainNow,
                                                   uint32_t changedSub, uint32_t subNow) {
    std::vector<PravikVideoSwitch> switches;
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t m = 1u << bit;
        const int channel = 32 * word + bit;
        if (changedMain & m) {
            switches.push_back({channel, 0, (mainNow & m) != 0});
        }
        if (changedSub & m) {
            switches.push_back({channel, 1, (subNow & m) != 0});
        }
    }
    return switches;
}

// ---- PravikTimedLock ----

bool PravikTimedLock::lock(int limitMs) {
    const uint32_t start = ClockTick::current();
    LocalMutex lock(mutex_);
    while (held_) {
        if (limitMs == kNoLimit) {
            condition_.wait();
            continue;
        }
        const uint32_t elapsed = ClockTick::differenceFromCurrent(start);
        if (limitMs <= 0 || elapsed >= static_cast<uint32_t>(limitMs)) {
            return false;
        }
        condition_.wait(limitMs - static_cast<int>(elapsed));
    }
    held_ = true;
    return true;
}

void PravikTimedLock::unlock() {
    LocalMutex lock(mutex_);
    held_ = false;
    condition_.signal();
}

// ---- construction ----

PravikClient::PravikClient(IPravikClientListener* listener, int clientId, int keepAliveIntervalMs)
    : clientId_(clientId),
      listener_(listener),
      firstSelector_(std::make_unique<SocketSelectorThread>()),
      secondSelector_(std::make_unique<SocketSelectorThread>()),
      context_(std::make_unique<PravikClientContext>()),
      command_(std::make_unique<PravikCommandSession>(keepAliveIntervalMs)),
      live_(std::make_unique<PravikLiveSession>()),
      playback_(std::make_unique<PravikSearchSession>()),
      task_(std::make_unique<PravikTaskSession>()) {
    command_->setSelectorThread(firstSelector_.get());
    live_->setSelectorThread(firstSelector_.get());
    task_->setSelectorThread(firstSelector_.get());
    playback_->setSelectorThread(secondSelector_.get());
    firstSelector_->start();
    secondSelector_->start();
}

PravikClient::~PravikClient() {
    disconnect();
    // No session may stay registered with a running selector thread.
    firstSelector_->stop();
    secondSelector_->stop();
    command_.reset();
    live_.reset();
    playback_.reset();
    task_.reset();
}

// ---- connection ----

int PravikClient::connect(const char* host, int port, const char* user, const char* password, int timeLimitMs) {
    context_->reset();
    context_->host = host ? host : "";
    context_->port = port;
    context_->user = user ? user : "";
    context_->password = password ? password : "";
    context_->timeLimitMs = std::clamp(timeLimitMs, 0, 3600 * 1000);

    int result = openSession(command_.get(), ImspLogin);
    if (result != PravikOk) {
        // A refused login leaves the connection up; the next connect needs
        // the session free.
        command_->close();
        return result;
    }
    result = loginTaskSession();
    if (result != PravikOk) {
        closeTaskSession();
        command_->close();
    }
    return result;
}

void PravikClient::disconnect() {
    live_->close();
    playback_->close();
    task_->close();
    command_->close();
    // Closes on request are not reported: the waiters look at their sessions
    // again now. A call that prepares after this finds its session closed
    // and sends nothing.
    syncher_.wakeAll();
}

int PravikClient::openSession(PravikSession* session, uint32_t id) {
    syncher_.prepare(syncId(id));
    if (!session->open(context_.get(), this)) {
        // Still in use: clear the rendezvous without waiting for it.
        syncher_.wait(syncId(id), 0, nullptr);
        return PravikConnectFailed;
    }
    const Needed needed(session);
    int result = PravikNoAnswer;
    if (!syncher_.wait(syncId(id), context_->timeLimitMs, &result, [&needed] { return needed.gone(); })) {
        const bool lost = needed.gone();
        session->close();
        return lost ? PravikConnectionLost : PravikNoAnswer;
    }
    return result;
}

int PravikClient::openLiveSession() { return openSession(live_.get(), SyncLiveLoginSession); }

void PravikClient::closeLiveSession() {
    live_->close();
    syncher_.wakeAll();
}

int PravikClient::openPlaybackSession() { return openSession(playback_.get(), SyncPlaybackLoginSession); }

void PravikClient::closePlaybackSession() {
    playback_->close();
    syncher_.wakeAll();
}

int PravikClient::loginTaskSession() { return openSession(task_.get(), SyncTaskLoginSession); }

void PravikClient::closeTaskSession() {
    task_->close();
    syncher_.wakeAll();
}

bool PravikClient::commandConnected() const { return command_->isConnect(); }

uint32_t PravikClient::syncIdOf(PravikSession* session) const {
    if (session == command_.get()) return ImspLogin;
    if (session == live_.get()) return SyncLiveLoginSession;
    if (session == playback_.get()) return SyncPlaybackLoginSession;
    if (session == task_.get()) return SyncTaskLoginSession;
    return ImspNone;
}

// ---- queries ----

int PravikClient::query(const IMSPRequest& request, enCommand id, int limitMs,
                        std::initializer_list<const PravikSession*> needed) {
    // Prepared before the sessions are looked at: a session that closes after
    // the look wakes the wait, which then finds it gone.
    syncher_.prepare(id);
    std::vector<Needed> connections;
    for (const PravikSession* session : needed) {
        connections.emplace_back(session);
        if (!session->isConnect()) {
            syncher_.wait(id, 0, nullptr);
            return PravikNotConnected;
        }
    }
    command_->sendRequest(request);
    auto gone = [&connections] {
        return std::any_of(connections.begin(), connections.end(), [](const Needed& n) { return n.gone(); });
    };
    int result = PravikNoAnswer;
    if (syncher_.wait(id, limitMs, &result, gone)) {
        return result;
    }
    return gone() ? PravikConnectionLost : PravikNoAnswer;
}

int PravikClient::getDeviceInfo(PravikDeviceInfo* info, int callLimitMs) {
    if (info == nullptr || info->size != static_cast<int32_t>(sizeof(PravikDeviceInfo))) {
        return PravikBadArgument;
    }
    IMSPRequest request;
    request.setCommand(ImspDeviceInfo);
    const int result = query(request, ImspDeviceInfo, CallClock(callLimitMs).cap(context_->timeLimitMs),
                             {command_.get()});
    if (result == PravikOk) {
        std::memcpy(info, &context_->deviceInfo, sizeof(PravikDeviceInfo));
    }
    return result;
}

int PravikClient::getCameraInfo(int channel, PravikCameraInfo* info, int callLimitMs) {
    if (channel < 0 || channel >= context_->deviceInfo.cameraCount || info == nullptr ||
        info->size != static_cast<int32_t>(sizeof(PravikCameraInfo))) {
        return PravikBadArgument;
    }
    const int result = query(RequestCameraInfo(channel), ImspCameraInfo,
                             CallClock(callLimitMs).cap(context_->timeLimitMs), {command_.get()});
    if (result == PravikOk) {
        std::memcpy(info, &context_->cameraInfo, sizeof(PravikCameraInfo));
    }
    return result;
}

int PravikClient::getCameraStatus(int channel, int* status, int callLimitMs) {
    if (channel < 0 || channel >= context_->deviceInfo.cameraCount || status == nullptr) {
        return PravikBadArgument;
    }
    const int result = query(RequestCameraStatus(channel), ImspCameraStatus,
                             CallClock(callLimitMs).cap(context_->timeLimitMs), {command_.get()});
    if (result == PravikOk) {
        *status = context_->cameraStatus;
    }
    return result;
}

// ---- channels ----

int PravikClient::setLiveChannel(int word, uint32_t mainWord, uint32_t subWord) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    if (word < 0 || word > 1) {
        return PravikBadArgument;
    }
    std::vector<PravikVideoSwitch> switches;
    {
        LocalMutex lock(maskMutex_);
        const uint32_t changedMain = live_->setMainChannels(word, mainWord);
        const uint32_t changedSub = live_->setSubChannels(word, subWord);
        switches = pravikVideoSwitches(word, changedMain, mainWord, changedSub, subWord);
    }
    for (const PravikVideoSwitch& s : switches) {
        if (s.start) {
            command_->sendRequest(RequestStartVideo(s.channel, s.stream));
        } else {
            command_->sendRequest(RequestStopVideo(s.channel, s.stream));
        }
    }
    return PravikOk;
}

int PravikClient::setPlaybackChannels(int word, uint32_t mask) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    if (word != 0) {
        return PravikBadArgument;
    }
    uint32_t changed = 0;
    {
        LocalMutex lock(maskMutex_);
        changed = playback_->setChannels(word, mask);
    }
    const uint32_t on = changed & mask;
    const uint32_t off = changed & ~mask;
    const char* stream = context_->streamSessionId.c_str();
    if (off != 0) {
        command_->sendRequest(RequestStopSearch(stream, static_cast<int>(off)));
    }
    if (on != 0) {
        command_->sendRequest(RequestStartSearch(stream, static_cast<int>(on)));
    }
    return PravikOk;
}

// ---- PTZ ----

int PravikClient::sendPtz(int channel, const char* commandType, int speed, int command) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    command_->sendRequest(RequestPtz(channel, commandType, speed, command));
    return PravikOk;
}

int PravikClient::ptzMove(int channel, int angle, int speed) { return sendPtz(channel, "PTZMove", speed, angle); }
int PravikClient::ptzStop(int channel) { return sendPtz(channel, "PTZStop", -1, -1); }
int PravikClient::zoomIn(int channel, int speed) { return sendPtz(channel, "ZoomIn", speed, -1); }
int PravikClient::zoomOut(int channel, int speed) { return sendPtz(channel, "ZoomOut", speed, -1); }
int PravikClient::focusIn(int channel) { return sendPtz(channel, "FocusIn", -1, -1); }
int PravikClient::focusOut(int channel) { return sendPtz(channel, "FocusOut", -1, -1); }
int PravikClient::irisOpen(int channel) { return sendPtz(channel, "IrisOpen", -1, -1); }
int PravikClient::irisClose(int channel) { return sendPtz(channel, "IrisClose", -1, -1); }
int PravikClient::movePreset(int channel, int preset) { return sendPtz(channel, "MovePreSet", -1, preset); }
int PravikClient::setPreset(int channel, int preset) { return sendPtz(channel, "SetPreSet", -1, preset); }
int PravikClient::clearPreset(int channel, int preset) { return sendPtz(channel, "ClearPreSet", -1, preset); }
int PravikClient::setAux(int channel, int aux, bool on) { return sendPtz(channel, on ? "AuxOn" : "AuxOff", -1, aux); }
int PravikClient::setWiper(int channel, bool on) { return sendPtz(channel, on ? "WiperOn" : "WiperOff", -1, -1); }
int PravikClient::setLight(int channel, bool on) { return sendPtz(channel, on ? "LightOn" : "LightOff", -1, -1); }
int PravikClient::setTour(int channel, bool on) { return sendPtz(channel, on ? "TourStart" : "TourStop", -1, -1); }

// ---- playback control ----

int PravikClient::sendSearchCommand(unsigned command, int speed, int64_t seekTime) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    return query(RequestSearchCommand(context_->streamSessionId.c_str(), command, speed, seekTime), ImspSearchCommand,
                 context_->timeLimitMs, {command_.get()});
}

int PravikClient::play(int direction, int speed) {
    return sendSearchCommand(direction == 0 ? PravikPlayForward : PravikPlayBackward, speed, 0);
}
int PravikClient::step(bool backward) { return sendSearchCommand(backward ? PravikStepBackward : PravikStepForward, -1, 0); }
int PravikClient::pause() { return sendSearchCommand(PravikStop, -1, 0); }
int PravikClient::seek(int64_t seconds) { return sendSearchCommand(PravikSeekTime, 0, seconds); }
int PravikClient::setSpeed(int speed) { return sendSearchCommand(PravikSetSpeed, speed, 0); }

// ---- record data ----

int PravikClient::requestRecordData(int channel, int64_t start, int64_t end, uint8_t resolution, int callLimitMs) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    return query(RequestRecordData(context_->streamSessionId.c_str(), channel, start, end, resolution),
                 ImspGetRecordData, CallClock(callLimitMs).cap(kRecordDataLimitFactor * context_->timeLimitMs),
                 {command_.get(), task_.get()});
}

int PravikClient::getRecordDays(int channel, int year, int month, const TIME_ZONE_INFORMATION& tz,
                                uint32_t* dayMask, int callLimitMs) {
    const int64_t first = localMidnight(year, month, 1);
    const int64_t next = month == 12 ? localMidnight(year + 1, 1, 1) : localMidnight(year, month + 1, 1);
    if (first < 0 || next <= first || dayMask == nullptr) {
        return PravikBadArgument;
    }
    const int64_t start = toUtc(first, tz);
    const CallClock clock(callLimitMs);
    const PravikTimedLock::Hold hold(recordLock_, clock.left());
    if (!hold.held()) {
        return PravikNoAnswer;
    }
    context_->recordDayMask = 0;
    context_->recordStart = start;
    const int result = requestRecordData(channel, start, toUtc(next, tz), kResolutionPerDay, clock.left());
    if (result == PravikOk) {
        *dayMask = context_->recordDayMask;
    }
    return result;
}

int PravikClient::getRecordTable(int channel, int year, int month, int day, const TIME_ZONE_INFORMATION& tz,
                                 uint8_t* table, int* length, int callLimitMs) {
    const int64_t midnight = localMidnight(year, month, day);
    if (midnight < 0 || table == nullptr || length == nullptr) {
        return PravikBadArgument;
    }
    // A day on which daylight time begins or ends is an hour shorter or longer.
    const int64_t start = toUtc(midnight, tz);
    const int64_t end = toUtc(midnight + kSecondsPerDay, tz);
    const int64_t span = end - start;
    if (span <= 0 || span > PravikClientContext::kRecordTableSize) {
        return PravikBadArgument;
    }
    const CallClock clock(callLimitMs);
    const PravikTimedLock::Hold hold(recordLock_, clock.left());
    if (!hold.held()) {
        return PravikNoAnswer;
    }
    std::memset(context_->recordTable, 0, sizeof(context_->recordTable));
    context_->recordStart = start;
    const int result = requestRecordData(channel, start, end, kResolutionPerSecond, clock.left());
    if (result == PravikOk) {
        std::memcpy(table, context_->recordTable, static_cast<size_t>(span));
        *length = static_cast<int>(span);
    }
    return result;
}

// ---- session reports ----

void PravikClient::onClientSessionConnected(PravikSession* session) {
    if (session == command_.get()) {
        command_->sendRequest(RequestLogin(context_->user.c_str(), context_->password.c_str()));
    } else if (session == live_.get()) {
        session->sendRequest(RequestLoginSession(context_->sessionId.c_str(), "LiveSession"));
    } else if (session == playback_.get()) {
        session->sendRequest(RequestLoginSession(context_->sessionId.c_str(), "PlayBackSession"));
    } else if (session == task_.get()) {
        session->sendRequest(RequestLoginSession(context_->sessionId.c_str(), "Task"));
    }
}

void PravikClient::onClientSessionClosed(PravikSession* session, int reason) {
    if (reason == PravikSession::CloseNotConnected) {
        syncher_.notify(syncId(syncIdOf(session)), PravikConnectFailed);
    }
    // No answer the session would have carried can come any more: its
    // waiters find it gone.
    syncher_.wakeAll();
    if (session != command_.get()) {
        return;
    }
    disconnect();
    if (reason >= 2 && reason <= 5 && listener_ != nullptr) {
        listener_->onDisconnected(clientId_);
    }
}

void PravikClient::onClientSessionRecvStream(PravikSession* session, LPPravikStreamFrame frame) {
    if (listener_ == nullptr) {
        return;
    }
    if (session == live_.get()) {
        listener_->onRecvLiveFrame(clientId_, frame);
    } else if (session == playback_.get()) {
        listener_->onRecvSearchFrame(clientId_, frame);
    }
}

void PravikClient::onClientSessionRecvEvent(PravikSession* session, const uint8_t* frame) {
    if (session == task_.get() && listener_ != nullptr) {
        listener_->onRecvEvent(clientId_, frame);
    }
}

void PravikClient::onClientSessionRecvRecordStatus(PravikSession* session, LPPravikRecordStatusInfo frame) {
    if (session != task_.get()) {
        return;
    }
    if (pravikApplyRecordStatus(*context_, frame)) {
        syncher_.notify(ImspGetRecordData, PravikOk);
    }
}

void PravikClient::onClientSessionRecvImspResponse(PravikSession* session, IMSPResponse* response) {
    const bool ok = response->resultCode() == 200;
    switch (response->command()) {
        case ImspLogin:
            recvImspResponseLogin(response);
            break;
        case ImspDeviceInfo:
            recvImspResponseDeviceInfo(response);
            break;
        case ImspLoginSession:
            if (session != command_.get()) {
                recvImspResponseLoginSession(session, response);
            }
            break;
        case ImspCameraInfo:
            recvImspResponseCameraInfo(response);
            break;
        case ImspCameraStatus:
            recvImspResponseCameraStatus(response);
            break;
        case ImspSearchCommand:
            syncher_.notify(ImspSearchCommand, ok ? PravikOk : PravikRefused);
            break;
        case ImspGetRecordData:
            // An accepted request is answered by the record-status frames.
            if (!ok) {
                syncher_.notify(ImspGetRecordData, PravikRefused);
            }
            break;
        default:
            break;
    }
}

void PravikClient::recvImspResponseLogin(IMSPResponse* response) {
    switch (response->resultCode()) {
        case 200:
            context_->sessionId = parseSessionID(response);
            syncher_.notify(ImspLogin, PravikOk);
            break;
        case 405:
            syncher_.notify(ImspLogin, PravikLogin405);
            break;
        case 408:
            syncher_.notify(ImspLogin, PravikLogin408);
            break;
        default:
            syncher_.notify(ImspLogin, PravikLoginRefused);
            break;
    }
}

void PravikClient::recvImspResponseDeviceInfo(IMSPResponse* response) {
    if (response->resultCode() != 200) {
        syncher_.notify(ImspDeviceInfo, PravikRefused);
        return;
    }
    PravikDeviceInfo& info = context_->deviceInfo;
    // The count drives the camera queries and the site's channel table.
    info.cameraCount = std::clamp(parseCameraCapacity(response), 0, kMaxCameras);
    info.audioCount = parseAudioCapacity(response);
    info.sensorCount = parseSensorCapacity(response);
    info.relayCount = parseRelayCapacity(response);
    parseTimeZone(response, &info.timeZone);
    syncher_.notify(ImspDeviceInfo, PravikOk);
}

void PravikClient::recvImspResponseLoginSession(PravikSession* session, IMSPResponse* response) {
    const uint32_t id = syncIdOf(session);
    // A refused session login has no code of its own: the opening fails.
    if (response->resultCode() != 200) {
        syncher_.notify(syncId(id), PravikRefused);
        return;
    }
    if (session == playback_.get()) {
        context_->streamSessionId = parseStreamSessionID(response);
    }
    syncher_.notify(syncId(id), PravikOk);
}

void PravikClient::recvImspResponseCameraInfo(IMSPResponse* response) {
    if (response->resultCode() != 200) {
        syncher_.notify(ImspCameraInfo, PravikRefused);
        return;
    }
    PravikCameraInfo& info = context_->cameraInfo;
    info.assigned = parseCameraAssigned(response) ? 1 : 0;
    info.ptz = parseSupportPTZ(response) ? 1 : 0;
    info.dualStream = parseSupportDualStream(response) ? 1 : 0;
    const std::string name = parseCameraName(response);
    const size_t n = std::min(name.size(), sizeof(info.name) - 1);
    std::memcpy(info.name, name.data(), n);
    info.name[n] = '\0';
    syncher_.notify(ImspCameraInfo, PravikOk);
}

void PravikClient::recvImspResponseCameraStatus(IMSPResponse* response) {
    if (response->resultCode() != 200) {
        syncher_.notify(ImspCameraStatus, PravikRefused);
        return;
    }
    context_->cameraStatus = (parseCameraNotAssigned(response) ? 1 : 0) | (parseSignalLost(response) ? 2 : 0);
    syncher_.notify(ImspCameraStatus, PravikOk);
}
