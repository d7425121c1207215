// The cells of tests/twins/port-numbering.txt taken apart, for the console's
// and the loader's numbering tests alike; each side builds the device tree
// with its own fixture.
#pragma once

#include "twintable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace twins {

struct PluggedDevice {
    QString node;
    QString byId;
    QString byPath;
    QString serialNumber;
    bool idle = false; // a ttyS node the system does not list
};

struct PortLink {
    QString name;
    QString kind; // "null", "dangling" or "file"
};

// What a number opens: "node" (the device plugged in at `what`), "gone" (the
// path of key `what`), "link" (the file `what` in the files folder), "nothing".
struct Opening {
    QString kind;
    QString what;
};

inline QStringList twinItems(const QString& cell) {
    QStringList items;
    for (const QString& item : cell.split(u',', Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

inline QList<PluggedDevice> pluggedDevices(const TwinRow& row) {
    QList<PluggedDevice> devices;
    for (const QString& item : twinItems(row["devices"])) {
        const QStringList words = item.split(u' ', Qt::SkipEmptyParts);
        PluggedDevice device{words.value(0), {}, {}, {}, false};
        for (const QString& word : words.mid(1)) {
            if (word == u"idle")
                device.idle = true;
            else if (word.startsWith(u"id="))
                device.byId = word.mid(3);
            else if (word.startsWith(u"path="))
                device.byPath = word.mid(5);
            else if (word.startsWith(u"serial="))
                device.serialNumber = word.mid(7);
            else
                qFatal("port-numbering.txt:%d: '%s'?", row.lineNumber, qPrintable(word));
        }
        devices << device;
    }
    return devices;
}

inline QList<PortLink> portLinks(const TwinRow& row) {
    QList<PortLink> links;
    for (const QString& item : twinItems(row["links"]))
        links << PortLink{item.section(u'=', 0, 0), item.section(u'=', 1)};
    return links;
}

inline QMap<int, Opening> openings(const TwinRow& row) {
    QMap<int, Opening> result;
    for (const QString& item : row["opens"].split(u' ', Qt::SkipEmptyParts)) {
        const int number = item.section(u'=', 0, 0).toInt();
        const QString what = item.section(u'=', 1);
        if (what == u"nothing")
            result[number] = {QStringLiteral("nothing"), {}};
        else if (what.startsWith(u"gone:"))
            result[number] = {QStringLiteral("gone"), what.mid(5)};
        else if (what.startsWith(u"link:"))
            result[number] = {QStringLiteral("link"), what.mid(5)};
        else
            result[number] = {QStringLiteral("node"), what};
    }
    return result;
}

// The port table file as the row writes it: "n key" lines.
inline QByteArray portTableText(const QString& cell) {
    QByteArray text;
    for (const QString& item : twinItems(cell))
        text += item.simplified().toUtf8() + '\n';
    return text;
}

// Where a key of the table leads below the device root.
inline QString keyPath(const QString& root, const QString& key) {
    static const QRegularExpression node(QStringLiteral("^tty(S|ACM|USB)\\d+$"));
    if (node.match(key).hasMatch())
        return root + u'/' + key;
    if (key.startsWith(u"by-path/"))
        return root + QStringLiteral("/serial/") + key;
    return root + QStringLiteral("/serial/by-id/") + key;
}

// Plugs in the row's devices through the side's own device tree: `nodePath`
// gives where a node lies, `plug` plugs one in. An idle ttyS node is only made.
template <typename NodePath, typename Plug>
bool plugDevices(const TwinRow& row, NodePath nodePath, Plug plug) {
    for (const PluggedDevice& device : pluggedDevices(row)) {
        if (device.idle) {
            if (QFile node(nodePath(device.node)); !node.open(QIODevice::WriteOnly))
                return false;
        } else if (!plug(device)) {
            return false;
        }
    }
    return true;
}

// Makes the row's links in the files folder; false where one cannot be made.
inline bool makePortLinks(const TwinRow& row, const QDir& files) {
    for (const PortLink& link : portLinks(row)) {
        const QString path = files.filePath(link.name);
        if (link.kind == QLatin1String("file")) {
            if (QFile file(path); !file.open(QIODevice::WriteOnly))
                return false;
        } else if (!QFile::link(link.kind == QLatin1String("null") ? "/dev/null" : "/nonexistent",
                                path)) {
            return false;
        }
    }
    return true;
}

// Writes the row's stored port table, if it has one; false where it cannot.
inline bool writeStoredTable(const TwinRow& row, const QString& tableFile) {
    const QByteArray stored = portTableText(row["stored"]);
    if (stored.isEmpty())
        return true;
    QFile table(tableFile);
    return table.open(QIODevice::WriteOnly) && table.write(stored) == stored.size();
}

// The device a number should open and whether it is there, given where a
// plugged-in node lies in the side's own device tree.
struct ExpectedOpening {
    QString device;
    bool present = false;
};

template <typename NodePath>
ExpectedOpening expectedOpening(const Opening& opening, NodePath nodePath, const QString& root,
                                const QDir& files) {
    if (opening.kind == QLatin1String("node"))
        return {nodePath(opening.what), true};
    if (opening.kind == QLatin1String("gone"))
        return {keyPath(root, opening.what), false};
    if (opening.kind == QLatin1String("link")) {
        const QString path = files.filePath(opening.what);
        return {path, QFileInfo::exists(path)};
    }
    return {};
}

} // namespace twins
