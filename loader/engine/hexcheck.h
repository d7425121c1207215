#pragma once

#include "firmwarechoice.h"
#include "firmwarefile.h"

#include <QCryptographicHash>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

// Data from `first` to `last`, both included.
struct HexAddressRange {
    quint64 first = 0;
    quint64 last = 0;
    bool operator==(const HexAddressRange&) const = default;
};

// "0x013F", or eight digits above 64 KiB.
QString hexAddressText(quint64 address);
// "0x0000-0x013F"; both ends in eight digits when either needs them.
QString hexRangeText(quint64 first, quint64 last);

struct HexStartAddress {
    enum class Kind {
        Segment, // type 03: CS in the high 16 bits, IP in the low
        Linear,  // type 05: EIP
    };
    Kind kind = Kind::Linear;
    quint32 value = 0;
    bool operator==(const HexStartAddress&) const = default;
};

// What the records hold, as far as the check read them.
struct HexSummary {
    qint64 records = 0;
    qint64 dataBytes = 0;
    QList<HexAddressRange> ranges; // ascending, touching ranges joined
    std::optional<HexStartAddress> start;
};

struct HexFault {
    qint64 line = 0; // 1-based; every line of the file counts, empty ones too
    QString what;
    // "line 37: checksum is 3F, the record's bytes need 2E"
    QString text() const;
};

struct HexCheck {
    std::optional<HexFault> fault; // the first one; the check stops there
    HexSummary summary;
};

// Checks an Intel HEX file line by line, as it is read: each record's syntax,
// byte count, checksum and type, data after or without the end-of-file
// record, and data written twice to the same address.
class HexChecker {
public:
    // One line without its terminator. Empty lines are never sent and are no
    // fault. False once a fault has been found.
    bool addLine(const QByteArray& line);
    // The file has ended.
    HexCheck finish();

private:
    struct Written {
        quint64 last = 0;
        qint64 firstLine = 0, lastLine = 0; // the records joined into the range
    };

    bool faultAt(const QString& what);
    bool checkRecord(const QByteArray& line);
    bool addData(quint64 address, qint64 count);

    qint64 m_line = 0;
    qint64 m_endOfFileLine = 0; // 0 until the end-of-file record
    quint64 m_base = 0;         // from the latest type 02 or 04 record
    bool m_segmented = false;   // the base came from a type 02 record
    // The addresses written so far, touching ranges joined as they come, so
    // that the memory needed follows the gaps in the image, not its records.
    std::map<quint64, Written> m_data;
    HexCheck m_result;
};

// Intel HEX by its name (".hex", ".eep") or by its first non-empty line
// starting with ":". Other files are not checked.
bool isIntelHexFile(const QString& path, const QByteArray& bytes);

struct FirmwareFileCheck {
    bool intelHex = false; // false: not checked, sent as it is
    QString readError;     // the file could not be opened or read
    HexCheck check;        // for an Intel HEX file that was read
    bool passed() const { return readError.isEmpty() && !check.fault; }
};

// What one reading of a file gives: its check, its hash, and the number of
// lines that will be sent (blank lines are not sent).
struct FirmwareFacts {
    FirmwareFileCheck check;
    QByteArray sha256; // lower-case hex
    qint64 size = 0;
    qint64 linesToSend = 0;
};

// Checks and hashes an image a slice at a time, so that a window can go on
// drawing between slices.
class FirmwareImageChecker {
public:
    explicit FirmwareImageChecker(const FirmwareImage& image);
    // Takes about `bytes` more of the image; true once the whole is done.
    bool step(qsizetype bytes);
    const FirmwareFacts& facts() const { return m_facts; }

private:
    const FirmwareImage& m_image;
    qsizetype m_pos = 0;
    HexChecker m_checker;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    FirmwareFacts m_facts;
    bool m_done = false;
};

FirmwareFacts checkFirmwareImage(const FirmwareImage& image);
// Reads the file once and checks what was read.
FirmwareFileCheck checkFirmwareFile(const QString& path);

struct FirmwareFileFault {
    QString path;
    HexFault fault;
};

// The window's question before a download of a damaged file.
QString downloadAnywayText(const FirmwareFileFault& fault);
