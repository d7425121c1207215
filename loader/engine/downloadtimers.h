#pragma once

#include "downloadview.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class DownloadEngine;

// The clock of the real program. It is monotonic, so a change of the system
// time (or midnight) cannot stretch or cut short a wait.
class SteadyClock : public Clock {
public:
    SteadyClock() { m_elapsed.start(); }
    qint64 wholeSeconds() const override { return m_elapsed.elapsed() / 1000; }
    qint64 milliseconds() const override { return m_elapsed.elapsed(); }

private:
    QElapsedTimer m_elapsed;
};

// The window's Timer1 (60 ms, running from start-up) and Timer3 (1 s, run by
// the download while lines are sent), wired to a download engine.
class DownloadTimers : public QObject, public TimerControl {
    Q_OBJECT
public:
    explicit DownloadTimers(QObject* parent = nullptr);

    // Connects both timers to `engine` and starts Timer1.
    void attach(DownloadEngine& engine);

    void setTimer3Enabled(bool enabled) override;
    void letEventsRun() override;

    QTimer* timer1() { return &m_timer1; }
    QTimer* timer3() { return &m_timer3; }

private:
    QTimer m_timer1;
    QTimer m_timer3;
    DownloadEngine* m_engine = nullptr;
};
