#include "app/platform/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "app/platform/Strings.h"
#include "basekit/logging/Log.h"

namespace platform {

namespace {

// The window an alert stands over: the one given, else the active one; for
// an alert over an alert, the window that one stands over.
QWidget* WindowUnder(QWidget* given, QWidget* main) {
    QWidget* over = given != nullptr ? given : QApplication::activeWindow();
    while (over != nullptr && qobject_cast<QMessageBox*>(over) != nullptr) {
        over = over->parentWidget() != nullptr ? over->parentWidget()->window() : nullptr;
    }
    return over != nullptr && over->isVisible() ? over : main;
}

}  // namespace

void QtAlerts::showOver(QWidget* window, const QString& titleKey, const QString& messageKey, const QString& buttonKey,
                        const QString& detail) {
    const QString title = Localized(titleKey);
    const QString message = Localized(messageKey);
    // Also in the traces, for runs without a screen.
    debugTrace("alert: %s: %s%s%s", title.toUtf8().constData(), message.toUtf8().constData(),
               detail.isEmpty() ? "" : " ", detail.toUtf8().constData());
    QWidget* over = WindowUnder(window, m_parent);
    // The window manager keeps the box with the window it stands over and
    // goes back there; one that goes when it closes (a snapshot's) would take
    // the box along, so its box is the main window's.
    QWidget* owner = over != nullptr && !over->testAttribute(Qt::WA_DeleteOnClose) ? over : m_parent;
    auto* box = new QMessageBox(owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Closed, the box gives the focus back to that window, whichever window
    // the window system would activate.
    QObject::connect(box, &QDialog::finished, box, [back = QPointer<QWidget>(over)] {
        if (back && back->isVisible()) back->activateWindow();
    });
    box->setWindowTitle(title);
    box->setText(message);
    if (!detail.isEmpty()) box->setInformativeText(detail);
    box->setIcon(QMessageBox::Warning);
    box->addButton(Localized(buttonKey), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::ApplicationModal);
    if (m_showOver) {
        m_showOver(box, m_parent);
    } else {
        box->show();
    }
}

void QtAlerts::setWindow(QWidget* window, ShowOver place) {
    m_parent = window;
    m_showOver = std::move(place);
}

}  // namespace platform
