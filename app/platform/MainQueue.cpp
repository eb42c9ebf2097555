#include "app/platform/MainQueue.h"

#include <QCoreApplication>
#include <QEvent>

namespace platform {

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent final : public QEvent {
public:
    TaskEvent(QObject* owner, IMainQueue::Task task)
        : QEvent(kTaskEvent), m_owner(owner), m_hasOwner(owner != nullptr), m_task(std::move(task)) {}
    // The task of an owner destroyed meanwhile is dropped.
    void run() {
        if (m_hasOwner && m_owner.isNull()) return;
        m_task();
    }

private:
    QPointer<QObject> m_owner;
    bool m_hasOwner;
    IMainQueue::Task m_task;
};

}  // namespace

QtMainQueue::QtMainQueue() = default;

// Qt deletes the events still posted to this queue with it.
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(QObject* owner, Task task) {
    QCoreApplication::postEvent(this, new TaskEvent(owner, std::move(task)));
}

void QtMainQueue::customEvent(QEvent* event) {
    if (event->type() == kTaskEvent) static_cast<TaskEvent*>(event)->run();
}

IMainQueue::DelayedId QtMainQueue::postDelayed(QObject* owner, int ms, Task task) {
    QObject* context = owner != nullptr ? owner : QCoreApplication::instance();
    const DelayedId id = m_nextId++;
    auto* timer = new QTimer(context);  // goes with its owner
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, task = std::move(task)] {
        m_delayed.erase(id);
        timer->deleteLater();
        task();
    });
    m_delayed[id] = timer;
    timer->start(ms);
    return id;
}

void QtMainQueue::cancel(DelayedId id) {
    const auto it = m_delayed.find(id);
    if (it == m_delayed.end()) return;
    if (QTimer* timer = it->second.data()) {
        timer->stop();
        timer->deleteLater();
    }
    m_delayed.erase(it);
}

}  // namespace platform
