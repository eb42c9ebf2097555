/*
 * Finds the user's folders and sets up a private temporary one per user id, each returned as a
 * path, with an empty string for failure where there is no fallback.
 */
#include "app/platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString DocumentsFolder() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (path.isEmpty() || !QDir().mkpath(path)) return {};
    return path;
}

QString PicturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

QString PrivateTempFolder() {
    const QString path = QDir::tempPath() + QString("/dvr-client-%1").arg(getuid());
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
    // An existing folder must be ours, a real folder and private.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link under this name fails S_ISDIR even when it
    // points to a folder.
    if (lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    if ((st.st_mode & 0777) != 0700 && chmod(native.constData(), 0700) != 0) return {};
    return path;
}

}  // namespace platform
