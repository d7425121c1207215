#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A firmware file as it was read, whole and once, before the port is touched:
// what is checked, hashed, counted and sent is these bytes, whatever happens
// to the file afterwards.
struct FirmwareImage {
    QString path;
    QByteArray bytes;
};

// Reads a regular file whole. Anything else is refused with its reason before
// it can block: a pipe, a FIFO or a device cannot be read twice (or at all
// without a writer), and a folder is no file. The name is opened without
// waiting, so a FIFO with no writer does not hold the caller.
std::optional<FirmwareImage> readFirmwareImage(const QString& path, QString* error);

// One firmware file, read as lines of bytes. A line ends at CR LF, at CR, or
// at a lone LF (tools on Linux write LF-only HEX files); the terminator is not
// part of the line, and one at the very end of the file makes no extra empty
// line. The bytes of a line are returned exactly as stored.
//
// The file is read whole when it is opened; reading its lines then cannot fail.
class FirmwareFile {
public:
    // False when the file cannot be read whole; the reason is in errorString().
    bool Open(const QString& path);
    // Lines of bytes already read.
    void Open(const FirmwareImage& image);

    // The counting pass: the number of lines (empty ones included) minus one,
    // so -1 for an empty file. Leaves the file at its first byte.
    std::optional<qint64> CountLines();

    bool AtEnd() const;
    // The next line without its terminator, possibly empty; nothing when no
    // file is open.
    std::optional<QByteArray> ReadLine();

    // Closing a file that is not open does nothing.
    void Close();

    bool isOpen() const { return m_open; }
    QString errorString() const { return m_error; }

private:
    QByteArray m_bytes;
    qsizetype m_pos = 0;
    bool m_open = false;
    QString m_error;
};

// Lines of `bytes` (CR LF, CR or LF ended) handed to `line` one at a time,
// from `from`; returns where the next line starts. At most `limit` bytes are
// taken, whole lines only, unless one line alone is longer.
template <typename LineFunction>
qsizetype forEachLine(const QByteArray& bytes, qsizetype from, qsizetype limit, LineFunction line) {
    const qsizetype size = bytes.size();
    const char* data = bytes.constData();
    qsizetype pos = from;
    while (pos < size && (pos == from || pos - from < limit)) {
        qsizetype end = pos;
        while (end < size && data[end] != '\r' && data[end] != '\n')
            ++end;
        line(QByteArray::fromRawData(data + pos, end - pos));
        pos = end;
        if (pos < size) {
            const bool crlf = data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n';
            pos += crlf ? 2 : 1;
        }
    }
    return pos;
}
