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

struct LoggedFile {
    QString path;
    qint64 size = -1;  // -1 when the file cannot be read
    QByteArray sha256; // lower-case hex; empty when the file cannot be read
};

// Each file as it is now on the disk.
QList<LoggedFile> describeFiles(const QStringList& paths);

// The USB adapter's serial number behind a device (a link is followed);
// empty when there is none.
QString usbSerialNumberOf(const QString& device);

struct ProductionEntry {
    QDateTime started; // UTC
    PortChoice port;
    QString device;
    QString usbSerialNumber;
    QList<LoggedFile> files;
    TargetResult result; // with the bootloader's version and the questions answered
};

QByteArray productionLogLine(const ProductionEntry& entry);

// Logs each target of a gang once it has ended; what a target did is what its
// download's events told it.
class GangLogger {
public:
    GangLogger(GangRun& gang, const QList<PortChoice>& ports, const QStringList& files,
               const QString& filesFolder);

    // One line per target; false with the reason when a line could not be written.
    bool write(ProductionLog& log, QString* error) const;

private:
    GangRun& m_gang;
    QList<PortChoice> m_ports;
    QList<LoggedFile> m_files;
    QString m_folder;
    QDateTime m_started;
};
