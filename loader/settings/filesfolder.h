#pragma once

#include <QString>

// The folder that holds "zentaq.txt" and the port table (and is searched
// first for COMn links):
// - an installed program, one that finds its data folder where the install
//   lays it (`dataFromProgram`, relative to the program's folder, so that a
//   moved or temporary prefix counts too), uses the user's folder, for root
//   too: the program's folder is the system's, not the user's;
// - another copy (a build, a portable copy) uses its own folder when this user
//   may create files there, or when its settings file there exists and may be
//   written (it is then written in place);
// - otherwise the user's folder.
// The program's folder also serves when the user has none.
QString ChooseFilesFolder(const QString& programFolder, const QString& userFolder,
                          const QString& dataFromProgram);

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
