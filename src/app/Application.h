// Set-up of the application object: its title and the identity the desktop sees.
#pragma once

#include "query/ServerQuery.h"

#include <QIcon>

namespace hostrix {

// ApplicationTitle (shared with the terminal program) is also the text the taskbar shows.

// Gives the running QApplication its title, the version record's names and versions,
// the desktop entry name and the application icon. Call once, right after the
// QApplication exists and before any window is made.
void SetUpApplication();

// The program's icon, for the application and its window.
QIcon ApplicationIcon();

} // namespace hostrix
