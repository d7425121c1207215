#pragma once

#include <QString>

// What was written into a generated Intel HEX file.
struct BenchHexFile {
    qint64 lines = 0;       // all records, the end-of-file record included
    qint64 dataRecords = 0; // 16 bytes each
    qint64 imageBytes = 0;
    qint64 fileBytes = 0;
};

// Writes an Intel HEX file of exactly `lines` records (at least 1), CR LF
// terminated: 16-byte data records from address 0 up, a type-04 record at
// each 64 KiB boundary, and the end-of-file record. The data is a fixed
// pseudo-random pattern. False with `error` set when the file cannot be written.
bool writeBenchHexFile(const QString& path, qint64 lines, BenchHexFile* written, QString* error);
