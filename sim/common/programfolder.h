#pragma once

#include <QString>

enum class MarkKind { File, Folder };

// What a virtual device needs to know of the window program it serves to
// link itself where that program looks first for COMn links.
struct ServedProgram {
    QString name;          // its executable, and its folder under the user's configuration
    QString buildRelative; // its folder from ours in a build tree
    QString installMark;   // from its folder; present only when it is installed
    MarkKind markKind;     // what kind of entry the mark is
    QString settingsFile;  // its settings file, in its files folder
};

// The program's files folder, by the program's own rule: an installed program
// uses the user's folder, for root too; another copy (a build) its own folder
// when it may write there or its settings file there exists and is writable;
// otherwise the user's folder.
QString chooseLinkFolder(const QString& programFolder, const QString& userFolder,
                         const ServedProgram& program);

// The folder of the program's COMn links as seen from this virtual device: the
// program's folder is beside this one (installed together) or at
// `buildRelative` (a build tree). A missing program folder is returned as it
// is, so that the caller can say the program is not built. The user's folder
// is created when chosen.
QString linkFolderOf(const ServedProgram& program);
