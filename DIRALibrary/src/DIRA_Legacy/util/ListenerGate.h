#pragma once

// The listener of a pooled client. A client outlives the back-end that used
// it, and its threads may have picked the listener up just before the
// back-end lets go: detaching therefore waits until every report already
// under way has returned, so that once a client is released no report can
// reach the back-end. No lock is held while the listener is called; a report
// that itself releases its client (on the reporting thread) does not wait for
// itself.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace listenergate {

// The gates whose reports the calling thread is inside, innermost last.
inline std::vector<const void*>& OpenReports() {
    thread_local std::vector<const void*> reports;
    return reports;
}

}  // namespace listenergate

template <typename Listener>
class ListenerGate {
public:
    // Calls report(listener) when a listener is set.
    template <typename Report>
    void call(Report&& report) {
        Listener* listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            listener = _listener;
            if (listener == nullptr) {
                return;
            }
            ++_calls;
        }
        auto& open = listenergate::OpenReports();
        open.push_back(this);
        struct Leave {
            ListenerGate* gate;
            ~Leave() {
                listenergate::OpenReports().pop_back();
                {
                    std::lock_guard<std::mutex> lock(gate->_mutex);
                    --gate->_calls;
                }
                gate->_returned.notify_all();
            }
        } leave{this};
        report(listener);
    }

    void attach(Listener* listener) {
        std::lock_guard<std::mutex> lock(_mutex);
        _listener = listener;
    }

    // Drops the listener; returns once no report but the caller's own is
    // still calling it.
    void detach() {
        const auto& open = listenergate::OpenReports();
        const auto own = std::count(open.begin(), open.end(), static_cast<const void*>(this));
        std::unique_lock<std::mutex> lock(_mutex);
        _listener = nullptr;
        _returned.wait(lock, [&] { return _calls <= own; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _returned;
    Listener* _listener = nullptr;
    long _calls = 0;
};
