#include "app/platform/MainQueue.h"

#include <QCoreApplication>

namespace platform {

QtMainQueue::QtMainQueue() {
    connect(this, &QtMainQueue::tasksPosted, this, &QtMainQueue::runPosted, Qt::QueuedConnection);
}

// Tasks never run are dropped with the queue, on the GUI thread.
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(QObject* owner, Task task) {
    bool wake = false;
    {
        LocalMutex lock(m_mutex);
        m_posted.push_back({owner, owner != nullptr, std::move(task)});
        wake = !m_wakePending;
        m_wakePending = true;
    }
    if (wake) emit tasksPosted();
}

void QtMainQueue::runPosted() {
    std::deque<Posted> posted;
    {
        LocalMutex lock(m_mutex);
        posted.swap(m_posted);
        m_wakePending = false;
    }
    // The task of an owner destroyed meanwhile is dropped. Tasks these post
    // run on the next wake-up, after these.
    for (Posted& p : posted) {
        if (!p.hasOwner || !p.owner.isNull()) p.task();
    }
}

IMainQueue::DelayedId QtMainQueue::postDelayed(QObject* owner, int ms, Task task) {
    m_guiThread.assertOnThread("QtMainQueue::postDelayed");
    QObject* context = owner != nullptr ? owner : QCoreApplication::instance();
    const DelayedId id = m_nextId++;
    auto* timer = new QTimer(context);  // goes with its owner
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, task = std::move(task)] {
        m_guiThread.assertOnThread("QtMainQueue: a delayed task");
        m_delayed.erase(id);
        timer->deleteLater();
        task();
    });
    m_delayed[id] = timer;
    timer->start(ms);
    return id;
}

void QtMainQueue::cancel(DelayedId id) {
    m_guiThread.assertOnThread("QtMainQueue::cancel");
    const auto it = m_delayed.find(id);
    if (it == m_delayed.end()) return;
    if (QTimer* timer = it->second.data()) {
        timer->stop();
        timer->deleteLater();
    }
    m_delayed.erase(it);
}

}  // namespace platform
