/*
 * Shows Qt's own save dialog and returns its answer as an optional path.
 */
#include "app/platform/SavePathDialog.h"

#include <QDir>
#include <QFileDialog>

namespace platform {

std::optional<QString> QtSavePathDialog::ask(QWidget* parent, const QString& folder, const QString& suggestedName,
                                             const QString& filter) {
    const QString path = QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(suggestedName), filter);
    // Qt gives a null string on cancel, which isEmpty also matches.
    if (path.isEmpty()) return std::nullopt;
    return path;
}

}  // namespace platform
