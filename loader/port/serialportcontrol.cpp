#include "serialportcontrol.h"

#include "loadersettings.h"
#include "portnumbering.h"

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

QString portDeviceName(int portNumber, const QStringList& linkFolders) {
    PortNumbering numbering(linkFolders);
    numbering.refresh();
    return numbering.deviceName(portNumber);
}
