/*
 * Turns line counts and times handed in by the caller into a percentage, a rate and a time left. A
 * file's start clears the rate samples, each first send of a line adds one and refreshes the
 * figures, and the end of the lines sets the count to the total. No clock is read here, so the
 * times given for one file must come from the same clock.
 */
#include "downloadprogress.h"

#include <algorithm>
#include <cmath>

// With a 5000 ms window and samples at 0, 3000, 6000 and 8000, the first is dropped, since 8000 -
// 3000 still spans the window.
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
    // Samples within the same millisecond give no rate, which also keeps the divisor below from
    // being zero.
    if (ms <= 0)
        return std::nullopt;
    return double(m_samples.last().second - m_samples.first().second) * 1000.0 / double(ms);
}

std::optional<double> RateMeter::secondsLeft(qint64 linesLeft) const {
    const auto rate = linesPerSecond();
    if (!rate || *rate <= 0)
        return std::nullopt;
    return double(std::max<qint64>(0, linesLeft)) / *rate;
}

int progressPercent(qint64 sent, qint64 total) {
    if (total <= 0)
        return 0;
    // The division truncates: 199 of 200 gives 99, so 100 shows only once the count reaches the
    // total.
    return int(std::clamp<qint64>(sent * 100 / total, 0, 100));
}

void ProgressMeter::fileStarted(int fileKind, const QString& path, qint64 lines,
                                qint64 milliseconds) {
    m_progress = DownloadProgress{fileKind, path, 0, std::max<qint64>(lines, 0), {}, {}};
    m_rate.reset();
    // This starting sample lets the first line sent already yield a rate.
    m_rate.add(milliseconds, 0);
}

void ProgressMeter::lineSent(const SentLine& line, qint64 milliseconds) {
    // A repeated send leaves rate and time left as they stood; the next new line's sample brings
    // in the time lost.
    if (line.send != 1)
        return;
    m_progress.sent = std::min(m_progress.sent + 1, m_progress.total);
    m_rate.add(milliseconds, m_progress.sent);
    m_progress.linesPerSecond = m_rate.linesPerSecond();
    m_progress.secondsLeft = m_rate.secondsLeft(m_progress.total - m_progress.sent);
}

void ProgressMeter::linesDone() {
    m_progress.sent = m_progress.total;
    m_progress.secondsLeft = 0;
}

QString formatDuration(double seconds, Rounding rounding) {
    const double positive = std::max(0.0, seconds);
    // Rounding comes before the split, so seconds never show as 60: 59.2 gives 1:00 rounded up and
    // 0:59 to the nearest.
    const qint64 whole =
        qint64(rounding == Rounding::Up ? std::ceil(positive) : std::round(positive));
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString timeLeftText(const std::optional<double>& secondsLeft) {
    return secondsLeft ? QStringLiteral("%1 left").arg(formatDuration(*secondsLeft))
                       : QStringLiteral("-:-- left");
}
