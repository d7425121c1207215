/*
 * A one-shot timer on a Linux timerfd: startAt() arms it, the notifier sees the descriptor become
 * readable in the event loop, and expired() emits timeout(). Deadlines are absolute monotonic
 * times, so they must be based on nowNs().
 */
#include "bootloader/precisetimer.h"

#include <QSocketNotifier>

#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
constexpr qint64 nsPerSecond = 1'000'000'000;

// The nanosecond part must stay below one second: 1500000000 becomes 1 s and 500000000 ns.
timespec toTimespec(qint64 ns) {
    return {time_t(ns / nsPerSecond), long(ns % nsPerSecond)};
}
} // namespace

PreciseTimer::PreciseTimer(QObject* parent) : QObject(parent) {
    m_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0)
        qFatal("cannot create a timer: timerfd_create failed");
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PreciseTimer::expired);
}

PreciseTimer::~PreciseTimer() {
    // Deleted before the descriptor closes, so it never watches a closed or reused number.
    delete m_notifier;
    ::close(m_fd);
}

qint64 PreciseTimer::nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * nsPerSecond + now.tv_nsec;
}

void PreciseTimer::startAt(qint64 deadlineNs) {
    // A zero value would disarm the timer: a deadline already passed fires at once.
    itimerspec spec{};
    spec.it_value = toTimespec(deadlineNs > 0 ? deadlineNs : 1);
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    m_active = true;
}

void PreciseTimer::stop() {
    // An all-zero value disarms the timer.
    itimerspec spec{};
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
    m_active = false;
}

void PreciseTimer::expired() {
    std::uint64_t expirations = 0;
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations)
        return; // re-armed or stopped meanwhile
    // Cleared before the signal so that a slot may call startAt() again and stay active.
    m_active = false;
    emit timeout();
}
