#include "bootloader/virtualtarget.h"

#include "bootloader/precisetimer.h"

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <unistd.h>

VirtualTarget::VirtualTarget(TargetProtocol protocol, TargetBehaviour behaviour, QObject* parent)
    : QObject(parent), m_target(std::move(protocol), std::move(behaviour)),
      m_timer(new PreciseTimer(this)) {
    connect(&m_terminal, &PseudoTerminal::received, this, &VirtualTarget::arrived);
    connect(m_timer, &PreciseTimer::timeout, this, &VirtualTarget::pump);
}

VirtualTarget::~VirtualTarget() {
    stop();
}

void VirtualTarget::setAnswerDelay(int milliseconds) {
    m_answerDelayNs = qint64(std::max(milliseconds, 0)) * 1'000'000;
}

void VirtualTarget::setBaud(int baud) {
    m_baud = std::max(baud, 0);
    m_incoming = WireSchedule(m_baud);
    m_outgoing = WireSchedule(m_baud);
}

bool VirtualTarget::start(const QString& linkPath, QString* error) {
    stop();
    if (!m_terminal.open(error))
        return false;
    if (!m_terminal.linkAs(linkPath, error)) {
        m_terminal.close();
        return false;
    }
    send(m_target.powerOn(), PreciseTimer::nowNs());
    publishEvents();
    pump();
    return true;
}

void VirtualTarget::stop() {
    m_timer->stop();
    m_terminal.close();
    setBaud(m_baud); // forget what was still on the wire
}

void VirtualTarget::reset() {
    send(m_target.reset(), PreciseTimer::nowNs());
    publishEvents();
    pump();
}

void VirtualTarget::arrived(const QByteArray& bytes) {
    takeArrival(bytes, PreciseTimer::nowNs());
    pump();
}

void VirtualTarget::takeArrival(const QByteArray& bytes, qint64 nowNs) {
    if (m_lineAnswerLeftNs) {
        m_reactions.add(nowNs - *m_lineAnswerLeftNs);
        m_lineAnswerLeftNs.reset();
    }
    m_incoming.queue(bytes, nowNs);
}

void VirtualTarget::send(const QByteArray& answer, qint64 readyNs) {
    m_outgoing.queue(answer, readyNs + m_answerDelayNs);
}

// Moves whatever the wire has carried by now, then sleeps until the next
// write is through.
void VirtualTarget::pump() {
    carry(PreciseTimer::nowNs());
    const std::optional<qint64> next = nextWakeNs();
    if (next && m_terminal.isOpen())
        m_timer->startAt(*next);
    else
        m_timer->stop();
}

// Incoming bytes to the target, its answers out to the terminal.
void VirtualTarget::carry(qint64 nowNs) {
    qint64 lastInputEnd = nowNs;
    const QByteArray input = m_incoming.takeDue(nowNs, &lastInputEnd);
    if (!input.isEmpty()) {
        // The answer starts when the byte that prompted it has arrived, not
        // when this pass happened to run.
        send(m_target.receive(input), lastInputEnd);
        publishEvents();
    }
    const QByteArray output = m_outgoing.takeDue(nowNs);
    if (!output.isEmpty()) {
        m_bytesSent += output.size();
        m_terminal.write(output);
        if (m_lineAnswerQueued && m_outgoing.isEmpty()) {
            m_lineAnswerLeftNs = PreciseTimer::nowNs();
            m_lineAnswerQueued = false;
        }
    }
}

// The target's reading is only seen through its answer: waking once a whole
// line has come in changes nothing the loader can see, and saves a pass per
// 87 us at 115200 baud. Its answers are another matter: on a paced line each
// character is written on its own once it has passed, as a real line hands
// "?V1.30" over a character at a time, never the whole answer in one write.
std::optional<qint64> VirtualTarget::nextWakeNs() const {
    std::optional<qint64> next = m_incoming.nextWriteDoneNs();
    const auto outNext =
        m_baud > 0 ? m_outgoing.nextCharacterDoneNs() : m_outgoing.nextWriteDoneNs();
    if (outNext)
        next = next ? std::min(*next, *outNext) : *outNext;
    return next;
}

namespace {
volatile std::sig_atomic_t caughtSignal = 0;
void noteSignal(int number) {
    caughtSignal = number;
}

timespec durationSpec(qint64 ns) {
    return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}
} // namespace

int VirtualTarget::serveWithoutEventLoop(std::initializer_list<int> signalNumbers) {
    m_timer->stop();
    // The signals get through only while the loop waits, so none can slip in
    // between a look at the flag and the wait.
    sigset_t watched;
    sigemptyset(&watched);
    struct sigaction action {};
    action.sa_handler = noteSignal;
    for (const int number : signalNumbers) {
        sigaddset(&watched, number);
        sigaction(number, &action, nullptr);
    }
    sigset_t whileWaiting;
    sigprocmask(SIG_BLOCK, &watched, &whileWaiting);

    int stopSignal = 0;
    char buffer[4096];
    while (m_terminal.isOpen()) {
        const int number = caughtSignal;
        caughtSignal = 0;
        if (number == SIGUSR1) {
            send(m_target.reset(), PreciseTimer::nowNs());
            publishEvents();
        } else if (number != 0) {
            stopSignal = number;
            break;
        }
        const qint64 now = PreciseTimer::nowNs();
        carry(now);
        pollfd terminal{m_terminal.descriptor(), POLLIN, 0};
        if (m_terminal.pendingOutput() > 0)
            terminal.events |= POLLOUT;
        timespec timeout{};
        const std::optional<qint64> next = nextWakeNs();
        if (next)
            timeout = durationSpec(std::max<qint64>(*next - now, 0));
        if (::ppoll(&terminal, 1, next ? &timeout : nullptr, &whileWaiting) <= 0)
            continue; // a signal, or the wire's next moment
        const qint64 woke = PreciseTimer::nowNs();
        if (terminal.revents & POLLOUT)
            m_terminal.write({});
        if (terminal.revents & POLLIN) {
            QByteArray bytes;
            ssize_t n = 0;
            while ((n = ::read(terminal.fd, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, n);
            if (!bytes.isEmpty())
                takeArrival(bytes, woke);
        }
    }
    sigprocmask(SIG_SETMASK, &whileWaiting, nullptr);
    return stopSignal;
}

void VirtualTarget::publishEvents() {
    for (const TargetEvent& event : m_target.takeEvents()) {
        emit eventOccurred(event);
        switch (event.kind) {
        case TargetEvent::RecordAccepted:
        case TargetEvent::RecordRejected:
            // A dropped or silent answer has nothing to react to.
            m_lineAnswerQueued = m_lineAnswerQueued || !event.answer.isEmpty();
            emit lineReceived(event.line, event.resend);
            break;
        case TargetEvent::FileCompleted:
            emit lineReceived(event.line, event.resend);
            emit fileCompleted(event.eeprom, event.withErrors);
            break;
        default:
            break;
        }
    }
}
