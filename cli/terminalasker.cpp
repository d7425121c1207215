/*
 * Waits for an answer on a descriptor through a socket notifier that is enabled only while a
 * question is open. ask() stores the callback, readInput() gathers bytes until a line parses and
 * then calls it, and withdraw() drops it uncalled.
 */
#include "terminalasker.h"

#include <QSocketNotifier>

#include <termios.h>
#include <unistd.h>

TerminalAsker::TerminalAsker(Reporter& reporter, int input, QObject* parent)
    : QObject(parent), m_reporter(reporter), m_input(input),
      m_notifier(new QSocketNotifier(input, QSocketNotifier::Read, this)) {
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminalAsker::readInput);
}

void TerminalAsker::ask(std::function<void(LineAnswer)> answered) {
    m_answered = std::move(answered);
    // Keys pressed before the question was there answer nothing.
    ::tcflush(m_input, TCIFLUSH);
    m_pending.clear();
    m_notifier->setEnabled(true);
}

void TerminalAsker::withdraw() {
    m_answered = nullptr;
    m_notifier->setEnabled(false);
}

void TerminalAsker::readInput() {
    char buffer[256];
    const ssize_t n = ::read(m_input, buffer, sizeof buffer);
    // The end of the input leaves nobody to ask: the safe answer.
    std::optional<LineAnswer> answer = n <= 0 ? std::optional(LineAnswer::Abort) : std::nullopt;
    if (n > 0) {
        m_pending.append(buffer, n);
        const qsizetype end = m_pending.indexOf('\n');
        // A partial line stays in m_pending until a later read brings its end.
        if (end < 0)
            return;
        answer = parseLineAnswer(QString::fromLocal8Bit(m_pending.left(end)));
        m_pending.clear();
        if (!answer) {
            m_reporter.reprompt();
            return;
        }
    }
    m_notifier->setEnabled(false);
    // The member is emptied before the call, so a callback that calls ask() again does not lose
    // its new question.
    if (auto answered = std::exchange(m_answered, nullptr))
        answered(*answer);
}
