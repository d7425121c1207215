/*
 * Turns port choices into device paths and answers questions about those devices: whether two
 * choices meet in one, which ports are present, whether the user may open them and which USB
 * serial number lies behind them. Devices are compared by canonical path, so that links and
 * different spellings come out equal. Nothing here opens a port.
 */
#include "portlookup.h"

#include "portopenfailure.h"
#include "serialportcontrol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <unistd.h>

// A number above zero goes through the link folders; otherwise the choice carries a device path.
QString deviceFor(const PortChoice& port, const QString& filesFolder) {
    return port.number > 0 ? portDeviceName(port.number, portLinkFolders(filesFolder))
                           : systemDevicePath(port.device);
}

QString sameDeviceTwice(const QList<PortChoice>& ports, const QString& filesFolder) {
    QHash<QString, QString> nameOfDevice;
    for (const PortChoice& port : ports) {
        const QString path = deviceFor(port, filesFolder);
        if (path.isEmpty())
            continue; // no device has that number, as its run will say
        const QFileInfo device(path);
        // A device that is not there can only be compared by its path.
        QString identity = device.canonicalFilePath();
        if (identity.isEmpty())
            identity = QDir::cleanPath(device.absoluteFilePath());
        // If the link COM3 leads to /dev/ttyUSB0, choosing both number 3 and that path gives the
        // same identity twice, and the second choice is reported with the first one's name.
        if (const auto other = nameOfDevice.constFind(identity); other != nameOfDevice.cend())
            return QStringLiteral("%1 and %2 are the same device (%3)")
                .arg(*other, port.name(), identity);
        nameOfDevice.insert(identity, port.name());
    }
    return {};
}

QList<PortListing> listPorts(const QString& filesFolder) {
    PortNumbering numbering(portLinkFolders(filesFolder));
    numbering.refresh();
    return numbering.listPorts();
}

bool userMayOpen(const QString& device) {
    // access() judges by the real user, not the effective one, and tests the node without opening
    // it.
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
}

QString portListingText(const QList<PortListing>& ports, const DeviceAccess& mayOpen) {
    if (ports.isEmpty())
        return QStringLiteral("No port that can be opened.\n");
    QString text;
    for (const PortListing& port : ports) {
        QString line = QStringLiteral("COM%1").arg(port.number).leftJustified(6) + port.device;
        if (!port.usbName.isEmpty())
            line += QStringLiteral("  ") + port.usbName;
        if (!port.serialNumber.isEmpty())
            line += QStringLiteral("  serial ") + port.serialNumber;
        if (!mayOpen(port.device))
            line += QStringLiteral("  (no permission)");
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString usbSerialNumberOf(const QString& device) {
    const QString target = QFileInfo(device).canonicalFilePath();
    // A path that leads nowhere has an empty canonical form. Without this return it would match
    // any listed port whose location does not resolve either.
    if (target.isEmpty())
        return {};
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (QFileInfo(info.systemLocation()).canonicalFilePath() == target)
            return info.serialNumber();
    return {};
}
