#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Where one target's file stands, as one progress line shows it.
struct ProgressFigures {
    QString target; // "COM1" or a device path
    QString file;   // the file's name, without its folder
    qint64 sent = 0;
    qint64 total = 0;
    std::optional<double> linesPerSecond; // nothing until there is a rate to tell
    std::optional<double> secondsLeft;

    int percent() const;
};

// "COM1  blink.hex  120/512 lines  23%  410 lines/s  0:01 left"
QString progressLine(const ProgressFigures& figures);

// Whole seconds as m:ss, or h:mm:ss from an hour up. A time left rounds up, so
// that it never reads 0:00 while lines remain; a time taken to the nearest.
enum class Rounding { Up, Nearest };
QString formatDuration(double seconds, Rounding rounding = Rounding::Up);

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
