#pragma once

// Work handed to the GUI thread. Core threads report on their own threads;
// every change to a widget goes through here.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "basekit/thread/Mutex.h"
#include "basekit/thread/OwnerThread.h"

namespace platform {

class IMainQueue {
public:
    using Task = std::function<void()>;
    using DelayedId = uint64_t;

    virtual ~IMainQueue() = default;
    // Runs the task on the GUI thread after the current event; dropped when
    // the owner is gone by then. Callable from any thread.
    virtual void post(QObject* owner, Task task) = 0;
    // Runs the task on the GUI thread after ms milliseconds, unless cancelled
    // or the owner is gone by then. GUI thread only.
    virtual DelayedId postDelayed(QObject* owner, int ms, Task task) = 0;
    // Drops a delayed task that has not run yet; unknown ids are ignored.
    virtual void cancel(DelayedId id) = 0;
};

// Qt's event loop as the main queue. Made on the GUI thread. Posted tasks
// wait in a queue of our own under m_mutex; a queued signal, which Qt
// carries and frees by itself, wakes the GUI thread to run them. So a task,
// what it holds and its last reference end on the GUI thread. The mutex is
// what lets ThreadSanitizer see the hand-off to the GUI thread (and back):
// Qt's own event posting is not visible to it, so without the mutex every
// task's captures would read as a race.
class QtMainQueue final : public QObject, public IMainQueue {
    Q_OBJECT
public:
    QtMainQueue();
    ~QtMainQueue() override;
    void post(QObject* owner, Task task) override;
    DelayedId postDelayed(QObject* owner, int ms, Task task) override;
    void cancel(DelayedId id) override;

signals:
    void tasksPosted();

private:
    struct Posted {
        QPointer<QObject> owner;
        bool hasOwner;
        Task task;
    };
    // Runs the tasks posted so far, in order (GUI thread).
    void runPosted();

    Mutex m_mutex;
    std::deque<Posted> m_posted GUARDED_BY(m_mutex);
    bool m_wakePending GUARDED_BY(m_mutex) = false;
    OwnerThread m_guiThread;  // the thread that made the queue
    std::map<DelayedId, QPointer<QTimer>> m_delayed GUARDED_BY(m_guiThread);
    DelayedId m_nextId GUARDED_BY(m_guiThread) = 1;
};

}  // namespace platform
