#pragma once

#include <QDir>
#include <QPixmap>

// Each takes one program's documentation pictures into `folder`; false, with
// the reason on standard error, when one could not be taken.
bool takeConsolePictures(const QDir& folder);
bool takeLoaderPictures(const QDir& folder);

// Saves `picture` as `folder`/`name` and prints the path.
bool savePicture(const QPixmap& picture, const QDir& folder, const char* name);
