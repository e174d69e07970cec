#pragma once

#include <QString>

// Our stand-in for the shell's "open" action: the desktop's default application for the file's
// type (xdg-open), started detached in a normal window.
namespace platform {

// False when the opener could not be started.
bool openWithDefaultApplication(const QString &path);

} // namespace platform
