/*
 * Moves a file by renaming it, with a copy through a temporary target as the way across file
 * systems, and can give a file the mode of a newly created one.
 */
#include "app/platform/FileMove.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>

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
    // The target appears only here, whole, and the source goes after it, so a failed copy leaves
    // the source. When only the removal fails, the result is false with both files in place.
    if (!target.commit()) return false;
    source.close();
    return QFile::remove(from);
}

namespace {

// The umask as the kernel reports it; umask(2) cannot read it without
// changing it for every thread meanwhile. 022 when it cannot be read.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                // The line "Umask: 0022" leaves " 0022", whose blank stoul skips; read as octal it
                // is 022, and GiveNewFileMode then sets 0644.
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 022;
}

}  // namespace

bool GiveNewFileMode(const QString& path) {
    return chmod(QFile::encodeName(path).constData(), 0666 & ~CurrentUmask()) == 0;
}

bool MoveFile(const QString& from, const QString& to) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    // rename cannot cross file systems (EXDEV); any other error is final.
    if (errno != EXDEV) return false;
    return CopyAndRemove(from, to);
}

}  // namespace platform
