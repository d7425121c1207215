/*
 * Puts one target's figures into a single line of text; the percentage is padded to three places,
 * and a dash stands in until there is a rate.
 */
#include "progress.h"

QString progressLine(const ProgressFigures& figures) {
    QString line = QStringLiteral("%1  %2  %3/%4 lines  %5%")
                       .arg(figures.target, figures.file)
                       .arg(figures.sent)
                       .arg(figures.total)
                       .arg(figures.percent(), 3);
    line += figures.linesPerSecond
                ? QStringLiteral("  %1 lines/s").arg(*figures.linesPerSecond, 0, 'f', 0)
                : QStringLiteral("  - lines/s");
    return line + QStringLiteral("  ") + timeLeftText(figures.secondsLeft);
}
