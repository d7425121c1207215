#pragma once

#include "downloadprogress.h"

#include <QString>

#include <optional>

// Where one target's file stands, as one progress line shows it.
struct ProgressFigures {
    QString target; // "COM1" or a device path
    QString file;   // the file's name, without its folder
    qint64 sent = 0;
    qint64 total = 0;
    std::optional<double> linesPerSecond; // nothing until there is a rate to tell
    std::optional<double> secondsLeft;

    int percent() const { return progressPercent(sent, total); }
};

// "COM1  blink.hex  120/512 lines  23%  410 lines/s  0:01 left"
QString progressLine(const ProgressFigures& figures);
