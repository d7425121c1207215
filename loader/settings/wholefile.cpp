#include "wholefile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reasons of our own, beside the system's error numbers (all positive).
constexpr int DanglingLink = -1;
constexpr int FifoWithoutReader = -2;
constexpr int ReaderStopped = -3;
constexpr int NotWritableKind = -4;

// How long a FIFO or device may take no data before the save gives up: a
// reader that stopped must not freeze the window.
constexpr int StallLimitMs = 5000;

struct Failure {
    int error = 0;
    bool incomplete = false; // an in-place rewrite that stopped halfway
};

// Writes everything at `offset` through interruptions and short writes;
// the error number if it could not.
int writeAt(int fd, const char* p, qsizetype left, off_t offset) {
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, p, size_t(left), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        p += n;
        left -= n;
        offset += n;
    }
    return 0;
}

// SIGPIPE would end the program when a FIFO's reader goes away: it is held
// back in this thread while writing, and one it raised is taken away.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_before);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!m_wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&m_sigpipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_sigpipe{};
    sigset_t m_before{};
    bool m_wasPending = false;
};

// Everything to a FIFO or device opened without waiting, waiting for room
// while the reader keeps taking data.
int writeWithoutBlocking(int fd, const QByteArray& contents) {
    const SigpipeHeld sigpipeHeld;
    const char* p = contents.constData();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        pollfd wait{fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, StallLimitMs);
        if (ready == 0)
            return ReaderStopped;
        if (ready < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

// A FIFO or character device: opening it never waits for a reader.
Failure writeToDevice(const QByteArray& name, bool fifo, const QByteArray& contents) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {fifo && errno == ENXIO ? FifoWithoutReader : errno};
    int error = writeWithoutBlocking(fd, contents);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return {error};
}

// The hidden name of the new file: short enough for any name the file system
// takes, the old name's start only to tell whose it is.
QByteArray temporaryName(const QByteArray& folder, const QByteArray& name) {
    qsizetype cut = std::min<qsizetype>(name.size(), 32);
    while (cut > 0 && cut < name.size() && (uchar(name[cut]) & 0xC0) == 0x80)
        --cut; // never inside a UTF-8 character
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(8, 'x');
    for (char& c : suffix)
        c = Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return folder + "/." + name.left(cut) + '.' + suffix;
}

// Rewrites the regular file in place, growing it first (see the header).
Failure rewriteInPlace(const QByteArray& name, const QByteArray& contents) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {errno};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = status.st_mode == 0 ? errno : NotWritableKind;
        ::close(fd);
        return {error};
    }
    const qsizetype old = qsizetype(status.st_size);
    if (contents.size() > old) {
        int error = writeAt(fd, contents.constData() + old, contents.size() - old, off_t(old));
        if (error == 0 && ::fsync(fd) != 0)
            error = errno;
        if (error != 0) {
            // Only the growth was written: cut back, the old bytes are whole.
            const bool cutBack = ::ftruncate(fd, off_t(old)) == 0;
            ::close(fd);
            return {error, !cutBack};
        }
    }
    int error = writeAt(fd, contents.constData(), std::min(old, contents.size()), 0);
    if (error == 0 && ::ftruncate(fd, off_t(contents.size())) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return {error, error != 0};
}

// Writes a new file beside `name` and renames it over `name`. `old` is the
// file being replaced, or null for a new one.
Failure replace(const QByteArray& name, const struct stat* old, const QByteArray& contents) {
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : name.left(slash);
    const QByteArray base = slash < 0 ? name : name.mid(slash + 1);
    QByteArray temporary;
    int fd = -1;
    // A new file takes the umask from the kernel; the replacement starts
    // private and gets the old file's mode once it is ours alone.
    const mode_t initialMode = old ? 0600 : 0666;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(folder, base);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    initialMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int error = errno;
        if (old && (error == EACCES || error == EPERM))
            return rewriteInPlace(name, contents);
        return {error};
    }
    int error = writeAt(fd, contents.constData(), contents.size(), 0);
    // Some file systems only find the disk full when the data goes out.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    bool ownerKept = true;
    if (error == 0 && old) {
        // Owner first: changing it clears the set-id bits the mode restores.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            if (errno == EPERM)
                ownerKept = false;
            else
                error = errno;
        }
        if (error == 0 && ::fchmod(fd, old->st_mode & 07777) != 0)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    // Another user's file this user may write is rewritten in place, so it
    // stays theirs; one it may not write, in a folder that lets it replace
    // the file, is replaced.
    const bool inPlace = error == 0 && !ownerKept && ::access(name.constData(), W_OK) == 0;
    if (error == 0 && !inPlace && ::rename(temporary.constData(), name.constData()) != 0)
        error = errno;
    if (error != 0 || inPlace)
        ::unlink(temporary.constData());
    if (inPlace)
        return rewriteInPlace(name, contents);
    return {error};
}

Failure writeFile(const QByteArray& name, const QByteArray& contents) {
    if (name.isEmpty())
        return {ENOENT};
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0)
        return errno == ENOENT ? replace(name, nullptr, contents) : Failure{errno};
    QByteArray target = name;
    if (S_ISLNK(status.st_mode)) {
        // The kernel's own rules for following links apply here.
        if (::stat(name.constData(), &status) != 0)
            return {errno == ENOENT ? DanglingLink : errno};
        char* real = ::realpath(name.constData(), nullptr);
        if (!real)
            return {errno};
        target = real;
        std::free(real);
    }
    if (S_ISDIR(status.st_mode))
        return {EISDIR};
    if (S_ISREG(status.st_mode))
        return replace(target, &status, contents);
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))
        return writeToDevice(target, S_ISFIFO(status.st_mode), contents);
    return {NotWritableKind};
}

} // namespace

QString WriteFailureReason(int error) {
    switch (error) {
    case DanglingLink:
        return QStringLiteral("the link points at a file that does not exist");
    case FifoWithoutReader:
        return QStringLiteral("no program is reading the FIFO");
    case ReaderStopped:
        return QStringLiteral("the reader stopped taking the data");
    case NotWritableKind:
        return QStringLiteral("the name is a block device or a socket");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("the folder does not exist");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOSPC:
        return QStringLiteral("the disk is full");
    case EDQUOT:
        return QStringLiteral("the disk quota is used up");
    case EFBIG:
        return QStringLiteral("the file would exceed the size limit");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EISDIR:
        return QStringLiteral("the name is a folder");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    case ELOOP:
        return QStringLiteral("too many links in the path");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("the device is not present");
    case EPIPE:
        return QStringLiteral("the reader closed before the end");
    case EIO:
        return QStringLiteral("input/output error on the disk");
    default:
        return QStringLiteral("system error %1 (%2)")
            .arg(error)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

std::optional<QString> WriteWholeFile(const QString& path, const QByteArray& contents) {
    const Failure failure = writeFile(QFile::encodeName(path), contents);
    if (failure.error == 0)
        return std::nullopt;
    QString reason = WriteFailureReason(failure.error);
    if (failure.incomplete)
        reason += QStringLiteral("; the file may have been left incomplete");
    return reason;
}
