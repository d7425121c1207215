#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a protocol text, in the settings file and on the wire alike:
// what the file holds is sent byte for byte, and a save writes back the same
// bytes. A box shows each byte as its Windows-1252 character; the five bytes
// that code page leaves undefined stand for the C1 control of the same value,
// so every byte has a character and comes back unchanged. Nothing is guessed
// from the bytes. A character typed that the code page cannot hold goes as
// its UTF-8 bytes.
QByteArray SettingsTextBytes(const QString& text);
QString SettingsTextFromBytes(const QByteArray& bytes);

// The two file paths are the file system's names, read and written as the
// system gives them (UTF-8 here), so that a chosen file opens that file. A
// path that is not valid UTF-8 was saved in Windows-1252 by an older writer
// and reads as it did then.
QByteArray SettingsPathBytes(const QString& path);
QString SettingsPathFromBytes(const QByteArray& bytes);
