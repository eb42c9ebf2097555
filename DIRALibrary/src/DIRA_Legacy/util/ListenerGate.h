#pragma once

// The listener of a pooled client. A client outlives the back-end that used
// it, and its threads may have picked the listener up just before the
// back-end lets go: detaching therefore waits until every report already
// under way has returned, so that once a client is released no report can
// reach the back-end. No lock is held while the listener is called; a report
// that itself releases its client (on the reporting thread) does not wait for
// itself.

#include <algorithm>
#include <vector>

#include "basekit/thread/Condition.h"
#include "basekit/thread/Mutex.h"

namespace Legacy {

template <typename Listener>
class ListenerGate {
public:
    ListenerGate() : _returned(&_mutex) {}
    ListenerGate(const ListenerGate&) = delete;
    ListenerGate& operator=(const ListenerGate&) = delete;

    // Calls report(listener) when a listener is set.
    template <typename Report>
    void call(Report&& report) {
        Listener* listener = nullptr;
        {
            LocalMutex lock(_mutex);
            listener = _listener;
            if (listener == nullptr) {
                return;
            }
            ++_calls;
        }
        auto& open = OpenReports();
        open.push_back(this);
        struct Leave {
            ListenerGate* gate;
            ~Leave() {
                OpenReports().pop_back();
                LocalMutex lock(gate->_mutex);
                --gate->_calls;
                gate->_returned.broadcast();
            }
        } leave{this};
        report(listener);
    }

    void attach(Listener* listener) {
        LocalMutex lock(_mutex);
        _listener = listener;
    }

    // Drops the listener; returns once no report but the caller's own is
    // still calling it.
    void detach() {
        const auto& open = OpenReports();
        const auto own = std::count(open.begin(), open.end(), static_cast<const void*>(this));
        LocalMutex lock(_mutex);
        _listener = nullptr;
        while (_calls > own) {
            _returned.wait();
        }
    }

private:
    // The gates whose reports the calling thread is inside, innermost last.
    static std::vector<const void*>& OpenReports() {
        thread_local std::vector<const void*> reports;
        return reports;
    }

    Mutex _mutex;
    Condition _returned;
    Listener* _listener GUARDED_BY(_mutex) = nullptr;
    long _calls GUARDED_BY(_mutex) = 0;
};

}  // namespace Legacy
