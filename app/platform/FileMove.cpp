#include "app/platform/FileMove.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>

namespace platform {

bool CopyAndRemove(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) return false;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = source.read(chunk, sizeof(chunk));
        if (n < 0) {
            target.cancelWriting();
            return false;
        }
        if (n == 0) break;
        if (target.write(chunk, n) != n) {
            target.cancelWriting();
            return false;
        }
    }
    if (!target.commit()) return false;
    source.close();
    return QFile::remove(from);
}

bool MoveFile(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    if (errno != EXDEV) return false;
    return CopyAndRemove(from, to);
}

}  // namespace platform
