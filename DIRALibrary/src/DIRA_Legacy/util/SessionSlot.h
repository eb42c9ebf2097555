#pragma once

// The back-end's access sessions, one pooled client each. A slot holds the
// session client of one kind; the slots of a back-end share one lock (it
// guards the client pointers only, and is never held while a client
// connects, disconnects or sends, nor while a listener is called), the holds
// of the operations and the count of close reports still under way.
//
// A session is opened on the caller's thread (the open's own thread for
// setup), which reports the connect; its client's close comes on the
// client's dispatcher thread. A close that comes before the connect has been
// reported is reported by the opening thread after it, so that the connect
// always comes first; whoever takes the session on another thread meanwhile
// waits for the open to end.

#include <functional>
#include <thread>
#include <utility>

#include "DIRALibrary/src/DIRA_Legacy/util/ClientHolds.h"
#include "DIRALibrary/src/DIRA_Legacy/util/LegacyLimits.h"
#include "basekit/logging/Log.h"
#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

namespace Legacy {

// Not copied: it holds its lock.
class SessionSlots {
public:
    SessionSlots() : _closeReportsDone(&_mutex) {}
    SessionSlots(const SessionSlots&) = delete;
    SessionSlots& operator=(const SessionSlots&) = delete;

    Mutex& mutex() RETURN_CAPABILITY(_mutex) { return _mutex; }

    // Returns once no close report that took its client still runs.
    void waitForCloseReports() {
        LocalMutex lock(_mutex);
        while (_closeReportsUnderWay != 0) {
            _closeReportsDone.wait();
        }
    }

private:
    template <typename Client>
    friend class SessionSlot;

    // A close report that took its client has called the listeners.
    void closeReportDone() {
        // Notified under the lock: the back-end that waits for it may free
        // the condition as soon as it can take the lock.
        LocalMutex lock(_mutex);
        --_closeReportsUnderWay;
        _closeReportsDone.broadcast();
    }

    // Taken before the holds' own mutex (a hold is counted under it), which
    // is private to ClientHolds.
    Mutex _mutex;
    ClientHolds _holds;
    // Close reports that have taken their client and still call the
    // listeners; the back-end is not released before they return.
    int _closeReportsUnderWay GUARDED_BY(_mutex) = 0;
    Condition _closeReportsDone;
};

template <typename Client>
class SessionSlot {
public:
    // Gives a client back to its pool. A plain function: a hand-back that
    // waits for a hold may run after the slot is gone.
    using Release = void (*)(Client*);

    SessionSlot(SessionSlots& slots, Release release) : _slots(slots), _release(release), _openEnded(&slots._mutex) {}
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;

    // The session client, held by the calling operation; empty when none.
    Held<Client> hold() {
        // Held under the pointer's lock: a close that takes the client after
        // this finds the hold and leaves the hand-back to its end.
        LocalMutex lock(_slots._mutex);
        if (_session == nullptr) {
            return Held<Client>();
        }
        _slots._holds.hold(_session);
        return Held<Client>(&_slots._holds, _session);
    }

    // The session client, which the caller now ends; null when none. An
    // open under way on another thread ends first (within a call's bound),
    // so that its report comes before whatever the caller reports.
    Client* take() {
        Client* client = nullptr;
        LocalMutex lock(_slots._mutex);
        const Deadline deadline = DeadlineOfCall();
        while (_opening != nullptr && _opener != std::this_thread::get_id()) {
            if (!deadline.Wait(_slots._mutex, _openEnded)) {
                debugTrace("[Legacy] a session open outlasted the call's bound");
                break;
            }
        }
        std::swap(client, _session);
        return client;
    }

    // A session client that has been taken goes back to its pool once no
    // operation holds it.
    void handBack(Client* client) {
        _slots._holds.handBack(client, [release = _release, client] { release(client); });
    }

    // The slots' lock, as this slot names it.
    Mutex& mutex() RETURN_CAPABILITY(_slots._mutex) { return _slots._mutex; }

    // The session client; the caller holds the slots' lock.
    Client* sessionLocked() const REQUIRES(_slots._mutex) { return _session; }

    // Opens the session on the calling thread: connect() (true once the
    // client has connected) with the client's close reports watched, then
    // report(ok) with no lock held, the client already the session when ok.
    // A connection closed before connect() returned never becomes the
    // session; one closed before report() has returned is reported closed
    // after it, here. Returns ok.
    template <typename Connect, typename Report>
    bool connect(Client* client, Connect&& connect, Report&& report) {
        {
            LocalMutex lock(_slots._mutex);
            _opening = client;
            _opener = std::this_thread::get_id();
            _closedWhileConnecting = false;
        }
        bool ok = false;
        try {
            ok = connect();
            {
                LocalMutex lock(_slots._mutex);
                // A connection closed between its login and here never became a session.
                ok = ok && !_closedWhileConnecting;
                if (ok) {
                    _session = client;
                }
            }
            report(ok);
        } catch (...) {
            endOpen(client);
            throw;
        }
        endOpen(client);
        return ok;
    }

    // The close report of a client: one being connected marks its connect
    // as failed, and the end of one whose connect is being reported waits
    // for that report (report() is kept until then); the session client goes
    // back to its pool and report() then calls the listeners, counted under
    // way meanwhile. Reports of any other connection are dropped.
    template <typename Report>
    void closed(Client* client, Report&& report) {
        if (!takeClosed(client, report)) {
            return;
        }
        handBack(client);
        report();
        _slots.closeReportDone();
    }

    // The session's connection has closed while its connect is being
    // reported: its end waits for that report.
    bool endAwaitsConnectReportForTest() {
        LocalMutex lock(_slots._mutex);
        return static_cast<bool>(_endAfterOpen);
    }

private:
    // The first step of closed(): true when the session client was taken
    // and the report counted under way.
    template <typename Report>
    bool takeClosed(Client* client, const Report& report) {
        LocalMutex lock(_slots._mutex);
        if (client == nullptr) {
            return false;
        }
        if (client == _opening) {
            if (client == _session) {
                _endAfterOpen = report;
            } else {
                _closedWhileConnecting = true;
            }
            return false;
        }
        if (client != _session) {
            return false;
        }
        _session = nullptr;
        ++_slots._closeReportsUnderWay;
        return true;
    }

    // The open has reported: the end of its connection, when that has come
    // meanwhile and the session is still the opened one, is reported now;
    // then whoever waits to take the session goes on.
    void endOpen(Client* client) {
        std::function<void()> end;
        {
            LocalMutex lock(_slots._mutex);
            std::swap(end, _endAfterOpen);
            if (end && _session == client) {
                _session = nullptr;
                ++_slots._closeReportsUnderWay;
            } else {
                // Taken by a close from inside the connect's report, which
                // reports the end itself.
                end = nullptr;
            }
        }
        if (end) {
            handBack(client);
            end();
            _slots.closeReportDone();
        }
        LocalMutex lock(_slots._mutex);
        _opening = nullptr;
        _openEnded.broadcast();
    }

    SessionSlots& _slots;
    Release _release;
    Client* _session GUARDED_BY(_slots._mutex) = nullptr;
    // The client of the open under way, from its connect to the end of its
    // report, and the thread that opens it.
    Client* _opening GUARDED_BY(_slots._mutex) = nullptr;
    std::thread::id _opener GUARDED_BY(_slots._mutex);
    bool _closedWhileConnecting GUARDED_BY(_slots._mutex) = false;
    // The end of a session whose connect is still being reported.
    std::function<void()> _endAfterOpen GUARDED_BY(_slots._mutex);
    Condition _openEnded;
};

}  // namespace Legacy
