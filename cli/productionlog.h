#pragma once

#include "clioptions.h"
#include "report.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class GangRun;

// The production log: one JSON line per target and run, appended to a file
// that several runs may share at once.
class ProductionLog {
public:
    ProductionLog() = default;
    ~ProductionLog();
    ProductionLog(const ProductionLog&) = delete;
    ProductionLog& operator=(const ProductionLog&) = delete;

    // Opens the file for appending, creating it; false with the reason.
    bool open(const QString& path, QString* error);
    // One whole line in one write, under an exclusive lock: lines of runs
    // sharing the file never interleave, whatever their length.
    bool append(const QByteArray& line, QString* error);

private:
    int m_fd = -1;
};

struct ProductionEntry {
    QDateTime started; // UTC
    PortChoice port;
    // With the bootloader's version, the questions answered, the device and
    // the files as the download read them.
    TargetResult result;
};

QByteArray productionLogLine(const ProductionEntry& entry);

// Logs each target of a gang once it has ended; what a target did is what its
// download's events told it.
class GangLogger {
public:
    GangLogger(GangRun& gang, const QList<PortChoice>& ports);

    // One line per target; false with the reason when a line could not be written.
    bool write(ProductionLog& log, QString* error) const;

private:
    GangRun& m_gang;
    QList<PortChoice> m_ports;
    QDateTime m_started;
};
