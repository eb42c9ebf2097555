#pragma once

// Modal alerts: a title, a message and one button, each given as a string
// key and shown localised.

#include <QString>

class QWidget;

namespace platform {

class IAlerts {
public:
    virtual ~IAlerts() = default;
    // GUI thread only.
    virtual void show(const QString& titleKey, const QString& messageKey, const QString& buttonKey) = 0;
};

// An application-modal message box. It does not run a nested event loop, so
// the caller returns at once and reports keep flowing while it is up.
class QtAlerts final : public IAlerts {
public:
    explicit QtAlerts(QWidget* parent = nullptr) : m_parent(parent) {}
    void show(const QString& titleKey, const QString& messageKey, const QString& buttonKey) override;

private:
    QWidget* m_parent;
};

}  // namespace platform
