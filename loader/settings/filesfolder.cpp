/*
 * Picks the folder for the settings file and seeds a new one from the shipped copy, looking at the
 * disk afresh on each call and keeping no state.
 */
#include "filesfolder.h"

#include "loadersettings.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ChooseFilesFolder(const QString& programFolder, const QString& userFolder,
                          const QString& dataFromProgram) {
    if (userFolder.isEmpty())
        return programFolder;
    if (QFileInfo(QDir(programFolder).filePath(dataFromProgram)).isDir())
        return userFolder;
    const QFileInfo folder(programFolder);
    const QFileInfo settings(DefaultSettingsPath(programFolder));
    if ((folder.isDir() && folder.isWritable()) || (settings.isFile() && settings.isWritable()))
        return programFolder;
    return userFolder;
}

QString ShippedSettingsPath(const QString& programFolder, const QString& dataFromProgram) {
    // cleanPath folds the dots away: /opt/x/bin with ../share/x gives /opt/x/share/x/zentaq.txt.
    return QDir::cleanPath(
        QDir(QDir(programFolder).filePath(dataFromProgram)).filePath(QStringLiteral("zentaq.txt")));
}

void PrepareFilesFolder(const QString& filesFolder, const QString& programFolder,
                        const QString& shippedSettings) {
    // mkpath also succeeds for a folder that already exists, so only a real failure stops here.
    if (QDir(filesFolder) == QDir(programFolder) || !QDir().mkpath(filesFolder))
        return;
    const QString settings = DefaultSettingsPath(filesFolder);
    if (QFileInfo::exists(settings) || !QFileInfo::exists(shippedSettings))
        return;
    // Written whole as any settings file, with the mode of a file of the
    // user's own rather than the shipped file's read-only one.
    QFile shipped(shippedSettings);
    // The result is dropped because a failed copy only leaves no settings file, and LoadSettings
    // then falls back to the defaults.
    if (shipped.open(QIODevice::ReadOnly))
        (void)WriteWholeFile(settings, shipped.readAll());
}
