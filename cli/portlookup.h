#pragma once

#include "clioptions.h"

#include <QList>
#include <QString>

// The device a port choice opens. Port numbers are looked up here and
// nowhere else, so that another numbering scheme can take over in one place.
QString deviceFor(const PortChoice& port, const QString& programFolder);

struct PortListing {
    int number = 0; // 0 for a port that no number reaches; it is opened by its path
    QString device;
    QString description; // an adapter's readable name
    QString serialNumber;
};

// Every port this user may open: the COMn links beside the program, and the
// system's serial ports, numbered when a number reaches them.
QList<PortListing> listPorts(const QString& programFolder);
QString portListingText(const QList<PortListing>& ports);
