#include "settingstext.h"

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
    for (int i = 0; i < 32; ++i)
        if (HighControls[i] == c)
            return char(0x80 + i);
    return std::nullopt;
}

// Valid UTF-8 holding at least one character beyond ASCII.
std::optional<QString> AsUtf8(const QByteArray& bytes) {
    bool beyondAscii = false;
    for (const char byte : bytes)
        beyondAscii = beyondAscii || (byte & 0x80) != 0;
    if (!beyondAscii)
        return std::nullopt;
    // A byte order mark is text like any other here.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QByteArray SettingsTextBytes(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        const std::optional<char> byte = Windows1252Byte(c.unicode());
        if (!byte)
            return text.toUtf8();
        bytes += *byte;
    }
    return AsUtf8(bytes) ? text.toUtf8() : bytes;
}

QString SettingsTextFromBytes(const QByteArray& bytes) {
    if (std::optional<QString> utf8 = AsUtf8(bytes))
        return *utf8;
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text += QChar(value >= 0x80 && value < 0xA0 ? HighControls[value - 0x80] : char16_t(value));
    }
    return text;
}
