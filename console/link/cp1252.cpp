/*
 * Converts between bytes and QString with one table of 32 entries. Outside 0x80-0x9F a byte and
 * its code point have the same value; inside, BlocoC1 gives the code point and is searched
 * backwards for the other direction.
 */
#include "link/cp1252.h"

#include <QList>

#include <array>

namespace {

// Code points of the bytes 0x80-0x9F.
constexpr std::array<char16_t, 32> BlocoC1{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char paraByte(uint codigo) {
    if (codigo < 0x80 || (codigo >= 0xA0 && codigo <= 0xFF))
        return static_cast<char>(codigo);
    // 0x20AC is found at index 0 and gives byte 0x80; 0x0085 is not in the table and ends as '?'.
    for (std::size_t i = 0; i < BlocoC1.size(); ++i) {
        if (BlocoC1[i] == codigo)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

namespace cp1252 {

QString paraTexto(const QByteArray& bytes) {
    QString texto;
    texto.reserve(bytes.size());
    for (char c : bytes) {
        // A plain char may be signed, and bytes from 0x80 up would then miss the table.
        const auto b = static_cast<unsigned char>(c);
        texto.append(b >= 0x80 && b < 0xA0 ? QChar(BlocoC1[b - 0x80]) : QChar(b));
    }
    return texto;
}

QByteArray paraBytes(const QString& texto) {
    QByteArray bytes;
    bytes.reserve(texto.size());
    // By code point, so a character outside the BMP is one '?', not two.
    for (const uint codigo : texto.toUcs4())
        bytes.append(paraByte(codigo));
    return bytes;
}

QString paraTextoVisivel(const QByteArray& bytes) {
    QString texto = paraTexto(bytes);
    for (QChar& c : texto) {
        if (c.unicode() < 0x20 && c != u'\t')
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            c = QChar(0x2421);
    }
    return texto;
}

} // namespace cp1252
