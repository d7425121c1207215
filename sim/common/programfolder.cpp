/*
 * Decides in which folder a virtual device puts its link. linkFolderOf() first finds the program's
 * folder by its executable, then chooseLinkFolder() picks that folder or the user's.
 */
#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString chooseLinkFolder(const QString& programFolder, const QString& userFolder,
                         const ServedProgram& program) {
    const QFileInfo mark(QDir(programFolder).filePath(program.installMark));
    // Tested before any write permission, because root may write nearly everywhere and would
    // otherwise be given the installed program's folder.
    if (program.markKind == MarkKind::Folder ? mark.isDir() : mark.isFile())
        return userFolder;
    const QFileInfo folder(programFolder);
    const QFileInfo settings(QDir(programFolder).filePath(program.settingsFile));
    if ((folder.isDir() && folder.isWritable()) || (settings.isFile() && settings.isWritable()))
        return programFolder;
    return userFolder;
}

QString linkFolderOf(const ServedProgram& program) {
    const QDir here(QCoreApplication::applicationDirPath());
    QString programFolder = QDir::cleanPath(here.filePath(program.buildRelative));
    // The build tree wins over our own folder. If neither holds the executable, programFolder
    // keeps the build path, which the existence check below then judges.
    for (const QString& candidate : {programFolder, here.path()}) {
        if (QFileInfo(QDir(candidate).filePath(program.name)).isExecutable()) {
            programFolder = candidate;
            break;
        }
    }
    if (!QFileInfo::exists(programFolder))
        return programFolder;
    const QString userFolder =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(program.name);
    const QString chosen = chooseLinkFolder(programFolder, userFolder, program);
    if (chosen == userFolder)
        QDir().mkpath(userFolder);
    return chosen;
}
