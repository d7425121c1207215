#pragma once

#include <QString>

// Where one of our window programs looks for its COMn links, so that a
// virtual device links itself where the program will find it: the program's
// folder (beside this one when installed together, or at `buildRelative` from
// this one in a build tree) while it may be written, else the user's
// configuration folder that the program itself then uses.
QString linkFolderOf(const QString& programName, const QString& buildRelative);
