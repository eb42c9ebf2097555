#pragma once

// Shows one snapshot and saves it where the user chooses. The window owns
// its snapshot file: Save moves it away, and closing the window removes it
// when it is still there. The window deletes itself when closed. Save is
// its default button: Return saves. Object name of the save button:
// "saveButton".

#include <QWidget>

class QLabel;
class QPushButton;

namespace platform {
class IAlerts;
class ISavePathDialog;
}  // namespace platform

namespace app {

class SnapshotWindowController final : public QWidget {
    Q_OBJECT
public:
    // parent: the window it stands over.
    SnapshotWindowController(QString snapshotPath, platform::ISavePathDialog& saveDialog, platform::IAlerts& alerts,
                             QWidget* parent = nullptr);
    ~SnapshotWindowController() override;

    // Shows the picture file (an empty preview when it cannot be read).
    void setImage(const QString& path);

    const QString& snapshotPath() const { return m_path; }
    QLabel* previewForTest() const { return m_pSnapshotPreview; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onSaveBtnClicked();

    QString m_path;
    platform::ISavePathDialog& m_saveDialog;
    platform::IAlerts& m_alerts;
    QLabel* m_pSnapshotPreview = nullptr;
    QPushButton* m_pSaveBtn = nullptr;
};

}  // namespace app
