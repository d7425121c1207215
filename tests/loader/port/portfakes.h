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

    // Plugs a device in at `nodeName`, with a by-id name unless it is empty.
    bool plug(const QString& nodeName, const QString& byIdName = {}, SystemPort details = {}) {
        auto terminal = std::make_unique<PseudoTerminal>();
        if (!terminal->open() || !QFile::link(terminal->devicePath(), node(nodeName)))
            return false;
        if (!byIdName.isEmpty() &&
            !QFile::link(QStringLiteral("../../") + nodeName, byId(byIdName)))
            return false;
        terminals.push_back(std::move(terminal));
        details.node = nodeName;
        source.ports.append(details);
        return true;
    }

    // Takes a device away with its by-id link, as an unplug does.
    void unplug(const QString& nodeName) {
        const QDir byIdFolder(root() + QStringLiteral("/serial/by-id"));
        for (const QString& name :
             byIdFolder.entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot))
            if (QFileInfo(byIdFolder.filePath(name)).symLinkTarget() == node(nodeName))
                QFile::remove(byIdFolder.filePath(name));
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
