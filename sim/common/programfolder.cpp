#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString linkFolderOf(const QString& programName, const QString& buildRelative) {
    const QDir here(QCoreApplication::applicationDirPath());
    QString folder = QDir::cleanPath(here.filePath(buildRelative));
    for (const QString& candidate : {folder, here.path()}) {
        if (QFileInfo(QDir(candidate).filePath(programName)).isExecutable()) {
            folder = candidate;
            break;
        }
    }
    if (!QFileInfo(folder).exists() || QFileInfo(folder).isWritable())
        return folder;
    const QString user =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(programName);
    QDir().mkpath(user);
    return user;
}
