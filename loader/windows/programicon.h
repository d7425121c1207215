#pragma once

#include <QIcon>

// The program's icon: the desktop's themed one when installed, else the
// picture built into the program, so a build tree shows it too.
QIcon ProgramIcon();
