#include "serialportcontrol.h"

#include "loadersettings.h"

#include <QDir>
#include <QFileInfo>

void ClosePort(SerialPortControl& port) {
    if (port.isPortOpen())
        port.closePort();
}

std::optional<qint32> baudRateForIndex(int baudIndex) {
    // The speed list the window offers is the one list of rates.
    const QStringList& rates = BaudRateItems();
    if (baudIndex < 0 || baudIndex >= rates.size())
        return std::nullopt;
    return rates[baudIndex].toInt();
}

QString portDeviceName(int portNumber, const QString& programFolder) {
    if (portNumber < 1)
        return {};
#ifdef Q_OS_WIN
    Q_UNUSED(programFolder);
    return QStringLiteral("COM%1").arg(portNumber);
#else
    const QString link = QDir(programFolder).filePath(QStringLiteral("COM%1").arg(portNumber));
    // A dangling link still names the intended device: opening it then fails
    // with a plain reason instead of silently reaching some other port.
    const QFileInfo info(link);
    if (info.exists() || info.isSymLink())
        return link;
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}
