#include "filesfolder.h"

#include "loadersettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool IsFolderWritable(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

QString ChooseFilesFolder(const QString& programFolder, const QString& userFolder,
                          const FolderWritable& writable) {
    if (userFolder.isEmpty() || writable(programFolder))
        return programFolder;
    return userFolder;
}

QString ShippedSettingsPath(const QString& programFolder, const QString& dataFromProgram) {
    return QDir::cleanPath(
        QDir(QDir(programFolder).filePath(dataFromProgram)).filePath(QStringLiteral("zentaq.txt")));
}

void PrepareFilesFolder(const QString& filesFolder, const QString& programFolder,
                        const QString& shippedSettings) {
    if (QDir(filesFolder) == QDir(programFolder) || !QDir().mkpath(filesFolder))
        return;
    const QString settings = DefaultSettingsPath(filesFolder);
    if (QFileInfo::exists(settings) || !QFileInfo::exists(shippedSettings))
        return;
    // A copy keeps the shipped file's read-only mode; this one is the user's.
    if (QFile::copy(shippedSettings, settings))
        QFile::setPermissions(settings, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther);
}
