#pragma once

#include <QObject>

class QSocketNotifier;

// A single-shot timer with nanosecond resolution on the monotonic clock,
// served by the event loop. QTimer rounds to milliseconds, which at 115200
// baud is more than ten characters and would slow a paced line visibly.
class PreciseTimer : public QObject {
    Q_OBJECT
public:
    explicit PreciseTimer(QObject* parent = nullptr);
    ~PreciseTimer() override;

    // Fires `timeout` once the monotonic clock reaches `deadlineNs`
    // (see nowNs); a new call replaces the previous deadline.
    void startAt(qint64 deadlineNs);
    void stop();
    bool isActive() const { return m_active; }

    static qint64 nowNs();

signals:
    void timeout();

private:
    void expired();

    int m_fd = -1;
    bool m_active = false;
    QSocketNotifier* m_notifier = nullptr;
};
