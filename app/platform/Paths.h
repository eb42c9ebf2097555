#pragma once

// Folders of the user and of the program.

#include <QString>

namespace platform {

// The user's documents folder, created when missing; empty when it cannot be.
QString DocumentsFolder();
// Where a picture is saved first: the user's pictures folder when it
// exists, else the home folder (never the working directory).
QString PicturesFolder();
// A folder of this program inside the system's temporary folder, readable
// by the user only (0700); created when missing; empty when it cannot be.
QString PrivateTempFolder();

}  // namespace platform
