#pragma once

#include "exitcodes.h"
#include "hexcheck.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

// The check of firmware files from the command line (--check); before a
// download the engine checks what it has read.

// What --check prints for one file: the summary, the fault, or why it was not
// checked.
QString fileCheckText(const QString& path, const FirmwareFileCheck& checked);
// The same as one JSON object on a line of its own ({"event": "check", ...}).
QByteArray fileCheckEvent(const QString& path, const FirmwareFileCheck& checked);

// --check FILE...: every file checked and told on `out`. Success when each
// one is sound Intel HEX or not Intel HEX at all, FileError otherwise.
ExitCode runFileCheck(const QStringList& paths, bool json, QIODevice& out);
