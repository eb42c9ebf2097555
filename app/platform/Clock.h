#pragma once

// The wall clock and a repeating timer, behind interfaces so that windows
// can be tested without waiting.

#include <QDateTime>
#include <QTimer>

#include <functional>

namespace platform {

class IClock {
public:
    virtual ~IClock() = default;
    virtual QDateTime now() const = 0;  // local time
};

class SystemClock final : public IClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// Calls its task every interval on the GUI thread until stopped.
class IRepeatingTimer {
public:
    virtual ~IRepeatingTimer() = default;
    virtual void start(int intervalMs, std::function<void()> task) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

class QtRepeatingTimer final : public IRepeatingTimer {
public:
    void start(int intervalMs, std::function<void()> task) override;
    void stop() override;
    bool active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QMetaObject::Connection m_connection;
};

}  // namespace platform
