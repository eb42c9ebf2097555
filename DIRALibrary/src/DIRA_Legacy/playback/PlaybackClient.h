#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "DIRALibrary/src/DIRA_Legacy/playback/MediaQueue.h"
#include "DIRALibrary/src/DIRA_Legacy/playback/TimeTable.h"
#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"
#include "basekit/BitMask32.h"
#include "basekit/Date.h"
#include "basekit/ISingleton.h"
#include "basekit/Interval.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/protocol/playback/PlaybackClientFacade.h"
#include "networkkit/session/Dispatcher.h"

class PlaybackClient;

// What a playback client reports.
class IPlaybackClientListener {
public:
    // Dispatcher thread. reason: the Legacy close reason, 0 on request.
    virtual void playbackClientDisconnected(PlaybackClient* client, int handle, int reason) = 0;
    virtual void playbackClientPlaybackStarted(PlaybackClient* client, int value) = 0;
    // Media display thread.
    virtual void playbackClientVideoFrameReceived(PlaybackClient* client, int channel, const DateTime* time,
                                                  const uint8_t* payload, uint32_t length, bool isKey,
                                                  uint16_t width, uint16_t height, uint32_t syncKeyID,
                                                  uint16_t syncIndex, uint64_t timeStamp, uint32_t timeStampScale,
                                                  uint32_t codec) = 0;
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

namespace legacy_detail {
// Constructed before the facade that keeps a pointer to it; one spare
// context lets the client connect again while the last close is torn down.
struct PlaybackDispatcherHolder {
    explicit PlaybackDispatcherHolder(int maxChannels)
        : _playbackDispatcher(maxChannels + 1, "Playback Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal)
    {
    }
    SelectDispatcher _playbackDispatcher;
};
}  // namespace legacy_detail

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
class PlaybackClient : private legacy_detail::PlaybackDispatcherHolder, public PlaybackClientFacade {
public:
    static constexpr int ConnectTimeoutSeconds = 5;
    static constexpr int MediaQueueCapacity = 1048576;
    static constexpr int MediaQueuePopBufferSize = 1048576;
    // How long the dispatcher waits for queue room before it looks at the
    // stop request again.
    static constexpr int QueuePushSliceMillis = 100;
    // How long a connect waits for the previous connection's close report.
    static constexpr int CloseReportLimitMillis = 20000;

    explicit PlaybackClient(int maxChannels);
    ~PlaybackClient() override;

    void open(IPlaybackClientListener* listener);
    bool connect(const char* host, int port, const char* user, const char* password, int* error);
    void disconnect();
    int handle() const { return _handle.load(); }

    std::list<Date> calendar() const;
    void recordingDays(const Date& from, const Date& to, std::list<Date>& days) const;
    void requestTimeTable(const Date& day, const BitMask32& channels, TimeTable& table);
    void setTimeTable(const Interval& interval, const BitMask32& channels, const TimeTable& table);
    bool timeTableCovers(const Interval& interval, const BitMask32& channels) const;
    void requestEventCalendar();
    void requestEventList(const Date& day, uint32_t channelMask, uint32_t eventTypes, uint32_t count);
    void requestEventListContinue(uint32_t value, bool flag);
    void jumpToEvent(MediaPosition position, uint32_t channelMask);

    // Pops the next queued element for the display (display thread only).
    const MediaQueueElement* nextMedia(bool wait, uint32_t timeoutMs);
    // Makes a dispatcher blocked on a full queue give up its frame.
    void requestStop();

    // Shortens the connect limit and the wait for answers (tests).
    void setTimeLimitsMillis(int64_t connectMillis, int answerMillis);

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
    // Pushes in slices so that a stop request ends the wait for room.
    void queueElement(MediaQueueElement* element);
    void waitForCloseReport();

    PlaybackClientPacketAnalyzer _analyzer;
    std::atomic<IPlaybackClientListener*> _listener{nullptr};
    SynchronousConnectHelper _connectHelper;
    SynchronousCommander _commander;
    std::atomic<CommandGetRecordingTimeTable*> _timeTableCommand{nullptr};
    std::atomic<int> _handle{-1};

    // Set while a connection's close is being reported (dispatcher thread).
    Mutex _closeMutex;
    Condition _closeDone{&_closeMutex};
    bool _closing = false;

    mutable Mutex _calendarMutex;
    std::list<Date> _calendar;

    // Calling threads only.
    Interval _timeTableInterval;
    BitMask32 _timeTableMask;
    TimeTable _timeTable;

    std::shared_ptr<MediaQueue> _mediaQueue;
    Mutex _queueMutex;
    std::atomic<bool> _stopRequested{false};
    std::atomic<int32_t> _speed{0};
};

// Hands playback clients out and takes them back, so that each client and
// its dispatcher thread are made once and reused by later search sessions.
class PlaybackClientPool : public ISingleton {
public:
    static PlaybackClientPool* instance();

    PlaybackClient* consume(IPlaybackClientListener* listener);
    void release(PlaybackClient* client);

private:
    PlaybackClientPool() = default;

    Mutex _mutex;
    std::list<PlaybackClient*> _busy;
    std::list<PlaybackClient*> _idle;
};
