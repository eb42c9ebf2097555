#pragma once

#include <atomic>
#include <thread>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "basekit/thread/Condition.h"
#include "basekit/thread/LoopingThread.h"
#include "basekit/thread/Mutex.h"
#include "networkkit/session/ConnectionState.h"

// What the alive checker reads and does on one watched session.
class IAliveWatched {
public:
    virtual ~IAliveWatched() = default;
    // Tick of the last frame received, of any type.
    virtual uint32_t lastReceivedTick() const = 0;
    // Tick of the last alive-check frame sent, request or answer.
    virtual uint32_t lastSentTick() const = 0;
    virtual ConnectionState connectionState() const = 0;
    // The peer announced the newer alive check.
    virtual bool isNewAliveCheck() const = 0;
    // Throws SendQueueOverflowException when the send is refused.
    virtual void sendAliveCheck(bool isReply) = 0;
    virtual void disconnect(int reason) = 0;
    // True while a login is under way, with the tick at which the
    // connection came up; such a session is only held to the login deadline.
    virtual bool loginPending(uint32_t* since) const {
        (void)since;
        return false;
    }
};

// Watches every logged-in session for silence: asks a quiet peer whether it
// is still there and closes (312) a session whose peer stays silent too long.
// One process-wide instance, started by the first session object and stopped
// by the last.
class SessionAliveChecker : public LoopingThread {
public:
    // The protocol's limits; the Legacy back-end hands its own
    // (LegacyLimits::aliveCheck) to the process's checker at each connect.
    struct Settings {
        uint32_t passPeriodMs = 1000;
        // A peer silent for more than this gets a request...
        uint32_t silenceMs = 10000;
        // ...at most one per this spacing...
        uint32_t requestSpacingMs = 10000;
        // ...and is closed when silent for more than this.
        uint32_t silenceLimitMs = 20000;
        // Older peers get a request whenever no alive frame went out for
        // more than this.
        uint32_t olderPeerIntervalMs = 20000;
        // A login not finished this long after the connection came up ends
        // the connection (312): a DVR that accepts and then stays silent, or
        // keeps talking without answering, must not hold it forever.
        uint32_t loginTimeoutMs = 20000;
    };
    using Clock = std::function<uint32_t()>;

    SessionAliveChecker();
    SessionAliveChecker(const Settings& settings, Clock clock);
    ~SessionAliveChecker() override;

    // The process-wide checker. Never destroyed: it is stopped by the last
    // session and, should sessions outlive main, by an exit handler.
    static SessionAliveChecker& instance();

    void addSession(IAliveWatched* session);
    void removeSession(IAliveWatched* session);
    bool contains(IAliveWatched* session);
    size_t size();

    // Takes effect at the next pass.
    void configure(const Settings& settings, Clock clock = Clock());
    uint32_t now() const;

    // One pass over the watched sessions (the thread's runOnce, without the
    // wait); tests drive it directly with their own clock.
    void runPass();

    // Starts the thread when stopped; stops and joins it.
    void startThread();
    void stopThread();

    void requestStop() override;
    void onStart() override;
    void runOnce() override;
    void onStop() override;

private:
    void disconnectAll(std::vector<IAliveWatched*>& victims);

    // Held while a pass sends its alive checks, and around resume() and
    // requestSuspend(): taken before the sessions' send locks and the loop's
    // mutex, which other objects keep.
    mutable Mutex _mutex;
    Condition _wake;
    std::set<IAliveWatched*> _sessions GUARDED_BY(_mutex);
    Settings _settings GUARDED_BY(_mutex);
    Clock _clock GUARDED_BY(_mutex);
    // Sessions being disconnected outside the mutex by the current pass, and
    // the thread doing it; removeSession of one of them waits for the end.
    Mutex _disconnectMutex ACQUIRED_AFTER(_mutex);
    Condition _disconnectDone;
    std::vector<IAliveWatched*> _disconnecting GUARDED_BY(_disconnectMutex);
    std::thread::id _disconnectingThread GUARDED_BY(_disconnectMutex);
    std::atomic<bool> _threadStarted{false};
    // Serialises starting and stopping the thread. The loop's own mutex, a
    // private of the base, comes after it and after _mutex.
    Mutex _startMutex ACQUIRED_BEFORE(_mutex);
};
