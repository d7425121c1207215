#pragma once

#include "downloadevents.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Lines per second over the last few seconds, so that a stall shows soon and
// the time left follows the present rate rather than the average since start.
class RateMeter {
public:
    explicit RateMeter(qint64 windowMs = 5000) : m_windowMs(windowMs) {}

    void add(qint64 milliseconds, qint64 lines);
    void reset() { m_samples.clear(); }

    std::optional<double> linesPerSecond() const;
    std::optional<double> secondsLeft(qint64 linesLeft) const;

private:
    qint64 m_windowMs;
    QList<std::pair<qint64, qint64>> m_samples; // (milliseconds, lines)
};

// Whole percent of `sent` out of `total`, 0 to 100.
int progressPercent(qint64 sent, qint64 total);

// Where the file being sent stands.
struct DownloadProgress {
    int fileKind = 0;
    QString path;
    qint64 sent = 0;  // lines sent at least once
    qint64 total = 0; // lines the file will send; blank lines are not sent
    std::optional<double> linesPerSecond;
    std::optional<double> secondsLeft;

    int percent() const { return progressPercent(sent, total); }
};

// The figures of a download as its events tell them: the window's progress
// bar and time left and the command line's progress lines both come from
// here, so they agree.
class ProgressMeter {
public:
    void fileStarted(int fileKind, const QString& path, qint64 lines, qint64 milliseconds);
    // A first send of a line counts; a send again does not.
    void lineSent(const SentLine& line, qint64 milliseconds);
    // Every line of the file has gone.
    void linesDone();

    const DownloadProgress& progress() const { return m_progress; }

private:
    DownloadProgress m_progress;
    RateMeter m_rate;
};

// Whole seconds as m:ss, or h:mm:ss from an hour up. A time left rounds up, so
// that it never reads 0:00 while lines remain; a time taken to the nearest.
enum class Rounding { Up, Nearest };
QString formatDuration(double seconds, Rounding rounding = Rounding::Up);

// "0:12 left", or "-:-- left" while there is no rate to tell.
QString timeLeftText(const std::optional<double>& secondsLeft);
