#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <optional>

// The process that holds a serial device open.
struct PortHolder {
    qint64 pid = 0;
    QString name; // its program's name, in full
};

// Where the system is looked at; tests point these at fake trees.
struct PortSystemFolders {
    QStringList lockFolders{QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
    QString proc = QStringLiteral("/proc");
};

// What a device name means: a path that starts at the root or with "./" or
// "../" is taken as it stands, any other name below /dev ("ttyUSB0",
// "pts/2"), as the serial port itself takes it. Opening, the reasons and the
// command line's check for one device named twice all use this one meaning.
QString systemDevicePath(const QString& name);

// Whether `device` (a node, or a link to one) is a serial device: a
// character device of a serial or pseudo-terminal driver in the kernel's list
// of terminal drivers. /dev/null, a console or a plain file is not.
bool isSerialDevice(const QString& device,
                    const QString& ttyDrivers = QStringLiteral("/proc/tty/drivers"));

// Who else holds `device` (a node, or a link to one): the lock file names the
// process, and failing that the open files of the processes we may look at.
// This process is never its own holder.
std::optional<PortHolder> findPortHolder(const QString& device,
                                         const PortSystemFolders& folders = {});

// Whether a process of that command name runs.
bool isProcessRunning(const QString& name, const PortSystemFolders& folders = {});

// What is known about a failed opening.
struct OpenFailure {
    QSerialPort::SerialPortError error = QSerialPort::UnknownError;
    QString systemText; // the port's own error text
    QString device;
    std::optional<PortHolder> holder;
    bool serialDevice = true;
    bool folder = false;
    bool mayUseDevice = true; // the user has read and write access to the node
    QString deviceOwner;
    QString deviceGroup;           // the group that owns the node, "dialout" on Debian
    bool groupMayReadWrite = true; // the node's mode lets its group read and write
    QString deviceMode;            // "0600"
    bool cdcDevice = false;        // a ttyACM node, which ModemManager probes
    bool modemManagerRunning = false;
};

// Why the device could not be opened, in words for the operator. Qt reports a
// permission problem, a device already open elsewhere and a held lock file all
// as PermissionError, so the access and the holder tell them apart. A holder
// is named only for that error: any process may have /dev/null open.
QString openFailureReason(const OpenFailure& failure);

// Gathers the facts about the device and gives the reason.
QString explainOpenFailure(QSerialPort::SerialPortError error, const QString& systemText,
                           const QString& device, const PortSystemFolders& folders = {});
