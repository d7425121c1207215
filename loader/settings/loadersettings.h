#pragma once

#include <QString>
#include <QStringList>

// The title of the settings warnings (and of the program).
inline constexpr char ProgramTitle[] = "Flashmere";

// The sixteen settings of the loader, in the order of the settings file.
struct LoaderSettings {
    int PortIndex = 0; // -1..7, -1 meaning no port selected
    int BaudIndex = 5; // -1..9 into BaudRateItems()
    QString ApplicationFilePath;
    QString StartDownloadSequence = QStringLiteral("@&$");
    QString BootloaderReadyChar = QStringLiteral("?");
    QString JumpToBootloaderCommand = QStringLiteral("$");
    QString BootloaderActiveChar = QStringLiteral("^");
    QString PageErrorChar = QStringLiteral("%");
    QString FileCompleteWithErrorsChar = QStringLiteral("#");
    QString FileCompleteNoErrorsChar = QStringLiteral("@");
    QString ChecksumErrorChar = QStringLiteral("-");
    QString LineCompleteChar = QStringLiteral("~");
    QString EepromFilePath;
    QString EepromWriteChar = QStringLiteral("*");
    int DownloadEeprom = 0;      // 0 unchecked, 1 checked, 2 greyed
    int DownloadApplication = 1; // 0 unchecked, 1 checked, 2 greyed

    bool operator==(const LoaderSettings&) const = default;
};

// What a load or save came to. On failure, warning holds the text to show in a
// warning box titled ProgramTitle.
struct SettingsFileResult {
    bool ok = true;
    QString warning;
    bool damaged = false; // a load failed on a file that was read
    QString detail;       // why, where the file could not be opened at all
};

// The items of the port list ("Com 1".."Com 8") and of the speed list ("1200".."115200").
const QStringList& PortItems();
const QStringList& BaudRateItems();

void SetDefaultSettings(LoaderSettings& settings);

// Reads a settings file into `settings`. On any failure `settings` ends holding
// exactly the defaults and the result carries the load warning.
SettingsFileResult LoadSettings(const QString& path, LoaderSettings& settings);

// Writes `settings` to a settings file, whole (see WriteWholeFile): a failed
// save leaves any previous file as it was and the detail says why. A file this user may not
// read is never replaced: it may hold settings that were never seen.
SettingsFileResult SaveSettings(const QString& path, const LoaderSettings& settings);

// Moves a damaged settings file out of the way of the next save, to the same
// name with ".bak" added, in place of any older backup.
SettingsFileResult KeepDamagedSettingsFile(const QString& path);

// "zentaq.txt" in the given folder (the program's folder in the real program).
QString DefaultSettingsPath(const QString& programFolder);
