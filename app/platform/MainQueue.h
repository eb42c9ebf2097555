#pragma once

// Work handed to the GUI thread. Core threads report on their own threads;
// every change to a widget goes through here.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>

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

// Qt's event loop as the main queue. Made on the GUI thread. A posted task
// travels in an event of its own that Qt delivers to this queue and then
// deletes on the GUI thread, so the task, what it holds and its last
// reference never go back to the posting thread.
class QtMainQueue final : public QObject, public IMainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    void post(QObject* owner, Task task) override;
    DelayedId postDelayed(QObject* owner, int ms, Task task) override;
    void cancel(DelayedId id) override;

protected:
    void customEvent(QEvent* event) override;

private:
    std::map<DelayedId, QPointer<QTimer>> m_delayed;  // GUI thread only
    DelayedId m_nextId = 1;
};

}  // namespace platform
