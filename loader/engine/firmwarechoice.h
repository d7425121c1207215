#pragma once

#include "loadersettings.h"

#include <QString>
#include <QStringList>

// How strictly a path names a file. In the window's boxes a lone character is
// taken for an unfinished edit; the command line names its files exactly.
enum class PathRule { WindowBox, Exact };

bool namesAFile(const QString& path, PathRule rule);

// The files a download with these settings sends, in the order sent (the
// EEPROM file first): each one checked whose path names a file. The download,
// the window's check before it and the command line all ask this.
QStringList chosenFirmwareFiles(const LoaderSettings& settings,
                                PathRule rule = PathRule::WindowBox);
