/*
 * Picks the firmware files to send by their checkbox values and path lengths, without touching the
 * disk.
 */
#include "firmwarechoice.h"

bool namesAFile(const QString& path, PathRule rule) {
    // A one-character path such as "a" passes under Exact but not under WindowBox.
    return path.size() > (rule == PathRule::Exact ? 0 : 1);
}

QStringList chosenFirmwareFiles(const LoaderSettings& settings, PathRule rule) {
    QStringList paths;
    if (settings.DownloadEeprom == 1 && namesAFile(settings.EepromFilePath, rule))
        paths << settings.EepromFilePath;
    if (settings.DownloadApplication == 1 && namesAFile(settings.ApplicationFilePath, rule))
        paths << settings.ApplicationFilePath;
    return paths;
}
