#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class DisplayModule;

// Turns a command-line byte string with C-style escapes into bytes:
// \r \n \t \0 \\ and \xHH. Nullopt, with the reason, for a bad escape.
std::optional<QByteArray> unescapeBytes(const QString& text, QString* error = nullptr);

// The opposite, for showing traffic on a terminal: printable ASCII as is,
// everything else as an escape.
QString escapeBytes(const QByteArray& bytes);

// The display as a framed block of text, one row per line, with the
// backlight and cursor state under it.
QString renderDisplayText(const DisplayModule& module);
