#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What the port tells its user between calls: bytes have arrived, or the
// device went away. Both come in on the thread that owns the port.
class SerialPortEvents {
public:
    virtual ~SerialPortEvents() = default;
    virtual void onBytesArrived() = 0;
    // The device is gone (unplugged, far end closed). The port has already been
    // closed when this arrives, and it arrives once per opening.
    virtual void onDeviceLost(const QString& reason) = 0;
};

enum class Handshaking { None = 0, XonXoff = 1, RtsCts = 2 };

// The loader's serial port, reduced to the operations the download uses.
// Failing operations return false and leave the operating system's reason in
// errorString(), which the download shows as the detailed text of its message.
class SerialPortControl {
public:
    virtual ~SerialPortControl() = default;

    virtual void setEventHandler(SerialPortEvents* handler) = 0;

    // Takes effect at the next opening.
    virtual bool setHandshaking(Handshaking mode) = 0;
    // Line settings "<baud>,n,8,1" by the speed list's index; an index outside
    // the list changes nothing.
    virtual bool setSettings(int baudIndex) = 0;
    // The port number, 1-based (the port list's index + 1).
    virtual bool setCommPort(int portNumber) = 0;

    virtual bool openPort() = 0;
    virtual bool isPortOpen() const = 0;
    // Closes the port if it is open; never fails.
    virtual void closePort() = 0;

    // Queues the bytes for sending, nothing added.
    virtual bool output(const QByteArray& bytes) = 0;
    // Takes every received byte not yet taken (possibly none).
    virtual QByteArray input() = 0;
    virtual qsizetype inBufferCount() const = 0;

    virtual QString errorString() const = 0;
};

// Closes the port if it is open and ignores anything that goes wrong.
void ClosePort(SerialPortControl& port);

// The bit rate behind each item of the speed list, or nothing for an index
// outside it.
std::optional<qint32> baudRateForIndex(int baudIndex);

// The device that stands for port number `portNumber`, from a fresh look at
// the devices: a "COM<n>" link in one of `linkFolders` wins, else the device
// the port numbering gives that number. On Windows it is COM<n>. Empty for a
// number that nothing has.
QString portDeviceName(int portNumber, const QStringList& linkFolders);
