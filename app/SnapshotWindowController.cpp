/*
 * A snapshot dialog in which m_path decides the fate of the picture file: while it is non-empty,
 * the destructor deletes that file. A click on Save, or Return or Enter, leads to
 * onSaveBtnClicked(), which moves the file to the chosen place and clears m_path. Closing the
 * window then deletes the object through WA_DeleteOnClose, so a cancelled or failed save ends with
 * the file removed. The preview is loaded separately by setImage(), which leaves m_path alone.
 */
#include "app/SnapshotWindowController.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ChildWindow.h"
#include "app/platform/Alerts.h"
#include "app/platform/FileMove.h"
#include "app/platform/Paths.h"
#include "app/platform/SavePathDialog.h"
#include "app/platform/Strings.h"

namespace app {

SnapshotWindowController::SnapshotWindowController(QString snapshotPath, platform::ISavePathDialog& saveDialog,
                                                   platform::IAlerts& alerts, QWidget* parent)
    : QWidget(parent, Qt::Dialog), m_path(std::move(snapshotPath)), m_saveDialog(saveDialog), m_alerts(alerts) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(platform::Localized("SNAPSHOT"));
    CloseOnEscape(this);
    auto* layout = new QVBoxLayout(this);
    m_pSnapshotPreview = new QLabel(this);
    m_pSnapshotPreview->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_pSnapshotPreview, 1);
    m_pSaveBtn = new QPushButton(platform::Localized("SAVE"), this);
    m_pSaveBtn->setObjectName(QStringLiteral("saveButton"));
    layout->addWidget(m_pSaveBtn);
    // Save is the window's default button: Return saves, wherever the focus is.
    m_pSaveBtn->setDefault(true);
    m_pSaveBtn->setFocus(Qt::OtherFocusReason);
    connect(m_pSaveBtn, &QPushButton::clicked, this, &SnapshotWindowController::onSaveBtnClicked);
}

// A plain QWidget does not act on a default button as QDialog does, so Return is turned into a
// click here.
void SnapshotWindowController::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries KeypadModifier, so that bit is masked out; Ctrl+Return still goes
    // to the base class.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Repeats of a held key are swallowed, so one press cannot ask to save twice.
        if (!event->isAutoRepeat()) m_pSaveBtn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

SnapshotWindowController::~SnapshotWindowController() {
    if (!m_path.isEmpty()) QFile::remove(m_path);
}

void SnapshotWindowController::setImage(const QString& path) {
    QFile file(path);
    QPixmap picture;
    if (file.open(QIODevice::ReadOnly)) picture.loadFromData(file.readAll());
    m_pSnapshotPreview->setPixmap(picture);
}

void SnapshotWindowController::onSaveBtnClicked() {
    const std::optional<QString> chosen = m_saveDialog.ask(
        this, platform::PicturesFolder(), QStringLiteral("snapshot.jpg"), QStringLiteral("JPEG (*.jpg)"));
    if (chosen) {
        // Only the "jpg" type is offered.
        QString target = *chosen;
        // "door" becomes "door.jpg" and "door.png" becomes "door.png.jpg", while "door.JPG" stays
        // as it is.
        if (!target.endsWith(QStringLiteral(".jpg"), Qt::CaseInsensitive)) target += QStringLiteral(".jpg");
        if (platform::MoveFile(m_path, target)) {
            m_path.clear();
            // The private file's 0600 is not the user's choice for a saved picture.
            platform::GiveNewFileMode(target);
        } else {
            m_alerts.show("ERR_INTERNAL", "ERR_SNAPSHOT_NOT_SAVED", "OK");
        }
    }
    close();  // removes the file when it is still ours
}

}  // namespace app
