#include "qtserialportcontrol.h"

#include "linerate.h"
#include "portnumbering.h"
#include "portopenfailure.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#endif

// Gives the state before the call, or nothing when the driver refused to tell or to change it. A
// flag that is already as wanted is not written again. errno is put back, so a refusal here leaves
// no trace for the caller.
std::optional<bool> switchLowLatency(qintptr handle, bool on) {
#ifdef Q_OS_LINUX
    const int savedErrno = errno;
    std::optional<bool> before;
    serial_struct serial{};
    if (::ioctl(int(handle), TIOCGSERIAL, &serial) == 0) {
        const bool wasOn = (serial.flags & ASYNC_LOW_LATENCY) != 0;
        serial.flags = on ? serial.flags | ASYNC_LOW_LATENCY : serial.flags & ~ASYNC_LOW_LATENCY;
        if (wasOn == on || ::ioctl(int(handle), TIOCSSERIAL, &serial) == 0)
            before = wasOn;
    }
    errno = savedErrno;
    return before;
#else
    Q_UNUSED(handle);
    Q_UNUSED(on);
    return std::nullopt;
#endif
}

bool deviceIsGone(qintptr handle, const QString& device) {
    if (!QFileInfo::exists(device))
        return true;
#ifdef Q_OS_UNIX
    int waiting = 0;
    if (::ioctl(int(handle), FIONREAD, &waiting) != 0)
        return true;
    pollfd status{int(handle), POLLIN, 0};
    return ::poll(&status, 1, 0) == 1 && (status.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    Q_UNUSED(handle);
    return true;
#endif
}

// Goes from the surest sign to the vaguest: the node is gone, the driver refuses a harmless
// question, the line hung up, and last only which direction failed. The poll has no timeout to
// wait for, and POLLHUP is reported without being asked for.
QString lostDeviceReason(qintptr handle, const QString& device,
                         QSerialPort::SerialPortError error) {
    if (!QFileInfo::exists(device))
        return QStringLiteral("the device was removed");
#ifdef Q_OS_UNIX
    int waiting = 0;
    if (::ioctl(int(handle), FIONREAD, &waiting) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    pollfd status{int(handle), POLLIN, 0};
    if (::poll(&status, 1, 0) == 1 && (status.revents & POLLHUP))
        return QStringLiteral("the device hung up");
#else
    Q_UNUSED(handle);
#endif
    return error == QSerialPort::WriteError ? QStringLiteral("writing to it failed")
                                            : QStringLiteral("reading from it failed");
}

// Has to run before the application object exists, since Qt chooses its event dispatcher then. A
// value already in the environment is kept, even an empty one.
void useQtEventDispatcher() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

// These errors end the connection; handleError clears the others and carries on.
bool isFatalPortError(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
        return true;
    default:
        return false;
    }
}

QtSerialPortControl::QtSerialPortControl(const QString& programFolder, QObject* parent)
    : QObject(parent), m_programFolder(programFolder) {
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        if (m_handler && !m_lost)
            m_handler->onBytesArrived();
    });
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialPortControl::handleError);
}

// A set path wins over the port number. A number is looked up anew at each call, which is why
// openPort keeps the name it really opened in m_openDevice.
QString QtSerialPortControl::deviceName() const {
    if (!m_devicePath.isEmpty())
        return m_devicePath;
    return portDeviceName(m_portNumber, portLinkFolders(m_programFolder));
}

bool QtSerialPortControl::setHandshaking(Handshaking mode) {
    m_handshaking = mode;
    return true;
}

// An index without a rate keeps the earlier rate. The new rate counts from the next openPort on.
bool QtSerialPortControl::setSettings(int baudIndex) {
    if (const auto rate = baudRateForIndex(baudIndex))
        m_baudRate = *rate;
    return true;
}

bool QtSerialPortControl::setCommPort(int portNumber) {
    if (m_port.isOpen()) {
        m_error = tr("The port number cannot change while the port is open.");
        return false;
    }
    m_portNumber = portNumber;
    return true;
}

bool QtSerialPortControl::openPort() {
    if (m_port.isOpen()) {
        m_error = tr("%1: the port is already open.").arg(deviceName());
        return false;
    }
    const QString device = systemDevicePath(deviceName());
    if (device.isEmpty()) {
        m_error = tr("There is no port number %1.").arg(m_portNumber);
        return false;
    }
    m_port.setPortName(device);
    m_port.setBaudRate(m_baudRate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    switch (m_handshaking) {
    case Handshaking::None:
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        break;
    case Handshaking::XonXoff:
        m_port.setFlowControl(QSerialPort::SoftwareControl);
        break;
    case Handshaking::RtsCts:
        m_port.setFlowControl(QSerialPort::HardwareControl);
        break;
    }
    if (!m_port.open(QIODevice::ReadWrite)) {
        // Qt's word for a setting the driver refused; the rate is the one that
        // varies. What is no serial device refuses every setting.
        m_error = m_port.error() == QSerialPort::UnsupportedOperationError && isSerialDevice(device)
                      ? tr("%1 does not take %2 bit/s.").arg(device).arg(m_baudRate)
                      : explainOpenFailure(m_port.error(), m_port.errorString(), device);
        m_port.clearError();
        return false;
    }
    // Qt's lock file and TIOCEXCL keep out the programs that ask for them; a
    // plain open elsewhere (cat, screen) would share the bytes.
    if (findPortHolder(device)) {
        m_port.close();
        m_port.clearError();
        m_error = explainOpenFailure(QSerialPort::PermissionError,
                                     QString::fromLocal8Bit(std::strerror(EBUSY)), device);
        return false;
    }
    // A driver may keep another rate than the one asked for, or round it too far.
    if (const auto rate = driverBaudRate(m_port.handle());
        rate && !baudRateClose(*rate, m_baudRate)) {
        m_error = tr("%1 does not take %2 bit/s (its driver holds %3).")
                      .arg(device)
                      .arg(m_baudRate)
                      .arg(*rate);
        m_port.close();
        return false;
    }
    // A refusal is no error: the download works, only slower on an adapter.
    m_clearLowLatency = m_lowLatency && m_lowLatency(m_port.handle(), true) == false;
    // Whatever the device sent before the port was opened is stale.
    m_port.clear(QSerialPort::AllDirections);
    m_port.clearError();
    m_openDevice = device;
    m_lost = false;
    ++m_opening;
    return true;
}

// Gives the low-latency flag back only if openPort turned it on; a port that had it already keeps
// it. This must come before the close, while the handle is still valid.
void QtSerialPortControl::closePort() {
    // The flag outlives the opening in the driver; the next program gets the
    // port as it was.
    if (m_port.isOpen() && m_clearLowLatency && m_lowLatency)
        m_lowLatency(m_port.handle(), false);
    m_clearLowLatency = false;
    m_port.close();
    m_port.clearError();
}

bool QtSerialPortControl::output(const QByteArray& bytes) {
    if (!m_port.isOpen() || m_lost) {
        m_error = m_lost ? m_error : tr("%1: the port is not open.").arg(deviceName());
        return false;
    }
    // Qt takes the bytes into its own buffer, so true means they were accepted, not that they have
    // left the port.
    if (m_port.write(bytes) != bytes.size()) {
        m_error = QStringLiteral("%1: %2").arg(m_openDevice, m_port.errorString());
        return false;
    }
    // Hand the line to the driver now rather than on a later pass of the event
    // loop: it saves a round of wake-ups per line. It never blocks; whatever
    // the driver cannot take yet still goes out when the port is writable.
    m_port.flush();
    return true;
}

QByteArray QtSerialPortControl::input() {
    return m_port.isOpen() ? m_port.readAll() : QByteArray();
}

qsizetype QtSerialPortControl::inBufferCount() const {
    return m_port.isOpen() ? m_port.bytesAvailable() : 0;
}

void QtSerialPortControl::handleError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || !m_port.isOpen() || m_askingModemLines)
        return;
    if (!isFatalPortError(error)) {
        m_port.clearError();
        return;
    }
    if (m_lost)
        return;
    if (error == QSerialPort::ReadError && !deviceIsGone(m_port.handle(), m_openDevice)) {
        // Another reader took the bytes first; the device is still there.
        m_port.clearError();
        return;
    }
    m_lost = true;
    m_error = tr("%1: the device is no longer there (%2)")
                  .arg(m_openDevice, lostDeviceReason(m_port.handle(), m_openDevice, error));
    // Closing from inside Qt's own notification is not safe; the next pass of
    // the event loop is soon enough, and until then further errors are ignored.
    const quint64 opening = m_opening;
    QMetaObject::invokeMethod(
        this, [this, opening] { reportLoss(opening); }, Qt::QueuedConnection);
}

// If opening 3 was lost and the port is already open again as 4, the numbers differ and the new
// opening is left alone. The port is closed before the handler is told, so the handler finds it
// free to open.
void QtSerialPortControl::reportLoss(quint64 opening) {
    if (opening != m_opening)
        return;
    m_clearLowLatency = false; // nothing is left to give it back to
    m_port.close();
    m_port.clearError();
    if (m_handler)
        m_handler->onDeviceLost(m_error);
}

std::optional<QtSerialPortControl::ModemLines> QtSerialPortControl::modemLines() {
    if (!m_port.isOpen() || m_lost)
        return std::nullopt;
    m_askingModemLines = true;
    // An old error would otherwise look like a refusal. The error has to decide, since a failed
    // query gives no pins, just as two lines that are off do.
    m_port.clearError();
    const QSerialPort::PinoutSignals pins = m_port.pinoutSignals();
    const bool refused = m_port.error() != QSerialPort::NoError;
    m_port.clearError();
    m_askingModemLines = false;
    if (refused)
        return std::nullopt;
    return ModemLines{pins.testFlag(QSerialPort::DataTerminalReadySignal),
                      pins.testFlag(QSerialPort::RequestToSendSignal)};
}

bool QtSerialPortControl::setModemLines(const ModemLines& lines) {
    if (!m_port.isOpen() || m_lost)
        return false;
    m_askingModemLines = true;
    // If DTR is refused, RTS is not tried; if only RTS is refused, as Qt does under RTS/CTS
    // handshaking, DTR has already changed.
    const bool set = m_port.setDataTerminalReady(lines.dtr) && m_port.setRequestToSend(lines.rts);
    m_port.clearError();
    m_askingModemLines = false;
    return set;
}
