#pragma once

#include "clioptions.h"
#include "portnumbering.h"

#include <QList>
#include <QString>

// The device a port choice opens: a path as given, or a number through
// Flashmere's own numbering (COMn links first, then the numbered devices).
QString deviceFor(const PortChoice& port, const QString& filesFolder);

// Two choices that would open the same device (a number and the path its
// link leads to, or two spellings of one path), as a usage error's text;
// empty when every choice is a device of its own.
QString sameDeviceTwice(const QList<PortChoice>& ports, const QString& filesFolder);

// Every port this user may open now, by number.
QList<PortListing> listPorts(const QString& filesFolder);
QString portListingText(const QList<PortListing>& ports);
