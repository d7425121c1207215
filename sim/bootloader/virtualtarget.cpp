#include "bootloader/virtualtarget.h"

#include "bootloader/precisetimer.h"

#include <algorithm>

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
    m_incoming.queue(bytes, PreciseTimer::nowNs());
    pump();
}

void VirtualTarget::send(const QByteArray& answer, qint64 readyNs) {
    m_outgoing.queue(answer, readyNs + m_answerDelayNs);
}

// Moves whatever the wire has carried by now: incoming bytes to the target,
// its answers out to the terminal. Then sleeps until the next write is through.
void VirtualTarget::pump() {
    const qint64 now = PreciseTimer::nowNs();
    qint64 lastInputEnd = now;
    const QByteArray input = m_incoming.takeDue(now, &lastInputEnd);
    if (!input.isEmpty()) {
        // The answer starts when the byte that prompted it has arrived, not
        // when this pass happened to run.
        send(m_target.receive(input), lastInputEnd);
        publishEvents();
    }
    const QByteArray output = m_outgoing.takeDue(now);
    if (!output.isEmpty()) {
        m_bytesSent += output.size();
        m_terminal.write(output);
    }

    // Waking for every character would cost a pass per 87 us at 115200 baud.
    // A write is one line or one answer, and the target's reading is only
    // seen through its answer: waking once the whole write has passed
    // changes nothing the loader can see.
    std::optional<qint64> next = m_incoming.nextWriteDoneNs();
    if (const auto outNext = m_outgoing.nextWriteDoneNs())
        next = next ? std::min(*next, *outNext) : *outNext;
    if (next && m_terminal.isOpen())
        m_timer->startAt(*next);
    else
        m_timer->stop();
}

void VirtualTarget::publishEvents() {
    for (const TargetEvent& event : m_target.takeEvents()) {
        emit eventOccurred(event);
        switch (event.kind) {
        case TargetEvent::RecordAccepted:
        case TargetEvent::RecordRejected:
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
