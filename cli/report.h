#pragma once

#include "downloadevents.h"
#include "exitcodes.h"
#include "progress.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// A chosen file as the download read it.
struct LoggedFile {
    QString path;
    qint64 size = -1;  // -1 when the file could not be read
    QByteArray sha256; // lower-case hex; empty when the file could not be read
};

// How one target's download ended.
struct TargetResult {
    QString target;
    ExitCode code = ExitCode::Success;
    QString text; // the loader's outcome text, with the reason after a warning
    qint64 lines = 0;
    qint64 resends = 0;
    double seconds = 0;
    float bootloaderVersion = 0;                  // as reported; 0 for none
    QList<std::pair<QString, QString>> questions; // each question and its answer's name
    // As the port was opened (or, when it was not, as the download began).
    QString device;
    QString usbSerialNumber;
    QList<LoggedFile> files; // each chosen file, EEPROM first
};

// The gang's closing table: each port's outcome, lines, re-sends and time.
QString summaryTable(const QList<TargetResult>& results);

// One JSON object per event, each a line of its own.
QByteArray phaseEvent(const QString& target, const QString& text);
QByteArray progressEvent(const ProgressFigures& figures);
QByteArray questionEvent(const QString& target, const LineQuestion& question);
QByteArray answerEvent(const QString& target, const LineQuestion& question, const QString& answer);
QByteArray outcomeEvent(const TargetResult& result);
