#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns Unix signals into a Qt signal on the event loop, so the virtual
// devices can stop cleanly (and remove their links) on Ctrl+C or a kill.
// The handler only writes the signal number into a pipe, which is all a
// signal handler may safely do. A signal the process was started with
// ignored (nohup, a background job) stays ignored. One watcher per process.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // False when the pipe cannot be made; the signals keep their defaults then.
    bool watch(std::initializer_list<int> signalNumbers);

signals:
    void caught(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
