#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "DIRALibrary/src/DIRA_Legacy/util/ClientConnect.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ClientPool.h"
#include "DIRALibrary/src/DIRA_Legacy/util/CloseReport.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ListenerGate.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/MediaQueue.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/OwedAnswers.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/PlaybackReopen.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "DIRALibrary/src/DIRAFramework/PlaySpeed.h"
#include "DIRALibrary/src/DIRAFramework/ResumePoint.h"
#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "DIRALibrary/src/DIRA_Legacy/util/MediaSynchronizer.h"
#include "basekit/BitMask32.h"
#include "basekit/Date.h"
#include "basekit/Interval.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/LoopingThread.h"
#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"
#include "networkkit/protocol/playback/PlaybackClientFacade.h"
#include "networkkit/session/Dispatcher.h"
#include "networkkit/session/LoginInfo.h"

namespace Legacy {

class PlaybackClient;

// The parameter of a play request: the factor, 1 at the recording's pace.
uint32_t playParameter(const PlaySpeed& speed);
// The signed speed the client keeps while a play is in force, and each frame
// queued for the display carries: the factor, negative backward (at most
// INT32_MAX either way).
int32_t signedSpeed(const PlaySpeed& speed);

// What a playback client reports.
class IPlaybackClientListener {
public:
    // Dispatcher thread. reason: the Legacy close reason, 0 on request.
    virtual void playbackClientDisconnected(PlaybackClient* client, int handle, int reason) = 0;
    virtual void playbackClientPlaybackStarted(PlaybackClient* client, int value) = 0;
    // Media display thread.
    virtual void playbackClientVideoFrameReceived(PlaybackClient* client, int channel, const DateTime* time,
                                                  const uint8_t* payload, uint32_t length, bool isKey, uint16_t width,
                                                  uint16_t height, uint32_t syncKeyID, uint16_t syncIndex,
                                                  uint64_t timeStamp, uint32_t timeStampScale, uint32_t codec) = 0;
    // Dispatcher thread.
    virtual void playbackClientAudioFrameReceived(PlaybackClient* client, MediaFrame* frame) = 0;
    // Media display thread.
    virtual void playbackClientPaused(int reason) = 0;
    // Dispatcher thread.
    virtual void playbackClientEventListReceived(PlaybackClient* client, const EventList* list) = 0;
    virtual void playbackClientEventCalendarReceived(PlaybackClient* client, const std::list<Date>* dates) = 0;

protected:
    ~IPlaybackClientListener() = default;
};

// Constructed before the facade that keeps a pointer to it; one spare
// context lets the client connect again while the last close is torn down.
struct PlaybackDispatcherHolder {
    explicit PlaybackDispatcherHolder(int maxChannels)
        : _playbackDispatcher(maxChannels + 1, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal) {}
    SelectDispatcher _playbackDispatcher;
};

// Fetches one day's recording time table into the caller's table.
class CommandGetRecordingTimeTable : public Command {
public:
    static constexpr int Type = 2;
    CommandGetRecordingTimeTable(PlaybackClient* client, int handle, const Date& day, const BitMask32& channels,
                                 TimeTable& table);
    void action(SynchronousCommander* commander) override;
    void setTimeTable(const std::list<TimeSlice>& slices);

private:
    PlaybackClient* _client;
    int _handle;
    Date _day;
    BitMask32 _channels;
    TimeTable& _table;
};

// The back-end's client of a Legacy DVR's playback connection: a blocking
// connect that returns once the recording calendar has arrived, blocking
// time-table requests, event requests, and recorded frames queued for the
// media display.
//
// The media queue is bounded (LegacyBuffers): while it is full the
// dispatcher waits for room and so stops reading the connection, which lets
// TCP hold a DVR that ignores pauses back; past LegacyLimits::holdBackMs it
// reads on and drops each channel's frames up to its next key frame, so a
// stalled display never makes the session look silent.
//
// The DVR answers a pause request and a jump alike, with a pause that names
// no request, so answers are matched to requests by their order
// (OwedAnswers). Where that match is no longer certain (an answer missing past its bound, or a pause
// no request asked for before any picture of the play in force, unless the
// DVR stands where the day's table shows nothing recorded: that pause is the
// play's answer that there is nothing to show, reported as its end) the client
// makes the playback connection afresh: it closes it, connects again, and
// sends the position and the play the user last asked for. The listener sees
// a short pause, never the old connection's close.
class PlaybackClient : private PlaybackDispatcherHolder, public PlaybackClientFacade {
public:
    static constexpr int MediaQueueCapacity = 1048576;
    static constexpr int MediaQueuePopBufferSize = 1048576;
    // How long the dispatcher waits for queue room before it looks at the
    // stop request and the hold-back limit again.
    static constexpr int QueuePushSliceMillis = 100;

    explicit PlaybackClient(int maxChannels);
    ~PlaybackClient() override;

    void open(IPlaybackClientListener* listener);
    // Drops the listener; returns once no report of this client is still
    // calling it (except the caller's own).
    void clearListener() { _listener.detach(); }
    bool connect(const char* host, int port, const char* user, const char* password, int* error);
    // Returns once the close of the client's last connection has been
    // reported (bounded by the call limit): a pooled client's old close must
    // not be taken for its next connection's.
    void awaitLastClose();
    void disconnect();
    int handle() const { return _handle.load(); }

    std::list<Date> calendar() const;
    void recordingDays(const Date& from, const Date& to, std::list<Date>& days) const;
    // A play in force is paused while the DVR answers, and then goes on from
    // the picture shown last: the pictures it sent ahead of the display would
    // otherwise hold the answer back until they were all shown. Unseen by
    // the listener, unless a control call during the wait replaces the play.
    void requestTimeTable(const Date& day, const BitMask32& channels, TimeTable& table);
    void setTimeTable(const Interval& interval, const BitMask32& channels, const TimeTable& table);
    bool timeTableCovers(const Interval& interval, const BitMask32& channels) const;
    void requestEventCalendar();
    void requestEventList(const Date& day, uint32_t channelMask, uint32_t eventTypes, uint32_t count);
    void requestEventListContinue(uint32_t value, bool flag);
    void jumpToEvent(MediaPosition position, uint32_t channelMask);

    // Playback control (caller's thread). A play, a pause and a jump end the
    // pictures of the run in force: each returns once the picture being
    // shown as it went out has reached the listener, and none comes after.
    void play(const BitMask32& channels, const BitMask32& audioChannels, const PlaySpeed& speed);
    void pause();
    void step(const BitMask32& channels, const BitMask32& audioChannels, bool forward);
    // section 0: the latest section that recorded the time.
    void jump(const BitMask32& channels, const BitMask32& audioChannels, const DateTime& time, int section);
    void changeChannels(const BitMask32& channels);
    void setNoDelay(bool flag) { _noDelay.store(flag); }
    // Asks the display loop to end after its current step; does not wait.
    void stopMediaDisplayThread();
    // Given back to its pool: drops the listener and, as an idle client shows
    // nothing, ends its display now (joined at the next open or the deletion)
    // instead of polling an empty queue until then.
    void leavePool() {
        clearListener();
        stopMediaDisplayThread();
    }
    // Ends the display loop and waits for it (never on the display thread).
    void joinMediaDisplayThread();

    // The next queued element for the display; waits while the display side
    // is stopped. Display thread only: the element lives until the next pop.
    const MediaQueueElement* nextMedia(bool wait, uint32_t timeoutMs) REQUIRES(_displayOwner);
    const MediaQueueElement* nextMedia() REQUIRES(_displayOwner) { return nextMedia(false, 0); }
    const MediaQueueElement* nextMedia(uint32_t timeoutMs) REQUIRES(_displayOwner) {
        return nextMedia(true, timeoutMs);
    }

    // One step of the display thread: at most one video frame handed on.
    // The display thread only: it pops the queue, which has one reader.
    void displayNextMedia();

    static uint64_t timeStampToMicroseconds(uint64_t timeStamp, uint32_t scale);
    // The signed speed of the current play (0: none) and whether a play
    // request is out, as the control calls left them.
    int speedForTest() const { return _speed.load(); }
    bool isPlayingForTest() const { return _playing.load(); }
    // The media queue of the current use, and the dispatcher whose
    // connection contexts hold the receive buffers.
    std::shared_ptr<MediaQueue> mediaQueueForTest() { return queue(); }
    SelectDispatcher& dispatcherForTest() { return _playbackDispatcher; }
    // Called on the reader's thread with each video frame read, once it is
    // judged and before it is queued; the reader waits while it runs.
    void setFrameJudgedHookForTest(std::function<void(const MediaFrame&, bool ofRunInForce)> hook) {
        LocalMutex lock(_hookMutex);
        _frameJudgedHookSet.store(static_cast<bool>(hook));
        _frameJudgedForTest = std::move(hook);
    }

    // Facade hooks (dispatcher thread).
    void disconnected(int handle, IDisconnectionReason* reason, void* attachment) override;
    void sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) override;
    void connected(int handle, void* attachment) override;
    void loginSucceeded(int handle, const LoginResponse* response) override;
    void loginFailed(int handle, const LoginResponse* response) override;
    void finReceived(int handle, const FinOption* fin) override;
    ClientPacketAnalyzer* packetAnalyzer() override { return &_analyzer; }
    void recordingCalendarReceived(int32_t handle, const std::list<Date>& dates) override;
    void recordingTimeTableReceived(int32_t handle, const std::list<TimeSlice>& slices) override;
    void sectionListReceived(int32_t handle, const BitMask32& channels, const Interval& interval,
                             const std::list<uint32_t>& sections) override;
    void mediaFrameReceived(int32_t handle, MediaFrame* frame, bool display, const MediaPosition& position) override;
    void pauseReceived(int32_t handle, uint32_t reason) override;
    void eventCalendarReceived(int32_t handle, const std::list<Date>& dates) override;
    void eventListReceived(int32_t handle, const EventList& list) override;
    void textInElementReceived(int32_t handle, TextInFrame* frame, bool display,
                               const MediaPosition& position) override;
    void textInEventListReceived(int32_t handle, const TextInEventList& list) override;
    void storageListReceived(int32_t handle, const StorageTypeList& list) override;
    void storageChangeReceived(int32_t handle) override;

private:
    class CMediaDisplayThread : public LoopingThread {
    public:
        static constexpr int StepPauseMillis = 10;
        explicit CMediaDisplayThread(PlaybackClient* client)
            : LoopingThread("CMediaDisplayThread", Thread::PolicyNormal, Thread::PriorityNormal), _client(client) {}
        void onStart() override;
        void runOnce() override;

    private:
        PlaybackClient* _client;
    };

    // The display side stops: frames are dropped on arrival, a producer
    // waiting for queue room gives up, the display waits.
    void requestStop();
    // resumed: the play that goes out once the DVR has answered the request,
    // a jump (none when not held: the jump only puts the DVR there, unseen).
    // backToShown: the jump puts the DVR back at the picture shown last, so
    // the next play goes on from that picture; any other jump or step puts
    // it elsewhere.
    void sendPlay(const PlayRequest& request, const HeldPlay* resumed = nullptr, bool backToShown = false);
    // next: the speed of a play held for the pause's answer, in force before
    // the pause goes out. awaiting: what the pause is for.
    void sendPause(std::optional<PlaySpeed> next = std::nullopt,
                   OwedAnswers::Request awaiting = OwedAnswers::Request::Pause);
    // A fetch's hold of the play in force, and its release once the fetch
    // has ended (tableCame: with the table). Each takes the request mutex.
    void holdPlayForFetch();
    void resumePlayAfterFetch(bool tableCame);
    // A held play goes on: from the jump back when there is one (the play
    // goes out at its answer), else at once. backToShown: that jump goes back
    // to the picture shown last (else to a jump the user asked for).
    void resumePlay(const HeldPlay& held, const PlayRequest* back, bool backToShown) REQUIRES(_requestMutex);
    // A control call replaces whatever a fetch holds.
    void dropHeldPlay() REQUIRES(_requestMutex);
    // The jump to the picture shown last, on the channels of the play held;
    // false when no picture has been shown or its section is unknown.
    bool jumpBackToShown(const PlayRequest& play, PlayRequest& jump);
    // True when the table came.
    bool fetchTimeTable(const Date& day, const BitMask32& channels, TimeTable& table);
    // A new request goes out: an answer still owed to the last one no longer
    // ends anything. Called with the control mutex held.
    void supersede(OwedAnswers::Request next) REQUIRES(_controlMutex);
    // Answers to replaced requests have come (or are overdue): they end
    // nothing of the newer one, and once none is owed a jump's picture is no
    // longer awaited, unless the latest request is a jump.
    void replacedAnswered() REQUIRES(_controlMutex);
    // Dispatcher thread, once an answer's bound has passed (judged after
    // what had come by then has been read): the DVR lost the answer, or it
    // comes late and would be taken for a later request's, so the
    // connection is made afresh; so it is when plays have shown nothing for
    // LegacyLimits::playUnseenMs while answers are still owed, however
    // they were placed. Also ends a reopen that outlasts a call.
    void settleOverdueAnswers();
    // The plays asked for have shown nothing by their bound while pause
    // answers are owed, and a play is still asked for (looked at twice).
    // Called with the control mutex held.
    bool playsUnseen() REQUIRES(_controlMutex);
    // The answers went wrong again since the last control call: the overdue
    // answer counts as come instead (the held play goes out), so a DVR that
    // drops the same answer on every connection is not reopened for good.
    void countOverdueAsCome() REQUIRES(_requestMutex);
    // The DVR's answers can no longer be matched to the requests for
    // certain: the playback connection is closed and made again, unseen by
    // the listener, and what the user last asked for goes out on the new
    // one (on the dispatcher thread, or a fetch's once its table has come).
    // False, with nothing done, when the answers went wrong again since the
    // last control call, or no connection is up.
    bool reopenConnection() REQUIRES(_requestMutex);
    // What the client recorded, for the new connection; a play a fetch
    // holds is taken over by it.
    PlaybackRecord takeRecord() REQUIRES(_requestMutex);
    // The old connection has closed: the new one is started. False when it
    // cannot be (the session then ends).
    bool connectAgain() REQUIRES(_requestMutex);
    // A close of the client's connection: true when it is the old one of a
    // reopen and the new one has been started; else the session ends with
    // it, and any reopen under way with it.
    bool closedForReopen(int code);
    // The new connection is ready: the position and the play go out.
    void resumeAfterReopen(const ReopenResend& resumed) REQUIRES(_requestMutex);
    void keepPeer(const char* host, int port, const char* user, const char* password);
    // The play held for a pause's answer goes out (the answer came, or it
    // counts as come).
    void sendHeldPlay(const PlayRequest& held) REQUIRES(_requestMutex);
    // Wakes the dispatcher at the bound of the oldest answer still owed, and
    // at the bound of the plays' first picture.
    void awaitOldestAnswer() REQUIRES(_controlMutex);
    // The display side stops as at a pause's answer: frames on the way are
    // dropped, the display waits, and its thread ends when asked to.
    void stopDisplaySide(bool endThread) REQUIRES(_displayMutex);
    // The DVR still owes the answer to a pause, replaced or not: what it
    // sends belongs to the play paused.
    bool answerOwed();
    // A video frame come: false when it belongs to the play paused (it is
    // dropped); else it is one of the play, step or jump in force, whose run
    // is set.
    bool pictureOfRunInForce(uint64_t& run);
    // Per connection: nothing held, nothing owed.
    void resetControl();
    void startMediaDisplayThread();
    // The display's steps: whether a video frame popped is shown (false:
    // dropped, of a play since paused or replaced), its hand-on to the
    // listener, and a pause notice popped. Display thread.
    bool videoFrameDue(const MediaQueueMediaElement& media, uint64_t ts) REQUIRES(_displayOwner);
    void handOnVideoFrame(const MediaQueueMediaElement& media, uint64_t ts) REQUIRES(_displayOwner);
    void displayPause(const MediaQueuePausedElement& paused);
    // Calls the listener with one report; whatever it throws loses that
    // report only: the thread reporting goes on, and so does the play.
    template <typename Report>
    void report(const char* what, Report&& call);
    // Waits until a video frame of a play at speed (signed; 0: shown at once)
    // is due; false when a pause or another play came first.
    bool waitForPresentation(uint64_t timeStampUs, double speed);
    uint32_t lastSectionAt(const Interval& interval, const BitMask32& channels) const;
    uint32_t sectionAt(const Interval& interval, const BitMask32& channels, int section) const;
    PlayRequest playRequest(const BitMask32& channels, const BitMask32& audioChannels, const PlaySpeed& speed) const;
    std::shared_ptr<MediaQueue> queue();

    // Pushes in slices so that a stop request ends the wait for room; a
    // frame waits no longer than the hold-back limit. False when the
    // element was not queued.
    bool queueElement(MediaQueueElement* element);
    // A recorded video frame into the queue, or dropped: its channel waits
    // for a key frame after a drop. Dispatcher thread.
    void queueFrame(MediaQueueMediaElement* element);

    PlaybackClientPacketAnalyzer _analyzer;
    ListenerGate<IPlaybackClientListener> _listener;
    SynchronousConnectHelper _connectHelper;
    SynchronousCommander _commander;
    std::atomic<CommandGetRecordingTimeTable*> _timeTableCommand{nullptr};
    std::atomic<int> _handle{-1};

    // Set while a connection's close is being reported (dispatcher thread).
    CloseReport _closeReport;

    mutable Mutex _calendarMutex;
    std::list<Date> _calendar GUARDED_BY(_calendarMutex);

    // The last time table fetched: written by the calling threads, read
    // also by the dispatcher when the connection is made afresh.
    mutable Mutex _tableMutex;
    Interval _timeTableInterval GUARDED_BY(_tableMutex);
    BitMask32 _timeTableMask GUARDED_BY(_tableMutex);
    TimeTable _timeTable GUARDED_BY(_tableMutex);

    // Looked at first, so that a frame costs no lock while no hook is set.
    std::atomic<bool> _frameJudgedHookSet{false};
    Mutex _hookMutex;
    std::function<void(const MediaFrame&, bool)> _frameJudgedForTest GUARDED_BY(_hookMutex);

    // Guards the queue pointer and the stop hand-over to nextMedia. Taken
    // last of the client's own locks, before the media queue's.
    Mutex _queueMutex;
    std::shared_ptr<MediaQueue> _mediaQueue GUARDED_BY(_queueMutex);
    Condition _stopCondition{&_queueMutex};
    std::atomic<bool> _stopRequested{false};
    // Orders the requests of the control calls, of a fetch's hold and
    // resume, and the held play a pause's answer sends: each decides and
    // sends under it, so the DVR reads them in the order they were decided
    // and a fetch sends nothing after a control call that came meanwhile.
    // Never held while an answer is waited for.
    Mutex _requestMutex ACQUIRED_BEFORE(_pauseMutex, _controlMutex, _joinMutex, _displayMutex, _queueMutex);
    // The connection made afresh (control calls wait for it under this
    // mutex).
    PlaybackReopen _reopen GUARDED_BY(_requestMutex){_requestMutex,
                                                     [this] { return !_playbackDispatcher.isWorkerThread(); }};
    // Serialises pause requests; held while one is sent (the facade's locks).
    Mutex _pauseMutex ACQUIRED_BEFORE(_controlMutex, _queueMutex, _sendMutex, _mutex);
    std::atomic<int32_t> _speed{0};
    std::atomic<bool> _playing{false};
    std::atomic<bool> _jumped{false};
    // A jump's or a step's picture is on its way: a frame read while no play
    // is in force is shown unpaced only then. Any other such frame was read
    // as a pause went out, and belongs to the play it stopped.
    std::atomic<bool> _stillAwaited{false};
    std::atomic<bool> _stopDisplayOnPause{true};
    std::atomic<bool> _noDelay{false};
    // Channels (bits) whose frames are dropped up to their next key frame,
    // because one of theirs was. Set by the dispatcher, cleared by a play.
    std::atomic<uint32_t> _awaitingKey{0};
    // Guards the held request, the pause answers still owed, the play a
    // fetch holds and the last displayed position and time.
    Mutex _controlMutex;
    PlayRequest _pendingRequest GUARDED_BY(_controlMutex);
    bool _replayPending GUARDED_BY(_controlMutex) = false;
    // The play last asked for (in force, or held until a pause's answer) and
    // its speed, the section of the last jump sent, and the play a time
    // table's fetch holds.
    PlayRequest _playRequest GUARDED_BY(_controlMutex);
    PlaySpeed _playSpeed GUARDED_BY(_controlMutex);
    uint32_t _jumpSection GUARDED_BY(_controlMutex) = 0;
    HeldPlay _fetchHold GUARDED_BY(_controlMutex);
    // The answers the DVR owes, in order, with their bounds.
    OwedAnswers _owed GUARDED_BY(_controlMutex);
    // By when a picture is due, from the first play asked for since the last
    // picture (None: none awaited), across the calls made meanwhile and the
    // connections made afresh; past it, while pause answers are still owed,
    // the connection is made afresh (LegacyLimits::playUnseenMs), once per
    // control call. Looked at twice, as an overdue answer.
    Deadline _unseenDue GUARDED_BY(_controlMutex) = Deadline::None();
    bool _unseenSeen GUARDED_BY(_controlMutex) = false;
    // The last play, step or jump request sent, and the last jump a control
    // call sent.
    PlayRequest _lastRequest GUARDED_BY(_controlMutex);
    SentJump _lastJump GUARDED_BY(_controlMutex);
    MediaPosition _position GUARDED_BY(_controlMutex);
    // The recording time of the last picture handed on (invalid: none yet).
    DateTime _shownTime GUARDED_BY(_controlMutex);
    // Where a play after a pause goes on: the frames the DVR sends again up
    // to the last picture handed on are handed on at once. The display is one
    // stream here, whatever channel a frame carries: kept as channel 0.
    CResumePoint _resume GUARDED_BY(_controlMutex);
    // Paces the displayed video by its time stamps and the play's speed, by
    // the Legacy display's rules; reset by every play request and pause.
    MediaSynchronizer _synchronizer;

    // Serialises the display thread's start and join; taken before the
    // display mutex and never by the display thread.
    Mutex _joinMutex ACQUIRED_BEFORE(_displayMutex, _queueMutex);
    // Orders play requests against the display thread's pause handling.
    Mutex _displayMutex ACQUIRED_BEFORE(_queueMutex);
    std::atomic<bool> _displayThreadRunning{false};
    // Counts play requests; a pause notice carries the count of the request
    // it answers, so that one popped after a newer play went out is not taken
    // for that play's end.
    std::atomic<uint64_t> _playGeneration{0};
    // The display thread of the current run, bound as it starts; it alone
    // pops the media queue.
    OwnerThread _displayOwner;
    // The last step handed on a frame the DVR sent unshown (a jump's, from
    // its key frame up to the time): it costs no rest, so a long group of
    // pictures does not hold the jump's picture back.
    bool _stepUnshown GUARDED_BY(_displayOwner) = false;
    CMediaDisplayThread _displayThread{this};
};

using PlaybackClientPool =
    SessionClientPool<PlaybackClient, IPlaybackClientListener, &PlaybackClient::open, &PlaybackClient::leavePool>;

}  // namespace Legacy
