/*
 * Checks firmware files and reports on each, as text for people or as one JSON object per line.
 * runFileCheck passes every path through checkFirmwareFile and hands the result to fileCheckText
 * or fileCheckEvent, which only format it. The exit code comes from passed() alone, so it is the
 * same for both forms.
 */
#include "filecheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString startText(const std::optional<HexStartAddress>& start) {
    if (!start)
        return QStringLiteral("none");
    // The segment is in the upper 16 bits and the offset in the lower 16, each padded to four
    // digits: 0x12340005 is shown as "1234:0005 (CS:IP)".
    if (start->kind == HexStartAddress::Kind::Segment)
        return QStringLiteral("%1:%2 (CS:IP)")
            .arg(start->value >> 16, 4, 16, QLatin1Char('0'))
            .arg(start->value & 0xFFFF, 4, 16, QLatin1Char('0'))
            .toUpper();
    return hexAddressText(start->value) + QStringLiteral(" (EIP)");
}

} // namespace

// The order of the tests matters: the summary is printed only once a read error, another format
// and a fault have been ruled out, so every number shown belongs to a sound file.
QString fileCheckText(const QString& path, const FirmwareFileCheck& checked) {
    if (!checked.readError.isEmpty())
        return QStringLiteral("%1: cannot be read: %2\n").arg(path, checked.readError);
    if (!checked.intelHex)
        return QStringLiteral("%1: not Intel HEX, not checked\n").arg(path);
    if (checked.check.fault)
        return QStringLiteral("%1: %2\n").arg(path, checked.check.fault->text());
    const HexSummary& summary = checked.check.summary;
    QStringList ranges;
    for (const HexAddressRange& range : summary.ranges)
        ranges << hexRangeText(range.first, range.last);
    return QStringLiteral("%1: sound Intel HEX\n"
                          "  records        %2\n"
                          "  data bytes     %3\n"
                          "  addresses      %4\n"
                          "  start address  %5\n")
        .arg(path)
        .arg(summary.records)
        .arg(summary.dataBytes)
        .arg(ranges.isEmpty() ? QStringLiteral("none") : ranges.join(QStringLiteral(", ")),
             startText(summary.start));
}

QByteArray fileCheckEvent(const QString& path, const FirmwareFileCheck& checked) {
    QJsonObject object{{"event", "check"},
                       {"file", path},
                       {"format", checked.intelHex ? "intel-hex" : "other"},
                       {"ok", checked.passed()}};
    if (!checked.readError.isEmpty())
        object.insert("error", checked.readError);
    // Unlike the text form, a faulty file still gets its records, data bytes and ranges here, next
    // to the fault. A reader of the events should go by "ok", not by whether these fields are
    // there.
    if (checked.intelHex && checked.readError.isEmpty()) {
        const HexSummary& summary = checked.check.summary;
        if (checked.check.fault)
            object.insert("fault", QJsonObject{{"line", checked.check.fault->line},
                                               {"text", checked.check.fault->what}});
        QJsonArray ranges;
        for (const HexAddressRange& range : summary.ranges)
            ranges.append(
                QJsonObject{{"first", qint64(range.first)}, {"last", qint64(range.last)}});
        object.insert("records", summary.records);
        object.insert("dataBytes", summary.dataBytes);
        object.insert("ranges", ranges);
        // A file without a start address has no "start" key at all, where the text form prints
        // "none".
        if (summary.start)
            object.insert("start",
                          QJsonObject{{"kind", summary.start->kind == HexStartAddress::Kind::Segment
                                                   ? "segment"
                                                   : "linear"},
                                      {"address", qint64(summary.start->value)}});
    }
    // Compact JSON has no line breaks of its own, so the one added here ends the event and a
    // reader can split the output by lines.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A failed file does not end the run: the rest are still checked and reported, and the code stays
// at FileError even if later files pass. An empty list writes nothing and gives Success;
// parseCliOptions refuses --check without files before that.
ExitCode runFileCheck(const QStringList& paths, bool json, QIODevice& out) {
    ExitCode code = ExitCode::Success;
    for (const QString& path : paths) {
        const FirmwareFileCheck checked = checkFirmwareFile(path);
        // JSON goes out as the UTF-8 that Qt produces, while the text is converted to the system's
        // own encoding for the terminal.
        out.write(json ? fileCheckEvent(path, checked)
                       : fileCheckText(path, checked).toLocal8Bit());
        if (!checked.passed())
            code = ExitCode::FileError;
    }
    return code;
}
