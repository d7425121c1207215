#pragma once

#include <QString>

#include <functional>

// Whether the program may create and replace files in a folder. A seam, since
// the real check answers yes to root for every folder.
using FolderWritable = std::function<bool(const QString& folder)>;
bool IsFolderWritable(const QString& folder);

// The folder that holds "zentaq.txt" (and is searched first for COMn links):
// the program's own folder while it is writable, as in a build or a portable
// copy; otherwise, as when installed system-wide, the user's configuration
// folder. The program's folder also serves when the user has none.
QString ChooseFilesFolder(const QString& programFolder, const QString& userFolder,
                          const FolderWritable& writable = IsFolderWritable);

// The settings file shipped with an installed program, found from the
// program's folder so that an installed tree can be moved as a whole.
QString ShippedSettingsPath(const QString& programFolder, const QString& dataFromProgram);

// Readies the user's folder on first use: creates it and copies the shipped
// default settings into it when it holds none, so a first start has no
// missing file to warn about. The program's own folder is left exactly as it
// is. A missing shipped file copies nothing, and the load reports the missing
// settings as usual.
void PrepareFilesFolder(const QString& filesFolder, const QString& programFolder,
                        const QString& shippedSettings);
