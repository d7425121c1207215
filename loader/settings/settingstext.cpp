/*
 * Converts settings between QString and the bytes of the file: ordinary text goes through
 * Windows-1252, with UTF-8 for what that lacks, and paths through the system's file name encoding.
 */
#include "settingstext.h"

#include <QFile>
#include <QStringDecoder>

#include <optional>

namespace {

// Windows-1252 from 0x80 to 0x9F. The five bytes the code page leaves
// undefined stand for the C1 control of the same value, so every byte has a
// character and comes back unchanged.
constexpr char16_t HighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::optional<char> Windows1252Byte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    // The table index is the byte's distance from 0x80: U+2013 sits at 22, giving 0x96.
    for (int i = 0; i < 32; ++i)
        if (HighControls[i] == c)
            return char(0x80 + i);
    return std::nullopt;
}

} // namespace

QByteArray SettingsTextBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const std::optional<char> byte = Windows1252Byte(text[i].unicode())) {
            bytes += *byte;
            continue;
        }
        // Both halves of a surrogate pair are converted together, since half a pair has no UTF-8
        // form.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        bytes += text.mid(i, pair ? 2 : 1).toUtf8();
        i += pair ? 1 : 0;
    }
    return bytes;
}

QString SettingsTextFromBytes(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Where char is signed, a byte from 0x80 up would be negative and miss the table.
        const auto value = static_cast<unsigned char>(byte);
        text += QChar(value >= 0x80 && value < 0xA0 ? HighControls[value - 0x80] : char16_t(value));
    }
    return text;
}

QByteArray SettingsPathBytes(const QString& path) {
    return QFile::encodeName(path);
}

QString SettingsPathFromBytes(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // Bytes invalid in the system encoding are read as Windows-1252 instead: on a UTF-8 system a
    // lone E9 becomes U+00E9.
    return decoder.hasError() ? SettingsTextFromBytes(bytes) : text;
}
