#pragma once

// Folders of the user and of the program.

#include <QString>

namespace platform {

// The user's documents folder, created when missing; empty when it cannot be.
QString DocumentsFolder();
// A folder of this program inside the system's temporary folder, readable
// by the user only (0700); created when missing; empty when it cannot be.
QString PrivateTempFolder();

}  // namespace platform
