/*
 * Times a single checkFirmwareFile call and looks at its verdict only after the time is taken, so
 * building an error text never adds to the figure.
 */
#include "checkcost.h"

#include "benchsupport.h"
#include "hexcheck.h"

#include <QElapsedTimer>

double hexCheckSeconds(const QString& path) {
    QElapsedTimer timer;
    timer.start();
    const FirmwareFileCheck checked = checkFirmwareFile(path);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!checked.intelHex || !checked.passed())
        fail(QStringLiteral("the check refused %1: %2")
                 .arg(path, checked.check.fault ? checked.check.fault->text() : checked.readError));
    return seconds;
}
