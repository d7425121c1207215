/*
 * Works out the figures of a progress line and turns them into text. RateMeter is fed pairs of
 * time and line count, and from its oldest and newest samples come the rate and the time left;
 * either may be missing, and progressLine() then shows a dash in its place.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

int ProgressFigures::percent() const {
    if (total <= 0)
        return 0;
    // Division rounds down: 120 of 512 gives 23, and 511 of 512 gives 99, so 100 appears only once
    // all lines are sent.
    return int(std::clamp<qint64>(sent * 100 / total, 0, 100));
}

QString progressLine(const ProgressFigures& figures) {
    QString line = QStringLiteral("%1  %2  %3/%4 lines  %5%")
                       .arg(figures.target, figures.file)
                       .arg(figures.sent)
                       .arg(figures.total)
                       .arg(figures.percent(), 3);
    line += figures.linesPerSecond
                ? QStringLiteral("  %1 lines/s").arg(*figures.linesPerSecond, 0, 'f', 0)
                : QStringLiteral("  - lines/s");
    line += figures.secondsLeft
                ? QStringLiteral("  %1 left").arg(formatDuration(*figures.secondsLeft))
                : QStringLiteral("  -:-- left");
    return line;
}

QString formatDuration(double seconds, Rounding rounding) {
    const double positive = std::max(0.0, seconds);
    const qint64 whole =
        qint64(rounding == Rounding::Up ? std::ceil(positive) : std::round(positive));
    // 3725 seconds split into 1, 2 and 5, shown as 1:02:05.
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

void RateMeter::add(qint64 milliseconds, qint64 lines) {
    m_samples.append({milliseconds, lines});
    // Keep one sample older than the window, so the window is always spanned.
    while (m_samples.size() > 2 && milliseconds - m_samples[1].first >= m_windowMs)
        m_samples.removeFirst();
}

std::optional<double> RateMeter::linesPerSecond() const {
    if (m_samples.size() < 2)
        return std::nullopt;
    const qint64 ms = m_samples.last().first - m_samples.first().first;
    if (ms <= 0)
        return std::nullopt;
    return double(m_samples.last().second - m_samples.first().second) * 1000.0 / double(ms);
}

std::optional<double> RateMeter::secondsLeft(qint64 linesLeft) const {
    const auto rate = linesPerSecond();
    // A stalled target has rate 0, which would divide by zero; it has no time left to tell.
    if (!rate || *rate <= 0)
        return std::nullopt;
    return double(std::max<qint64>(0, linesLeft)) / *rate;
}
