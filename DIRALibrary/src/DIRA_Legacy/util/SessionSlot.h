#pragma once

// The back-end's access sessions, one pooled client each. A slot holds the
// session client of one kind; the slots of a back-end share one lock (it
// guards the client pointers only, and is never held while a client
// connects, disconnects or sends, nor while a listener is called), the holds
// of the operations and the count of close reports still under way.

#include <utility>

#include "DIRALibrary/src/DIRA_Legacy/util/ClientHolds.h"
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

    SessionSlot(SessionSlots& slots, Release release) : _slots(slots), _release(release) {}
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

    // The session client, which the caller now ends; null when none.
    Client* take() {
        Client* client = nullptr;
        LocalMutex lock(_slots._mutex);
        std::swap(client, _session);
        return client;
    }

    // A session client that has been taken goes back to its pool once no
    // operation holds it.
    void handBack(Client* client) {
        _slots._holds.handBack(client, [release = _release, client] { release(client); });
    }

    // Makes a client that has connected the session.
    void set(Client* client) {
        LocalMutex lock(_slots._mutex);
        _session = client;
    }

    // The slots' lock, as this slot names it.
    Mutex& mutex() RETURN_CAPABILITY(_slots._mutex) { return _slots._mutex; }

    // The session client; the caller holds the slots' lock.
    Client* sessionLocked() const REQUIRES(_slots._mutex) { return _session; }

    // The connect of a pooled client, with its close reports watched
    // meanwhile; true once the client is the session.
    template <typename Connect>
    bool connect(Client* client, Connect&& connect) {
        {
            LocalMutex lock(_slots._mutex);
            _connecting = client;
            _closedWhileConnecting = false;
        }
        const bool connected = connect();
        LocalMutex lock(_slots._mutex);
        _connecting = nullptr;
        // A connection closed between its login and here never became a session.
        if (!connected || _closedWhileConnecting) {
            return false;
        }
        _session = client;
        return true;
    }

    // The close report of a client: one being connected marks its connect
    // as failed; the session client goes back to its pool and report() then
    // calls the listeners, counted under way meanwhile. Reports of any other
    // connection are dropped.
    template <typename Report>
    void closed(Client* client, Report&& report) {
        if (!takeClosed(client)) {
            return;
        }
        handBack(client);
        report();
        _slots.closeReportDone();
    }

private:
    // The first step of closed(): true when the session client was taken
    // and the report counted under way.
    bool takeClosed(Client* client) {
        LocalMutex lock(_slots._mutex);
        if (client == nullptr) {
            return false;
        }
        if (client == _connecting) {
            _closedWhileConnecting = true;
            return false;
        }
        if (client != _session) {
            return false;
        }
        _session = nullptr;
        ++_slots._closeReportsUnderWay;
        return true;
    }

    SessionSlots& _slots;
    Release _release;
    Client* _session GUARDED_BY(_slots._mutex) = nullptr;
    Client* _connecting GUARDED_BY(_slots._mutex) = nullptr;
    bool _closedWhileConnecting GUARDED_BY(_slots._mutex) = false;
};

}  // namespace Legacy
