/*
 * Converts between Intel HEX text and a sparse map of bytes keyed by address. On the way in,
 * HexRecord::parse validates one line and HexAddressing::apply places its data using the base left
 * by earlier address records, so records must be applied in file order and the base reset between
 * files. MemoryImage::fromIntelHex runs both over a whole text. On the way out, toIntelHex walks
 * the map in address order and builds each line with record().
 */
#include "bootloader/memoryimage.h"

#include <QFile>
#include <QList>

namespace {
// Accepts both letter cases; -1 marks anything that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void setWhy(QString* why, const QString& text) {
    if (why)
        *why = text;
}

// The last byte is the two's complement of the sum, so all bytes of a record add up to 0 modulo
// 256, which is what parse() checks. The end-of-file record sums to 1 and gets FF: ":00000001FF".
// The length field is one byte, so `data` must stay within 255 bytes.
QByteArray record(std::uint8_t type, std::uint16_t offset, const QByteArray& data) {
    QByteArray raw;
    raw.append(char(data.size()));
    raw.append(char(offset >> 8));
    raw.append(char(offset & 0xFF));
    raw.append(char(type));
    raw.append(data);
    std::uint8_t sum = 0;
    for (char c : raw)
        sum = std::uint8_t(sum + std::uint8_t(c));
    raw.append(char(std::uint8_t(-sum)));
    return ':' + raw.toHex().toUpper() + "\r\n";
}
} // namespace

bool HexRecord::parse(const QByteArray& text, HexRecord* out, QString* why) {
    // The shortest record is a colon and five bytes in hex, 11 characters. Requiring whole pairs
    // after the colon keeps the i + 1 access below in range.
    if (text.size() < 11 || text.at(0) != ':' || (text.size() - 1) % 2 != 0) {
        setWhy(why, QStringLiteral("not a record"));
        return false;
    }
    QByteArray raw;
    raw.reserve((text.size() - 1) / 2);
    for (qsizetype i = 1; i < text.size(); i += 2) {
        const int high = hexValue(text.at(i));
        const int low = hexValue(text.at(i + 1));
        if (high < 0 || low < 0) {
            setWhy(why, QStringLiteral("not a hex digit"));
            return false;
        }
        raw.append(char(high * 16 + low));
    }
    const int count = std::uint8_t(raw.at(0));
    // The five extra bytes are the length, two for the offset, the type and the checksum: a length
    // of 16 needs 21 bytes.
    if (raw.size() != count + 5) {
        setWhy(why, QStringLiteral("length field disagrees with the record"));
        return false;
    }
    std::uint8_t sum = 0;
    for (char c : raw)
        sum = std::uint8_t(sum + std::uint8_t(c));
    if (sum != 0) {
        setWhy(why, QStringLiteral("bad checksum"));
        return false;
    }
    // Filled in a local so that `out` stays untouched when a later check fails.
    HexRecord parsed;
    parsed.offset = std::uint16_t(std::uint8_t(raw.at(1)) << 8 | std::uint8_t(raw.at(2)));
    parsed.type = std::uint8_t(raw.at(3));
    parsed.data = raw.mid(4, count);
    const bool addressRecord =
        parsed.type == ExtendedSegmentAddress || parsed.type == ExtendedLinearAddress;
    // The known types run from 0 to 5 without a gap, so one comparison covers them.
    if (parsed.type > StartLinearAddress) {
        setWhy(why, QStringLiteral("unknown record type %1").arg(parsed.type));
        return false;
    }
    // HexAddressing::apply reads both bytes without checking the size and relies on this test.
    if (addressRecord && count != 2) {
        setWhy(why, QStringLiteral("address record without two data bytes"));
        return false;
    }
    *out = parsed;
    return true;
}

void HexAddressing::apply(const HexRecord& record, MemoryImage* image) {
    const auto word = [&] {
        return std::uint32_t(std::uint8_t(record.data.at(0)) << 8 |
                             std::uint8_t(record.data.at(1)));
    };
    switch (record.type) {
    case HexRecord::ExtendedSegmentAddress:
        // Each address record replaces the base, whichever kind set it before. A segment value of
        // 0x1000 gives 0x10000; a linear value of 0x0800 gives 0x08000000.
        m_base = word() << 4;
        break;
    case HexRecord::ExtendedLinearAddress:
        m_base = word() << 16;
        break;
    case HexRecord::Data:
        // The 16-bit offset wraps within its segment, as the format defines.
        for (qsizetype i = 0; i < record.data.size(); ++i)
            image->set(m_base + std::uint16_t(record.offset + i), std::uint8_t(record.data.at(i)));
        break;
    default:
        break;
    }
}

QByteArray MemoryImage::toIntelHex() const {
    QByteArray text;
    // A reader's base starts at 0 too, so an image below 64 KiB needs no address record.
    std::uint32_t upper = 0;
    auto it = m_bytes.begin();
    while (it != m_bytes.end()) {
        const std::uint32_t start = it->first;
        if ((start >> 16) != upper) {
            upper = start >> 16;
            QByteArray segment;
            segment.append(char(upper >> 8));
            segment.append(char(upper & 0xFF));
            text += record(HexRecord::ExtendedLinearAddress, 0, segment);
        }
        // One record holds a run of consecutive addresses within one 64 KiB
        // segment and one 16-byte line.
        QByteArray data;
        std::uint32_t next = start;
        // A multiple of 16 ends the record unless it is the first byte, so bytes at 0x0E to 0x11
        // become two records, at 0x0E and 0x10. The isEmpty() exception also ensures that each
        // pass takes at least one byte and the outer loop advances.
        while (it != m_bytes.end() && it->first == next && data.size() < 16 &&
               (next >> 16) == upper && (next & 0xF || data.isEmpty())) {
            data.append(char(it->second));
            ++it;
            ++next;
        }
        text += record(HexRecord::Data, std::uint16_t(start & 0xFFFF), data);
    }
    text += record(HexRecord::EndOfFile, 0, {});
    return text;
}

bool MemoryImage::writeIntelHex(const QString& path, QString* error) const {
    QFile file(path);
    // Flushing inside the condition reports errors that surface only when buffered data reaches
    // the disk, such as a full one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(toIntelHex()) < 0 ||
        !file.flush()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool MemoryImage::fromIntelHex(const QByteArray& text, MemoryImage* image, QString* error) {
    // Collected separately so that `image` keeps its old contents when a line fails.
    MemoryImage result;
    HexAddressing addressing;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Trimming removes the CR of a CR LF ending. Blank lines are skipped but still count in
        // the reported line number.
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        HexRecord parsed;
        QString why;
        if (!HexRecord::parse(line, &parsed, &why)) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        }
        // Anything after the end-of-file record is ignored, even invalid lines; a text without one
        // is accepted.
        if (parsed.type == HexRecord::EndOfFile)
            break;
        addressing.apply(parsed, &result);
    }
    *image = std::move(result);
    return true;
}
