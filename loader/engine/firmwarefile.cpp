/*
 * Reads a firmware file whole into memory and hands out its lines from there. Opening by path goes
 * through readFirmwareImage(), while opening an image skips the disk; both end in the same state,
 * a buffer and a read position. ReadLine() moves that position on, and CountLines() sets it back
 * to the start, so a count belongs before the reading.
 */
#include "firmwarefile.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why a file of this kind cannot be sent; empty for a regular file.
QString refusedKind(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("is a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("is a pipe or FIFO, not a file: it cannot be read whole before "
                              "the download");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("is a device, not a file");
    return QStringLiteral("is not a regular file");
}
#endif

} // namespace

std::optional<FirmwareImage> readFirmwareImage(const QString& path, QString* error) {
#ifdef Q_OS_UNIX
    // O_NONBLOCK: opening a FIFO that has no writer returns at once.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError(errno);
        return std::nullopt;
    }
    // The open descriptor is examined, not the path, so the file judged is the very one read
    // below, even if the path is replaced meanwhile.
    struct stat status {};
    const QString refused =
        ::fstat(fd, &status) != 0 ? systemError(errno) : refusedKind(status.st_mode);
    if (!refused.isEmpty()) {
        *error = refused;
        ::close(fd);
        return std::nullopt;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FirmwareImage image{path, {}};
    // The size is a hint only: a file that grows or shrinks meanwhile is read
    // as far as it goes.
    image.bytes.reserve(qsizetype(status.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A signal may interrupt a read before it delivers anything; that is no failure, and the
        // read is tried again. Any other error discards what was read so far, so a partial image
        // is never returned.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = systemError(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        image.bytes.append(chunk, got);
    }
    ::close(fd);
    return image;
#else
    QFile file(path);
    // A sequential device did open, so it has no error text of its own; isOpen() tells the two
    // refusals apart.
    if (!file.open(QIODevice::ReadOnly) || file.isSequential()) {
        *error = file.isOpen() ? QStringLiteral("is not a regular file") : file.errorString();
        return std::nullopt;
    }
    FirmwareImage image{path, file.readAll()};
    // readAll() cannot report a failure through its result, so the error state is checked before
    // the bytes are used.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return image;
#endif
}

// The previous file is closed first: after a failed open nothing of it can still be read, and
// m_error holds the reason.
bool FirmwareFile::Open(const QString& path) {
    Close();
    QString error;
    const std::optional<FirmwareImage> image = readFirmwareImage(path, &error);
    if (!image) {
        m_error = error;
        return false;
    }
    Open(*image);
    return true;
}

void FirmwareFile::Open(const FirmwareImage& image) {
    m_bytes = image.bytes;
    m_pos = 0;
    m_open = true;
    m_error.clear();
}

void FirmwareFile::Close() {
    m_bytes.clear();
    m_pos = 0;
    m_open = false;
}

// A closed file counts as ended, so a loop that reads until the end stops at once.
bool FirmwareFile::AtEnd() const {
    return !m_open || m_pos >= m_bytes.size();
}

std::optional<QByteArray> FirmwareFile::ReadLine() {
    if (!m_open)
        return std::nullopt;
    QByteArray line;
    // Asks for one line from m_pos and keeps the position returned for the next call. The line is
    // built as a copy of its own, so it stays valid after Close() clears the buffer.
    m_pos = forEachLine(m_bytes, m_pos, 1, [&line](const QByteArray& l) {
        line = QByteArray(l.constData(), l.size());
    });
    return line;
}

// Walks the buffer from its start, wherever reading stood. The result is one less than the lines
// visited: five visited give 4.
std::optional<qint64> FirmwareFile::CountLines() {
    qint64 lines = 0;
    forEachLine(m_bytes, 0, m_bytes.size(), [&lines](const QByteArray&) { ++lines; });
    m_pos = 0;
    return lines - 1;
}
