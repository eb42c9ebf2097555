/*
 * A repeating timer that keeps at most one task connected to its QTimer.
 */
#include "app/platform/Clock.h"

namespace platform {

void QtRepeatingTimer::start(int intervalMs, std::function<void()> task) {
    // Otherwise a restart would leave the earlier task connected and run both.
    stop();
    m_connection = QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(task));
    m_timer.start(intervalMs);
}

void QtRepeatingTimer::stop() {
    m_timer.stop();
    QObject::disconnect(m_connection);
}

}  // namespace platform
