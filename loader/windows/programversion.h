#pragma once

#include <QString>

// The program's version, set once in the build and handed to the windows.
struct ProgramVersion {
    int major = 0;
    int minor = 0;
    int revision = 0;

    // "2.0" for 2.0.1: what the main window's caption shows.
    QString majorMinor() const { return QStringLiteral("%1.%2").arg(major).arg(minor); }
    // "2.0.1": what the about window shows.
    QString full() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(revision); }
};
