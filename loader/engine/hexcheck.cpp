/*
 * Validates Intel HEX text one line at a time and keeps the first fault. addLine() hands each
 * non-empty line to checkRecord(), which verifies form, length, checksum and type before addData()
 * stores the address range. The base address, the end-of-file line and the ranges carry over
 * between lines, so lines must arrive in file order, with finish() called after the last one.
 * checkFirmwareFile() drives this over one file, and firstFirmwareFault() over a list of paths.
 */
#include "hexcheck.h"

#include "firmwarefile.h"

#include <QFile>
#include <QFileInfo>

namespace {

enum RecordType : int {
    Data = 0,
    EndOfFile = 1,
    ExtendedSegmentAddress = 2,
    StartSegmentAddress = 3,
    ExtendedLinearAddress = 4,
    StartLinearAddress = 5,
};

// The byte count each type other than data must have.
constexpr int FixedCounts[] = {-1, 0, 2, 4, 2, 4};

// ":" and the digits of the byte count, address, type and checksum.
constexpr int ShortestRecordDigits = 10;

int nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char upper = char(c & ~0x20); // a-f folded onto A-F
    return upper >= 'A' && upper <= 'F' ? upper - 'A' + 10 : -1;
}

QString hexByte(int value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// A character as the user can see it, a byte that is not printable by its code.
QString shownCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return QStringLiteral("\"%1\"").arg(QLatin1Char(c));
    return QStringLiteral("byte 0x") + hexByte(byte);
}

} // namespace

// The prefix is joined after toUpper(), so its x stays lowercase: 0x13f gives 0x013F and 0x10000
// gives 0x00010000.
QString hexAddressText(quint64 address) {
    return QStringLiteral("0x") + QStringLiteral("%1")
                                      .arg(address, address > 0xFFFF ? 8 : 4, 16, QLatin1Char('0'))
                                      .toUpper();
}

QString HexFault::text() const {
    return QStringLiteral("line %1: %2").arg(line).arg(what);
}

// Returns false in every case, so a check can record its fault and fail in one return statement.
bool HexChecker::faultAt(const QString& what) {
    m_result.fault = HexFault{m_line, what};
    return false;
}

bool HexChecker::addLine(const QByteArray& line) {
    if (m_result.fault)
        return false;
    ++m_line;
    if (line.isEmpty())
        return true;
    if (m_endOfFileLine > 0)
        return faultAt(
            QStringLiteral("comes after the end-of-file record of line %1").arg(m_endOfFileLine));
    return checkRecord(line);
}

bool HexChecker::checkRecord(const QByteArray& line) {
    if (line.front() != ':')
        return faultAt(QStringLiteral("does not start with \":\""));
    for (qsizetype i = 1; i < line.size(); ++i)
        if (nibble(line[i]) < 0)
            return faultAt(QStringLiteral("character %1 (%2) is not a hex digit")
                               .arg(i + 1)
                               .arg(shownCharacter(line[i])));
    const qsizetype digits = line.size() - 1;
    if (digits < ShortestRecordDigits)
        return faultAt(QStringLiteral("too short for a record: %1 hex digits after \":\", a record "
                                      "has at least %2")
                           .arg(digits)
                           .arg(ShortestRecordDigits));
    // Byte i sits at characters 1 + 2i and 2 + 2i, after the colon. The checks above guarantee hex
    // digits and at least five bytes, so nibble() cannot give -1 here.
    const auto byteAt = [&line](qsizetype index) {
        return nibble(line[1 + 2 * index]) << 4 | nibble(line[2 + 2 * index]);
    };
    const int count = byteAt(0);
    // Five bytes surround the data: the count, two of address, the type and the checksum. A count
    // of 10 hex is 16 bytes, so 2 * (16 + 5) = 42 digits are due. The result is even, so an odd
    // number of digits fails here too.
    const qsizetype expected = 2 * (qsizetype(count) + 5);
    if (digits != expected)
        return faultAt(
            QStringLiteral("byte count %1 means %2 hex digits after \":\", the line has %3")
                .arg(hexByte(count))
                .arg(expected)
                .arg(digits));
    int sum = 0;
    for (qsizetype i = 0; i < count + 4; ++i)
        sum += byteAt(i);
    // The checksum is the two's complement of the sum's low byte: in :00000001FF the other bytes
    // add up to 1, and -1 & 0xFF is FF.
    const int need = -sum & 0xFF;
    const int checksum = byteAt(count + 4);
    if (checksum != need)
        return faultAt(QStringLiteral("checksum is %1, the record's bytes need %2")
                           .arg(hexByte(checksum), hexByte(need)));
    const int type = byteAt(3);
    // Must come before the FixedCounts lookup, which has entries for types 0 to 5.
    if (type > StartLinearAddress)
        return faultAt(QStringLiteral("record type %1 is not one of 00 to 05").arg(hexByte(type)));
    if (type != Data && count != FixedCounts[type])
        return faultAt(QStringLiteral("a record of type %1 has a byte count of %2, not %3")
                           .arg(hexByte(type), hexByte(FixedCounts[type]), hexByte(count)));

    ++m_result.summary.records;
    // Two-byte fields have their high byte first. Index 1 is the address field and index 4 the
    // first data byte.
    const auto word = [&byteAt](qsizetype index) {
        return quint32(byteAt(index) << 8 | byteAt(index + 1));
    };
    switch (type) {
    case Data:
        return addData(m_base + word(1), count);
    case EndOfFile:
        m_endOfFileLine = m_line;
        return true;
    case ExtendedSegmentAddress:
        // A segment counts in units of 16 bytes: 0x1000 gives the base 0x10000.
        m_base = quint64(word(4)) << 4;
        return true;
    case ExtendedLinearAddress:
        // The value is the upper half of a 32-bit address: after 0x0001 a data record at 0x0100
        // lands at 0x10100.
        m_base = quint64(word(4)) << 16;
        return true;
    case StartSegmentAddress:
    case StartLinearAddress:
        m_result.summary.start =
            HexStartAddress{type == StartSegmentAddress ? HexStartAddress::Kind::Segment
                                                        : HexStartAddress::Kind::Linear,
                            word(4) << 16 | word(6)};
        return true;
    }
    return true;
}

bool HexChecker::addData(quint64 address, qint64 count) {
    // With no bytes, last would fall before address and an empty range would enter the map.
    if (count == 0)
        return true;
    const quint64 last = address + quint64(count) - 1;
    // The ranges kept never overlap, so only the neighbours can.
    auto next = m_data.lower_bound(address);
    // Two inclusive ranges overlap when each starts no later than the other ends.
    const auto overlaps = [&](auto it) {
        return it != m_data.end() && it->first <= last && it->second.first >= address;
    };
    // next starts at or after address, so a range that began earlier is the one before it. With
    // 0x0100-0x010F stored, new data at 0x0108-0x0117 finds no next range, but the previous one
    // ends past 0x0108, and the fault names 0x0108-0x010F.
    const auto other = overlaps(next)                                        ? next
                       : next != m_data.begin() && overlaps(std::prev(next)) ? std::prev(next)
                                                                             : m_data.end();
    if (other != m_data.end())
        return faultAt(QStringLiteral("addresses %1-%2 were already written by line %3")
                           .arg(hexAddressText(std::max(address, other->first)),
                                hexAddressText(std::min(last, other->second.first)))
                           .arg(other->second.second));
    m_data.emplace_hint(next, address, std::pair{last, m_line});
    m_result.summary.dataBytes += count;
    return true;
}

HexCheck HexChecker::finish() {
    if (!m_result.fault && m_endOfFileLine == 0) {
        m_line = std::max<qint64>(m_line, 1);
        faultAt(QStringLiteral("the file ends without an end-of-file record"));
    }
    QList<HexAddressRange>& ranges = m_result.summary.ranges;
    ranges.clear();
    // The map runs in address order whatever the order in the file, so comparing with the last
    // range is enough: 0x00-0x0F and 0x10-0x1F become 0x00-0x1F.
    for (const auto& [first, data] : m_data) {
        if (!ranges.isEmpty() && ranges.last().last + 1 == first)
            ranges.last().last = data.first;
        else
            ranges.append({first, data.first});
    }
    return m_result;
}

bool isIntelHexFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The name alone decides here, so a .hex file with foreign content is checked and faulted
    // rather than sent unchecked.
    if (suffix == QLatin1String("hex") || suffix == QLatin1String("eep"))
        return true;
    // Only the first byte after any line ends is wanted, however large the file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    char c = 0;
    while (file.getChar(&c))
        if (c != '\r' && c != '\n')
            return c == ':';
    return false;
}

FirmwareFileCheck checkFirmwareFile(const QString& path) {
    FirmwareFileCheck result;
    if (QFileInfo(path).isDir()) {
        result.readError = QStringLiteral("is a folder");
        return result;
    }
    FirmwareFile file;
    if (!file.Open(path)) {
        result.readError = file.errorString();
        return result;
    }
    // Asked after Open() has succeeded: isIntelHexFile() also returns false for a file it cannot
    // open, which would then pass for one that needs no check.
    result.intelHex = isIntelHexFile(path);
    if (!result.intelHex)
        return result;
    HexChecker checker;
    while (!file.AtEnd()) {
        const std::optional<QByteArray> line = file.ReadLine();
        if (!line) {
            result.readError = file.errorString();
            return result;
        }
        // The fault is already recorded; finish() keeps it and still sums up the records before
        // it.
        if (!checker.addLine(*line))
            break;
    }
    result.check = checker.finish();
    return result;
}

std::optional<FirmwareFileFault> firstFirmwareFault(const QStringList& paths) {
    for (const QString& path : paths) {
        const FirmwareFileCheck checked = checkFirmwareFile(path);
        if (checked.readError.isEmpty() && checked.check.fault)
            return FirmwareFileFault{path, *checked.check.fault};
    }
    return std::nullopt;
}

QString downloadAnywayText(const FirmwareFileFault& fault) {
    return QStringLiteral("The file %1 is not a sound Intel HEX file.\n%2.\n\nDownload anyway?")
        .arg(fault.path, fault.fault.text());
}
