/*
 * Judges watched sessions by their ticks on a background loop: a login that overruns its deadline
 * or a peer silent for too long is disconnected, and a quiet one is sent an alive check. Adding a
 * session resumes the loop and removing the last one suspends it. The session set, settings and
 * clock share one mutex, held while a pass examines the sessions. The disconnects it decides on
 * run after that mutex is released, tracked in a second list so that removeSession can wait for
 * them. Stopping the thread wakes it from its wait between passes and joins it.
 */
#include "networkkit/session/SessionAliveChecker.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "basekit/ClockTick.h"
#include "basekit/logging/Log.h"
#include "networkkit/session/DisconnectionReason.h"
#include "networkkit/session/SendQueueOverflowException.h"

SessionAliveChecker::SessionAliveChecker() : SessionAliveChecker(Settings(), Clock()) {}

SessionAliveChecker::SessionAliveChecker(const Settings& settings, Clock clock)
    : LoopingThread("SessionAliveChecker", Thread::PolicyNormal, Thread::PriorityNormal),
      _wake(&_mutex),
      _settings(settings),
      _clock(clock ? std::move(clock) : Clock(&ClockTick::current)),
      _disconnectDone(&_disconnectMutex) {}

// The thread uses the members and the overrides of this class, so it has to be joined before they
// go away.
SessionAliveChecker::~SessionAliveChecker() { stopThread(); }

namespace {
void stopCheckerAtExit() { SessionAliveChecker::instance().stopThread(); }

// Milliseconds from tick to now on the wrapping 32-bit clock. A session's
// thread may stamp a tick after the pass read its clock: that tick lies
// ahead, and counts as no time passed rather than as a wrap of 49 days.
uint32_t elapsedSince(uint32_t now, uint32_t tick) {
    // The signed difference carries the count across the wrap: now 5 and tick 0xFFFFFFFB give 10,
    // while now 100 and tick 103 give -3, which is returned as 0.
    const auto difference = static_cast<int32_t>(now - tick);
    return difference > 0 ? static_cast<uint32_t>(difference) : 0;
}
}  // namespace

SessionAliveChecker& SessionAliveChecker::instance() {
    // Never deleted, so no static destructor runs while its thread may
    // still be alive; the exit handler stops the thread first.
    static SessionAliveChecker* const checker = [] {
        SessionAliveChecker* made = new SessionAliveChecker();
        std::atexit(&stopCheckerAtExit);
        return made;
    }();
    return *checker;
}

void SessionAliveChecker::configure(const Settings& settings, Clock clock) {
    LocalMutex lock(_mutex);
    _settings = settings;
    _clock = clock ? std::move(clock) : Clock(&ClockTick::current);
}

uint32_t SessionAliveChecker::now() const {
    LocalMutex lock(_mutex);
    return _clock();
}

void SessionAliveChecker::addSession(IAliveWatched* session) {
    LocalMutex lock(_mutex);
    // Adding a watched session again changes nothing; a new entry resumes a loop that was
    // suspended on an empty set.
    if (_sessions.insert(session).second) {
        resume();
    }
}

void SessionAliveChecker::removeSession(IAliveWatched* session) {
    {
        LocalMutex lock(_mutex);
        _sessions.erase(session);
        if (_sessions.empty()) {
            requestSuspend();
        }
    }
    // A pass may be disconnecting this session outside the mutex: its owner
    // must not go on (and perhaps destroy it) before that call returned.
    LocalMutex lock(_disconnectMutex);
    // When disconnect leads back here on the disconnecting thread, waiting would block on a call
    // that cannot return until this one does.
    if (_disconnectingThread == std::this_thread::get_id()) {
        return;
    }
    // Looked up again after each wake, because the broadcast follows every finished disconnect and
    // not just the one of this session.
    while (std::find(_disconnecting.begin(), _disconnecting.end(), session) != _disconnecting.end()) {
        _disconnectDone.wait();
    }
}

bool SessionAliveChecker::contains(IAliveWatched* session) {
    LocalMutex lock(_mutex);
    return _sessions.count(session) != 0;
}

size_t SessionAliveChecker::size() {
    LocalMutex lock(_mutex);
    return _sessions.size();
}

void SessionAliveChecker::runPass() {
    std::vector<IAliveWatched*> victims;
    {
        LocalMutex lock(_mutex);
        const uint32_t now = _clock();
        for (IAliveWatched* session : _sessions) {
            try {
                uint32_t since = 0;
                // A pending login is measured from its own start tick and skips the silence rules,
                // so a peer that keeps sending without completing the login is still cut off.
                if (session->loginPending(&since)) {
                    if (elapsedSince(now, since) > _settings.loginTimeoutMs) {
                        debugTrace("REMOTE : LOGIN NOT FINISHED IN TIME, DISCONNECT BY FORCE");
                        victims.push_back(session);
                    }
                    continue;
                }
                const uint32_t silent = elapsedSince(now, session->lastReceivedTick());
                if (silent > _settings.silenceMs) {
                    // With the default settings, a silence of 15000 ms gets a request if the last
                    // alive frame is more than 10000 ms old. Exactly 20000 ms still takes this
                    // branch; 20001 ms goes on to the disconnect.
                    if (silent <= _settings.silenceLimitMs) {
                        if (elapsedSince(now, session->lastSentTick()) > _settings.requestSpacingMs) {
                            session->sendAliveCheck(false);
                        }
                    } else {
                        const ConnectionState state = session->connectionState();
                        if (state == ConnectionState::CONNECTING || state == ConnectionState::CONNECTED) {
                            debugTrace("REMOTE : SESSION NO RESPONSE, DISCONNECT BY FORCE");
                            victims.push_back(session);
                            continue;
                        }
                    }
                }
                if (session->isNewAliveCheck()) {
                    continue;
                }
                if (elapsedSince(now, session->lastSentTick()) > _settings.olderPeerIntervalMs &&
                    session->connectionState() == ConnectionState::CONNECTED) {
                    session->sendAliveCheck(false);
                }
            } catch (const SendQueueOverflowException&) {
                // The sessions not yet visited wait for the next pass.
                break;
            } catch (const Exception& e) {
                debugTraceException(&e);
            } catch (...) {
                debugTrace("alive check failed on one session");
            }
        }
        // Published while _mutex is still held: a removeSession that gets that mutex next finds
        // its session listed and waits, instead of returning while victims still holds the
        // pointer.
        if (!victims.empty()) {
            LocalMutex guard(_disconnectMutex);
            _disconnecting = victims;
            _disconnectingThread = std::this_thread::get_id();
        }
    }
    disconnectAll(victims);
}

void SessionAliveChecker::disconnectAll(std::vector<IAliveWatched*>& victims) {
    for (IAliveWatched* session : victims) {
        try {
            session->disconnect(IDisconnectionReason::NO_RESPONSE);
        } catch (const Exception& e) {
            debugTraceException(&e);
        } catch (...) {
            debugTrace("disconnect failed on one session");
        }
        LocalMutex guard(_disconnectMutex);
        // The list is a copy of victims, which came from a set, so each session is in it once. The
        // entry is erased even when disconnect threw, or removeSession would wait for it forever.
        _disconnecting.erase(std::find(_disconnecting.begin(), _disconnecting.end(), session));
        if (_disconnecting.empty()) {
            _disconnectingThread = std::thread::id();
        }
        _disconnectDone.broadcast();
    }
}

void SessionAliveChecker::startThread() {
    LocalMutex lock(_startMutex);
    if (!_threadStarted.load()) {
        start();
        _threadStarted.store(true);
    }
}

// Joins while holding _startMutex, so a startThread on another thread waits until the old thread
// has ended. The checker's own thread must not call this, as it would be joining itself.
void SessionAliveChecker::stopThread() {
    LocalMutex lock(_startMutex);
    if (_threadStarted.load()) {
        requestStop();
        join();
        _threadStarted.store(false);
    }
}

void SessionAliveChecker::requestStop() {
    LoopingThread::requestStop();
    // runOnce tests the stop flag and begins its wait under this same mutex, so the signal cannot
    // fall between the two and leave the stop waiting for a whole period.
    LocalMutex lock(_mutex);
    _wake.signal();
}

void SessionAliveChecker::onStart() {
    LocalMutex lock(_mutex);
    if (_sessions.empty()) {
        requestSuspend();
    }
}

// The period runs from the end of one pass to the start of the next. The wait takes an int, so a
// longer period is capped at INT32_MAX.
void SessionAliveChecker::runOnce() {
    runPass();
    LocalMutex lock(_mutex);
    // Only a stop signals the wake: a pass that comes early (a spurious wake)
    // finds what is due by the ticks, as any other.
    if (!isStopRequested()) {
        (void)_wake.wait(static_cast<int>(std::min<uint32_t>(_settings.passPeriodMs, INT32_MAX)));
    }
}

void SessionAliveChecker::onStop() {
    LocalMutex lock(_mutex);
    // A thread started again later watches just the sessions added after this point.
    _sessions.clear();
}
