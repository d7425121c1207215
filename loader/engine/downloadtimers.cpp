/*
 * Turns two Qt timers and a zero-delay single shot into calls on the attached download engine, so
 * those calls reach it from the event loop.
 */
#include "downloadtimers.h"

#include "downloadengine.h"

DownloadTimers::DownloadTimers(QObject* parent) : QObject(parent) {
    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(60);
    m_timer3.setObjectName(QStringLiteral("Timer3"));
    m_timer3.setInterval(1000);
}

void DownloadTimers::attach(DownloadEngine& engine) {
    m_engine = &engine;
    connect(&m_timer1, &QTimer::timeout, this, [&engine] { engine.Timer1Timer(); });
    connect(&m_timer3, &QTimer::timeout, this, [&engine] { engine.Timer3Timer(); });
    m_timer1.start();
}

void DownloadTimers::setTimer3Enabled(bool enabled) {
    // Starting a running QTimer restarts its interval, so a repeated enable must leave the current
    // second alone.
    if (enabled && !m_timer3.isActive())
        m_timer3.start();
    else if (!enabled)
        m_timer3.stop();
}

void DownloadTimers::letEventsRun() {
    QTimer::singleShot(0, this, [this] {
        if (m_engine)
            m_engine->EventsRan();
    });
}
