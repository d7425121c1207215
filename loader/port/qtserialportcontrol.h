#pragma once

#include "serialportcontrol.h"

#include <QObject>
#include <QSerialPort>

#include <functional>
#include <optional>

// Which port errors mean the device is gone. A terminal whose far end closed
// reports ReadError on every pass of the event loop until the port is closed,
// an unplugged USB adapter ResourceError; neither ever recovers. Errors such as
// UnsupportedOperationError (modem lines on a pseudo-terminal) are harmless.
bool isFatalPortError(QSerialPort::SerialPortError error);

// Sets or clears the low-latency flag of an open port (its descriptor), which
// asks the serial driver to pass received bytes on at once instead of
// gathering them. A download waits for an answer to every line, and a USB
// adapter's latency timer would hold each answer back (16 ms by default on
// FTDI adapters, 1 ms once asked). Gives the flag as it was before, or nothing
// when the device or the system refuses, which is no error: a pseudo-terminal
// refuses. errno is left as it was.
std::optional<bool> switchLowLatency(qintptr handle, bool on);

// Whether the device behind an open port is really gone, from a fresh look at
// it: its node removed, or hung up. A read that found nothing because another
// reader took the bytes first is reported by Qt as ReadError too.
bool deviceIsGone(qintptr handle, const QString& device);

// Why a port failed for good, from a fresh look at the device: the port's own
// text may carry the errno of an earlier, unrelated call, since a read that
// finds the end of its data sets none.
QString lostDeviceReason(qintptr handle, const QString& device, QSerialPort::SerialPortError error);

// Call before the application object exists. Every line's answer costs the
// loader a wake-up, and Qt's own event dispatcher takes fewer system calls per
// wake-up than GLib's. A user's own QT_NO_GLIB is left as it is.
void useQtEventDispatcher();

// The loader's port on Qt SerialPort, event-driven: arriving bytes and a lost
// device are passed to the event handler. A lost device is closed on the next
// pass of the event loop (never inside Qt's own notification) and reported
// once.
class QtSerialPortControl : public QObject, public SerialPortControl {
    Q_OBJECT
public:
    // `programFolder` holds the port table; "COM<n>" links are looked for there,
    // then beside the program.
    explicit QtSerialPortControl(const QString& programFolder, QObject* parent = nullptr);

    void setEventHandler(SerialPortEvents* handler) override { m_handler = handler; }
    bool setHandshaking(Handshaking mode) override;
    bool setSettings(int baudIndex) override;
    bool setCommPort(int portNumber) override;
    bool openPort() override;
    bool isPortOpen() const override { return m_port.isOpen(); }
    void closePort() override;
    bool output(const QByteArray& bytes) override;
    QByteArray input() override;
    qsizetype inBufferCount() const override;
    QString errorString() const override { return m_error; }

    // Opens this device rather than the numbered port's; empty for the number's.
    void setDevicePath(const QString& device) { m_devicePath = device; }
    // A rate outside the window's list (the command line's); a speed index
    // outside the list then leaves it as it is.
    void setBaudRate(qint32 rate) { m_baudRate = rate; }

    // The DTR and RTS lines of the open port, for a reset through the adapter.
    // Nothing, or false, where the device has none (a pseudo-terminal); such a
    // refusal is not a lost device.
    struct ModemLines {
        bool dtr = false;
        bool rts = false;
    };
    std::optional<ModemLines> modemLines();
    bool setModemLines(const ModemLines& lines);
    QString deviceName() const;

    // How each opening asks for low latency and each closing gives back the
    // flag it set (switchLowLatency unless replaced).
    using LowLatencySwitch = std::function<std::optional<bool>(qintptr handle, bool on)>;
    void setLowLatencySwitch(LowLatencySwitch lowLatency) { m_lowLatency = std::move(lowLatency); }

private:
    void handleError(QSerialPort::SerialPortError error);
    void reportLoss(quint64 opening);

    QSerialPort m_port;
    QString m_programFolder;
    SerialPortEvents* m_handler = nullptr;
    int m_portNumber = 1;
    QString m_devicePath;
    // Until a download picks a speed the line runs at 57600 bit/s.
    qint32 m_baudRate = 57600;
    Handshaking m_handshaking = Handshaking::None;
    QString m_error;
    QString m_openDevice;            // the device opened last, even if its link has gone since
    quint64 m_opening = 0;           // counts openings, so a late report of an old one is dropped
    bool m_askingModemLines = false; // their refusal raises errors that are no loss
    bool m_lost = false;
    bool m_clearLowLatency = false; // this opening set the flag, so its closing clears it
    LowLatencySwitch m_lowLatency = switchLowLatency;
};
