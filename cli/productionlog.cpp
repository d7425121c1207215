/*
 * Writes one JSON line per finished target to a log file that several processes may append to.
 * ProductionLog owns the descriptor and must be opened before anything is appended; GangLogger
 * collects the results from the gang, has each turned into a line and appends it. The file lock is
 * held for one line at a time, so lines of different runs may alternate but do not mix.
 */
#include "productionlog.h"

#include "downloadengine.h"
#include "gangrun.h"
#include "portlookup.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

ProductionLog::~ProductionLog() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Opening again closes the earlier file first. Every failure leaves m_fd at -1, so the destructor
// has nothing to close.
bool ProductionLog::open(const QString& path, QString* error) {
    if (m_fd >= 0)
        ::close(m_fd);
    const QByteArray name = QFile::encodeName(path);
    // Without waiting: a FIFO with no reader would hold the open for good.
    m_fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat status {};
    // A FIFO without a reader or a socket makes the open itself fail, so the kind of file is then
    // looked up by name; this way it still gets the message below and not a bare system error.
    const bool statted =
        m_fd >= 0 ? ::fstat(m_fd, &status) == 0 : ::stat(name.constData(), &status) == 0;
    if (statted && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        *error = QStringLiteral("is a FIFO, not a file: the log is appended to a file");
        return false;
    }
    if (m_fd < 0) {
        *error = systemError();
        return false;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking mode served only the open; it is off again by now, so later writes wait until
    // they can proceed.
    return true;
}

bool ProductionLog::append(const QByteArray& line, QString* error) {
    // Lines above the pipe-atomic size could be split by a concurrent
    // writer on some file systems; the lock makes every length safe.
    if (::flock(m_fd, LOCK_EX) != 0) {
        *error = systemError();
        return false;
    }
    struct stat before {};
    // Measured under the lock, this size is the offset where the new line begins. If the file
    // holds 1000 bytes and 120 of a 300-byte line get written before the disk is full, the file is
    // cut back to 1000.
    const bool sized = ::fstat(m_fd, &before) == 0;
    qsizetype written = 0;
    while (written < line.size()) {
        // A write may take fewer bytes than offered, so the loop goes on from where the last one
        // stopped.
        const ssize_t n = ::write(m_fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes count as a failure too, or the loop could turn without getting anywhere.
        if (n <= 0) {
            *error = n < 0 ? systemError() : QStringLiteral("nothing written");
            break;
        }
        written += n;
    }
    // A full disk takes part of a line: the part is cut off again, still
    // under the lock, so that the next run's line does not join a torn one.
    if (written != line.size() && written > 0 && sized && S_ISREG(before.st_mode) &&
        ::ftruncate(m_fd, before.st_size) != 0)
        *error += QStringLiteral("; the part written could not be removed: ") + systemError();
    ::flock(m_fd, LOCK_UN);
    return written == line.size();
}

// Values that are not known are written as null instead of being left out, so every line has the
// same keys. The compact form holds no line breaks and escapes those inside texts, which keeps an
// entry on one line.
QByteArray productionLogLine(const ProductionEntry& entry) {
    QJsonArray files;
    for (const LoggedFile& file : entry.result.files)
        files.append(QJsonObject{{"path", file.path},
                                 {"size", file.size},
                                 {"sha256", QString::fromLatin1(file.sha256)}});
    QJsonArray questions;
    for (const auto& [text, answer] : entry.result.questions)
        questions.append(QJsonObject{{"question", text}, {"answer", answer}});
    const TargetResult& result = entry.result;
    const QJsonObject object{
        {"time", entry.started.toUTC().toString(Qt::ISODateWithMs)},
        {"port", entry.port.number > 0 ? QJsonValue(entry.port.number) : QJsonValue()},
        {"device", result.device},
        {"usbSerialNumber",
         result.usbSerialNumber.isEmpty() ? QJsonValue() : QJsonValue(result.usbSerialNumber)},
        {"files", files},
        {"bootloaderVersion", result.bootloaderVersion > 0
                                  ? QJsonValue(versionText(result.bootloaderVersion))
                                  : QJsonValue()},
        {"lines", result.lines},
        {"resends", result.resends},
        {"questions", questions},
        {"seconds", result.seconds},
        {"outcome", exitCodeName(result.code)},
        {"exitCode", int(result.code)},
        {"text", result.text},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The time is taken once, here, so all lines of one run carry the same start time.
GangLogger::GangLogger(GangRun& gang, const QList<PortChoice>& ports)
    : m_gang(gang), m_ports(ports), m_started(QDateTime::currentDateTimeUtc()) {}

bool GangLogger::write(ProductionLog& log, QString* error) const {
    bool written = true;
    for (qsizetype i = 0; i < m_gang.targetCount(); ++i) {
        TargetRun& target = m_gang.target(i);
        if (!target.finished())
            continue;
        ProductionEntry entry;
        entry.started = m_started;
        // Ports and targets are matched by index alone: the list given to the constructor must be
        // the gang's own, in the same order.
        entry.port = m_ports[i];
        entry.result = target.result();
        // The append stands before the && so that one failed line does not keep the remaining
        // targets from being logged. After several failures the error text is the last one's.
        written = log.append(productionLogLine(entry), error) && written;
    }
    return written;
}
