#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the code page of the console's texts and settings file.
// Qt has no codec for it; it differs from Latin-1 only in 0x80-0x9F. The five
// bytes that code page leaves undefined map to the C1 control of the same
// value, so every byte survives a round trip through a QString.
namespace cp1252 {

QString paraTexto(const QByteArray& bytes);

// Characters outside the code page become '?'.
QByteArray paraBytes(const QString& texto);

// As paraTexto, with control bytes shown as their Unicode control pictures
// (CR as U+240D, LF as U+240A), so a stray one is visible in a log line.
QString paraTextoVisivel(const QByteArray& bytes);

} // namespace cp1252
