#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// A serial port as the operating system lists it, with what USB tells of it.
struct SystemPort {
    QString node; // "ttyUSB0"
    QString manufacturer;
    QString product;
    QString serialNumber;
};

// Which serial ports the system has. The real one asks Qt SerialPort, which
// also leaves out the ttyS nodes that have no UART behind them.
class SystemPortSource {
public:
    virtual ~SystemPortSource() = default;
    virtual QList<SystemPort> systemPorts() const = 0;
};

class QtSystemPortSource : public SystemPortSource {
public:
    QList<SystemPort> systemPorts() const override;
};

// The numbers a port can have, by a "COM<n>" link or in the table. The
// window's list offers the first eight; the command line takes them all.
inline constexpr int FirstPortNumber = 1;
inline constexpr int LastPortNumber = 256;
inline constexpr char PortTableFileName[] = "flashmere-ports.txt";

// Where "COM<n>" links are looked for: the folder of the program's files
// first, then the folder of the program itself.
QStringList portLinkFolders(const QString& filesFolder);

// number -> the device's key: its /dev/serial/by-id name where it has one
// (stable across replugs); for a USB device without a serial number, whose
// by-id name its identical twin would share, "by-path/" and the name of the
// socket it is plugged into; else its node name ("ttyS0").
using PortTable = QMap<int, QString>;

struct PresentDevice {
    QString key;
    QString node; // the key the device had before udev gave it a by-id name
};

// Gives every present device a number: the one it had, else the lowest number
// nobody holds, else the lowest one held by a device that is gone. Numbers in
// `blocked` (taken by a "COM<n>" link) are never given out; a device stored
// under one keeps its claim and has the number again once the link is removed.
// No device is renumbered because of a link.
PortTable assignPortNumbers(PortTable table, const QList<PresentDevice>& present,
                            const QList<int>& blocked, int first, int last);

// One port that can be opened, as `--list-ports` shows it.
struct PortListing {
    int number = 0;
    QString device;
    QString usbName; // maker and product, empty for a port that is not USB
    QString serialNumber;
};

// Numbers the serial devices the way Windows numbers its COM ports: every
// USB adapter (ttyUSB), CDC device (ttyACM) and real UART (ttyS) gets one, and
// keeps it across replugs and restarts through a small table in the files
// folder. A "COM<n>" link in one of the folders wins over the table.
class PortNumbering {
public:
    // `deviceRoot` is "/dev" but for tests; a null `source` is the real one.
    explicit PortNumbering(QStringList linkFolders, QString deviceRoot = QStringLiteral("/dev"),
                           const SystemPortSource* source = nullptr);
    ~PortNumbering();
    PortNumbering(const PortNumbering&) = delete;
    PortNumbering& operator=(const PortNumbering&) = delete;

    // Looks at the devices and the table again, numbers new devices and saves
    // the table when it changed. A table that cannot be saved only costs the
    // numbers their stability.
    void refresh();

    // What opening port `number` opens: a link, a device (possibly gone), or
    // empty when nothing has that number.
    QString deviceName(int number) const;
    QString toolTip(int number) const;
    bool isPresent(int number) const;
    // Every port that can be opened now.
    QList<PortListing> listPorts() const;

    QString tableFile() const;
    QString deviceRoot() const { return m_root; }
    const QStringList& linkFolders() const { return m_linkFolders; }

private:
    struct Device {
        QString node;
        SystemPort details;
    };

    QString linkFor(int number) const;
    QList<int> linkNumbers() const;
    QString pathOfKey(const QString& key) const;
    const Device* presentDevice(int number) const;
    QMap<QString, Device> scanDevices() const;
    PortTable loadTable(bool& damaged) const;
    void saveTable() const;

    QStringList m_linkFolders;
    QString m_root;
    std::unique_ptr<SystemPortSource> m_ownSource;
    const SystemPortSource* m_source;
    PortTable m_table;
    QMap<QString, Device> m_present; // by key
};
