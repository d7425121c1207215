/*
 * Builds a repeatable Intel HEX file for timing runs in memory blocks that go to disk as they
 * fill. writeBenchHexFile asks dataRecordsFor how many data records the line budget leaves, then
 * has appendRecord encode every record into one buffer. The counters gather in a local result that
 * reaches the caller only on success.
 */
#include "benchhex.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>

namespace {

constexpr int RecordBytes = 16;
constexpr qint64 RecordsPerSegment = 0x10000 / RecordBytes;

// Data records that fit in `lines` once the end-of-file record and the
// type-04 records they need are counted.
qint64 dataRecordsFor(qint64 lines) {
    // Starts from the most that could fit and steps down to make room for the type-04 records: for
    // 4099 lines, 4098 data records would need 4100, so 4097 remain, with one type-04 record and
    // the end record.
    qint64 data = lines - 1;
    while (data > 0 && data + (data - 1) / RecordsPerSegment + 1 > lines)
        --data;
    return data;
}

void appendRecord(QByteArray& out, quint8 type, quint16 address, const quint8* data, int count) {
    static const char hex[] = "0123456789ABCDEF";
    quint8 sum = 0;
    const auto put = [&](quint8 byte) {
        out.append(hex[byte >> 4]);
        out.append(hex[byte & 0xF]);
        sum += byte;
    };
    out.append(':');
    put(quint8(count));
    put(quint8(address >> 8));
    put(quint8(address));
    put(type);
    for (int i = 0; i < count; ++i)
        put(data[i]);
    // The checksum makes all bytes of a record add up to 0 modulo 256: those of the end record add
    // up to 1, so it closes with FF.
    put(quint8(-sum));
    out.append("\r\n");
}

} // namespace

bool writeBenchHexFile(const QString& path, qint64 lines, BenchHexFile* written, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    const qint64 dataRecords = dataRecordsFor(lines);
    QByteArray out;
    out.reserve(1 << 20);
    BenchHexFile result;
    std::uint32_t state = 0x2545F491; // xorshift32: repeatable, not all one value
    for (qint64 record = 0; record < dataRecords; ++record) {
        const qint64 address = record * RecordBytes;
        if (record > 0 && record % RecordsPerSegment == 0) {
            const quint8 upper[2] = {quint8(address >> 24), quint8(address >> 16)};
            appendRecord(out, 0x04, 0, upper, 2);
            ++result.lines;
        }
        quint8 data[RecordBytes];
        for (quint8& byte : data) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = quint8(state);
        }
        appendRecord(out, 0x00, quint16(address), data, RecordBytes);
        ++result.lines;
        // One pass adds at most 17 characters of type-04 record and 45 of data record, 62 in all,
        // so the buffer stays under 1 MiB.
        if (out.size() >= (1 << 20) - 64) {
            if (file.write(out) != out.size()) {
                *error = file.errorString();
                return false;
            }
            out.clear();
        }
    }
    appendRecord(out, 0x01, 0, nullptr, 0);
    ++result.lines;
    if (file.write(out) != out.size() || !file.flush()) {
        *error = file.errorString();
        return false;
    }
    result.dataRecords = dataRecords;
    result.imageBytes = dataRecords * RecordBytes;
    result.fileBytes = file.size();
    *written = result;
    return true;
}
