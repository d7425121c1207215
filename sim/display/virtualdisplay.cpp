/*
 * Joins the protocol to a pseudo-terminal: incoming bytes are cut into frames, each frame goes
 * through the module, and its answer waits in a queue until due. One clock, started in the
 * constructor, gives the due times. start() and stop() bound a session, while the module's display
 * state lasts across both.
 */
#include "display/virtualdisplay.h"

#include <algorithm>

VirtualDisplay::VirtualDisplay(const DisplayOptions& options, QObject* parent)
    : QObject(parent), m_options(options), m_module(options.columns, options.lines) {
    m_options.answerDelayMs = std::max(0, m_options.answerDelayMs);
    m_module.showGreeting();
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_answerTimer, &QTimer::timeout, this, &VirtualDisplay::sendDueAnswers);
    connect(&m_terminal, &PseudoTerminal::received, this, &VirtualDisplay::onReceived);
    m_clock.start();
}

VirtualDisplay::~VirtualDisplay() {
    stop();
}

bool VirtualDisplay::start(const QString& linkPath, QString* error) {
    stop();
    if (!m_terminal.open(error))
        return false;
    if (!m_terminal.linkAs(linkPath, error)) {
        // Undoes the open, so that a failed start does not leave an unlinked terminal running.
        m_terminal.close();
        return false;
    }
    return true;
}

void VirtualDisplay::stop() {
    m_answerTimer.stop();
    m_pending.clear();
    // Dropping the unfinished frame keeps its bytes from joining the first frame after a restart.
    m_splitter.reset();
    m_terminal.close();
}

void VirtualDisplay::sendRaw(const QByteArray& bytes) {
    m_terminal.write(bytes);
}

void VirtualDisplay::onReceived(const QByteArray& bytes) {
    emit bytesReceived(bytes);
    for (const QByteArray& frame : m_splitter.feed(bytes)) {
        emit frameReceived(frame);
        const DisplayModule::Outcome outcome = m_module.handle(frame);
        if (outcome.changed)
            emit stateChanged();
        if (!outcome.answer.isEmpty() && !m_options.silent)
            queueAnswer(outcome.answer);
    }
}

void VirtualDisplay::queueAnswer(const QByteArray& answer) {
    m_pending.push_back({m_clock.elapsed() + m_options.answerDelayMs, answer});
    if (m_options.answerDelayMs == 0)
        sendDueAnswers();
    else if (!m_answerTimer.isActive())
        m_answerTimer.start(m_options.answerDelayMs);
}

void VirtualDisplay::sendDueAnswers() {
    const qint64 now = m_clock.elapsed();
    // The delay is the same for all answers, so the queue is in order of due time and the front
    // decides.
    while (!m_pending.empty() && m_pending.front().dueMs <= now) {
        // Copied and removed before the signal, so a slot that calls back finds the queue in
        // order.
        const QByteArray bytes = m_pending.front().bytes;
        m_pending.pop_front();
        m_terminal.write(bytes);
        emit answerSent(bytes);
    }
    // With the front due at 150 and `now` at 120, the timer is set for 30 ms.
    if (!m_pending.empty())
        m_answerTimer.start(int(std::max<qint64>(0, m_pending.front().dueMs - now)));
}
