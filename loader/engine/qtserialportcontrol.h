#pragma once

#include "serialportcontrol.h"

#include <QObject>
#include <QSerialPort>

// Which port errors mean the device is gone. A terminal whose far end closed
// reports ReadError on every pass of the event loop until the port is closed,
// an unplugged USB adapter ResourceError; neither ever recovers. Errors such as
// UnsupportedOperationError (modem lines on a pseudo-terminal) are harmless.
bool isFatalPortError(QSerialPort::SerialPortError error);

// The loader's port on Qt SerialPort, event-driven: arriving bytes and a lost
// device are passed to the event handler. A lost device is closed on the next
// pass of the event loop (never inside Qt's own notification) and reported
// once.
class QtSerialPortControl : public QObject, public SerialPortControl {
    Q_OBJECT
public:
    // `programFolder` is where "COM<n>" links are looked for.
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
    QString deviceName() const {
        return m_devicePath.isEmpty() ? portDeviceName(m_portNumber, m_programFolder)
                                      : m_devicePath;
    }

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
    QString m_openDevice;  // the device opened last, even if its link has gone since
    quint64 m_opening = 0; // counts openings, so a late report of an old one is dropped
    bool m_lost = false;
};
