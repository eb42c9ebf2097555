#pragma once

// Modal alerts: a title, a message and one button, each given as a string
// key and shown localised, and an optional informative text below the
// message, given as plain text. An alert stands over a window, which has the
// focus again when the alert closes.

#include <QString>

#include <functional>

class QWidget;

namespace platform {

class IAlerts {
public:
    virtual ~IAlerts() = default;
    // GUI thread only. window: the window the alert stands over; none: the
    // window active then (the main window when none is). detail: the
    // informative text; none when empty.
    virtual void showOver(QWidget* window, const QString& titleKey, const QString& messageKey, const QString& buttonKey,
                          const QString& detail) = 0;
    void showOver(QWidget* window, const QString& titleKey, const QString& messageKey, const QString& buttonKey) {
        showOver(window, titleKey, messageKey, buttonKey, QString());
    }
    void show(const QString& titleKey, const QString& messageKey, const QString& buttonKey, const QString& detail) {
        showOver(nullptr, titleKey, messageKey, buttonKey, detail);
    }
    void show(const QString& titleKey, const QString& messageKey, const QString& buttonKey) {
        showOver(nullptr, titleKey, messageKey, buttonKey, QString());
    }
};

// An application-modal message box. It does not run a nested event loop, so
// the caller returns at once and reports keep flowing while it is up.
class QtAlerts final : public IAlerts {
public:
    // Shows a box over a window: where it stands is the windows' choice.
    using ShowOver = std::function<void(QWidget* box, QWidget* window)>;

    explicit QtAlerts(QWidget* parent = nullptr) : m_parent(parent) {}
    // From now on the boxes are placed on that window (the main window), shown by place.
    void setWindow(QWidget* window, ShowOver place);
    using IAlerts::showOver;
    void showOver(QWidget* window, const QString& titleKey, const QString& messageKey, const QString& buttonKey,
                  const QString& detail) override;

private:
    QWidget* m_parent;
    ShowOver m_showOver;
};

}  // namespace platform
