#pragma once

// Moving a finished file to where the user wants it.

#include <QString>

namespace platform {

// Moves from to to, replacing a file at to. Across file systems the file is
// copied (to a temporary file next to the target, then renamed over it) and
// the source removed. False, with the source left, when it fails.
bool MoveFile(const QString& from, const QString& to);
// The fallback on its own: copy, then remove the source.
bool CopyAndRemove(const QString& from, const QString& to);
// Gives the file the mode a file newly created by the user gets (0666 less
// the process's umask), e.g. after moving a private file into the user's folder.
bool GiveNewFileMode(const QString& path);

}  // namespace platform
