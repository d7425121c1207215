#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a settings text, in the settings file and on the wire alike:
// Windows-1252, one byte per character, as the format has always been. A
// text that code page cannot hold is kept in UTF-8 rather than lost, and so
// is one whose Windows-1252 bytes would read back as UTF-8.
QByteArray SettingsTextBytes(const QString& text);

// The text of such bytes: UTF-8 where they are valid UTF-8 beyond ASCII,
// else Windows-1252. Every byte reads as some character, so nothing is lost.
QString SettingsTextFromBytes(const QByteArray& bytes);
