#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

// One firmware file, read as lines of bytes. A line ends at CR LF, at CR, or
// at a lone LF (tools on Linux write LF-only HEX files); the terminator is not
// part of the line, and one at the very end of the file makes no extra empty
// line. The bytes of a line are returned exactly as stored.
//
// Read errors are sticky: after one, AtEnd() is false and ReadLine() fails, so
// the caller cannot mistake a failed read for the end of the file.
class FirmwareFile {
public:
    // False when the file cannot be opened for reading; the reason is in errorString().
    bool Open(const QString& path);

    // The counting pass: the number of lines (empty ones included) minus one,
    // so -1 for an empty file. Leaves the file at its first byte. Nothing on a
    // read error.
    std::optional<qint64> CountLines();

    bool AtEnd();
    // The next line without its terminator, possibly empty. Nothing on a read error.
    std::optional<QByteArray> ReadLine();

    // Closing a file that is not open does nothing.
    void Close();

    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_error; }

private:
    // Makes sure at least one unread byte is buffered, unless the file is at
    // its end or a read failed.
    bool fill();
    void rewind();

    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    QString m_error;
    bool m_failed = false;
};
