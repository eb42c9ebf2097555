#include "app/platform/MainQueue.h"

#include <QCoreApplication>

namespace platform {

void QtMainQueue::post(QObject* owner, Task task) {
    // Qt drops an event posted to a context object that is destroyed before
    // it is delivered.
    QObject* context = owner != nullptr ? owner : QCoreApplication::instance();
    if (context == nullptr) return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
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
