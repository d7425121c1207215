#pragma once

#include "clioptions.h"
#include "portnumbering.h"

#include <QList>
#include <QString>

#include <functional>

// The device a port choice opens: a path as given, or a number through
// Flashmere's own numbering (COMn links first, then the numbered devices).
QString deviceFor(const PortChoice& port, const QString& filesFolder);

// The USB adapter's serial number behind a device (a link is followed);
// empty when there is none.
QString usbSerialNumberOf(const QString& device);

// Two choices that would open the same device (a number and the path its
// link leads to, or two spellings of one path), as a usage error's text;
// empty when every choice is a device of its own.
QString sameDeviceTwice(const QList<PortChoice>& ports, const QString& filesFolder);

// Every numbered port whose device is present now.
QList<PortListing> listPorts(const QString& filesFolder);

// Whether this user may open a device: read and write permission on its node.
using DeviceAccess = std::function<bool(const QString& device)>;
bool userMayOpen(const QString& device);

// One line per port; a port the user may not open is marked, since it is
// listed all the same.
QString portListingText(const QList<PortListing>& ports, const DeviceAccess& mayOpen = userMayOpen);
