#include "app/platform/Alerts.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/platform/Strings.h"
#include "basekit/logging/Log.h"

namespace platform {

void QtAlerts::show(const QString& titleKey, const QString& messageKey, const QString& buttonKey,
                    const QString& detail) {
    const QString title = Localized(titleKey);
    const QString message = Localized(messageKey);
    // Also in the traces, for runs without a screen.
    debugTrace("alert: %s: %s%s%s", title.toUtf8().constData(), message.toUtf8().constData(),
               detail.isEmpty() ? "" : " ", detail.toUtf8().constData());
    auto* box = new QMessageBox(m_parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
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

void QtAlerts::setWindow(QWidget* window, ShowOver showOver) {
    m_parent = window;
    m_showOver = std::move(showOver);
}

}  // namespace platform
