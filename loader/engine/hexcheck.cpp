#include "hexcheck.h"

#include "firmwarefile.h"

#include <QFileInfo>

#include <limits>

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

QString hexRangeText(quint64 first, quint64 last) {
    const int digits = std::max(first, last) > 0xFFFF ? 8 : 4;
    const auto text = [digits](quint64 address) {
        return QStringLiteral("0x") +
               QStringLiteral("%1").arg(address, digits, 16, QLatin1Char('0')).toUpper();
    };
    return text(first) + QLatin1Char('-') + text(last);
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
    const auto byteAt = [&line](qsizetype index) {
        return nibble(line[1 + 2 * index]) << 4 | nibble(line[2 + 2 * index]);
    };
    const int count = byteAt(0);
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
    const int need = -sum & 0xFF;
    const int checksum = byteAt(count + 4);
    if (checksum != need)
        return faultAt(QStringLiteral("checksum is %1, the record's bytes need %2")
                           .arg(hexByte(checksum), hexByte(need)));
    const int type = byteAt(3);
    if (type > StartLinearAddress)
        return faultAt(QStringLiteral("record type %1 is not one of 00 to 05").arg(hexByte(type)));
    if (type != Data && count != FixedCounts[type])
        return faultAt(QStringLiteral("a record of type %1 has a byte count of %2, not %3")
                           .arg(hexByte(type), hexByte(count), hexByte(FixedCounts[type])));

    ++m_result.summary.records;
    const auto word = [&byteAt](qsizetype index) {
        return quint32(byteAt(index) << 8 | byteAt(index + 1));
    };
    switch (type) {
    case Data: {
        const quint32 offset = word(1);
        if (!m_segmented)
            return addData(m_base + offset, count);
        // Under a segment base the offset wraps within its 64 KiB, and the
        // address within the 1 MiB that segments reach.
        const qint64 beforeWrap = std::min<qint64>(count, 0x10000 - offset);
        const auto piece = [this](quint64 from, qint64 bytes) {
            if (from + quint64(bytes) <= 0x100000)
                return addData(from, bytes);
            const qint64 low = qint64(0x100000 - from);
            return addData(from, low) && addData(0, bytes - low);
        };
        return piece(m_base + offset, beforeWrap) &&
               (beforeWrap == count || piece(m_base, count - beforeWrap));
    }
    case EndOfFile:
        m_endOfFileLine = m_line;
        return true;
    case ExtendedSegmentAddress:
        m_base = quint64(word(4)) << 4;
        m_segmented = true;
        return true;
    case ExtendedLinearAddress:
        m_base = quint64(word(4)) << 16;
        m_segmented = false;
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
    if (count == 0)
        return true;
    const quint64 last = address + quint64(count) - 1;
    // The ranges kept never overlap, so only the neighbours can.
    auto next = m_data.lower_bound(address);
    const auto overlaps = [&](auto it) {
        return it != m_data.end() && it->first <= last && it->second.last >= address;
    };
    const auto other = overlaps(next)                                        ? next
                       : next != m_data.begin() && overlaps(std::prev(next)) ? std::prev(next)
                                                                             : m_data.end();
    if (other != m_data.end()) {
        const Written& written = other->second;
        const QString by =
            written.firstLine == written.lastLine
                ? QStringLiteral("line %1").arg(written.firstLine)
                : QStringLiteral("lines %1 to %2").arg(written.firstLine).arg(written.lastLine);
        return faultAt(
            QStringLiteral("addresses %1 were already written by %2")
                .arg(hexRangeText(std::max(address, other->first), std::min(last, written.last)),
                     by));
    }
    m_result.summary.dataBytes += count;
    Written added{last, m_line, m_line};
    quint64 first = address;
    // Join the range that ends just below and the one that starts just above.
    if (next != m_data.begin()) {
        const auto below = std::prev(next);
        if (below->second.last + 1 == address) {
            first = below->first;
            added.firstLine = std::min(added.firstLine, below->second.firstLine);
            m_data.erase(below);
        }
    }
    if (next != m_data.end() && next->first == last + 1) {
        added.last = next->second.last;
        added.lastLine = std::max(added.lastLine, next->second.lastLine);
        next = m_data.erase(next);
    }
    m_data.emplace_hint(next, first, added);
    return true;
}

HexCheck HexChecker::finish() {
    if (!m_result.fault && m_endOfFileLine == 0) {
        m_line = std::max<qint64>(m_line, 1);
        faultAt(QStringLiteral("the file ends without an end-of-file record"));
    }
    QList<HexAddressRange>& ranges = m_result.summary.ranges;
    ranges.clear();
    for (const auto& [first, written] : m_data)
        ranges.append({first, written.last});
    return m_result;
}

bool isIntelHexFile(const QString& path, const QByteArray& bytes) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("hex") || suffix == QLatin1String("eep"))
        return true;
    for (const char c : bytes)
        if (c != '\r' && c != '\n')
            return c == ':';
    return false;
}

FirmwareImageChecker::FirmwareImageChecker(const FirmwareImage& image) : m_image(image) {
    m_facts.size = image.bytes.size();
    m_facts.check.intelHex = isIntelHexFile(image.path, image.bytes);
}

bool FirmwareImageChecker::step(qsizetype bytes) {
    if (m_done)
        return true;
    const qsizetype from = m_pos;
    bool checking = m_facts.check.intelHex && !m_facts.check.check.fault;
    m_pos = forEachLine(m_image.bytes, m_pos, bytes, [&](const QByteArray& line) {
        if (!line.isEmpty())
            ++m_facts.linesToSend;
        if (checking)
            checking = m_checker.addLine(line);
    });
    m_hash.addData(QByteArrayView(m_image.bytes).sliced(from, m_pos - from));
    if (m_pos < m_image.bytes.size())
        return false;
    if (m_facts.check.intelHex)
        m_facts.check.check = m_checker.finish();
    m_facts.sha256 = m_hash.result().toHex();
    m_done = true;
    return true;
}

FirmwareFacts checkFirmwareImage(const FirmwareImage& image) {
    FirmwareImageChecker checker(image);
    while (!checker.step(std::numeric_limits<qsizetype>::max() / 2)) {
    }
    return checker.facts();
}

FirmwareFileCheck checkFirmwareFile(const QString& path) {
    QString error;
    const std::optional<FirmwareImage> image = readFirmwareImage(path, &error);
    if (!image) {
        FirmwareFileCheck result;
        result.readError = error;
        return result;
    }
    return checkFirmwareImage(*image).check;
}

QString downloadAnywayText(const FirmwareFileFault& fault) {
    return QStringLiteral("The file %1 is not a sound Intel HEX file.\n%2.\n\nDownload anyway?")
        .arg(fault.path, fault.fault.text());
}
