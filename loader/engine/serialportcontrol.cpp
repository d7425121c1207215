#include "serialportcontrol.h"

#include <QDir>
#include <QFileInfo>

void ClosePort(SerialPortControl& port) {
    if (port.isPortOpen())
        port.closePort();
}

std::optional<qint32> baudRateForIndex(int baudIndex) {
    static constexpr qint32 rates[] = {1200,  2400,  4800,  9600,  14400,
                                       19200, 38400, 56000, 57600, 115200};
    if (baudIndex < 0 || baudIndex >= int(std::size(rates)))
        return std::nullopt;
    return rates[baudIndex];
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
