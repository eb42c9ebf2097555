/*
 * Runs queued GUI work on a virtual clock and records what is asked of the client, so a test
 * decides when anything happens. Posted and delayed tasks wait in separate lists until the test
 * drains them; client calls become text entries that the test reads back. Lists are changed under
 * a mutex, but tasks and callbacks run after it is released, so they may call the same double
 * again without deadlock.
 */
#include "PlatformDoubles.h"

#include <algorithm>

namespace testdoubles {

void ManualMainQueue::post(QObject* owner, Task task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back({owner, std::move(task)});
}

platform::IMainQueue::DelayedId ManualMainQueue::postDelayed(QObject* owner, int ms, Task task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const DelayedId id = m_nextId++;
    // The due time counts from the virtual clock: 50 ms asked for by a task running at 200 falls
    // due at 250.
    m_delayed.push_back({id, m_now + ms, owner, std::move(task)});
    return id;
}

void ManualMainQueue::cancel(DelayedId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_delayed, [id](const Delayed& d) { return d.id == id; });
}

void ManualMainQueue::runPosted() {
    for (;;) {
        std::vector<Posted> batch;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch.swap(m_posted);
        }
        if (batch.empty()) return;
        // Tasks posted by this batch land in the emptied list and run in the next round, so a task
        // that keeps reposting itself would never let this return.
        for (auto& p : batch) {
            // The owner is checked just before its task, so a task that deletes an owner also
            // drops that owner's later tasks in the batch.
            if (!p.owner.isNull()) p.task();
        }
    }
}

void ManualMainQueue::advance(int ms) {
    int64_t until = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        until = m_now + ms;
    }
    for (;;) {
        Delayed next;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Among equal due times min_element gives the first, so such tasks run in the order
            // they were posted.
            auto it = std::min_element(m_delayed.begin(), m_delayed.end(),
                                       [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
            if (it == m_delayed.end() || it->due > until) {
                m_now = until;
                break;
            }
            next = std::move(*it);
            m_delayed.erase(it);
            // The clock stops at each due time on the way, so a delay asked for by the task counts
            // from there and can still fall within this advance.
            m_now = next.due;
        }
        if (!next.owner.isNull()) next.task();
        runPosted();
    }
    runPosted();
}

size_t ManualMainQueue::pendingDelayed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delayed.size();
}

void FakeClientApi::note(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
}

void FakeClientApi::setCallback(OpenApiCallbackFunc callback, void* context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = callback;
    m_context = context;
    m_calls.push_back("setCallback");
}

void FakeClientApi::connect(int modelId, const std::string& host, int port, const std::string& user,
                            const std::string& password) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("connect");
    m_connects.push_back({modelId, host, port, user, password});
}

void FakeClientApi::disconnect() {
    note("disconnect");
    if (onDisconnect) onDisconnect();
}

void FakeClientApi::deliver(_APICallbackItem* item) {
    OpenApiCallbackFunc callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
        context = m_context;
    }
    if (callback != nullptr) callback(item, context);
}

void FakeClientApi::afterSearchCommands(const std::function<void()>& done) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (holdSearchCommands) {
            m_heldDone.push_back(done);
            return;
        }
    }
    if (done) done();
}

void FakeClientApi::finishSearchCommands() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping the list out means a callback that is held back again waits for the next call.
        held.swap(m_heldDone);
    }
    for (const auto& done : held) {
        if (done) done();
    }
}

void FakeClientApi::deliverEvent(int code) {
    _CallbackItem_NetworkEvent event;
    event.nEventCode = code;
    deliver(&event);
}

std::vector<std::string> FakeClientApi::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

size_t FakeClientApi::count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count(m_calls.begin(), m_calls.end(), call));
}

std::vector<ConnectCall> FakeClientApi::connects() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connects;
}

void FakeClientApi::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the records go; the registered callback and the held callbacks stay.
    m_calls.clear();
    m_connects.clear();
}

}  // namespace testdoubles
