// The situations of write-whole.txt, built on the real file system, and the
// checks of a row's result, for both programs' tests: each side brings only
// its own writer. Needs root (it mounts small file systems, makes device nodes
// and writes as "nobody"); without root a row fails with the reason.
#pragma once

#include "asnobody.h"
#include "twintable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Every call of umask in the test program lands here: the writers must never
// change the process umask, as another thread may be creating files meanwhile.
inline std::atomic<int> umaskCalls{0};
extern "C" mode_t umask(mode_t mask) {
    ++umaskCalls;
    return mode_t(::syscall(SYS_umask, mask));
}

// One side's writer for a row: the file name it writes (empty: the row's
// own), the old bytes it finds there and the new bytes it should leave, and
// the write itself, giving the reason when it failed.
struct WholeFileWriter {
    QString fileName;
    QByteArray oldContents;
    QByteArray newContents;
    std::function<std::optional<QString>(const QString& path)> write;
};

namespace writewhole {

inline constexpr uid_t Nobody = 65534;
inline constexpr qint64 Page = 4096;

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(absent)");
}

// The "function" rows: a side's own function itself, over 1000 old bytes with
// as many new ones as the row says.
inline void useFunction(WholeFileWriter& writer, const TwinRow& row,
                        std::optional<QString> (*function)(const QString&, const QByteArray&)) {
    writer.oldContents = QByteArray(1000, 'o');
    writer.newContents = QByteArray(row["size"].toInt(), 'n');
    writer.write = [function, contents = writer.newContents](const QString& path) {
        return function(path, contents);
    };
}

// The "port table" rows: a damaged line makes the table be written again,
// without it. `refresh` numbers the ports, with no port on the system, from
// the table in the folder it is given; the numbering says nothing of a failed
// write, so the table's bytes tell, and `notWritten` is then the reason.
inline void usePortTable(WholeFileWriter& writer, const QString& fileName,
                         const QByteArray& damagedLine,
                         const std::function<void(const QString& folder)>& refresh,
                         const QString& notWritten) {
    writer.fileName = fileName;
    writer.newContents = "1 ttyS0\n2 usb-FTDI_B-if00-port0\n";
    writer.oldContents = writer.newContents + damagedLine + '\n';
    writer.write = [refresh, notWritten,
                    contents = writer.newContents](const QString& path) -> std::optional<QString> {
        refresh(QFileInfo(path).path());
        if (readAll(path) == contents)
            return std::nullopt;
        return notWritten;
    };
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

inline mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

inline struct stat statOf(const QString& path, bool follow = true) {
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    if ((follow ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status)) != 0)
        status = {};
    return status;
}

// A small tmpfs mounted over a folder while it lives.
class SmallDisk {
public:
    explicit SmallDisk(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=256k,mode=0755") != 0)
            m_error = QStringLiteral("cannot mount a small tmpfs on %1: %2 (the test needs root)")
                          .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        else
            m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    QString error() const { return m_error; }

    // Fills the disk with a file of its own, then gives back `freePages`.
    QString fill(qint64 freePages) {
        const QByteArray filler = m_folder + "/.filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return QStringLiteral("cannot make the filler file");
        const QByteArray block(Page, 'f');
        qint64 size = 0;
        for (ssize_t n; (n = ::write(fd, block.constData(), size_t(block.size()))) > 0;)
            size += n;
        const int full = errno;
        const bool ok = full == ENOSPC && ::ftruncate(fd, off_t(size - freePages * Page)) == 0;
        ::close(fd);
        return ok ? QString() : QStringLiteral("the small disk did not fill up");
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_error;
};

// A FIFO's reader, on a thread of its own, gathering all until the writer closes.
class FifoReader {
public:
    // `closeEarly`: the reader closes after its first read, as `head -c` does.
    explicit FifoReader(const QString& path, bool closeEarly = false) : m_closeEarly(closeEarly) {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0)
            m_thread = std::thread([this] { gather(); });
    }
    ~FifoReader() { finish(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    QByteArray finish() {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return m_read;
    }

private:
    void gather() {
        char block[65536];
        for (;;) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, 10000) <= 0)
                return; // a writer that never came, or stopped: the test fails on the bytes
            const ssize_t n = ::read(m_fd, block, sizeof block);
            if (n > 0 && m_closeEarly) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            if (n > 0)
                m_read.append(block, n);
            else if (n == 0 && (wait.revents & POLLHUP))
                return;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
        }
    }
    bool m_closeEarly = false;
    int m_fd = -1;
    std::thread m_thread;
    QByteArray m_read;
};

// What the write came to: "written" or the reason, and how often it called umask.
struct Outcome {
    QString result;
    int umaskCalls = 0;
};

inline Outcome runAs(const QString& user, const std::function<QString()>& write) {
    if (user == u"root") {
        const int before = umaskCalls;
        const QString result = write();
        return {result, umaskCalls - before};
    }
    const std::optional<QString> text = asNobody([&] {
        const int before = umaskCalls;
        const QString result = write();
        return QString::number(umaskCalls - before) + u' ' + result;
    });
    if (!text)
        return {QStringLiteral("<the child writing as nobody failed>")};
    const qsizetype space = text->indexOf(u' ');
    return {text->mid(space + 1), text->left(space).toInt()};
}

inline bool chownTo(const QString& path, uid_t user) {
    return ::chown(QFile::encodeName(path).constData(), user, user) == 0;
}
inline bool chmodTo(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace writewhole

// Builds the row's situation, runs the side's writer and checks the result.
// `reasonColumn` names the column holding this side's reason.
inline void checkWriteWholeRow(const TwinRow& row, const WholeFileWriter& writer,
                               const QString& reasonColumn) {
    using namespace writewhole;
    if (::geteuid() != 0)
        QFAIL("writing a file whole is tested as root: small mounted disks, device nodes and "
              "writing as nobody");
    const QString situation = row["situation"];
    const bool function = row["writer"] == u"function";
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(chmodTo(base.path(), 0755)); // so that nobody can reach the folder
    const QString folder = base.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));

    std::optional<SmallDisk> disk;
    if (situation.contains(u"full disk")) {
        disk.emplace(folder);
        if (!disk->error().isEmpty())
            QFAIL(qPrintable(disk->error()));
    }

    QString name = writer.fileName.isEmpty() ? QStringLiteral("file.txt") : writer.fileName;
    if (situation == u"name of 255 bytes")
        name = QString(251, u'n') + QStringLiteral(".txt");
    if (situation == u"name of 256 bytes")
        name = QString(252, u'n') + QStringLiteral(".txt");
    QString path = QDir(folder).filePath(name);
    QString target = path; // where the bytes should land
    const QByteArray old = writer.oldContents;
    bool oldFile = true;

    if (situation == u"new file" || situation == u"name of 256 bytes") {
        oldFile = false;
    } else if (situation == u"link to a file" || situation == u"dangling link") {
        target =
            QDir(folder).filePath(situation == u"link to a file" ? QStringLiteral("target.txt")
                                                                 : QStringLiteral("missing.txt"));
        QVERIFY(QFile::link(QFileInfo(target).fileName(), path));
        oldFile = situation == u"link to a file";
    } else if (situation.startsWith(u"FIFO")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        oldFile = false;
    } else if (situation.endsWith(u"device")) {
        // Nodes of the test's own, never the system's: a writer that replaces
        // a device by a file must not do it to /dev/null. The block device's
        // number is one no driver has, so opening it would touch nothing.
        const bool block = situation == u"block device";
        const dev_t number =
            block ? makedev(240, 0) : makedev(1, situation == u"null device" ? 3 : 7);
        QVERIFY2(::mknod(QFile::encodeName(path).constData(), (block ? S_IFBLK : S_IFCHR) | 0666,
                         number) == 0,
                 "cannot make a device node (the test needs root)");
        oldFile = false;
    } else if (situation == u"folder") {
        QVERIFY(QDir().mkdir(path));
        oldFile = false;
    } else if (situation == u"no such folder") {
        path = target = QDir(folder).filePath(QStringLiteral("missing/") + name);
        oldFile = false;
    }
    if (oldFile)
        QVERIFY(writeAll(target, old));

    if (situation == u"existing file")
        QVERIFY(chmodTo(target, 0640));
    if (situation == u"other user's file") {
        QVERIFY(chownTo(target, Nobody));
        QVERIFY(chmodTo(target, 0604));
    }
    if (situation.startsWith(u"no new files")) {
        // The folder is root's and closed to nobody; the file is nobody's.
        QVERIFY(chmodTo(folder, 0755));
        if (situation != u"no new files, file read-only")
            QVERIFY(chownTo(target, Nobody));
    }
    if (situation == u"existing file, folder read-only")
        QVERIFY(chmodTo(folder, 0755));
    if (situation.endsWith(u"folder of nobody's")) {
        // A file root left in the user's own folder (a run under sudo).
        QVERIFY(chownTo(folder, Nobody));
        QVERIFY(chmodTo(target, situation.contains(u"writable") ? 0666 : 0644));
    }
    if (disk) {
        const QString filled = disk->fill(situation.contains(u"nearly") ? 1 : 0);
        if (!filled.isEmpty())
            QFAIL(qPrintable(filled));
    }

    const QStringList before = entries(folder);
    const struct stat oldStatus = statOf(target);
    std::optional<FifoReader> reader;
    if (situation == u"FIFO with reader" || situation == u"FIFO whose reader closes early")
        reader.emplace(path, situation.endsWith(u"early"));

    QElapsedTimer clock;
    clock.start();
    const Outcome outcome =
        runAs(row["user"], [&] { return writer.write(path).value_or(QStringLiteral("written")); });
    const QByteArray fifoBytes = reader ? reader->finish() : QByteArray();
    QVERIFY2(clock.elapsed() < 8000, "the write took too long: it must never wait for a reader");

    QCOMPARE(outcome.umaskCalls, 0);
    if (row["result"] == u"written") {
        QCOMPARE(outcome.result, QStringLiteral("written"));
        if (reader)
            QVERIFY2(fifoBytes == writer.newContents,
                     qPrintable(QStringLiteral("the reader got %1 of %2 bytes")
                                    .arg(fifoBytes.size())
                                    .arg(writer.newContents.size())));
        else if (situation == u"null device")
            QCOMPARE(statOf(path, false).st_mode & S_IFMT, mode_t(S_IFCHR));
        else
            QVERIFY2(readAll(target) == writer.newContents, "the file does not hold the new bytes");
    } else {
        if (function)
            QCOMPARE(outcome.result, row[reasonColumn]);
        else
            QVERIFY(outcome.result != u"written");
        if (oldFile)
            QVERIFY2(readAll(target) == old, "the old file was not left as it was");
        else if (situation != u"folder")
            QCOMPARE(statOf(path, false).st_mode & S_IFMT,
                     situation.startsWith(u"FIFO")   ? mode_t(S_IFIFO)
                     : situation == u"block device"  ? mode_t(S_IFBLK)
                     : situation == u"full device"   ? mode_t(S_IFCHR)
                     : situation == u"dangling link" ? mode_t(S_IFLNK)
                                                     : mode_t(0));
        if (situation == u"dangling link")
            QVERIFY2(!QFileInfo::exists(target), "the link's missing target was made");
    }

    const struct stat now = statOf(target);
    if (situation == u"new file")
        QCOMPARE(now.st_mode & 07777, mode_t(0666 & ~currentUmask()));
    if (situation == u"existing file" || situation == u"other user's file") {
        QCOMPARE(now.st_mode & 07777, oldStatus.st_mode & 07777);
        QCOMPARE(now.st_uid, oldStatus.st_uid);
        QCOMPARE(now.st_gid, oldStatus.st_gid);
    }
    if (situation == u"link to a file")
        QVERIFY2(QFileInfo(path).isSymLink(), "the link was replaced by a file");
    if ((situation.startsWith(u"no new files") && row["result"] == u"written") ||
        situation == u"root's writable file, folder of nobody's") {
        QCOMPARE(now.st_ino, oldStatus.st_ino); // rewritten in place: it stays its owner's
        QCOMPARE(now.st_uid, oldStatus.st_uid);
    }
    if (situation == u"root's read-only file, folder of nobody's")
        QCOMPARE(now.st_uid, Nobody); // replaced, as the folder allows

    // Nothing left behind: no temporary file, no file made beside a link.
    if (situation != u"no such folder")
        for (const QString& entry : entries(folder))
            QVERIFY2(before.contains(entry) || entry == name,
                     qPrintable(QStringLiteral("left in the folder: ") + entry));
}
