#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackClient.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <set>
#include <utility>

#include "DIRALibrary/src/DIRAFramework/ListenerCall.h"
#include "DIRALibrary/src/DIRA_Legacy/util/MediaUtil.h"
#include "basekit/Exception.h"
#include "basekit/util/WipeSecret.h"
#include "mediakit/codec/CodecInfo.h"
#include "networkkit/protocol/ClientFacade.h"
#include "basekit/logging/Log.h"
#include "networkkit/session/DisconnectionReason.h"
#include "networkkit/socket/SocketAddress.h"

namespace Legacy {

namespace {
const Date kFirstDay(1900, 1, 1);
const Date kLastDay(2100, 12, 31);
// Event types the DVR knows: bits 0-6.
constexpr uint32_t kEventTypeMask = 0x7F;
}  // namespace

uint32_t playParameter(const PlaySpeed& speed) { return speed.factor(); }

int32_t signedSpeed(const PlaySpeed& speed) {
    const auto magnitude = static_cast<int32_t>(std::min<unsigned>(speed.factor(), INT32_MAX));
    return speed.forward() ? magnitude : -magnitude;
}

// ---------------------------------------------------------------- command

CommandGetRecordingTimeTable::CommandGetRecordingTimeTable(PlaybackClient* client, int handle, const Date& day,
                                                           const BitMask32& channels, TimeTable& table)
    : Command(Type), _client(client), _handle(handle), _day(day), _channels(channels), _table(table) {}

void CommandGetRecordingTimeTable::action(SynchronousCommander*) {
    BK_ASSERT(_client != 0);
    _client->sendRecordingTimeTableRequest(_handle, Interval(_day), _channels);
}

void CommandGetRecordingTimeTable::setTimeTable(const std::list<TimeSlice>& slices) { _table.setTimeSlices(slices); }

// ----------------------------------------------------------------- client

template <typename Report>
void PlaybackClient::report(const char* what, Report&& call) {
    CallListener(what, [&] { _listener.call(std::forward<Report>(call)); });
}

PlaybackClient::PlaybackClient(int maxChannels)
    : PlaybackDispatcherHolder(maxChannels),
      PlaybackClientFacade(maxChannels, &_playbackDispatcher),
      _connectHelper(this) {
    // Answers and their bounds are both judged on the dispatcher thread.
    _playbackDispatcher.setDeadlineHook([this] { settleOverdueAnswers(); });
}

PlaybackClient::~PlaybackClient() {
    joinMediaDisplayThread();
    requestStop();
    _commander.close();
    shutdown();
}

void PlaybackClient::open(IPlaybackClientListener* listener) {
    // The last use's display may still be reading the queue about to go.
    joinMediaDisplayThread();
    _listener.attach(listener);
    resetControl();
    // Unpaced display was the last user's choice: a new use starts paced.
    _noDelay.store(false);
    _stopRequested.store(false);
    _awaitingKey.store(0);
    // A dispatcher still pushing into the old queue keeps it alive.
    auto queue = std::make_shared<MediaQueue>(MediaQueueCapacity, MediaQueuePopBufferSize,
                                              LegacyBuffers::Current().mediaQueueBytes);
    LocalMutex lock(_queueMutex);
    _mediaQueue = std::move(queue);
}

void PlaybackClient::resetControl() {
    {
        // A pooled client's new connection knows nothing of its DVR's
        // recordings yet: a day's table fetched on an earlier connection,
        // perhaps to another DVR, must not stand in for this one's.
        LocalMutex table(_tableMutex);
        _timeTableInterval = Interval();
        _timeTableMask = BitMask32();
        _timeTable.clear();
    }
    _speed.store(0);
    _playing.store(false);
    _jumped.store(false);
    _stillAwaited.store(false);
    LocalMutex ordering(_requestMutex);
    _reopen.reset();
    LocalMutex lock(_controlMutex);
    _replayPending = false;
    // A new session may be to another DVR: nothing is known of its answers.
    _owed.forget();
    _unseenDue = Deadline::None();
    _fetchHold = HeldPlay();
    _jumpSection = 0;
    _shownTime = DateTime();
    _resume.Forget();
    _lastRequest = PlayRequest();
    _lastJump = SentJump();
}

bool PlaybackClient::connect(const char* host, int port, const char* user, const char* password, int* error) {
    // The control state is reset once the last connection's close has been
    // reported; the connect completes with the calendar's answer.
    const bool connected = ConnectClient(
        {*this, _playbackDispatcher, _closeReport, _connectHelper, _handle}, [this] { resetControl(); }, host, port,
        user, password, error);
    if (connected) {
        keepPeer(host, port, user, password);
    }
    return connected;
}

void PlaybackClient::keepPeer(const char* host, int port, const char* user, const char* password) {
    // The address the name resolved to: no name is looked up again on the
    // dispatcher thread.
    std::string address = host != nullptr ? host : "";
    try {
        const SocketAddress remote = remoteAddress(_handle.load());
        if (remote.ipAddress() != nullptr) {
            address = remote.ipAddress();
        }
    } catch (const Exception&) {
        // Closed already; its report ends the session.
    }
    LocalMutex ordering(_requestMutex);
    _reopen.keepPeer(address, port, user, password);
}

void PlaybackClient::awaitLastClose() {
    AwaitLastClose({*this, _playbackDispatcher, _closeReport, _connectHelper, _handle}, DeadlineOfCall());
}

void PlaybackClient::disconnect() {
    requestStop();
    {
        // The close asked for ends the session, also while the connection
        // is being made afresh.
        LocalMutex ordering(_requestMutex);
        _reopen.endReopen();
        _reopen.forgetPeer();
    }
    _connectHelper.disconnect(_handle.load(), DeadlineOfCall());
}

std::shared_ptr<MediaQueue> PlaybackClient::queue() {
    LocalMutex lock(_queueMutex);
    return _mediaQueue;
}

void PlaybackClient::requestStop() {
    std::shared_ptr<MediaQueue> queue;
    {
        LocalMutex lock(_queueMutex);
        _stopRequested.store(true);
        queue = _mediaQueue;
    }
    // Room for a producer blocked on a queue nobody drains any more.
    if (queue) {
        queue->clear();
    }
}

std::list<Date> PlaybackClient::calendar() const {
    LocalMutex lock(_calendarMutex);
    return _calendar;
}

void PlaybackClient::recordingDays(const Date& from, const Date& to, std::list<Date>& days) const {
    days.clear();
    LocalMutex lock(_calendarMutex);
    for (const Date& d : _calendar) {
        if (from <= d && d <= to) {
            days.push_back(d);
        }
    }
}

void PlaybackClient::requestTimeTable(const Date& day, const BitMask32& channels, TimeTable& table) {
    if (_handle.load() == -1) {
        return;
    }
    holdPlayForFetch();
    bool answered = false;
    try {
        answered = fetchTimeTable(day, channels, table);
    } catch (...) {
        resumePlayAfterFetch(false);
        throw;
    }
    resumePlayAfterFetch(answered);
}

bool PlaybackClient::fetchTimeTable(const Date& day, const BitMask32& channels, TimeTable& table) {
    const int handle = _handle.load();
    if (handle == -1) {
        return false;
    }
    CommandGetRecordingTimeTable command(this, handle, day, channels, table);
    _timeTableCommand.store(&command);
    try {
        _commander.execute(&command, DeadlineOfCall());
    } catch (...) {
        _timeTableCommand.store(nullptr);
        throw;
    }
    _timeTableCommand.store(nullptr);
    if (command.returnValue() != 0) {
        return false;
    }
    setTimeTable(Interval(day), channels, table);
    return true;
}

void PlaybackClient::holdPlayForFetch() {
    LocalMutex ordering(_requestMutex);
    _reopen.awaitReopen(_requestMutex);
    bool pause = false;
    {
        LocalMutex control(_controlMutex);
        if (_replayPending) {
            // A play waits for the answer to a pause or to a fetch's jump:
            // sent then, its pictures would again come ahead of the table.
            // It goes on once the table has come; the answer ends nothing.
            _fetchHold = HeldPlay{true, _playRequest, _playSpeed};
            _replayPending = false;
            _owed.holdForFetch();
        } else if (_playing.load() && _speed.load() != 0) {
            _fetchHold = HeldPlay{true, _playRequest, _playSpeed};
            pause = true;
        } else {
            return;
        }
    }
    if (pause) {
        // The pictures still queued are dropped unshown, as at a pause.
        sendPause(std::nullopt, OwedAnswers::Request::Hold);
    } else {
        _speed.store(0);
        _synchronizer.reset(MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO);
    }
}

void PlaybackClient::resumePlayAfterFetch(bool tableCame) {
    LocalMutex ordering(_requestMutex);
    // A reopen meanwhile has taken the play held, and resumes it itself.
    _reopen.awaitReopen(_requestMutex);
    bool pauseMissing = false;
    {
        LocalMutex control(_controlMutex);
        pauseMissing = _fetchHold.held && _owed.holdOwed();
    }
    // The DVR answers in the order it reads: with the table come, the answer
    // to the pause asked before it is lost or held up, and the next one
    // would be taken for it. The play goes on with a new connection.
    if (tableCame && pauseMissing && reopenConnection()) {
        return;
    }
    HeldPlay held;
    {
        LocalMutex control(_controlMutex);
        held = std::exchange(_fetchHold, HeldPlay());
    }
    if (!held.held) {
        // No play was held, or a control call has replaced it.
        return;
    }
    try {
        PlayRequest back;
        const bool jumpBack = jumpBackToShown(held.request, back);
        resumePlay(held, jumpBack ? &back : nullptr, jumpBack);
    } catch (const Exception&) {
        // The connection is closing; its report follows.
        debugTrace("play not resumed after the time table");
    }
}

void PlaybackClient::resumePlay(const HeldPlay& held, const PlayRequest* back, bool backToShown) {
    // A play request goes on from the DVR's own position, which may lie
    // far ahead of what was shown: the DVR is put back at the picture shown
    // last first, and the play goes out at the jump's answer.
    _speed.store(signedSpeed(held.speed));
    _synchronizer.reset(MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO);
    if (back != nullptr) {
        sendPlay(*back, &held, backToShown);
    } else {
        sendPlay(held.request);
        _playing.store(true);
    }
}

void PlaybackClient::dropHeldPlay() {
    LocalMutex control(_controlMutex);
    _fetchHold = HeldPlay();
}

bool PlaybackClient::jumpBackToShown(const PlayRequest& play, PlayRequest& jump) {
    DateTime shown;
    uint32_t section = 0;
    {
        LocalMutex control(_controlMutex);
        shown = _shownTime;
        section = _jumpSection;
    }
    LocalMutex table(_tableMutex);
    return jumpBackRequest(play, shown, section, KnownTable{_timeTableInterval, _timeTableMask, &_timeTable},
                           play.direction == PlayRequest::BACKWARD, jump);
}

void PlaybackClient::setTimeTable(const Interval& interval, const BitMask32& channels, const TimeTable& table) {
    LocalMutex lock(_tableMutex);
    _timeTableInterval = interval;
    _timeTableMask = channels;
    _timeTable = table;
    _timeTable.trace();
}

bool PlaybackClient::timeTableCovers(const Interval& interval, const BitMask32& channels) const {
    LocalMutex lock(_tableMutex);
    return _timeTableInterval.contains(interval) &&
           (channels.asUint32() & _timeTableMask.asUint32()) == channels.asUint32();
}

void PlaybackClient::requestEventCalendar() {
    {
        LocalMutex ordering(_requestMutex);
        _reopen.awaitReopen(_requestMutex);
    }
    sendEventCalendarRequest(_handle.load(), kFirstDay, kLastDay, false);
}

void PlaybackClient::requestEventList(const Date& day, uint32_t channelMask, uint32_t eventTypes, uint32_t count) {
    EventListRequest request;
    request.interval = Interval(day);
    request.channelMask = BitMask32(channelMask);
    request.eventTypes = eventTypes & kEventTypeMask;
    request.count = count;
    {
        LocalMutex ordering(_requestMutex);
        _reopen.awaitReopen(_requestMutex);
    }
    sendEventListRequest(_handle.load(), request);
}

void PlaybackClient::requestEventListContinue(uint32_t value, bool flag) {
    {
        LocalMutex ordering(_requestMutex);
        _reopen.awaitReopen(_requestMutex);
    }
    sendEventListContinueRequest(_handle.load(), value, flag);
}

void PlaybackClient::jumpToEvent(MediaPosition position, uint32_t channelMask) {
    LocalMutex ordering(_requestMutex);
    _reopen.awaitReopen(_requestMutex);
    _reopen.controlCall();
    dropHeldPlay();
    {
        LocalMutex control(_controlMutex);
        _resume.Forget();
    }
    sendJumpToEventRequest(_handle.load(), position, BitMask32(channelMask));
}

const MediaQueueElement* PlaybackClient::nextMedia(bool wait, uint32_t timeoutMs) {
    std::shared_ptr<MediaQueue> queue;
    {
        LocalMutex lock(_queueMutex);
        const int timeout = timeoutMs > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(timeoutMs);
        while (_stopRequested.load()) {
            if (wait) {
                if (!_stopCondition.wait(timeout)) {
                    return nullptr;
                }
            } else {
                _stopCondition.wait();
            }
        }
        BK_ASSERT(_stopRequested == false);
        queue = _mediaQueue;
    }
    // The queue's own element: the queue is replaced only after the display
    // thread has been joined.
    return queue ? queue->pop(wait, timeoutMs) : nullptr;
}

// ----------------------------------------------------------------- control

PlayRequest PlaybackClient::playRequest(const BitMask32& channels, const BitMask32& audioChannels,
                                        const PlaySpeed& speed) const {
    PlayRequest request;
    request.type = PlayRequest::PLAY;
    {
        LocalMutex lock(_tableMutex);
        request.interval = _timeTableInterval;
    }
    request.channelMask = channels;
    request.direction = speed.forward() ? PlayRequest::FORWARD : PlayRequest::BACKWARD;
    request.parameter = playParameter(speed);
    request.audioMask = audioChannels.asUint32();
    return request;
}

void PlaybackClient::play(const BitMask32& channels, const BitMask32& audioChannels, const PlaySpeed& speed) {
    const PlayRequest request = playRequest(channels, audioChannels, speed);
    {
        LocalMutex ordering(_requestMutex);
        _reopen.awaitReopen(_requestMutex);
        _reopen.controlCall();
        dropHeldPlay();
        const bool replacesPlay = _speed.load() != 0;
        {
            LocalMutex lock(_controlMutex);
            _playRequest = request;
            _playSpeed = speed;
            if (!_unseenDue.Limited()) {
                // The dispatcher is woken by it as the request goes out.
                _unseenDue = Deadline(LegacyTiming::Current().playUnseenMs);
                _unseenSeen = false;
            }
            // Held before the pause goes out, so that an early answer finds it.
            if (replacesPlay) {
                _pendingRequest = request;
                _replayPending = true;
            }
        }
        if (replacesPlay) {
            _playing.store(false);
            sendPause(speed);
        } else {
            // In force before the play goes out: a DVR that answers at once
            // sends its frames while this thread is still here, and a frame
            // read under no speed is shown unpaced; a reset after them would
            // drop the first picture.
            _speed.store(signedSpeed(speed));
            _synchronizer.reset(MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO);
            sendPlay(request);
            _playing.store(true);
        }
    }
    // The run in force ended as the pause or the play went out: the picture
    // of it being shown then reaches the listener before the play returns,
    // none after. No lock held: the listener may ask for anything meanwhile.
    _synchronizer.awaitHandedOn();
}

void PlaybackClient::pause() {
    {
        LocalMutex ordering(_requestMutex);
        _reopen.controlCall();
        if (_reopen.underWay()) {
            // A close waits for nothing.
            _reopen.pausedMeanwhile();
            return;
        }
        dropHeldPlay();
        _stillAwaited.store(false);
        _speed.store(0);
        {
            // A play still held for a pause answer is replaced by this pause.
            LocalMutex lock(_controlMutex);
            _replayPending = false;
        }
        sendPause();
        _playing.store(false);
    }
    // The picture being shown as the pause went out reaches the listener
    // before the pause returns; none after it. No lock held: the listener
    // may ask for anything meanwhile.
    _synchronizer.awaitHandedOn();
}

void PlaybackClient::step(const BitMask32& channels, const BitMask32& audioChannels, bool forward) {
    PlayRequest request;
    request.type = PlayRequest::STEP;
    request.interval = Interval(DateTime(kFirstDay, Time(0, 0, 0, 0)), DateTime(kLastDay, Time(23, 59, 59, 0)));
    request.channelMask = channels;
    request.direction = forward ? PlayRequest::FORWARD : PlayRequest::BACKWARD;
    request.parameter = 1;
    request.audioMask = audioChannels.asUint32();
    LocalMutex ordering(_requestMutex);
    _reopen.awaitReopen(_requestMutex);
    _reopen.controlCall();
    dropHeldPlay();
    sendPlay(request);
    _playing.store(false);
}

void PlaybackClient::jump(const BitMask32& channels, const BitMask32& audioChannels, const DateTime& time,
                          int section) {
    {
        // A fetch under way resumes nothing after this jump.
        LocalMutex ordering(_requestMutex);
        _reopen.awaitReopen(_requestMutex);
        _reopen.controlCall();
        dropHeldPlay();
    }
    const Interval point(time);
    if (!timeTableCovers(point, channels)) {
        TimeTable scratch;
        fetchTimeTable(time.date(), channels, scratch);
    }
    const uint32_t id = section != 0 ? sectionAt(point, channels, section) : lastSectionAt(point, channels);
    // Known from the day's table, not from a failed fetch's empty one.
    const bool nothingRecorded = id == 0 && timeTableCovers(point, channels);
    {
        LocalMutex ordering(_requestMutex);
        _reopen.awaitReopen(_requestMutex);
        dropHeldPlay();
        bool playInForce = false;
        {
            // Not after the DVR has ended the play by itself: its own pause has
            // stopped it, though the speed is kept.
            LocalMutex control(_controlMutex);
            playInForce = _speed.load() != 0 && (_playing.load() || _replayPending);
        }
        if (playInForce) {
            // The play in force runs on until the DVR reads the jump, and what it
            // sends until then would pass for the jump's pictures, or for those
            // of a play asked right after. A pause ahead of the jump ends it with
            // an answer of its own: nothing before that answer is shown.
            sendPause();
        }
        sendPlay(jumpRequest(channels, audioChannels.asUint32(), time, id));
        if (nothingRecorded) {
            // The DVR answers a play from there with its pause at once: the
            // play's end, not an answer it sent twice.
            LocalMutex control(_controlMutex);
            _owed.jumpedWhereNothingIsRecorded();
        }
        _playing.store(false);
        _jumped.store(true);
        _speed.store(0);
    }
    // The run in force ended as the jump went out: the picture of it being
    // shown then reaches the listener before the jump returns, none after.
    // No lock held: the listener may ask for anything meanwhile.
    _synchronizer.awaitHandedOn();
}

void PlaybackClient::changeChannels(const BitMask32& channels) {
    const BitMask32 audio(channels.setCount() == 1 ? 0xFFFFFFFFu : 0u);
    if (_playing.load()) {
        play(channels, audio, PlaySpeed::Forward());
    }
}

uint32_t PlaybackClient::lastSectionAt(const Interval& interval, const BitMask32& channels) const {
    std::set<uint32_t> sections;
    LocalMutex lock(_tableMutex);
    _timeTable.sectionsInInterval(channels, interval, sections);
    return sections.empty() ? 0 : *sections.rbegin();
}

uint32_t PlaybackClient::sectionAt(const Interval& interval, const BitMask32& channels, int section) const {
    std::set<uint32_t> sections;
    {
        LocalMutex lock(_tableMutex);
        _timeTable.sectionsInInterval(channels, interval, sections);
    }
    if (section < 1 || static_cast<size_t>(section) > sections.size()) {
        return 0;
    }
    return *std::next(sections.begin(), section - 1);
}

void PlaybackClient::sendPlay(const PlayRequest& request, const HeldPlay* resumed, bool backToShown) {
    {
        // First: a pause that arrives from here on belongs to what this
        // request replaces; one handled before was that request's own.
        LocalMutex lock(_controlMutex);
        if (resumed != nullptr) {
            // The jump back's answer sends the play; its picture was shown.
            _replayPending = resumed->held;
            if (resumed->held) {
                _pendingRequest = resumed->request;
                _playRequest = resumed->request;
                _playSpeed = resumed->speed;
            }
            supersede(OwedAnswers::Request::Resume);
        } else {
            // Sent directly, this request replaces any play still held.
            _replayPending = false;
            supersede(request.type == PlayRequest::JUMP ? OwedAnswers::Request::Jump : OwedAnswers::Request::None);
            if (request.type == PlayRequest::JUMP) {
                _lastJump = SentJump{true, request, _position};
            }
        }
        if (request.type == PlayRequest::JUMP) {
            _jumpSection = request.parameter;
        }
        if (request.type != PlayRequest::PLAY && !backToShown) {
            // The DVR is put elsewhere: its pictures are all new. Put back
            // at the picture shown, it sends again what leads up to it.
            _resume.Forget();
        }
        _lastRequest = request;
    }
    _stillAwaited.store(request.type != PlayRequest::PLAY && resumed == nullptr);
    {
        // Before the display thread is looked at: a pause it handles from
        // here on belongs to the run this request replaces, and one handled
        // before has stopped it, so it is started again below.
        LocalMutex display(_displayMutex);
        _playGeneration.fetch_add(1);
    }
    {
        LocalMutex starting(_joinMutex);
        startMediaDisplayThread();
        LocalMutex display(_displayMutex);
        // The new play starts afresh: no channel waits for a key frame.
        _awaitingKey.store(0);
        std::shared_ptr<MediaQueue> current;
        {
            LocalMutex lock(_queueMutex);
            _stopRequested.store(false);
            current = _mediaQueue;
            if (current) {
                current->clear();
            }
            _stopCondition.signal();
        }
    }
    // The run this request replaces ends here, once a frame of it left in
    // the queue can no longer be popped and what the DVR still sends of it
    // is judged as such: a frame of it judged before is not handed on.
    _synchronizer.reset(MediaSynchronizer::RESET_VIDEO);
    if (request.type == PlayRequest::PLAY) {
        // Its frames are judged in the run the reset began.
        LocalMutex control(_controlMutex);
        _resume.Play(request.direction == PlayRequest::FORWARD, _synchronizer.generation());
    }
    sendPlayRequest(_handle.load(), request);
}

bool PlaybackClient::answerOwed() {
    LocalMutex lock(_controlMutex);
    return _owed.framesOfPausedPlay();
}

bool PlaybackClient::pictureOfRunInForce(uint64_t& run) {
    LocalMutex lock(_controlMutex);
    if (_owed.framesOfPausedPlay()) {
        return false;
    }
    _owed.pictureCame();
    _unseenDue = Deadline::None();
    // Read with the verdict: a request that ends this run supersedes under
    // this lock and resets the synchronizer after it.
    run = _synchronizer.generation();
    return true;
}

void PlaybackClient::supersede(OwedAnswers::Request next) {
    _owed.sent(next, LegacyTiming::Current());
    awaitOldestAnswer();
}

void PlaybackClient::replacedAnswered() {
    if (!_owed.anyReplaced() && _owed.latest() != OwedAnswers::Request::Jump) {
        _jumped.store(false);
    }
}

void PlaybackClient::awaitOldestAnswer() {
    const Deadline bound = _owed.oldestBound();
    if (bound.Limited()) {
        _playbackDispatcher.wakeBy(bound);
    }
    if (_unseenDue.Limited() && (!_unseenDue.Passed() || _owed.pauseOwed())) {
        _playbackDispatcher.wakeBy(_unseenDue);
    }
}

bool PlaybackClient::playsUnseen() {
    if (!_unseenDue.Limited() || !_unseenDue.Passed() || !_owed.pauseOwed()) {
        // A jump's answer, or one the connection made afresh asked for,
        // comes once its picture is read: only a pause's holds the plays.
        return false;
    }
    if (!_playing.load() && !_replayPending && !_fetchHold.held) {
        // Paused, or a jump's picture awaited: no play waits for a picture.
        return false;
    }
    if (!_unseenSeen) {
        // An answer or a picture may wait unread: looked at again once
        // what had come by now has been read.
        _unseenSeen = true;
        _playbackDispatcher.wakeBy(Deadline(0));
        return false;
    }
    // Kept past: while nothing is shown, the answers owed after the next
    // control call start the connection afresh again.
    _unseenSeen = false;
    return true;
}

void PlaybackClient::settleOverdueAnswers() {
    if (_handle.load() == -1) {
        // The connection has closed (reported on this thread): nothing is
        // owed any more, and nothing may start the display of an idle client.
        return;
    }
    // Ordered with the control calls, as an answer is.
    LocalMutex ordering(_requestMutex);
    if (_reopen.underWay()) {
        if (!_reopen.due().Passed()) {
            _playbackDispatcher.wakeBy(_reopen.due());
            return;
        }
        // The DVR is not back within a call's bound: the session ends with
        // the close of the connection, reported as a silent DVR's loss.
        debugTrace("playback connection not made again within the call bound");
        const bool connecting = _reopen.connecting();
        _reopen.endReopen();
        if (CommonSession* session = connecting ? lookup(_handle.load()) : nullptr) {
            session->disconnect(IDisconnectionReason::NO_RESPONSE);
        }
        return;
    }
    bool unseen = false;
    {
        LocalMutex control(_controlMutex);
        unseen = playsUnseen();
    }
    if (unseen) {
        // The pause answers owed hold every picture back, placed as they
        // may be: the DVR sends on, and a user quicker than its answers
        // would wait for good.
        debugTrace("plays showed nothing while pause answers were owed: the connection is made afresh");
        if (reopenConnection()) {
            return;
        }
        // Made afresh once already since the last control call: the next
        // play asked for waits its whole bound again.
        LocalMutex control(_controlMutex);
        _unseenDue = Deadline::None();
    }
    {
        LocalMutex control(_controlMutex);
        switch (_owed.checkOverdue()) {
            case OwedAnswers::Overdue::None:
                awaitOldestAnswer();
                return;
            case OwedAnswers::Overdue::ReadFirst:
                // This pass runs before the reads: an answer that came by the
                // bound while the dispatcher was kept from reading is read first.
                _playbackDispatcher.wakeBy(Deadline(0));
                return;
            case OwedAnswers::Overdue::Missing:
                break;
        }
    }
    if (!reopenConnection()) {
        countOverdueAsCome();
    }
}

void PlaybackClient::countOverdueAsCome() {
    PlayRequest held;
    bool replay = false;
    bool paused = false;
    {
        LocalMutex control(_controlMutex);
        const bool replaced = _owed.anyReplaced();
        const OwedAnswers::Request answered = _owed.countOverdueAsCome();
        if (replaced) {
            debugTrace("answer to a replaced request missing again: counted as come");
            replacedAnswered();
        }
        if (answered != OwedAnswers::Request::None) {
            debugTrace("pause answer missing again: counted as come");
            replay = _replayPending;
            _replayPending = false;
            held = _pendingRequest;
            // A fetch's pause: the fetch resumes the play itself.
            paused = answered == OwedAnswers::Request::Pause && !replay;
        }
        awaitOldestAnswer();
    }
    if (replay) {
        sendHeldPlay(held);
    } else if (paused) {
        // No reason came to report; the display stops as the answer would
        // have stopped it.
        LocalMutex display(_displayMutex);
        _stopDisplayOnPause.store(false);
        stopDisplaySide(true);
    }
}

PlaybackRecord PlaybackClient::takeRecord() {
    PlaybackRecord record;
    LocalMutex control(_controlMutex);
    record.fetchHold = std::exchange(_fetchHold, HeldPlay());
    record.playInForce = _replayPending || _playing.load();
    record.lastPlay = HeldPlay{true, _playRequest, _playSpeed};
    record.lastRequest = _lastRequest;
    record.lastJump = _lastJump;
    record.position = _position;
    record.shownTime = _shownTime;
    record.jumpSection = _jumpSection;
    record.jumped = _jumped.load();
    return record;
}

bool PlaybackClient::reopenConnection() {
    const int handle = _handle.load();
    if (!_reopen.mayStart(handle)) {
        return false;
    }
    debugTrace("playback answers no longer matched to requests: the connection is made afresh");
    const PlaybackRecord record = takeRecord();
    {
        LocalMutex table(_tableMutex);
        _reopen.start(reopenResendOf(record, KnownTable{_timeTableInterval, _timeTableMask, &_timeTable}),
                      DeadlineOfCall());
    }
    {
        LocalMutex control(_controlMutex);
        _owed.clear();
        _replayPending = false;
    }
    _speed.store(0);
    _playing.store(false);
    _stillAwaited.store(false);
    _synchronizer.reset(MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO);
    {
        // What the old connection still sends is dropped; the display waits.
        LocalMutex display(_displayMutex);
        stopDisplaySide(false);
    }
    _playbackDispatcher.wakeBy(_reopen.due());
    CommonFacade::disconnect(handle);
    return true;
}

bool PlaybackClient::closedForReopen(int code) {
    LocalMutex ordering(_requestMutex);
    // Only the close asked for: one the DVR or the dispatcher's end made
    // first ends the session as any loss.
    if (_reopen.closedForReopen(code) && connectAgain()) {
        return true;
    }
    _reopen.endReopen();
    _reopen.forgetPeer();
    return false;
}

bool PlaybackClient::connectAgain() {
    ConnectionInfo info = _reopen.peer();
    const int handle = ClientFacade::connect(info, nullptr);
    WipeSecret(info.password);
    if (handle == -1) {
        debugTrace("playback connection could not be made again");
        return false;
    }
    _handle.store(handle);
    _reopen.connectingAgain();
    return true;
}

void PlaybackClient::resumeAfterReopen(const ReopenResend& resumed) {
    try {
        if (resumed.play.held) {
            resumePlay(resumed.play, resumed.hasPosition ? &resumed.position : nullptr, resumed.backToShown);
        } else if (resumed.hasPosition && resumed.asJump) {
            sendPlay(resumed.position);
            _jumped.store(true);
        } else if (resumed.hasPosition) {
            // The DVR starts where the user is, unseen: a later play goes on
            // from there.
            const HeldPlay none;
            sendPlay(resumed.position, &none, resumed.backToShown);
        }
    } catch (const Exception&) {
        // The new connection is closing; its report follows.
        debugTrace("play not resumed on the new connection");
    }
}

void PlaybackClient::sendHeldPlay(const PlayRequest& held) {
    try {
        sendPlay(held);
    } catch (const Exception&) {
        // The connection is closing; its report follows.
        debugTrace("held play request not sent");
    }
    _playing.store(true);
}

void PlaybackClient::stopDisplaySide(bool endThread) {
    _jumped.store(false);
    {
        LocalMutex lock(_queueMutex);
        _stopRequested.store(true);
        // What a DVR sent behind its pause is not shown: the next play
        // starts from an empty queue anyway, and until then it would
        // hold memory for nothing.
        if (_mediaQueue) {
            _mediaQueue->clear();
        }
    }
    if (endThread) {
        stopMediaDisplayThread();
    }
}

void PlaybackClient::sendPause(std::optional<PlaySpeed> next, OwedAnswers::Request awaiting) {
    _speed.store(0);
    LocalMutex lock(_pauseMutex);
    {
        LocalMutex control(_controlMutex);
        supersede(awaiting);
    }
    if (std::shared_ptr<MediaQueue> current = queue()) {
        current->clear();
    }
    // The frame waiting is dropped; the next play starts afresh. After the
    // answer is owed: a frame judged from here on is of the play paused, and
    // one judged before is not handed on.
    _synchronizer.reset(MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO);
    if (next) {
        // The answer may send the held play before this thread returns, and
        // its frames are read under the speed then in force. Until the
        // answer, what comes is of the play paused and dropped as such.
        _speed.store(signedSpeed(*next));
    }
    MediaPosition position;
    {
        LocalMutex control(_controlMutex);
        position = _position;
    }
    try {
        sendPauseRequest(_handle.load(), position);
    } catch (const InvalidSessionHandleException&) {
        debugTrace("pause request on a closed connection");
    }
}

// Called with the join mutex held, never the display mutex: the ending
// run may still take that one.
void PlaybackClient::startMediaDisplayThread() {
    if (_displayThreadRunning.load()) {
        return;
    }
    if (Thread::currentThread() == &_displayThread) {
        // The loop ends after this step and cannot wait for itself.
        debugTrace("display restart from its own thread ignored");
        return;
    }
    // The previous run has been asked to stop; it ends after its step and
    // takes no lock that is held here.
    _displayThread.join();
    _displayThreadRunning.store(true);
    _displayThread.start();
}

void PlaybackClient::stopMediaDisplayThread() {
    if (_displayThreadRunning.exchange(false)) {
        debugTrace("stopMediaDisplayThread");
        _displayThread.requestStop();
    }
}

void PlaybackClient::joinMediaDisplayThread() {
    if (Thread::currentThread() == &_displayThread) {
        return;
    }
    LocalMutex joining(_joinMutex);
    stopMediaDisplayThread();
    // A frame waiting to be due is dropped.
    _synchronizer.reset(MediaSynchronizer::RESET_AUDIO | MediaSynchronizer::RESET_VIDEO);
    {
        LocalMutex lock(_queueMutex);
        _stopCondition.signal();
    }
    _displayThread.join();
}

uint64_t PlaybackClient::timeStampToMicroseconds(uint64_t timeStamp, uint32_t scale) {
    if (timeStamp == 0 || scale == 0) {
        return 0;
    }
    return timeStamp * (1000000u / scale);
}

bool PlaybackClient::waitForPresentation(uint64_t timeStampUs, double speed) {
    return _synchronizer.waitForDue(_synchronizer.videoDelay(_synchronizer.currentTick(), timeStampUs, speed));
}

void PlaybackClient::CMediaDisplayThread::onStart() { _client->_displayOwner.bindToCurrentThread(); }

void PlaybackClient::CMediaDisplayThread::runOnce() {
    _client->displayNextMedia();
    _client->_displayOwner.assertOnThread("PlaybackClient::CMediaDisplayThread::runOnce");
    // A play's frames are held by the pacer alone: a pause after each would
    // cap the display at about a hundred frames a second, short of what a
    // fast play of a busy recording needs.
    if (_client->_speed.load() == 0 && !_client->_stepUnshown) {
        Thread::sleep(StepPauseMillis);
    }
}

void PlaybackClient::displayNextMedia() {
    _displayOwner.assertOnThread("PlaybackClient::displayNextMedia");
    _stepUnshown = false;
    const MediaQueueElement* element = nextMedia(true, 10);
    if (element == nullptr) {
        _stopDisplayOnPause.store(false);
        return;
    }
    while (element != nullptr && element->type != MediaQueueElement::PAUSED) {
        const auto* media = static_cast<const MediaQueueMediaElement*>(element);
        const uint64_t ts = timeStampToMicroseconds(media->frame.timeStamp(), media->frame.timeStampScale());
        if (media->frame.type() == MEDIA_TYPE_VIDEO) {
            // At most one video frame a step.
            if (videoFrameDue(*media, ts)) {
                handOnVideoFrame(*media, ts);
            }
            return;
        }
        if (media->frame.type() == MEDIA_TYPE_AUDIO) {
            _synchronizer.updateAudioReference(_synchronizer.currentTick(), ts, LegacyPacing::referenceAgeMs);
        }
        element = nextMedia();
    }
    if (element != nullptr) {
        displayPause(*static_cast<const MediaQueuePausedElement*>(element));
    }
}

bool PlaybackClient::videoFrameDue(const MediaQueueMediaElement& media, uint64_t ts) {
    if (answerOwed() || (media.speed != 0 && _speed.load() == 0 && !_jumped.load()) ||
        (media.speed == 0 && !_stillAwaited.load())) {
        // A frame of a play since paused: queued, or waiting for room,
        // before the pause went out, or read as it went out (under no speed,
        // so it would be shown unpaced).
        return false;
    }
    if (!media.display) {
        // The DVR's run-up to a jump's time: kept only after a jump.
        return _jumped.load();
    }
    bool catchingUp = false;
    {
        LocalMutex control(_controlMutex);
        // A frame without a time stamp (0) tells nothing of where the play is.
        catchingUp = _resume.RunUp(0, media.run, ts != 0 ? std::optional<int64_t>(ts) : std::nullopt);
    }
    // The frames the DVR sends again up to the paused picture go at once,
    // and the play is paced from there.
    return _noDelay.load() || catchingUp || waitForPresentation(ts, media.speed);
}

void PlaybackClient::handOnVideoFrame(const MediaQueueMediaElement& media, uint64_t ts) {
    // A play, pause or jump since the frame was judged drops it, or waits
    // until it has reached the listener: a frame read before the request and
    // queued after the queue was emptied for it is not shown after the
    // request returned.
    if (!_synchronizer.handOn(media.run)) {
        // Its run ended meanwhile: neither shown nor the position.
        return;
    }
    // Handed on however the step ends, a throwing listener's included: a
    // mark left set would hold every later control call its bound.
    struct HandedOn {
        MediaSynchronizer& synchronizer;
        ~HandedOn() { synchronizer.handedOn(); }
    } const handedOn{_synchronizer};
    MediaFrame frame = media.frame;
    _synchronizer.updateVideoReference(_synchronizer.currentTick(), ts, LegacyPacing::referenceAgeMs);
    {
        LocalMutex control(_controlMutex);
        _position = media.position;
        _shownTime = frame.dateTime();
        if (ts != 0) {
            _resume.Shown(0, static_cast<int64_t>(ts));
        }
    }
    _stepUnshown = !media.display;
    uint32_t codec = CodecInfo::makeFourCC("h264");
    uint32_t length = 0;
    const int offset = RealMediaStartOffsetAndLength(&frame, &length, codec);
    if (media.display && offset >= 0 && frame.channelMask().setCount() == 1) {
        report("recorded picture", [&](IPlaybackClientListener* listener) {
            listener->playbackClientVideoFrameReceived(
                this, frame.channel(), &frame.dateTime(), static_cast<const uint8_t*>(frame.data()) + offset, length,
                frame.isKey(), frame.width(), frame.height(), frame.syncKeyID(), frame.syncIndex(), frame.timeStamp(),
                frame.timeStampScale(), codec);
        });
    }
}

void PlaybackClient::displayPause(const MediaQueuePausedElement& paused) {
    const auto reason = static_cast<int>(paused.reason);
    {
        LocalMutex display(_displayMutex);
        if (_playGeneration.load() != paused.generation) {
            // A play, step or jump went out after the DVR answered with this
            // pause: the pause belongs to the run it replaced.
            return;
        }
        stopDisplaySide(_stopDisplayOnPause.exchange(false));
    }
    report("pause", [&](IPlaybackClientListener* listener) { listener->playbackClientPaused(reason); });
}

bool PlaybackClient::queueElement(MediaQueueElement* element) {
    std::shared_ptr<MediaQueue> queue;
    {
        LocalMutex lock(_queueMutex);
        queue = _mediaQueue;
    }
    if (!queue) {
        return false;
    }
    const bool frame = element->type == MediaQueueElement::MEDIA;
    if (frame) {
        const auto* media = static_cast<const MediaQueueMediaElement*>(element);
        // A frame too large for the ring is refused at once.
        if (MediaQueue::MediaRecordHeaderSize + media->frame.dataSize() + 3 + sizeof(int) >
            static_cast<uint64_t>(MediaQueueCapacity)) {
            debugTrace("recorded frame too large for the media queue dropped");
            return false;
        }
    }
    // A frame waits for room up to the hold-back limit, none while frames are
    // being dropped already; a pause notice waits until the display takes
    // one or a stop comes.
    HeldBytes& held = queue->heldBytes();
    Deadline holdBack = Deadline::None();
    if (frame) {
        holdBack = held.dropping() ? Deadline(0) : Deadline(LegacyTiming::Current().holdBackMs);
    }
    while (!_stopRequested.load()) {
        const int slice = std::min(QueuePushSliceMillis, holdBack.LeftMs());
        if (queue->push(element, slice)) {
            if (_stopRequested.load()) {
                // The display side stopped while this waited for room, and
                // emptied the queue: nobody takes what came in after that.
                queue->clear();
                return false;
            }
            if (frame && held.dropping()) {
                held.stopDropping();
                debugTrace("media queue has room again");
            }
            return true;
        }
        if (holdBack.Limited() && slice == 0) {
            if (held.startDropping()) {
                debugTrace("media queue full for %u ms: recorded frames dropped up to each channel's next key frame",
                           holdBack.LimitMs());
            }
            return false;
        }
    }
    return false;
}

void PlaybackClient::queueFrame(MediaQueueMediaElement* element) {
    const uint32_t channel = element->frame.channelMask().asUint32();
    if ((_awaitingKey.load() & channel) != 0) {
        if (!element->frame.isKey()) {
            return;
        }
        _awaitingKey.fetch_and(~channel);
    }
    if (!queueElement(element) && !_stopRequested.load()) {
        // The frames after it need it: the channel goes on at its next key
        // frame.
        _awaitingKey.fetch_or(channel);
    }
}

// ------------------------------------------------------------------- hooks

void PlaybackClient::disconnected(int, IDisconnectionReason*, void*) {}

void PlaybackClient::sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) {
    const int code = reason != nullptr ? reason->code() : 0;
    const int handle = _handle.load();
    _closeReport.begin();
    PlaybackClientFacade::sessionDisconnected(session, reason);
    // A time table waited for on this connection gets no answer any more.
    _commander.abort(SynchronousCommander::Failed);
    if (!closedForReopen(code)) {
        // The listener hears of the close, and the handle is gone, before a
        // waiting disconnect returns.
        report("close",
               [&](IPlaybackClientListener* listener) { listener->playbackClientDisconnected(this, handle, code); });
        _handle.store(-1);
        _connectHelper.disconnected(code == 0 ? -1 : code);
    }
    _closeReport.end();
}

void PlaybackClient::connected(int, void*) {}

void PlaybackClient::loginSucceeded(int handle, const LoginResponse*) {
    // The connect completes with the calendar's answer.
    sendRecordingCalendarRequest(handle, kFirstDay, kLastDay);
}

void PlaybackClient::loginFailed(int, const LoginResponse*) {}

void PlaybackClient::finReceived(int, const FinOption*) {}

void PlaybackClient::recordingCalendarReceived(int32_t, const std::list<Date>& dates) {
    {
        LocalMutex lock(_calendarMutex);
        _calendar = dates;
    }
    _connectHelper.connected();
    LocalMutex ordering(_requestMutex);
    if (_reopen.connecting()) {
        resumeAfterReopen(_reopen.finish());
    }
}

void PlaybackClient::recordingTimeTableReceived(int32_t, const std::list<TimeSlice>& slices) {
    // Only the caller's own command may write its table; a late answer is
    // dropped.
    _commander.complete(CommandGetRecordingTimeTable::Type, 0, [&] {
        // Current, so the caller still waits in requestTimeTable.
        if (CommandGetRecordingTimeTable* command = _timeTableCommand.load()) {
            command->setTimeTable(slices);
        }
    });
}

void PlaybackClient::sectionListReceived(int32_t, const BitMask32&, const Interval&, const std::list<uint32_t>&) {
    debugTrace("ON RECEIVE RECORDING SECTION LIST");
}

void PlaybackClient::mediaFrameReceived(int32_t, MediaFrame* frame, bool display, const MediaPosition& position) {
    if (frame->type() == MEDIA_TYPE_AUDIO) {
        report("recorded sound",
               [&](IPlaybackClientListener* listener) { listener->playbackClientAudioFrameReceived(this, frame); });
        return;
    }
    if (frame->type() != MEDIA_TYPE_VIDEO) {
        return;
    }
    if (_stopRequested.load()) {
        return;
    }
    uint64_t run = 0;
    const bool inForce = pictureOfRunInForce(run);
    if (_frameJudgedHookSet.load()) {
        LocalMutex hook(_hookMutex);
        if (_frameJudgedForTest) {
            _frameJudgedForTest(*frame, inForce);
        }
    }
    if (!inForce) {
        return;
    }
    MediaQueueMediaElement element;
    element.frame = *frame;
    element.position = position;
    element.display = display;
    element.speed = _speed.load();
    element.run = run;
    queueFrame(&element);
}

void PlaybackClient::pauseReceived(int32_t, uint32_t reason) {
    uint64_t generation = 0;
    {
        // A control call decides and sends its request either before the
        // held play goes out or after it.
        LocalMutex ordering(_requestMutex);
        if (_reopen.underWay()) {
            // Nothing is asked on the new connection yet.
            return;
        }
        PlayRequest held;
        bool replay = false;
        bool asked = true;
        bool unplaceable = false;
        {
            LocalMutex lock(_controlMutex);
            const OwedAnswers::Verdict verdict = _owed.answerReceived();
            if (verdict == OwedAnswers::Verdict::Replaced) {
                // The DVR answers a request that a later one replaced, in the
                // order it read them: this pause ends nothing of the newer one.
                replacedAnswered();
                debugTrace("pause answering a replaced request dropped");
                return;
            }
            asked = verdict == OwedAnswers::Verdict::Latest;
            unplaceable = !asked && _owed.unaskedUnplaceable();
            const OwedAnswers::Request answered = asked ? _owed.answered() : OwedAnswers::Request::None;
            // Read under the control lock: a request that replaces the answered
            // one is counted only after it superseded it here.
            generation = _playGeneration.load();
            replay = _replayPending;
            _replayPending = false;
            held = _pendingRequest;
            if (answered == OwedAnswers::Request::Hold || (answered == OwedAnswers::Request::Resume && !replay)) {
                // Paused for a time table's fetch, which resumes the play,
                // or the DVR put back where the user is: the listener sees
                // nothing of it.
                return;
            }
        }
        if (!asked && unplaceable && reopenConnection()) {
            // No request asked for it and no picture of the play or step in
            // force has come: the DVR's end of that run, or an answer it sent
            // twice. Which one cannot be told, so the run starts afresh. (Where
            // the DVR stands at a time nothing is recorded at, it is the
            // play's answer, reported as its end below.)
            return;
        }
        if (replay) {
            sendHeldPlay(held);
            return;
        }
    }
    {
        // The play or jump in force has ended: no picture is awaited until
        // the next play is asked for, however long the user stays paused.
        LocalMutex control(_controlMutex);
        _unseenDue = Deadline::None();
    }
    _stopDisplayOnPause.store(true);
    _playing.store(false);
    MediaQueuePausedElement element;
    element.reason = reason;
    element.generation = generation;
    queueElement(&element);
}

void PlaybackClient::eventCalendarReceived(int32_t, const std::list<Date>& dates) {
    report("event calendar",
           [&](IPlaybackClientListener* listener) { listener->playbackClientEventCalendarReceived(this, &dates); });
}

void PlaybackClient::eventListReceived(int32_t, const EventList& list) {
    report("event list",
           [&](IPlaybackClientListener* listener) { listener->playbackClientEventListReceived(this, &list); });
}

void PlaybackClient::textInElementReceived(int32_t, TextInFrame*, bool, const MediaPosition&) {}

void PlaybackClient::textInEventListReceived(int32_t, const TextInEventList&) {}

void PlaybackClient::storageListReceived(int32_t, const StorageTypeList&) {}

void PlaybackClient::storageChangeReceived(int32_t) {}

}  // namespace Legacy
