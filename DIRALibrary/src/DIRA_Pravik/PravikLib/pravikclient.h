#pragma once

// One logged-in connection to a Pravik DVR: the command, live, playback and
// task sessions on two selector threads, what the DVR told about itself, and
// blocking operations that wait for the DVR's answers in the command syncher.
// Frames and lost connections go to one IPravikClientListener.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "DIRALibrary/src/DIRA_Pravik/PravikLib/commandsyncher.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/pravikclientcontext.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/praviksession.h"
#include "DIRALibrary/src/DIRA_Pravik/PravikLib/PravikLimits.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/socket/SocketSelectorThread.h"

namespace Pravik {

// Results of the client's operations.
enum PravikResult : int {
    PravikOk = 0,
    PravikNotConnected = 3,      // the command session is not connected
    PravikBadArgument = 5,       // wrong block size, channel or mask word, or no such session yet
    PravikRefused = 6,           // the DVR answered with a result other than 200
    PravikNoAnswer = 1000,       // no answer within the time limit
    PravikConnectFailed = 1001,  // the session never connected
    PravikLogin405 = 1002,
    PravikLogin408 = 1003,
    PravikConnectionLost = 1004,  // the connection that would carry the answer closed while it was awaited
    PravikHostNotFound = 1005,    // the session never connected: its host name does not resolve
    PravikLoginRefused = 9999,
};

// Record-data bookkeeping, apart from the sockets: what one record-status
// frame changes in the context. True when the frame ends the record data.
bool pravikApplyRecordStatus(PravikClientContext& context, LPPravikRecordStatusInfo frame);

// One live start or stop request that a mask change calls for.
struct PravikVideoSwitch {
    int channel;
    int stream;  // 0 main, 1 sub
    bool start;
};
// The requests for word w of the live masks, channel by channel, main before sub.
std::vector<PravikVideoSwitch> pravikVideoSwitches(int word, uint32_t changedMain, uint32_t mainNow,
                                                   uint32_t changedSub, uint32_t subNow);

// A lock a caller may give up on: a call bounded as a whole counts its wait
// for the lock against its deadline. Held by one thread at a time.
class PravikTimedLock {
public:
    PravikTimedLock() : m_condition(&m_mutex) {}
    PravikTimedLock(const PravikTimedLock&) = delete;
    PravikTimedLock& operator=(const PravikTimedLock&) = delete;

    // Takes the lock by the deadline (one without a limit: however long it
    // takes); false when the deadline passed first.
    bool lock(const Deadline& deadline);
    void unlock();

    // Holds the lock taken by a deadline for a scope.
    class Hold {
    public:
        Hold(PravikTimedLock& lock, const Deadline& deadline) : m_lock(lock), m_held(lock.lock(deadline)) {}
        ~Hold() {
            if (m_held) m_lock.unlock();
        }
        bool held() const { return m_held; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        PravikTimedLock& m_lock;
        const bool m_held;
    };

private:
    Mutex m_mutex;
    Condition m_condition;
    bool m_held GUARDED_BY(m_mutex) = false;
};

// The client's owner. Called on the client's selector threads; a report
// must not destroy the client on that thread.
class IPravikClientListener {
public:
    virtual void onRecvLiveFrame(int clientId, LPPravikStreamFrame frame) = 0;
    virtual void onRecvSearchFrame(int clientId, LPPravikStreamFrame frame) = 0;
    virtual void onRecvEvent(int clientId, const uint8_t* frame) = 0;
    // The command session was lost (not closed on request, not a failed connect).
    virtual void onDisconnected(int clientId) = 0;
    // The live or playback session's connection (its number, as its opening
    // gave it) ended without a request after it was established: the DVR
    // closed it, or it failed.
    virtual void onStreamSessionLost(int clientId, bool live, uint32_t connection) = 0;
    // A stream frame of the channel was above its bound and was dropped; the
    // channel's next frames depend on it up to its next key frame.
    virtual void onLiveFrameDropped(int clientId, uint8_t channel) = 0;
    virtual void onSearchFrameDropped(int clientId, uint8_t channel) = 0;

protected:
    ~IPravikClientListener() = default;
};

class PravikClient : private IPravikSessionListener {
public:
    // The largest camera count any table of the client is driven by.
    static constexpr int kMaxCameras = 128;
    // Record data may take a while: the wait is this many time limits.
    static constexpr int kRecordDataLimitFactor = 4;
    // connect waits for two answers (the command and task logins).
    static constexpr int kConnectAnswers = 2;

    // The command session takes its keep-alive interval and silence limit
    // from limits.
    PravikClient(IPravikClientListener* listener, int clientId, const PravikLimits& limits = PravikLimits{});
    // Must not run on one of the client's selector threads (isOwnThread).
    virtual ~PravikClient();

    PravikClient(const PravikClient&) = delete;
    PravikClient& operator=(const PravikClient&) = delete;

    // timeLimitMs: how long each answer may take; the whole call takes at
    // most kConnectAnswers of them, counted from its start.
    int connect(const char* host, int port, const char* user, const char* password, int timeLimitMs);
    // Closes every session; calls still waiting for an answer end with 1004.
    // Any thread may call, a selector thread inside a report included.
    void disconnect();
    // Whether the calling thread is one of the client's selector threads,
    // which a report runs on and which the client's end joins.
    bool isOwnThread() const;

    // The blocking calls wait for each answer at most the time limit, and
    // the call as a whole, a lock or a session still closing included, at
    // most to the deadline given (a caller's deadline taken at its own start;
    // none by default). A call whose deadline passes before its request goes
    // out sends nothing and ends with 1000.
    //
    // The queries go out only on a connected command session (else 3), and
    // end with 1004 as soon as it closes.
    int getDeviceInfo(PravikDeviceInfo* info, const Deadline& call = Deadline::None());
    int getCameraInfo(int channel, PravikCameraInfo* info, const Deadline& call = Deadline::None());
    int getCameraStatus(int channel, int* status, const Deadline& call = Deadline::None());

    // The stream sessions open only beside a connected command session (else
    // 3); one that comes up as the command session goes is closed again (1004).
    // connection, when given, receives the number of the connection opened,
    // which a report of its loss carries.
    int openLiveSession(const Deadline& call = Deadline::None(), uint32_t* connection = nullptr);
    void closeLiveSession();
    int openPlaybackSession(const Deadline& call = Deadline::None(), uint32_t* connection = nullptr);
    void closePlaybackSession();
    int loginTaskSession(const Deadline& call = Deadline::None());
    void closeTaskSession();

    // Channels: word 0 or 1 of the live masks; word 0 of the playback mask
    // (the DVR's channel lists carry channels 0 to 31 only).
    int setLiveChannel(int word, uint32_t mainWord, uint32_t subWord);
    int setPlaybackChannels(int word, uint32_t mask);

    int ptzMove(int channel, int angle, int speed);
    int ptzStop(int channel);
    int zoomIn(int channel, int speed);
    int zoomOut(int channel, int speed);
    int focusIn(int channel);
    int focusOut(int channel);
    int irisOpen(int channel);
    int irisClose(int channel);
    int movePreset(int channel, int preset);
    int setPreset(int channel, int preset);
    int clearPreset(int channel, int preset);
    int setAux(int channel, int aux, bool on);
    int setWiper(int channel, bool on);
    int setLight(int channel, bool on);
    int setTour(int channel, bool on);

    int sendSearchCommand(unsigned command, int speed, int64_t seekTime, const Deadline& call = Deadline::None());
    // speed: the request's Speed as it goes on the wire.
    int play(bool forward, int speed, const Deadline& call = Deadline::None());
    int step(bool backward, const Deadline& call = Deadline::None());
    int pause(const Deadline& call = Deadline::None());
    int seek(int64_t seconds, const Deadline& call = Deadline::None());
    int setSpeed(int speed, const Deadline& call = Deadline::None());

    // Record data arrives on the task session: without it connected nothing
    // is sent (3), and its loss ends the wait (1004).
    int requestRecordData(int channel, int64_t start, int64_t end, uint8_t resolution,
                          const Deadline& call = Deadline::None());
    // The month's or the day's bounds are the DVR's local midnights under tz.
    int getRecordDays(int channel, int year, int month, const TIME_ZONE_INFORMATION& tz, uint32_t* dayMask,
                      const Deadline& call = Deadline::None());
    // table: room for PravikClientContext::kRecordTableSize bytes; *length
    // receives the day's length in seconds.
    int getRecordTable(int channel, int year, int month, int day, const TIME_ZONE_INFORMATION& tz, uint8_t* table,
                       int* length, const Deadline& call = Deadline::None());

private:
    // IPravikSessionListener, on the selector threads.
    void onClientSessionConnected(PravikSession* session) override;
    void onClientSessionClosed(PravikSession* session, int reason) override;
    void onClientSessionRecvStream(PravikSession* session, LPPravikStreamFrame frame) override;
    void onClientSessionRecvImspResponse(PravikSession* session, IMSPResponse* response) override;
    void onClientSessionRecvRecordStatus(PravikSession* session, LPPravikRecordStatusInfo frame) override;
    void onClientSessionRecvEvent(PravikSession* session, const uint8_t* frame) override;
    void onClientSessionStreamDropped(PravikSession* session, uint8_t channel) override;

    // Opens the session and waits for its login's answer by the deadline;
    // connection, when given, receives the number of the connection opened.
    int openSession(PravikSession* session, uint32_t syncId, const Deadline& deadline, uint32_t* connection = nullptr);
    // Sends the request on the command session and waits for the id's answer
    // by the deadline; nothing is sent unless every session in needed is
    // connected and the deadline has not passed.
    int query(const IMSPRequest& request, enCommand id, const Deadline& deadline,
              std::initializer_list<const PravikSession*> needed);
    int sendPtz(int channel, const char* commandType, int speed, int command);
    bool commandConnected() const;
    uint32_t syncIdOf(PravikSession* session) const;

    void recvImspResponseLogin(IMSPResponse* response);
    void recvImspResponseDeviceInfo(IMSPResponse* response);
    void recvImspResponseLoginSession(PravikSession* session, IMSPResponse* response);
    void recvImspResponseCameraInfo(IMSPResponse* response);
    void recvImspResponseCameraStatus(IMSPResponse* response);
    void recvImspResponseSearchCommand(IMSPResponse* response);
    void recvImspResponseRecordData(IMSPResponse* response);

    const int m_clientId;
    IPravikClientListener* const m_listener;
    std::unique_ptr<SocketSelectorThread> m_firstSelector;
    std::unique_ptr<SocketSelectorThread> m_secondSelector;
    std::unique_ptr<PravikClientContext> m_context;
    // Made with the client, so that the selector threads never see one
    // appear; each is opened and closed as often as needed.
    std::unique_ptr<PravikCommandSession> m_command;
    std::unique_ptr<PravikLiveSession> m_live;
    std::unique_ptr<PravikSearchSession> m_playback;
    std::unique_ptr<PravikTaskSession> m_task;
    CommandSyncher m_syncher;
    // Serialises the changes of the stream sessions' channel masks (kept by
    // the sessions), so that the switches sent follow the changes in order.
    Mutex m_maskMutex;
    // Timed: a record query bounded as a whole counts its wait for the lock.
    PravikTimedLock m_recordLock;
};

}  // namespace Pravik
