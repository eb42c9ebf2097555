/*
 * Runs a client's connection to a DVR over four sessions (command, live, playback and task) and
 * turns their asynchronous answers into blocking calls. A call prepares a rendezvous id in
 * m_syncher, sends its request and waits; the session reports in the second half store the parsed
 * answer in the shared m_context and notify the same id, after which the call copies the result
 * out. connect has to come first: it fills the context and opens the command and task sessions,
 * while live and playback are opened on demand. The stream sessions depend on the command session,
 * so its loss closes them all.
 */
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclient.h"

#include <algorithm>
#include <cstring>

#include "DIRALibrary/src/DIRAFramework/TimeUtil.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikanswerreaders.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikrequests.h"
#include "basekit/logging/Log.h"

namespace Pravik {

namespace {

constexpr int kSecondsPerDay = 86400;
constexpr int kSecondsPerHourBlock = 3600;
// The kind is what a status frame says about itself, the resolution is what a request asks for.
// They are separate fields that use the same two values here.
constexpr uint8_t kKindPerSecond = 0;
constexpr uint8_t kKindPerDay = 5;
constexpr uint8_t kResolutionPerSecond = 0;
constexpr uint8_t kResolutionPerDay = 5;
// Bit 0 of the day mask is the first day of the month, so day 31 is bit 30.
constexpr int kMaxDayIndex = 30;

// The rendezvous ids of the stream logins are not enumerators of enCommand. Its underlying type is
// fixed to uint32_t, so they can still be cast to it.
enCommand syncId(uint32_t id) { return static_cast<enCommand>(id); }

// The connection a wait needs: the session and the connection it had when
// the wait began. Gone once the session is no longer connecting or connected
// on that connection.
struct Needed {
    explicit Needed(const PravikSession* s) : session(s), generation(s->generation()) {}
    bool gone() const {
        const int state = session->state();
        // The state alone is not enough: a session closed and opened again looks connected, but
        // the answer awaited on its old connection will not come. The changed generation shows
        // that.
        return session->generation() != generation || state == PravikSession::StateIdle ||
               state == PravikSession::StateClosing;
    }
    const PravikSession* session;
    uint32_t generation;
};

// Local seconds since 1970 of a DVR-local midnight; -1 for a date that is not one.
int64_t localMidnight(int year, int month, int day) {
    // Years before 1970 would give a negative count, which toUtc could not pass on, since it casts
    // to unsigned.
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

// Adds one status frame to the result being collected in the context and returns true on the empty
// frame that ends the answer. Day frames set bits of recordDayMask, hour blocks fill recordTable,
// and a frame whose kind and length do not match either form is ignored.
bool pravikApplyRecordStatus(PravikClientContext& context, LPPravikRecordStatusInfo frame) {
    const int32_t length = frame->statusLength();
    if (length == 0) {
        return true;
    }
    // Signed 64-bit: a frame time before the record start gives a negative offset.
    const int64_t offset = static_cast<int64_t>(frame->time()) - context.recordStart;
    if (frame->kind() == kKindPerDay && length == 1) {
        // The sign is tested before the division, because integer division rounds toward zero: an
        // offset of -1 would give index 0 and mark the first day. An offset of 172800 gives index
        // 2 and sets mask value 4.
        if (frame->status()[0] != 0 && offset >= 0) {
            const int64_t index = offset / kSecondsPerDay;
            if (index <= kMaxDayIndex) {
                context.recordDayMask |= 1u << index;
            }
        }
    } else if (frame->kind() == kKindPerSecond && length == kSecondsPerHourBlock) {
        // Stored only when the whole block lies in the table.
        if (offset >= 0 && offset + kSecondsPerHourBlock <= PravikClientContext::kRecordTableSize) {
            // The table has one byte per second counted from recordStart, so a block that starts
            // 7200 seconds after it fills bytes 7200 to 10799.
            std::memcpy(context.recordTable + offset, frame->status(), kSecondsPerHourBlock);
        }
    }
    return false;
}

// Turns changed bits into start and stop orders, by ascending channel and with stream 0 (main)
// before stream 1 (sub). For word 1, changedMain 0x5 and mainNow 0x1, bit 0 gives a start of
// channel 32 and bit 2 a stop of channel 34. Bits that did not change give no order, whatever
// their present value.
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

bool PravikTimedLock::lock(const Deadline& deadline) {
    // The mutex guards only the flag. The lock proper is m_held, which stays set after this
    // returns, so a holder can keep it through a whole query while others wait with a deadline.
    LocalMutex lock(m_mutex);
    // Tested again after each wake, since another caller may have taken the lock between the
    // signal and this thread's turn.
    while (m_held) {
        if (!deadline.Wait(m_mutex, m_condition)) {
            return false;
        }
    }
    m_held = true;
    return true;
}

// Only for a caller whose lock returned true: the holder is not recorded, so a call after a failed
// lock would release someone else's hold.
void PravikTimedLock::unlock() {
    LocalMutex lock(m_mutex);
    m_held = false;
    m_condition.signal();
}

// ---- construction ----

PravikClient::PravikClient(IPravikClientListener* listener, int clientId, const PravikLimits& limits)
    : m_clientId(clientId),
      m_listener(listener),
      m_firstSelector(std::make_unique<SocketSelectorThread>()),
      m_secondSelector(std::make_unique<SocketSelectorThread>()),
      m_context(std::make_unique<PravikClientContext>()),
      m_command(std::make_unique<PravikCommandSession>(limits.keepAliveIntervalMs, limits.silenceLimitMs)),
      m_live(std::make_unique<PravikLiveSession>()),
      m_playback(std::make_unique<PravikSearchSession>()),
      m_task(std::make_unique<PravikTaskSession>()) {
    // Command, live and task share the first selector and playback has the second to itself. The
    // assignments are made before either thread starts.
    m_command->setSelectorThread(m_firstSelector.get());
    m_live->setSelectorThread(m_firstSelector.get());
    m_task->setSelectorThread(m_firstSelector.get());
    m_playback->setSelectorThread(m_secondSelector.get());
    m_firstSelector->start();
    m_secondSelector->start();
}

PravikClient::~PravikClient() {
    // Order matters here: the sessions are closed, then both threads are stopped, and only then
    // are the sessions freed.
    disconnect();
    // No session may stay registered with a running selector thread.
    m_firstSelector->stop();
    m_secondSelector->stop();
    // Freed in the body, before the selector members are destroyed, because each session was given
    // a bare pointer to its selector.
    m_command.reset();
    m_live.reset();
    m_playback.reset();
    m_task.reset();
}

// ---- connection ----

int PravikClient::connect(const char* host, int port, const char* user, const char* password, int timeLimitMs) {
    // Drops what an earlier connection left behind, such as session ids and device info, before
    // the new values are stored.
    m_context->reset();
    m_context->host = host ? host : "";
    m_context->port = port;
    m_context->user = user ? user : "";
    m_context->password = password ? password : "";
    // Negative limits become 0 and anything above one hour becomes 3600000 ms, which also makes
    // the cast to unsigned lossless.
    m_context->timeLimitMs = static_cast<uint32_t>(std::clamp(timeLimitMs, 0, 3600 * 1000));
    const Deadline call(kConnectAnswers * m_context->timeLimitMs);

    // The command login has to finish before the task session is opened, because its answer
    // supplies the session id that the task login sends.
    int result = openSession(m_command.get(), ImspLogin, call.Within(m_context->timeLimitMs));
    if (result != PravikOk) {
        // A refused login leaves the connection up; the next connect needs
        // the session free.
        m_command->close();
        return result;
    }
    result = loginTaskSession(call);
    if (result != PravikOk) {
        // A connection without its task session is not kept, so a failure here undoes the command
        // login too.
        closeTaskSession();
        m_command->close();
    }
    return result;
}

// Also runs after the command session is lost and from the destructor, so it is called with
// sessions that may already be closed.
void PravikClient::disconnect() {
    m_live->close();
    m_playback->close();
    m_task->close();
    m_command->close();
    // Closes on request are not reported: the waiters look at their sessions
    // again now. A call that prepares after this finds its session closed
    // and sends nothing.
    m_syncher.wakeAll();
}

// True on either selector thread. These serve the sessions, so a call that waits for an answer
// there would hold up the thread the answer has to come through.
bool PravikClient::isOwnThread() const {
    const Thread* current = Thread::currentThread();
    return current == m_firstSelector.get() || current == m_secondSelector.get();
}

// Opens a session and waits until its login is answered, the deadline passes or a needed
// connection is gone. After prepare, each way out has to go through a wait on the same id, if only
// with a zero deadline, so that the rendezvous does not stay behind. If connection is given, it
// receives the new connection's generation as soon as open succeeds, even when the login then
// fails.
int PravikClient::openSession(PravikSession* session, uint32_t id, const Deadline& deadline, uint32_t* connection) {
    m_syncher.prepare(syncId(id));
    // A stream session serves the command session's login: looked at after
    // the prepare, so a loss after the look wakes the wait, which then finds
    // it gone. A command session lost before the look leaves nothing to open
    // (its loss has closed every session already, and would not close this one).
    std::vector<Needed> needed;
    if (session != m_command.get()) {
        needed.emplace_back(m_command.get());
        if (!m_command->isConnect()) {
            m_syncher.wait(syncId(id), Deadline(0), nullptr);
            return PravikNotConnected;
        }
    }
    if (deadline.Passed() || !session->open(m_context.get(), this, deadline)) {
        // No time left, or still in use: clear the rendezvous without waiting for it.
        m_syncher.wait(syncId(id), Deadline(0), nullptr);
        return PravikConnectFailed;
    }
    // Recorded after open, so that the generation is that of the connection now being made and the
    // state is no longer idle.
    needed.emplace_back(session);
    if (connection != nullptr) {
        *connection = needed.back().generation;
    }
    auto gone = [&needed] {
        return std::any_of(needed.begin(), needed.end(), [](const Needed& n) { return n.gone(); });
    };
    int result = PravikNoAnswer;
    if (!m_syncher.wait(syncId(id), deadline, &result, gone)) {
        // Asked before close, because closing changes the session's state and would make a plain
        // timeout look like a lost connection.
        const bool lost = gone();
        session->close();
        return lost ? PravikConnectionLost : PravikNoAnswer;
    }
    if (result == PravikOk && gone()) {
        // Answered as the command session went: nothing would close it now.
        session->close();
        return PravikConnectionLost;
    }
    // PravikConnectFailed reaches this point through onClientSessionClosed, which has only one
    // code for a connection that never came up. The session itself can tell whether the host name
    // was the cause.
    if (result == PravikConnectFailed && session->hostNotFound()) {
        return PravikHostNotFound;
    }
    // A refused login is returned with the session still open; closing it is left to the caller,
    // as connect does.
    return result;
}

int PravikClient::openLiveSession(const Deadline& call, uint32_t* connection) {
    return openSession(m_live.get(), SyncLiveLoginSession, call.Within(m_context->timeLimitMs), connection);
}

void PravikClient::closeLiveSession() {
    m_live->close();
    // A requested close is not reported through onClientSessionClosed, so the waiters have to be
    // woken here.
    m_syncher.wakeAll();
}

int PravikClient::openPlaybackSession(const Deadline& call, uint32_t* connection) {
    return openSession(m_playback.get(), SyncPlaybackLoginSession, call.Within(m_context->timeLimitMs), connection);
}

void PravikClient::closePlaybackSession() {
    m_playback->close();
    m_syncher.wakeAll();
}

int PravikClient::loginTaskSession(const Deadline& call) {
    return openSession(m_task.get(), SyncTaskLoginSession, call.Within(m_context->timeLimitMs));
}

void PravikClient::closeTaskSession() {
    m_task->close();
    m_syncher.wakeAll();
}

bool PravikClient::commandConnected() const { return m_command->isConnect(); }

// Gives each stream session a rendezvous id of its own. Their login answers all carry the command
// ImspLoginSession, so only the session an answer came in on tells which opening it completes.
uint32_t PravikClient::syncIdOf(PravikSession* session) const {
    if (session == m_command.get()) return ImspLogin;
    if (session == m_live.get()) return SyncLiveLoginSession;
    if (session == m_playback.get()) return SyncPlaybackLoginSession;
    if (session == m_task.get()) return SyncTaskLoginSession;
    return ImspNone;
}

// ---- queries ----

int PravikClient::query(const IMSPRequest& request, enCommand id, const Deadline& deadline,
                        std::initializer_list<const PravikSession*> needed) {
    // Prepared before the sessions are looked at: a session that closes after
    // the look wakes the wait, which then finds it gone.
    m_syncher.prepare(id);
    std::vector<Needed> connections;
    for (const PravikSession* session : needed) {
        // Recorded before the check below: if the session drops and reconnects after the check,
        // its generation differs from the recorded one and the wait ends.
        connections.emplace_back(session);
        if (!session->isConnect()) {
            m_syncher.wait(id, Deadline(0), nullptr);
            return PravikNotConnected;
        }
    }
    if (deadline.Passed()) {
        // No time left to wait for an answer: the DVR is not asked.
        m_syncher.wait(id, Deadline(0), nullptr);
        return PravikNoAnswer;
    }
    // Requests go out on the command session even when the data comes back on another one, as
    // record status does on the task session.
    m_command->sendRequest(request);
    auto gone = [&connections] {
        return std::any_of(connections.begin(), connections.end(), [](const Needed& n) { return n.gone(); });
    };
    int result = PravikNoAnswer;
    if (m_syncher.wait(id, deadline, &result, gone)) {
        return result;
    }
    // The wait ended without an answer, either because a needed connection went or because time
    // ran out; only the sessions can tell which.
    return gone() ? PravikConnectionLost : PravikNoAnswer;
}

int PravikClient::getDeviceInfo(PravikDeviceInfo* info, const Deadline& call) {
    // The caller sets size beforehand; a mismatch means it was built with a different layout, and
    // the copy below would not fit.
    if (info == nullptr || info->size != static_cast<int32_t>(sizeof(PravikDeviceInfo))) {
        return PravikBadArgument;
    }
    IMSPRequest request;
    request.setCommand(ImspDeviceInfo);
    const int result = query(request, ImspDeviceInfo, call.Within(m_context->timeLimitMs), {m_command.get()});
    if (result == PravikOk) {
        // The whole struct is copied, so the caller's size field is overwritten with the
        // context's.
        std::memcpy(info, &m_context->deviceInfo, sizeof(PravikDeviceInfo));
    }
    return result;
}

int PravikClient::getCameraInfo(int channel, PravikCameraInfo* info, const Deadline& call) {
    // The channel limit is the camera count of the last device info answer, so getDeviceInfo has
    // to succeed before a channel can be accepted.
    if (channel < 0 || channel >= m_context->deviceInfo.cameraCount || info == nullptr ||
        info->size != static_cast<int32_t>(sizeof(PravikCameraInfo))) {
        return PravikBadArgument;
    }
    const int result = query(RequestCameraInfo(channel), ImspCameraInfo, call.Within(m_context->timeLimitMs),
                             {m_command.get()});
    if (result == PravikOk) {
        std::memcpy(info, &m_context->cameraInfo, sizeof(PravikCameraInfo));
    }
    return result;
}

int PravikClient::getCameraStatus(int channel, int* status, const Deadline& call) {
    if (channel < 0 || channel >= m_context->deviceInfo.cameraCount || status == nullptr) {
        return PravikBadArgument;
    }
    const int result = query(RequestCameraStatus(channel), ImspCameraStatus, call.Within(m_context->timeLimitMs),
                             {m_command.get()});
    if (result == PravikOk) {
        *status = m_context->cameraStatus;
    }
    return result;
}

// ---- channels ----

int PravikClient::setLiveChannel(int word, uint32_t mainWord, uint32_t subWord) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    // Two words of 32 bits cover channels 0 to 63.
    if (word < 0 || word > 1) {
        return PravikBadArgument;
    }
    std::vector<PravikVideoSwitch> switches;
    {
        // Both masks are exchanged and compared under one lock, so concurrent callers do not act
        // on the same change twice. The requests are sent after it is released.
        LocalMutex lock(m_maskMutex);
        const uint32_t changedMain = m_live->setMainChannels(word, mainWord);
        const uint32_t changedSub = m_live->setSubChannels(word, subWord);
        switches = pravikVideoSwitches(word, changedMain, mainWord, changedSub, subWord);
    }
    // These requests are not waited for: PravikOk means they were handed to the command session,
    // not that the DVR accepted them.
    for (const PravikVideoSwitch& s : switches) {
        if (s.start) {
            m_command->sendRequest(RequestStartVideo(s.channel, s.stream));
        } else {
            m_command->sendRequest(RequestStopVideo(s.channel, s.stream));
        }
    }
    return PravikOk;
}

int PravikClient::setPlaybackChannels(int word, uint32_t mask) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    // Playback has a single word, channels 0 to 31.
    if (word != 0) {
        return PravikBadArgument;
    }
    uint32_t changed = 0;
    {
        LocalMutex lock(m_maskMutex);
        changed = m_playback->setChannels(word, mask);
    }
    // Splits the changed bits by their new value. Going from mask 0x5 to 0x3 changes 0x6, so on is
    // 0x2 and off is 0x4: channel 2 is stopped and channel 1 started, while channel 0 is left
    // running undisturbed.
    const uint32_t on = changed & mask;
    const uint32_t off = changed & ~mask;
    // Set by the playback session's login answer, so that session has to be opened before channels
    // are chosen.
    const char* stream = m_context->streamSessionId.c_str();
    if (off != 0) {
        m_command->sendRequest(RequestStopSearch(stream, static_cast<int>(off)));
    }
    if (on != 0) {
        m_command->sendRequest(RequestStartSearch(stream, static_cast<int>(on)));
    }
    return PravikOk;
}

// ---- PTZ ----

int PravikClient::sendPtz(int channel, const char* commandType, int speed, int command) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    m_command->sendRequest(RequestPtz(channel, commandType, speed, command));
    return PravikOk;
}

// The angle, preset number and aux number all travel in the command parameter, and -1 is passed
// for a speed or command the action does not use. No answer is awaited.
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

int PravikClient::sendSearchCommand(unsigned command, int speed, int64_t seekTime, const Deadline& call) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    // All playback controls share the rendezvous ImspSearchCommand, so an answer does not say
    // which of them it belongs to.
    return query(RequestSearchCommand(m_context->streamSessionId.c_str(), command, speed, seekTime), ImspSearchCommand,
                 call.Within(m_context->timeLimitMs), {m_command.get()});
}

int PravikClient::play(bool forward, int speed, const Deadline& call) {
    return sendSearchCommand(forward ? PravikPlayForward : PravikPlayBackward, speed, 0, call);
}
int PravikClient::step(bool backward, const Deadline& call) {
    return sendSearchCommand(backward ? PravikStepBackward : PravikStepForward, -1, 0, call);
}
int PravikClient::pause(const Deadline& call) { return sendSearchCommand(PravikStop, -1, 0, call); }
int PravikClient::seek(int64_t seconds, const Deadline& call) {
    // The only control that passes a time; the others send 0 in its place.
    return sendSearchCommand(PravikSeekTime, 0, seconds, call);
}
int PravikClient::setSpeed(int speed, const Deadline& call) {
    return sendSearchCommand(PravikSetSpeed, speed, 0, call);
}

// ---- record data ----

int PravikClient::requestRecordData(int channel, int64_t start, int64_t end, uint8_t resolution, const Deadline& call) {
    if (!commandConnected()) {
        return PravikNotConnected;
    }
    // The request travels on the command session and the data comes back on the task session, so
    // losing either ends the wait. Success is notified by the empty status frame, not by the DVR's
    // acceptance, which is why this query gets a multiple of the usual limit.
    return query(RequestRecordData(m_context->streamSessionId.c_str(), channel, start, end, resolution),
                 ImspGetRecordData, call.Within(kRecordDataLimitFactor * m_context->timeLimitMs),
                 {m_command.get(), m_task.get()});
}

int PravikClient::getRecordDays(int channel, int year, int month, const TIME_ZONE_INFORMATION& tz, uint32_t* dayMask,
                                const Deadline& call) {
    const int64_t first = localMidnight(year, month, 1);
    // December continues in January of the next year. For December 9999 that year is out of range,
    // so next is -1 and the check below refuses the call.
    const int64_t next = month == 12 ? localMidnight(year + 1, 1, 1) : localMidnight(year, month + 1, 1);
    if (first < 0 || next <= first || dayMask == nullptr) {
        return PravikBadArgument;
    }
    const int64_t start = toUtc(first, tz);
    // Held until the result is copied out: the mask, the table and recordStart exist once per
    // client, and a second record query would overwrite them.
    const PravikTimedLock::Hold hold(m_recordLock, call);
    if (!hold.held()) {
        return PravikNoAnswer;
    }
    // Mask and start are set before the request goes out, because arriving frames are placed
    // relative to recordStart.
    m_context->recordDayMask = 0;
    m_context->recordStart = start;
    const int result = requestRecordData(channel, start, toUtc(next, tz), kResolutionPerDay, call);
    if (result == PravikOk) {
        *dayMask = m_context->recordDayMask;
    }
    return result;
}

int PravikClient::getRecordTable(int channel, int year, int month, int day, const TIME_ZONE_INFORMATION& tz,
                                 uint8_t* table, int* length, const Deadline& call) {
    const int64_t midnight = localMidnight(year, month, day);
    if (midnight < 0 || table == nullptr || length == nullptr) {
        return PravikBadArgument;
    }
    // A day on which daylight time begins or ends is an hour shorter or longer.
    const int64_t start = toUtc(midnight, tz);
    // Both midnights are converted separately, so the span follows the clock change: 82800 seconds
    // for a 23-hour day, 90000 for a 25-hour one.
    const int64_t end = toUtc(midnight + kSecondsPerDay, tz);
    const int64_t span = end - start;
    if (span <= 0 || span > PravikClientContext::kRecordTableSize) {
        return PravikBadArgument;
    }
    const PravikTimedLock::Hold hold(m_recordLock, call);
    if (!hold.held()) {
        return PravikNoAnswer;
    }
    // Seconds for which no block arrives must read as 0 and not as the previous query's data.
    std::memset(m_context->recordTable, 0, sizeof(m_context->recordTable));
    m_context->recordStart = start;
    const int result = requestRecordData(channel, start, end, kResolutionPerSecond, call);
    if (result == PravikOk) {
        // Copies span bytes, not always 86400, so the caller's table must have room for up to
        // kRecordTableSize.
        std::memcpy(table, m_context->recordTable, static_cast<size_t>(span));
        *length = static_cast<int>(span);
    }
    return result;
}

// ---- session reports ----

void PravikClient::onClientSessionConnected(PravikSession* session) {
    // Each session logs in as soon as its connection is up. The command session uses the user name
    // and password; the others use the session id from that login and name their role.
    if (session == m_command.get()) {
        m_command->sendRequest(RequestLogin(m_context->user.c_str(), m_context->password.c_str()));
    } else if (session == m_live.get()) {
        session->sendRequest(RequestLoginSession(m_context->sessionId.c_str(), "LiveSession"));
    } else if (session == m_playback.get()) {
        session->sendRequest(RequestLoginSession(m_context->sessionId.c_str(), "PlayBackSession"));
    } else if (session == m_task.get()) {
        session->sendRequest(RequestLoginSession(m_context->sessionId.c_str(), "Task"));
    }
}

void PravikClient::onClientSessionClosed(PravikSession* session, int reason) {
    // Notified before the general wake below, so that the opener gets this code. Woken first, it
    // could find its session gone and report a lost connection instead.
    if (reason == PravikSession::CloseNotConnected) {
        m_syncher.notify(syncId(syncIdOf(session)), PravikConnectFailed);
    }
    // No answer the session would have carried can come any more: its
    // waiters find it gone.
    m_syncher.wakeAll();
    if (session != m_command.get()) {
        // A stream connection the DVR ended leaves its pictures frozen: told,
        // unless it never came up (its opening fails instead).
        const bool live = session == m_live.get();
        if ((live || session == m_playback.get()) && reason != PravikSession::CloseNotConnected &&
            m_listener != nullptr) {
            // The generation lets the listener match the loss to the connection number it got when
            // the stream was opened, and so tell an old connection's report from the current one.
            m_listener->onStreamSessionLost(m_clientId, live, session->generation());
        }
        return;
    }
    // The other sessions serve the command session's login, so they are closed with it. These
    // closes are made on request and give no stream reports of their own.
    disconnect();
    if (reason >= 2 && reason <= 5 && m_listener != nullptr) {
        m_listener->onDisconnected(m_clientId);
    }
}

void PravikClient::onClientSessionRecvStream(PravikSession* session, LPPravikStreamFrame frame) {
    if (m_listener == nullptr) {
        return;
    }
    if (session == m_live.get()) {
        m_listener->onRecvLiveFrame(m_clientId, frame);
    } else if (session == m_playback.get()) {
        m_listener->onRecvSearchFrame(m_clientId, frame);
    }
}

void PravikClient::onClientSessionStreamDropped(PravikSession* session, uint8_t channel) {
    if (m_listener == nullptr) {
        return;
    }
    if (session == m_live.get()) {
        m_listener->onLiveFrameDropped(m_clientId, channel);
    } else if (session == m_playback.get()) {
        m_listener->onSearchFrameDropped(m_clientId, channel);
    }
}

void PravikClient::onClientSessionRecvEvent(PravikSession* session, const uint8_t* frame) {
    if (session == m_task.get() && m_listener != nullptr) {
        m_listener->onRecvEvent(m_clientId, frame);
    }
}

void PravikClient::onClientSessionRecvRecordStatus(PravikSession* session, LPPravikRecordStatusInfo frame) {
    // Status frames count only on the task session, the one requestRecordData watches for loss.
    if (session != m_task.get()) {
        return;
    }
    // True only for the closing empty frame, so the waiting caller wakes after the frames before
    // it have been applied to the context.
    if (pravikApplyRecordStatus(*m_context, frame)) {
        m_syncher.notify(ImspGetRecordData, PravikOk);
    }
}

void PravikClient::onClientSessionRecvImspResponse(PravikSession* session, IMSPResponse* response) {
    // Commands without a waiting call, such as the keep-alive, the video and search start and
    // stop, and PTZ, fall to the default and are ignored.
    switch (response->command()) {
        case ImspLogin:
            recvImspResponseLogin(response);
            break;
        case ImspDeviceInfo:
            recvImspResponseDeviceInfo(response);
            break;
        case ImspLoginSession:
            if (session != m_command.get()) {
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
            recvImspResponseSearchCommand(response);
            break;
        case ImspGetRecordData:
            recvImspResponseRecordData(response);
            break;
        default:
            break;
    }
}

void PravikClient::recvImspResponseLogin(IMSPResponse* response) {
    switch (response->resultCode()) {
        case 200:
            // Stored before the notify, which releases connect to open the task session with this
            // id. The other answers keep the same order.
            m_context->sessionId = parseSessionID(response);
            m_syncher.notify(ImspLogin, PravikOk);
            break;
        case 405:
            m_syncher.notify(ImspLogin, PravikLogin405);
            break;
        case 408:
            m_syncher.notify(ImspLogin, PravikLogin408);
            break;
        default:
            m_syncher.notify(ImspLogin, PravikLoginRefused);
            break;
    }
}

void PravikClient::recvImspResponseDeviceInfo(IMSPResponse* response) {
    if (response->resultCode() != 200) {
        m_syncher.notify(ImspDeviceInfo, PravikRefused);
        return;
    }
    PravikDeviceInfo& info = m_context->deviceInfo;
    // The count drives the camera queries and the site's channel table.
    info.cameraCount = std::clamp(parseCameraCapacity(response), 0, kMaxCameras);
    // Unlike the camera count, these three are passed on as the DVR sent them, within the int
    // range.
    info.audioCount = parseAudioCapacity(response);
    info.sensorCount = parseSensorCapacity(response);
    info.relayCount = parseRelayCapacity(response);
    parseTimeZone(response, &info.timeZone);
    m_syncher.notify(ImspDeviceInfo, PravikOk);
}

void PravikClient::recvImspResponseLoginSession(PravikSession* session, IMSPResponse* response) {
    const uint32_t id = syncIdOf(session);
    // A refused session login has no code of its own: the opening fails.
    if (response->resultCode() != 200) {
        m_syncher.notify(syncId(id), PravikRefused);
        return;
    }
    if (session == m_playback.get()) {
        // Later search and record data requests identify themselves with this id; the live and
        // task logins leave it alone.
        m_context->streamSessionId = parseStreamSessionID(response);
    }
    m_syncher.notify(syncId(id), PravikOk);
}

void PravikClient::recvImspResponseCameraInfo(IMSPResponse* response) {
    if (response->resultCode() != 200) {
        m_syncher.notify(ImspCameraInfo, PravikRefused);
        return;
    }
    PravikCameraInfo& info = m_context->cameraInfo;
    info.assigned = parseCameraAssigned(response) ? 1 : 0;
    info.ptz = parseSupportPTZ(response) ? 1 : 0;
    info.dualStream = parseSupportDualStream(response) ? 1 : 0;
    const std::string name = parseCameraName(response);
    // Longer names are cut so that one byte remains for the terminator.
    const size_t n = std::min(name.size(), sizeof(info.name) - 1);
    std::memcpy(info.name, name.data(), n);
    info.name[n] = '\0';
    m_syncher.notify(ImspCameraInfo, PravikOk);
}

void PravikClient::recvImspResponseCameraStatus(IMSPResponse* response) {
    if (response->resultCode() != 200) {
        m_syncher.notify(ImspCameraStatus, PravikRefused);
        return;
    }
    // Bit 0 means not assigned, bit 1 signal lost. Assigned "false" with a Signal other than "OK"
    // gives 3; an absent element sets no bit, so an answer with neither gives 0.
    m_context->cameraStatus = (parseCameraNotAssigned(response) ? 1 : 0) | (parseSignalLost(response) ? 2 : 0);
    m_syncher.notify(ImspCameraStatus, PravikOk);
}

void PravikClient::recvImspResponseSearchCommand(IMSPResponse* response) {
    m_syncher.notify(ImspSearchCommand, response->resultCode() == 200 ? PravikOk : PravikRefused);
}

void PravikClient::recvImspResponseRecordData(IMSPResponse* response) {
    // An accepted request is answered by the record-status frames.
    if (response->resultCode() != 200) {
        m_syncher.notify(ImspGetRecordData, PravikRefused);
    }
}

}  // namespace Pravik
