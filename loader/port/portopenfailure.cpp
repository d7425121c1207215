/*
 * Turns a failed opening of a serial port into one message for the operator, from what the device
 * node, the lock files and the proc folder tell. explainOpenFailure collects the facts in an
 * OpenFailure, and openFailureReason picks the words from that struct alone, without looking at
 * the system again. The search for a holder goes through the lock files first and the open files
 * of other processes second. Nothing is kept between calls, and processes may end while they are
 * being read, so a proc or lock file that cannot be read is passed over.
 */
#include "portopenfailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// Its 12 characters fit the kernel's limit of 15, so comparing it with a plain command name in
// isProcessRunning works.
const QString ModemManager = QStringLiteral("ModemManager");

// An empty result means that the process has ended or its entry cannot be read; holderFromLockFile
// relies on that to tell a stale lock.
QString commandName(qint64 pid, const PortSystemFolders& folders) {
    QFile comm(QDir(folders.proc).filePath(QStringLiteral("%1/comm").arg(pid)));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The kernel keeps 15 characters of a command name; the program file, or the
// name it was started by, gives the rest.
QString programName(qint64 pid, const PortSystemFolders& folders) {
    const QString command = commandName(pid, folders);
    constexpr qsizetype CommLimit = 15;
    if (command.size() < CommLimit)
        return command;
    const QDir process(QDir(folders.proc).filePath(QString::number(pid)));
    // The exe link of another user's process is often unreadable. The target is then empty, and
    // the length test below drops the candidate.
    QStringList candidates{
        QFileInfo(QFileInfo(process.filePath(QStringLiteral("exe"))).symLinkTarget()).fileName()};
    QFile cmdline(process.filePath(QStringLiteral("cmdline")));
    // The second argument matters for a script: its interpreter comes first and the script's own
    // path after it.
    if (cmdline.open(QIODevice::ReadOnly))
        for (const QByteArray& argument : cmdline.readAll().split('\0').mid(0, 2))
            candidates.append(QFileInfo(QString::fromLocal8Bit(argument)).fileName());
    // A candidate counts only when it continues the cut name: "gnome-terminal-" accepts
    // "gnome-terminal-server" but not "python3". With no match the cut name has to do.
    for (const QString& candidate : candidates)
        if (candidate.size() > command.size() && candidate.startsWith(command))
            return candidate;
    return command;
}

QString ownPid() {
    return QString::number(QCoreApplication::applicationPid());
}

// The list is a snapshot. A process in it can be gone before its files are opened, so callers must
// cope with reads that fail.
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
    // "/dev/serial/by-id/x" leading to ttyUSB0 gives "LCK..ttyUSB0" and "LCK..serial_by-id_x";
    // "/dev/ttyUSB0" gives the same name twice, which is kept once.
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
            // Trimming comes first because of the padding: "      1234" becomes 1234. This
            // process's own PID is passed over because QtSerialPortControl::openPort searches for
            // holders while its own port, and so its own lock, is in place.
            const qint64 pid = lines.value(0).trimmed().toLongLong(&isPid);
            if (!isPid || pid <= 0 || QString::number(pid) == ownPid())
                continue;
            QString name = programName(pid, folders);
            // With a proc entry but no readable name the process still lives, so the name Qt wrote
            // in the second line is used. A lock without that line leaves the name empty, and the
            // search goes on.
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

// The terminal a pseudo-terminal master descriptor leads to, as its fdinfo
// tells; -1 when unknown.
int masterIndex(const PortSystemFolders& folders, const QString& pid, const QString& fd) {
    QFile info(QDir(folders.proc).filePath(pid + QStringLiteral("/fdinfo/") + fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : info.readAll().split('\n'))
        if (line.startsWith("tty-index:")) {
            bool ok = false;
            // The label "tty-index:" is 10 characters long, so "tty-index:", a tab and "3" gives
            // 3.
            const int index = line.mid(10).trimmed().toInt(&ok);
            return ok ? index : -1;
        }
    return -1;
}

std::optional<PortHolder> holderFromOpenFiles(const QString& canonicalDevice,
                                              const PortSystemFolders& folders) {
    bool isPts = false;
    // "/dev/pts/3" gives 3, the text after the 9 characters of the folder.
    int ptsIndex = canonicalDevice.startsWith(QStringLiteral("/dev/pts/"))
                       ? canonicalDevice.mid(9).toInt(&isPts)
                       : 0;
    // It must differ from -1 too, which masterIndex returns for an unknown terminal; otherwise a
    // process with an unreadable fdinfo would pass for the far end.
    if (!isPts)
        ptsIndex = -2; // matches no master
    const QString self = ownPid();
    const QByteArray wanted = QFile::encodeName(canonicalDevice);
    for (const QString& pid : processIds(folders)) {
        if (pid == self)
            continue;
        // Read with plain system calls: a gang opens every port at once, and
        // a machine has thousands of open files.
        const QByteArray fdFolder = QFile::encodeName(QDir(folders.proc).filePath(pid + "/fd"));
        // Without root this fails for the processes of other users. An empty result of the search
        // therefore means that no holder was seen, not that there is none.
        DIR* fds = ::opendir(fdFolder.constData());
        if (!fds)
            continue;
        bool holds = false;
        bool farEnd = false;
        char target[4096];
        while (const dirent* entry = ::readdir(fds)) {
            // readlinkat writes no terminating zero, so the size it returns bounds the text. The
            // entries "." and ".." are no links and fail here.
            const ssize_t size = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
            if (size <= 0)
                continue;
            const QByteArrayView link(target, size);
            // The links in proc show resolved paths and are compared byte for byte, so the caller
            // has to pass the canonical path. The loop runs through all descriptors, since the
            // master side may be listed after the terminal itself.
            holds = holds || link == wanted;
            farEnd = farEnd ||
                     (link.endsWith("ptmx") &&
                      masterIndex(folders, pid, QString::fromLatin1(entry->d_name)) == ptsIndex);
        }
        ::closedir(fds);
        // The far end of a pseudo-terminal (a virtual device) keeps its own
        // side open so that the terminal outlives a close; it is no holder.
        if (holds && !farEnd)
            return PortHolder{pid.toLongLong(), programName(pid.toLongLong(), folders)};
    }
    return std::nullopt;
}

// "136" or "136-143", as the kernel's list of terminal drivers writes numbers.
bool inRange(const QByteArray& range, unsigned int value) {
    const QList<QByteArray> ends = range.split('-');
    bool firstOk = false, lastOk = false;
    const unsigned int first = ends.value(0).toUInt(&firstOk);
    const unsigned int last = ends.size() > 1 ? ends.value(1).toUInt(&lastOk) : first;
    // "136-143" takes 137; "64" has one end and takes 64 alone. Text that is no number, or a
    // missing end as in "64-", takes nothing.
    return firstOk && (ends.size() == 1 || lastOk) && value >= first && value <= last;
}

} // namespace

QString systemDevicePath(const QString& name) {
    // An empty name stays empty, which openPort reads as a port number without a device. A
    // resolved name comes back unchanged, so explainOpenFailure can apply this again to what
    // openPort resolved.
    if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(QStringLiteral("./")) ||
        name.startsWith(QStringLiteral("../")))
        return name;
    return QStringLiteral("/dev/") + name;
}

bool isSerialDevice(const QString& device, const QString& ttyDrivers) {
#ifdef Q_OS_UNIX
    struct stat node {};
    // Links are followed first; a missing device or a dangling link gives an empty path.
    const QByteArray path = QFile::encodeName(QFileInfo(device).canonicalFilePath());
    if (path.isEmpty() || ::stat(path.constData(), &node) != 0)
        return false;
    if (!S_ISCHR(node.st_mode))
        return false;
    QFile drivers(ttyDrivers);
    // Without the list nothing is known against it.
    if (!drivers.open(QIODevice::ReadOnly))
        return true;
    // Each line: driver name, node, major number(s), minor number(s), type.
    for (const QByteArray& line : drivers.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QByteArray& type = fields.at(4);
        // "pty:slave" lets in the virtual ports below /dev/pts, while their master side has
        // another type and is refused.
        const bool serialType = type == "serial" || type == "pty:slave";
        // Both numbers must fit, because drivers can share a major number: under major 4 the
        // consoles have the low minors and ttyS starts at 64.
        if (serialType && inRange(fields.at(2), major(node.st_rdev)) &&
            inRange(fields.at(3), minor(node.st_rdev)))
            return true;
    }
    return false;
#else
    Q_UNUSED(ttyDrivers);
    return QFileInfo::exists(device);
#endif
}

std::optional<PortHolder> findPortHolder(const QString& device, const PortSystemFolders& folders) {
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (canonical.isEmpty())
        return std::nullopt;
    // The name as given is passed along with the canonical one, since Qt names its lock after the
    // former. A lock file can also name a holder whose open files are closed to us.
    if (auto holder = holderFromLockFile(lockFileNames(device, canonical), folders))
        return holder;
    return holderFromOpenFiles(canonical, folders);
}

// The comparison is with the name as the kernel cuts it, so a name of more than 15 characters
// finds nothing.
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
    // The order of the tests matters. A missing device leaves the other fields at their defaults,
    // and a folder also has serialDevice false, so both are answered before the fields that would
    // mislead.
    if (failure.error == QSerialPort::DeviceNotFoundError)
        return QStringLiteral("%1: there is no such device. Is it plugged in?").arg(device);
    if (failure.folder)
        return QStringLiteral("%1 is a folder, not a serial device.").arg(device);
    if (!failure.serialDevice)
        return QStringLiteral("%1 is not a serial device.").arg(device);
    // The node's permissions would have allowed the opening, so a permission error must come from
    // someone else's hold on it.
    const bool busy = failure.error == QSerialPort::PermissionError && failure.mayUseDevice;
    if (busy && failure.holder && failure.holder->name == ModemManager)
        return QStringLiteral("%1 is busy: ModemManager (process %2) is probing it as a modem.")
                   .arg(device)
                   .arg(failure.holder->pid) +
               modemManagerHint;
    if (busy && failure.holder)
        return QStringLiteral("%1 is in use by another program: %2 (process %3).")
            .arg(device,
                 failure.holder->name.isEmpty() ? QStringLiteral("unknown") : failure.holder->name)
            .arg(failure.holder->pid);
    // Past this point the error is PermissionError, and no holder has been found for a device the
    // user may access.
    if (failure.error != QSerialPort::PermissionError)
        return QStringLiteral("%1: %2").arg(device, failure.systemText);
    if (!failure.mayUseDevice) {
        // Joining the group helps only where the group may use the node, and
        // joining root is never the answer.
        const QString& group = failure.deviceGroup;
        if (failure.groupMayReadWrite && !group.isEmpty() && group != QLatin1String("root"))
            return QStringLiteral("%1: permission denied. Your user may not use serial devices: "
                                  "add it to the group \"%2\" (sudo adduser $USER %2) and log "
                                  "in again.")
                .arg(device, group);
        return QStringLiteral("%1: permission denied. The device belongs to %2:%3 with mode %4, "
                              "which lets your user neither read nor write it; a udev rule can "
                              "give it to the group \"dialout\" with mode 0660, and your user must "
                              "also be in that "
                              "group.")
            .arg(device, failure.deviceOwner, group, failure.deviceMode);
    }
    // ModemManager opens a new CDC device for a few seconds to see
    // whether it is a modem; its files cannot be read without root.
    if (failure.modemManagerRunning && failure.cdcDevice)
        return QStringLiteral("%1 is busy, probably because ModemManager is probing it as a "
                              "modem.")
                   .arg(device) +
               modemManagerHint;
    return QStringLiteral("%1 is in use by another program.").arg(device);
}

QString explainOpenFailure(QSerialPort::SerialPortError error, const QString& systemText,
                           const QString& device, const PortSystemFolders& folders) {
    OpenFailure failure;
    failure.error = error;
    failure.systemText = systemText;
    const QString given = systemDevicePath(device);
    failure.device = given;
    // A missing device has an empty canonical path, so exists() fails and DeviceNotFoundError
    // replaces whatever error was passed in.
    const QFileInfo node(QFileInfo(given).canonicalFilePath());
    if (!node.exists()) {
        failure.error = QSerialPort::DeviceNotFoundError;
        return openFailureReason(failure);
    }
    failure.folder = node.isDir();
    failure.serialDevice = !failure.folder && isSerialDevice(node.filePath());
    failure.deviceOwner = node.owner();
    failure.deviceGroup = node.group();
    // Both bits must be set: mode 0640 gives false, 0660 gives true.
    failure.groupMayReadWrite = node.permission(QFile::ReadGroup | QFile::WriteGroup);
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(node.filePath());
    // The mask drops the file type bits, and the padding keeps four octal digits: 020660 becomes
    // "0660".
    if (struct stat status{}; ::stat(path.constData(), &status) == 0)
        failure.deviceMode =
            QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // This asks the kernel rather than reading the mode, so access granted by an ACL counts too.
    failure.mayUseDevice = ::access(path.constData(), R_OK | W_OK) == 0;
#endif
    // The node is already resolved, so a by-id link to ttyACM0 is recognised as well.
    failure.cdcDevice = node.fileName().startsWith(QStringLiteral("ttyACM"));
    // Only a busy device has a holder worth naming.
    if (failure.serialDevice && error == QSerialPort::PermissionError && failure.mayUseDevice) {
        // openPort may have found a holder just before, but the search is made anew. If that
        // holder has left meanwhile, the message falls back to one without a process number.
        failure.holder = findPortHolder(given, folders);
        failure.modemManagerRunning = isProcessRunning(ModemManager, folders);
    }
    return openFailureReason(failure);
}
