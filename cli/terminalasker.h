#pragma once

#include "gangrun.h"

#include <QObject>

class QSocketNotifier;

// Reads the answers to questions from standard input, a line at a time,
// without holding up the event loop: the other targets go on meanwhile.
class TerminalAsker : public QObject, public QuestionAsker {
    Q_OBJECT
public:
    // `input` is the terminal's descriptor: standard input, or a test's.
    explicit TerminalAsker(Reporter& reporter, int input = 0, QObject* parent = nullptr);

    void ask(std::function<void(LineAnswer)> answered) override;
    void withdraw() override;

private:
    void readInput();

    Reporter& m_reporter;
    int m_input;
    QSocketNotifier* m_notifier;
    QByteArray m_pending;
    std::function<void(LineAnswer)> m_answered;
};
