#pragma once

// What other threads report to a test, kept for the test to read and to wait
// for with a bounded wait.
//
// Watched<State> is one value that other threads change (update) and a test
// reads (get, read) or waits on (waitFor); every change wakes every waiter.
// Recorder<T> is the common case: everything that arrived, in order.
//
// A change is made and signalled under the lock, so a waiter that sees what
// it waited for may destroy the object at once. Changes, reads and
// predicates run under that lock: they must not call back into the same
// object.

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace test_support {

// Room for a machine loaded by the sanitizers and by other tests.
inline constexpr std::chrono::milliseconds kRecorderWait{10000};

template <class State>
class Watched {
public:
    Watched() = default;
    explicit Watched(State initial) : m_state(std::move(initial)) {}
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;

    // Runs change(state) under the lock, wakes every waiter, and returns what
    // change returned.
    template <class Change>
    auto update(Change&& change) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const WakeWaiters wake{m_changed};
        return std::forward<Change>(change)(m_state);
    }
    void set(State state) {
        update([&](State& current) { current = std::move(state); });
    }

    State get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }
    // What reader(state) returns, read under the lock.
    template <class Read>
    auto read(Read&& reader) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::forward<Read>(reader)(std::as_const(m_state));
    }

    // True as soon as done(state) holds; false when it still does not once
    // the timeout has passed.
    template <class Done>
    bool waitFor(Done&& done, std::chrono::milliseconds timeout = kRecorderWait) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done(std::as_const(m_state)); });
    }

private:
    struct WakeWaiters {
        std::condition_variable& changed;
        ~WakeWaiters() { changed.notify_all(); }
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    State m_state{};
};

template <class T>
class Recorder {
public:
    using Items = std::vector<T>;
    using Hook = std::function<void(const T&)>;

    Recorder() = default;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Keeps the item and wakes every waiter; then the hook, if one is set,
    // runs on this thread with no lock held.
    void add(T item) {
        const Hook hook = m_hook.get();
        if (!hook) {
            m_items.update([&](Items& items) { items.push_back(std::move(item)); });
            return;
        }
        m_items.update([&](Items& items) { items.push_back(item); });
        hook(item);
    }
    // Runs after each add from now on: a test can act from inside a report as
    // the code under test's own client would.
    void setHook(Hook hook) { m_hook.set(std::move(hook)); }

    // Everything so far, in arrival order.
    Items all() const { return m_items.get(); }
    // Everything so far; the recorder is then empty.
    Items take() {
        return m_items.update([](Items& items) { return std::exchange(items, Items{}); });
    }
    void clear() {
        m_items.update([](Items& items) { items.clear(); });
    }
    size_t size() const {
        return m_items.read([](const Items& items) { return items.size(); });
    }
    bool empty() const { return size() == 0; }
    // What reader(all items) returns, read under the lock: for what a copy of
    // them all would cost too much to find.
    template <class Read>
    auto read(Read&& reader) const {
        return m_items.read(std::forward<Read>(reader));
    }
    // The items for which matches(item) holds, in arrival order, and how many.
    template <std::predicate<const T&> Match>
    Items matching(Match&& matches) const {
        return m_items.read([&](const Items& items) {
            Items out;
            std::copy_if(items.begin(), items.end(), std::back_inserter(out), std::ref(matches));
            return out;
        });
    }
    template <std::predicate<const T&> Match>
    size_t count(Match&& matches) const {
        return m_items.read([&](const Items& items) { return CountOf(items, matches); });
    }

    // True as soon as done(all items) holds; false when it still does not
    // once the timeout has passed.
    template <std::predicate<const Items&> Done>
    bool waitFor(Done&& done, std::chrono::milliseconds timeout = kRecorderWait) const {
        return m_items.waitFor(done, timeout);
    }
    // Waits until at least n items have arrived ...
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = kRecorderWait) const {
        return m_items.waitFor([n](const Items& items) { return items.size() >= n; }, timeout);
    }
    // ... or at least n for which matches(item) holds.
    template <std::predicate<const T&> Match>
    bool waitForCount(size_t n, Match&& matches, std::chrono::milliseconds timeout = kRecorderWait) const {
        return m_items.waitFor([&](const Items& items) { return CountOf(items, matches) >= n; }, timeout);
    }

private:
    template <class Match>
    static size_t CountOf(const Items& items, Match& matches) {
        return static_cast<size_t>(std::count_if(items.begin(), items.end(), std::ref(matches)));
    }

    Watched<Items> m_items;
    Watched<Hook> m_hook;
};

}  // namespace test_support
