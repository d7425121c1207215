#include "portlookup.h"

#include "serialportcontrol.h"

#include <QFile>

#include <unistd.h>

QString deviceFor(const PortChoice& port, const QString& filesFolder) {
    return port.number > 0 ? portDeviceName(port.number, portLinkFolders(filesFolder))
                           : port.device;
}

QList<PortListing> listPorts(const QString& filesFolder) {
    PortNumbering numbering(portLinkFolders(filesFolder));
    numbering.refresh();
    return numbering.listPorts();
}

bool userMayOpen(const QString& device) {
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
