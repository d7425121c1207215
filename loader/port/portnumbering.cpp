#include "portnumbering.h"

#include "wholefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <utility>

namespace {

const QRegularExpression& nodePattern() {
    // Group 1 is the family and group 2 the digits: ttyUSB3 gives USB and 3, while ttyAMA0 does
    // not match.
    static const QRegularExpression pattern(QStringLiteral("^tty(S|ACM|USB)(\\d+)$"));
    return pattern;
}

// UARTs first, as on a PC's own COM1 and COM2, then the plug-in devices.
std::pair<int, int> nodeOrder(const QString& node) {
    const QRegularExpressionMatch match = nodePattern().match(node);
    static const QStringList families{QStringLiteral("S"), QStringLiteral("ACM"),
                                      QStringLiteral("USB")};
    // The digits compare as a number, so ttyUSB9 {2, 9} comes before ttyUSB10 {2, 10}, and ttyS1
    // {0, 1} before both.
    return {int(families.indexOf(match.captured(1))), match.captured(2).toInt()};
}

QString usbNameOf(const SystemPort& port) {
    // A product that already begins with its maker's name stands alone: "Maker" and "Maker UART"
    // give "Maker UART", not "Maker Maker UART".
    if (port.product.isEmpty() || port.product.startsWith(port.manufacturer))
        return port.product.isEmpty() ? port.manufacturer : port.product;
    if (port.manufacturer.isEmpty())
        return port.product;
    return port.manufacturer + u' ' + port.product;
}

const QString ByPathKeyPrefix = QStringLiteral("by-path/");

// The name of each link in `folder` by the node it leads to.
QHash<QString, QString> linkNamesByNode(const QDir& folder) {
    QHash<QString, QString> names;
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString node = QFileInfo(QFileInfo(folder.filePath(name)).symLinkTarget()).fileName();
        // Links come in name order and the first for a node is kept, so a node with several links
        // gets the same name on each scan.
        if (!names.contains(node))
            names.insert(node, name);
    }
    return names;
}

QString sameFolderKey(const QString& folder) {
    // Absolute, cleaned paths let two spellings of one folder compare equal; symbolic links are
    // not resolved.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

QList<SystemPort> QtSystemPortSource::systemPorts() const {
    QList<SystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append(
            {info.portName(), info.manufacturer(), info.description(), info.serialNumber()});
    return ports;
}

QStringList portLinkFolders(const QString& filesFolder) {
    QStringList folders{filesFolder};
    // applicationDirPath() needs an application object; without one, filesFolder alone is
    // searched.
    if (QCoreApplication::instance()) {
        const QString programFolder = QCoreApplication::applicationDirPath();
        if (sameFolderKey(programFolder) != sameFolderKey(filesFolder))
            folders.append(programFolder);
    }
    return folders;
}

PortTable assignPortNumbers(PortTable table, const QList<PresentDevice>& present,
                            const QList<int>& blocked, int first, int last) {
    QSet<QString> presentKeys;
    for (const PresentDevice& device : present)
        presentKeys.insert(device.key);
    const auto numberOf = [&table](const QString& key) {
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            if (it.value() == key)
                return it.key();
        return 0;
    };
    for (const PresentDevice& device : present) {
        if (numberOf(device.key) != 0)
            continue;
        // udev makes the by-id link a moment after the node: the number the
        // node got meanwhile is the device's own.
        if (const int early = numberOf(device.node); early != 0 && device.node != device.key) {
            table[early] = device.key;
            continue;
        }
        int chosen = 0;
        for (int n = first; n <= last && chosen == 0; ++n)
            if (!table.contains(n) && !blocked.contains(n))
                chosen = n;
        for (int n = first; n <= last && chosen == 0; ++n)
            if (table.contains(n) && !presentKeys.contains(table[n]) && !blocked.contains(n))
                chosen = n;
        if (chosen != 0)
            table[chosen] = device.key;
    }
    return table;
}

// A source passed in is borrowed and must outlive this object; without one, the object creates and
// owns its own.
PortNumbering::PortNumbering(QStringList linkFolders, QString deviceRoot,
                             const SystemPortSource* source)
    : m_linkFolders(std::move(linkFolders)), m_root(std::move(deviceRoot)),
      m_ownSource(source ? nullptr : std::make_unique<QtSystemPortSource>()),
      m_source(source ? source : m_ownSource.get()) {}

PortNumbering::~PortNumbering() = default;

QString PortNumbering::tableFile() const {
    // The table lives in the first link folder; later folders are searched for links alone.
    return QDir(m_linkFolders.value(0)).filePath(QLatin1String(PortTableFileName));
}

void PortNumbering::refresh() {
#ifndef Q_OS_WIN
    bool damaged = false;
    const PortTable stored = loadTable(damaged);
    m_present = scanDevices();

    // The map sorts by key, but numbers are handed out by node: ttyUSB2 goes before ttyUSB10
    // whatever their links are called.
    QList<QString> keys = m_present.keys();
    std::sort(keys.begin(), keys.end(), [this](const QString& a, const QString& b) {
        return nodeOrder(m_present[a].node) < nodeOrder(m_present[b].node);
    });
    QList<PresentDevice> present;
    for (const QString& key : keys)
        present.append({key, m_present[key].node});
    m_table = assignPortNumbers(stored, present, linkNumbers(), FirstPortNumber, LastPortNumber);
    // Dropping damaged lines can leave both tables equal, so the flag forces the rewrite that
    // removes those lines from the file.
    if (m_table != stored || damaged)
        saveTable();
#endif
}

QMap<QString, PortNumbering::Device> PortNumbering::scanDevices() const {
    QHash<QString, SystemPort> listed;
    for (const SystemPort& port : m_source->systemPorts())
        listed.insert(port.node, port);

    const QDir root(m_root);
    const QHash<QString, QString> byIdOfNode =
        linkNamesByNode(QDir(root.filePath(QStringLiteral("serial/by-id"))));
    const QHash<QString, QString> byPathOfNode =
        linkNamesByNode(QDir(root.filePath(QStringLiteral("serial/by-path"))));

    QMap<QString, Device> devices;
    for (const QString& node : root.entryList({QStringLiteral("tty*")},
                                              QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch match = nodePattern().match(node);
        if (!match.hasMatch())
            continue;
        // Every ttyS node exists whether or not a UART is behind it.
        const bool present = match.captured(1) == u'S' ? listed.contains(node)
                                                       : QFileInfo::exists(root.filePath(node));
        if (!present)
            continue;
        // A node that the port source does not list still counts, with empty details.
        const SystemPort details = listed.value(node, {node, {}, {}, {}});
        QString key = byIdOfNode.value(node, node);
        // Equal adapters without serial numbers would share one by-id name, so the by-path name is
        // preferred for them. Their number then belongs to the socket rather than to the adapter.
        if (details.serialNumber.isEmpty() && byPathOfNode.contains(node))
            key = ByPathKeyPrefix + byPathOfNode.value(node);
        devices.insert(key, {node, details});
    }
    return devices;
}

PortTable PortNumbering::loadTable(bool& damaged) const {
    PortTable table;
    QFile file(tableFile());
    // A table that cannot be opened, as on a first run, counts as empty and not as damaged.
    if (!file.open(QIODevice::ReadOnly))
        return table;
    QSet<QString> keys;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        bool isNumber = false;
        const int number = fields.value(0).toInt(&isNumber);
        // A number or key seen before makes a line invalid, so the first line wins and each key
        // keeps a single number. A form like "3 ttyUSB0" is expected; a third field is damage.
        const bool valid = fields.size() == 2 && isNumber && number >= FirstPortNumber &&
                           number <= LastPortNumber && !table.contains(number) &&
                           !keys.contains(fields[1]);
        if (!valid) {
            damaged = true;
            continue;
        }
        table.insert(number, fields[1]);
        keys.insert(fields[1]);
    }
    return table;
}

void PortNumbering::saveTable() const {
    QByteArray contents;
    for (auto it = m_table.cbegin(); it != m_table.cend(); ++it)
        contents += QStringLiteral("%1 %2\n").arg(it.key()).arg(it.value()).toUtf8();
    // A table that cannot be written whole keeps the old one, and with it the
    // numbers of the devices that are away.
    (void)WriteWholeFile(tableFile(), contents);
}

QString PortNumbering::linkFor(int number) const {
    for (const QString& folder : m_linkFolders) {
        const QFileInfo link(QDir(folder).filePath(QStringLiteral("COM%1").arg(number)));
        // A dangling link still names the port the user meant; opening it
        // gives the plain reason instead of silently reaching another device.
        if (link.isSymLink() || link.exists())
            return link.filePath();
    }
    return {};
}

QList<int> PortNumbering::linkNumbers() const {
    // Only the canonical spelling counts: "COM007" is not the link of 7.
    static const QRegularExpression linkName(QStringLiteral("^COM([1-9]\\d*)$"));
    QSet<int> numbers;
    for (const QString& folder : m_linkFolders)
        for (const QString& name :
             QDir(folder).entryList({QStringLiteral("COM*")},
                                    QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const int number = linkName.match(name).captured(1).toInt();
            if (number >= FirstPortNumber && number <= LastPortNumber)
                numbers.insert(number);
        }
    QList<int> sorted = numbers.values();
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Works out from the key alone where a device would appear, for one the last scan did not find. A
// by-path key carries its folder in its prefix, so only "serial/" goes before it.
QString PortNumbering::pathOfKey(const QString& key) const {
    const QDir root(m_root);
    if (nodePattern().match(key).hasMatch())
        return root.filePath(key);
    if (key.startsWith(ByPathKeyPrefix))
        return root.filePath(QStringLiteral("serial/") + key);
    return root.filePath(QStringLiteral("serial/by-id/") + key);
}

const PortNumbering::Device* PortNumbering::presentDevice(int number) const {
    // A number without an entry looks up an empty key, which no scanned device has. The pointer
    // returned leads into m_present and must not be kept across a refresh().
    const auto it = m_present.constFind(m_table.value(number));
    return it == m_present.cend() ? nullptr : &it.value();
}

QString PortNumbering::deviceName(int number) const {
    if (number < FirstPortNumber || number > LastPortNumber)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    if (const QString link = linkFor(number); !link.isEmpty())
        return link;
    if (const Device* device = presentDevice(number))
        return QDir(m_root).filePath(device->node);
    if (!m_table.contains(number))
        return {};
    // The device is gone, but its name may lead elsewhere now (a node name
    // given to another device, a by-id name two adapters share): a number
    // never opens a device that has another number.
    const QString path = pathOfKey(m_table[number]);
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const Device& other : m_present)
        if (!target.isEmpty() &&
            QFileInfo(QDir(m_root).filePath(other.node)).canonicalFilePath() == target)
            return {};
    return path;
#endif
}

bool PortNumbering::isPresent(int number) const {
    // exists() follows the link, so a dangling one counts as absent although deviceName() still
    // returns it.
    if (const QString link = linkFor(number); !link.isEmpty())
        return QFileInfo::exists(link);
    return presentDevice(number) != nullptr;
}

QString PortNumbering::toolTip(int number) const {
    const QString device = deviceName(number);
    if (device.isEmpty())
        return QStringLiteral("No device has this number");
    const QFileInfo info(device);
    if (device == linkFor(number)) {
        QString tip = info.isSymLink()
                          ? QStringLiteral("%1 → %2%3")
                                .arg(QDir::toNativeSeparators(device), info.symLinkTarget(),
                                     info.exists() ? QString() : QStringLiteral(" (missing)"))
                          : QDir::toNativeSeparators(device);
        // The device stored under the number keeps it, for when the link goes.
        if (m_table.contains(number)) {
            const Device* hidden = presentDevice(number);
            tip +=
                QStringLiteral("; it hides %1, which keeps this number once the link is gone")
                    .arg(hidden ? QDir(m_root).filePath(hidden->node) : pathOfKey(m_table[number]));
        }
        return tip;
    }
    const Device* present = presentDevice(number);
    if (!present)
        return QStringLiteral("%1 (not connected)").arg(device);
    const QString usbName = usbNameOf(present->details);
    QStringList about;
    if (!usbName.isEmpty())
        about.append(usbName);
    if (!present->details.serialNumber.isEmpty())
        about.append(QStringLiteral("serial number %1").arg(present->details.serialNumber));
    return about.isEmpty() ? device : QStringLiteral("%1: %2").arg(device, about.join(u", "));
}

QList<PortListing> PortNumbering::listPorts() const {
    // A link made since the last refresh() may repeat a number of the table, so duplicates are
    // removed; unique() needs the sort before it.
    QList<int> numbers = m_table.keys() + linkNumbers();
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QList<PortListing> ports;
    for (const int n : numbers) {
        if (!isPresent(n))
            continue;
        PortListing listing{n, deviceName(n), {}, {}};
        // A link may lead to another device than the table's, so behind one the USB fields stay
        // empty.
        if (const Device* device = presentDevice(n); device && linkFor(n).isEmpty()) {
            listing.usbName = usbNameOf(device->details);
            listing.serialNumber = device->details.serialNumber;
        }
        ports.append(listing);
    }
    return ports;
}
