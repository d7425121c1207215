#include "portopenfailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString ModemManager = QStringLiteral("ModemManager");

QString commandName(qint64 pid, const PortSystemFolders& folders) {
    QFile comm(QDir(folders.proc).filePath(QStringLiteral("%1/comm").arg(pid)));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

QStringList processIds(const PortSystemFolders& folders) {
    QStringList pids;
    for (const QString& entry : QDir(folders.proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (isPid)
            pids.append(entry);
    }
    return pids;
}

// Lock files are named after the node ("LCK..ttyUSB0"), or by Qt after the
// path it was given, below /dev and with its slashes made underscores.
QStringList lockFileNames(const QString& device, const QString& canonicalDevice) {
    QString given = device;
    if (given.startsWith(QStringLiteral("/dev/")))
        given.remove(0, 5);
    given.replace(u'/', u'_');
    QStringList names{QStringLiteral("LCK..") + QFileInfo(canonicalDevice).fileName()};
    if (!names.contains(QStringLiteral("LCK..") + given))
        names.append(QStringLiteral("LCK..") + given);
    return names;
}

// The lock file holds the PID as its first line, whether written the UUCP way
// (padded decimal) or by Qt (PID, program name, host).
std::optional<PortHolder> holderFromLockFile(const QStringList& lockNames,
                                             const PortSystemFolders& folders) {
    for (const QString& folder : folders.lockFolders) {
        for (const QString& lockName : lockNames) {
            QFile lock(QDir(folder).filePath(lockName));
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = lock.readAll().split('\n');
            bool isPid = false;
            const qint64 pid = lines.value(0).trimmed().toLongLong(&isPid);
            if (!isPid || pid <= 0)
                continue;
            QString name = commandName(pid, folders);
            if (name.isEmpty() &&
                QFileInfo::exists(QDir(folders.proc).filePath(QString::number(pid))))
                name = QString::fromLocal8Bit(lines.value(1)).trimmed();
            // A lock left by a process that has ended holds nothing.
            if (!name.isEmpty())
                return PortHolder{pid, name};
        }
    }
    return std::nullopt;
}

std::optional<PortHolder> holderFromOpenFiles(const QString& canonicalDevice,
                                              const PortSystemFolders& folders) {
    const QString ownPid = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : processIds(folders)) {
        if (pid == ownPid)
            continue;
        const QDir fds(QDir(folders.proc).filePath(pid + QStringLiteral("/fd")));
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(fds.filePath(fd)).symLinkTarget() == canonicalDevice)
                return PortHolder{pid.toLongLong(), commandName(pid.toLongLong(), folders)};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PortHolder> findPortHolder(const QString& device, const PortSystemFolders& folders) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    if (auto holder = holderFromLockFile(lockFileNames(device, canonical), folders))
        return holder;
    return holderFromOpenFiles(canonical, folders);
}

bool isProcessRunning(const QString& name, const PortSystemFolders& folders) {
    for (const QString& pid : processIds(folders))
        if (commandName(pid.toLongLong(), folders) == name)
            return true;
    return false;
}

QString openFailureReason(const OpenFailure& failure) {
    const QString& device = failure.device;
    const QString modemManagerHint = QStringLiteral(
        " Wait a few seconds and try again; to keep ModemManager away from the device for good, "
        "give it the udev property ID_MM_DEVICE_IGNORE=1 (see the README).");
    if (failure.holder && failure.holder->name == ModemManager)
        return QStringLiteral("%1 is busy: ModemManager (process %2) is probing it as a modem.")
                   .arg(device)
                   .arg(failure.holder->pid) +
               modemManagerHint;
    if (failure.holder)
        return QStringLiteral("%1 is in use by another program: %2 (process %3).")
            .arg(device,
                 failure.holder->name.isEmpty() ? QStringLiteral("unknown") : failure.holder->name)
            .arg(failure.holder->pid);
    switch (failure.error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("%1: there is no such device. Is it plugged in?").arg(device);
    case QSerialPort::PermissionError:
        if (!failure.mayUseDevice) {
            const QString group =
                failure.deviceGroup.isEmpty() ? QStringLiteral("dialout") : failure.deviceGroup;
            return QStringLiteral("%1: permission denied. Your user may not use serial devices: "
                                  "add it to the group \"%2\" (sudo adduser $USER %2) and log "
                                  "in again.")
                .arg(device, group);
        }
        // ModemManager opens a new CDC device for a few seconds to see
        // whether it is a modem; its files cannot be read without root.
        if (failure.modemManagerRunning && failure.cdcDevice)
            return QStringLiteral("%1 is busy, probably because ModemManager is probing it as a "
                                  "modem.")
                       .arg(device) +
                   modemManagerHint;
        return QStringLiteral("%1 is in use by another program.").arg(device);
    default:
        return QStringLiteral("%1: %2").arg(device, failure.systemText);
    }
}

QString explainOpenFailure(QSerialPort::SerialPortError error, const QString& systemText,
                           const QString& device, const PortSystemFolders& folders) {
    OpenFailure failure{error, systemText, device, {}, true, {}, false, false};
    const QFileInfo node(QFileInfo(device).canonicalFilePath());
    if (node.exists()) {
        failure.holder = findPortHolder(device, folders);
        failure.deviceGroup = node.group();
#ifdef Q_OS_UNIX
        failure.mayUseDevice =
            ::access(QFile::encodeName(node.filePath()).constData(), R_OK | W_OK) == 0;
#endif
        failure.cdcDevice = node.fileName().startsWith(QStringLiteral("ttyACM"));
        failure.modemManagerRunning = isProcessRunning(ModemManager, folders);
    } else {
        failure.error = QSerialPort::DeviceNotFoundError;
    }
    return openFailureReason(failure);
}
