/*
 * The handler and the event loop meet in a process-wide pipe, since a plain handler function gets
 * no object to work on. watch sets up the pipe and notifier before installing handlers; readPipe
 * then emits what arrives.
 */
#include "common/signalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void forwardSignal(int number) {
    const char byte = char(number);
    [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
}
} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {}

SignalWatcher::~SignalWatcher() = default;

bool SignalWatcher::watch(std::initializer_list<int> signalNumbers) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (!m_notifier) {
        m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    }
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : signalNumbers) {
        // Started with it ignored (nohup, a background job): it stays ignored.
        struct sigaction inherited {};
        if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
    return true;
}

void SignalWatcher::readPipe() {
    char number = 0;
    // One activation may cover several signals; the non-blocking read ends the loop once the pipe
    // is empty.
    while (::read(signalPipe[0], &number, 1) == 1)
        emit caught(int(number));
}
