#pragma once

#include <atomic>
#include <cstdint>
#include <list>

#include "DIRALibrary/src/DIRA_Legacy/util/ClientConnect.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ClientPool.h"
#include "DIRALibrary/src/DIRA_Legacy/util/CloseReport.h"
#include "DIRALibrary/src/DIRA_Legacy/util/ListenerGate.h"
#include "DIRALibrary/src/DIRA_Legacy/live/AudioCodec.h"
#include "DIRALibrary/src/DIRA_Legacy/live/LiveQuery.h"
#include "DIRALibrary/src/DIRA_Legacy/util/SynchronousCommand.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/protocol/PacketAnalyzer.h"
#include "networkkit/protocol/live/LiveClientFacade.h"
#include "networkkit/session/Dispatcher.h"

class ProductVersion;
class RemoteSystemInfo;

namespace Legacy {

class LiveClient;

// What a live client reports; every call comes on its "Live Dispatcher"
// thread.
class ILiveClientListener {
public:
    // reason: the Legacy close reason, 0 when closed on request.
    virtual void liveClientDisconnected(LiveClient* client, int reason) = 0;
    virtual void liveClientCameraStatusReceived(LiveClient* client, const CameraStatusInfo* info, int status) = 0;
    virtual void liveClientVideoFrameReceived(LiveClient* client, int channel, const DateTime* time,
                                              const uint8_t* payload, uint32_t length, bool keyFrame, uint16_t width,
                                              uint16_t height, uint32_t syncKeyID, uint16_t syncIndex,
                                              uint64_t timeStamp, uint32_t timeStampScale, uint32_t codec) = 0;
    virtual void liveClientAudioFrameReceived(LiveClient* client, MediaFrame* frame) = 0;
    virtual void liveClientEventInfoReceived(LiveClient* client, const INetEventInfo* info) = 0;
    virtual void liveClientAlarmCommandReceived(LiveClient* client, const IAlarmCommand* command) = 0;
    virtual void liveClientCameraCovertReceived(LiveClient* client, const CameraCovertInfo* info, int covert) = 0;

protected:
    ~ILiveClientListener() = default;
};

// Constructed before the facade that keeps a pointer to it. The dispatcher
// tears a closed connection's context down only after the close has been
// reported; one spare context lets the client connect again at once.
struct LiveDispatcherHolder {
    explicit LiveDispatcherHolder(int maxChannels)
        : _liveDispatcher(maxChannels + 1, "Live Dispatcher", Thread::PolicyNormal, Thread::PriorityNormal) {}
    SelectDispatcher _liveDispatcher;
};

// The back-end's client of a Legacy DVR's live connection: a blocking
// connect that returns once the DVR has sent its camera table, the table
// kept up to date, media, events and relay states handed to one listener,
// and blocking live queries.
class LiveClient : private LiveDispatcherHolder, public LiveClientFacade {
public:
    explicit LiveClient(int maxChannels);
    ~LiveClient() override;

    void setListener(ILiveClientListener* listener) { _listener.attach(listener); }
    // Drops the listener; returns once no report of this client is still
    // calling it (except the caller's own).
    void clearListener() { _listener.detach(); }
    // True when the camera table has arrived; else the close reason (-1 when
    // the connection could not start or ended on request, or
    // SynchronousCommander::TimedOut) goes to *error. Bounded as a whole by
    // LegacyTiming, the wait for the last connection's close included.
    bool connect(const char* host, int port, const char* user, const char* password, int* error);
    // Returns once the close of the client's last connection has been
    // reported (bounded by the call limit): a pooled client's old close must
    // not be taken for its next connection's.
    void awaitLastClose();
    void disconnect();
    int handle() const { return _handle.load(); }
    // The dispatcher whose connection contexts hold the receive buffers.
    SelectDispatcher& dispatcherForTest() { return _liveDispatcher; }

    CameraInfo getCamerainfo();
    LoginResponse loginResponse();

    const ProductInfo* productInfo();
    const RemoteSystemInfo* remoteSystemInfo();
    // The five values of the DVR's remote system information as they came
    // at login (the session's own copy is freed at its close); false when
    // the DVR sent none.
    bool remoteSystemValues(uint8_t values[5]);
    const RemoteAudioInfo* remoteAudioInfo();
    const ProductVersion* productVersion();

    void sendVideoChannelMask(const BitMask32& mask);
    void sendAudioChannelMask(const BitMask32& mask);
    void sendPtzCommand(const ICameraPtzCommand* command);
    void sendAlarmCommand(const IAlarmCommand* command);
    AudioParameters audioParameters();
    int sendVoice(const uint8_t* data, int length);

    // Each: the DVR's result code (0 success), -1 when the DVR does not offer
    // the query or the connection ended, SynchronousCommander::TimedOut.
    int queryEventList(const Interval& interval, const BitMask32& mask);
    int queryRecordingInterval();
    int queryStorageSpace();
    int queryTimeZone();
    int queryRebootTime();
    bool supportsQuery(int type);

    // Results of the last successful queries.
    std::list<EventListLiveQueryResult::Item> eventListItems();
    RecordingIntervalLiveQueryResult recordingIntervalResult();
    StorageSpaceLiveQueryResult storageSpaceResult();
    TimeZoneLiveQueryResult timeZoneResult();
    RebootTimeLiveQueryResult rebootTimeResult();

    // Facade hooks (dispatcher thread).
    void disconnected(int handle, IDisconnectionReason* reason, void* attachment) override;
    void sessionDisconnected(CommonSession* session, IDisconnectionReason* reason) override;
    void connected(int handle, void* attachment) override;
    void loginSucceeded(int handle, const LoginResponse* response) override;
    void loginFailed(int handle, const LoginResponse* response) override;
    void finReceived(int handle, const FinOption* fin) override;
    void syncOptionsReceived(int handle, const SyncOptionList* options) override;
    ClientPacketAnalyzer* packetAnalyzer() override { return &_analyzer; }
    void mediaFrameReceived(int handle, MediaFrame* frame) override;
    void cameraInfoReceived(int handle, ICameraInfo* info) override;
    void eventInfoReceived(int handle, INetEventInfo* info) override;
    void ptzCommandReceived(int handle, ICameraPtzCommand* command) override;
    void alarmCommandReceived(int handle, IAlarmCommand* command) override;
    void voiceReadyReceived(int handle, VoiceReadyCommand* command) override;
    void voiceStoppedReceived(int handle, VoiceStoppedCommand* command) override;
    void eventListQueryResultReceived(int handle, EventListLiveQueryResult* result) override;
    void recordingIntervalQueryResultReceived(int handle, RecordingIntervalLiveQueryResult* result) override;
    void timeZoneQueryResultReceived(int handle, TimeZoneLiveQueryResult* result) override;
    void storageSpaceQueryResultReceived(int handle, StorageSpaceLiveQueryResult* result) override;
    void queryErrorReceived(int handle, ErrorLiveQueryResult* result) override;
    void rebootTimeQueryResultReceived(int handle, RebootTimeLiveQueryResult* result) override;

private:
    template <class Result, class Store>
    void queryAnswered(SynchronousQueryHelper::Completion completed, const Result* result, Store&& store);
    void videoFrameReceived(MediaFrame* frame);
    // A copy of one of the members under the state mutex.
    template <class T>
    T copyLocked(T LiveClient::*member) {
        LocalMutex lock(_stateMutex);
        return this->*member;
    }
    // Stores a status or covert value of a camera the table has; false for
    // a camera number outside it.
    bool storeCameraByte(const CameraByteInfo& info, int (CameraInfo::*column)[MAX_LIVE_CAMERA_COUNT]);

    LiveClientPacketAnalyzer _analyzer;
    ListenerGate<ILiveClientListener> _listener;
    AudioCodec _audioCodec;
    SynchronousConnectHelper _connectHelper;
    SynchronousQueryHelper _queryHelper;
    std::atomic<int> _handle{-1};

    // Set while a connection's close is being reported (dispatcher thread).
    CloseReport _closeReport;

    // Guards the camera table, the login response and the query results.
    Mutex _stateMutex;
    LoginResponse _loginResponse GUARDED_BY(_stateMutex);
    CameraInfo _cameraInfo GUARDED_BY(_stateMutex);
    RecordingIntervalLiveQueryResult _recordingInterval GUARDED_BY(_stateMutex);
    TimeZoneLiveQueryResult _timeZone GUARDED_BY(_stateMutex);
    StorageSpaceLiveQueryResult _storageSpace GUARDED_BY(_stateMutex);
    RebootTimeLiveQueryResult _rebootTime GUARDED_BY(_stateMutex);
    std::list<EventListLiveQueryResult::Item> _eventListItems GUARDED_BY(_stateMutex);
    bool _hasRemoteSystem GUARDED_BY(_stateMutex) = false;
    uint8_t _remoteSystemValues[5] GUARDED_BY(_stateMutex) = {};
};

using LiveClientPool =
    SessionClientPool<LiveClient, ILiveClientListener, &LiveClient::setListener, &LiveClient::clearListener>;

}  // namespace Legacy
