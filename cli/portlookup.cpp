#include "portlookup.h"

#include "serialportcontrol.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

bool mayOpen(const QString& device) {
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(device);
    return true;
#endif
}

} // namespace

QString deviceFor(const PortChoice& port, const QString& programFolder) {
    return port.number > 0 ? portDeviceName(port.number, programFolder) : port.device;
}

QList<PortListing> listPorts(const QString& programFolder) {
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    const auto describe = [&system](PortListing& listing, const QString& path) {
        const QString real = QFileInfo(path).canonicalFilePath();
        for (const QSerialPortInfo& info : system)
            if (info.systemLocation() == real || info.systemLocation() == path) {
                listing.description = info.description();
                listing.serialNumber = info.serialNumber();
            }
    };

    QList<PortListing> ports;
    QStringList reached; // canonical paths of the devices a number reaches
    static const QRegularExpression linkName(QStringLiteral("^COM(\\d+)$"));
    const QDir folder(programFolder);
    for (const QString& name : folder.entryList(QDir::Files | QDir::System)) {
        const QRegularExpressionMatch match = linkName.match(name);
        if (!match.hasMatch())
            continue;
        const QString path = folder.filePath(name);
        if (!mayOpen(path))
            continue;
        PortListing listing{match.captured(1).toInt(), path, {}, {}};
        describe(listing, path);
        ports << listing;
        reached << QFileInfo(path).canonicalFilePath();
    }
    for (const QSerialPortInfo& info : system) {
        const QString device = info.systemLocation();
        if (reached.contains(device) || !mayOpen(device))
            continue;
        PortListing listing{0, device, info.description(), info.serialNumber()};
        // A number whose lookup lands on this device reaches it.
        static const QRegularExpression ttyS(QStringLiteral("^/dev/ttyS(\\d+)$"));
        const QRegularExpressionMatch match = ttyS.match(device);
        if (match.hasMatch()) {
            const int number = match.captured(1).toInt() + 1;
            if (deviceFor({number, {}}, programFolder) == device)
                listing.number = number;
        }
        ports << listing;
    }
    std::sort(ports.begin(), ports.end(), [](const PortListing& a, const PortListing& b) {
        if ((a.number == 0) != (b.number == 0))
            return a.number != 0;
        return a.number != b.number ? a.number < b.number : a.device < b.device;
    });
    return ports;
}

QString portListingText(const QList<PortListing>& ports) {
    if (ports.isEmpty())
        return QStringLiteral("No port that can be opened.\n");
    QString text;
    for (const PortListing& port : ports) {
        QString line =
            (port.number > 0 ? QStringLiteral("COM%1").arg(port.number) : QStringLiteral("-"))
                .leftJustified(6) +
            port.device;
        if (!port.description.isEmpty())
            line += QStringLiteral("  ") + port.description;
        if (!port.serialNumber.isEmpty())
            line += QStringLiteral("  serial ") + port.serialNumber;
        text += line + QLatin1Char('\n');
    }
    return text;
}
