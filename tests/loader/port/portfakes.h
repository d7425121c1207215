#pragma once

#include "common/pseudoterminal.h"
#include "portnumbering.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// The system's list of serial ports, as the test sets it.
struct FakePortSource : SystemPortSource {
    QList<SystemPort> ports;
    QList<SystemPort> systemPorts() const override { return ports; }
};

// A device folder of our own: nodes that lead to pseudo-terminals, and
// /dev/serial/by-id links to them, beside a files folder and a program folder.
struct DeviceTree {
    QTemporaryDir dir;
    FakePortSource source;
    std::vector<std::unique_ptr<PseudoTerminal>> terminals;

    DeviceTree() {
        QDir(dir.path()).mkpath(QStringLiteral("dev/serial/by-id"));
        QDir(dir.path()).mkpath(QStringLiteral("dev/serial/by-path"));
        QDir(dir.path()).mkpath(QStringLiteral("files"));
        QDir(dir.path()).mkpath(QStringLiteral("program"));
    }
    QString root() const { return dir.filePath(QStringLiteral("dev")); }
    QString files() const { return dir.filePath(QStringLiteral("files")); }
    QString program() const { return dir.filePath(QStringLiteral("program")); }
    QString node(const QString& name) const { return QDir(root()).filePath(name); }
    QString byId(const QString& name) const {
        return root() + QStringLiteral("/serial/by-id/") + name;
    }
    QStringList linkFolders() const { return {files(), program()}; }
    QString tableFile() const { return QDir(files()).filePath(QLatin1String(PortTableFileName)); }

    // Plugs a device in at `nodeName`, with a by-id and a by-path name unless
    // they are empty. A by-id name already there is taken over, as udev does
    // for identical devices.
    bool plug(const QString& nodeName, const QString& byIdName = {}, SystemPort details = {},
              const QString& byPathName = {}) {
        auto terminal = std::make_unique<PseudoTerminal>();
        if (!terminal->open() || !QFile::link(terminal->devicePath(), node(nodeName)))
            return false;
        if (!byIdName.isEmpty()) {
            QFile::remove(byId(byIdName));
            if (!QFile::link(QStringLiteral("../../") + nodeName, byId(byIdName)))
                return false;
        }
        if (!byPathName.isEmpty() &&
            !QFile::link(QStringLiteral("../../") + nodeName,
                         root() + QStringLiteral("/serial/by-path/") + byPathName))
            return false;
        terminals.push_back(std::move(terminal));
        details.node = nodeName;
        source.ports.append(details);
        return true;
    }

    // Takes a device away with its by-id and by-path links, as an unplug does.
    void unplug(const QString& nodeName) {
        for (const char* kind : {"/serial/by-id", "/serial/by-path"}) {
            const QDir links(root() + QLatin1String(kind));
            for (const QString& name :
                 links.entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot))
                if (QFileInfo(links.filePath(name)).symLinkTarget() == node(nodeName))
                    QFile::remove(links.filePath(name));
        }
        QFile::remove(node(nodeName));
        source.ports.removeIf([&](const SystemPort& port) { return port.node == nodeName; });
    }

    // A numbering as a fresh start of the program makes it.
    std::unique_ptr<PortNumbering> numbering() {
        auto numbering = std::make_unique<PortNumbering>(linkFolders(), root(), &source);
        numbering->refresh();
        return numbering;
    }

    QByteArray table() const {
        QFile file(tableFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};
