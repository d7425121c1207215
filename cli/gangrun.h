#pragma once

#include "clioptions.h"
#include "reporter.h"
#include "targetrun.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// Someone who answers questions: the person at the terminal.
class QuestionAsker {
public:
    virtual ~QuestionAsker() = default;
    // Calls `answered` once, later, from the event loop.
    virtual void ask(std::function<void(LineAnswer)> answered) = 0;
    // The question is no longer wanted; `answered` must not be called.
    virtual void withdraw() = 0;
};

// Every target of one command, each with its own engine and port, side by
// side in one event loop. One target's end never stops the others.
class GangRun : public QObject, public TargetRunEvents {
    Q_OBJECT
public:
    struct Setup {
        QList<PortChoice> ports;
        LoaderSettings settings;
        QString programFolder;
        bool wait = false;
        ErrorPolicy policy = ErrorPolicy::Abort;
        std::optional<qint32> baudRate; // a rate outside the window's list
        std::optional<ResetLines> reset;
        int resetMilliseconds = DefaultResetMilliseconds;
        bool force = false; // files failing the Intel HEX check are sent all the same
    };

    // `asker` serves the Ask policy and may be null otherwise.
    GangRun(const Setup& setup, Clock& clock, Reporter& reporter, QuestionAsker* asker,
            QObject* parent = nullptr);
    ~GangRun() override;

    void start();
    // Ctrl+C: the first cancels every download at its next check point, the
    // second ends them at once.
    void interrupt();

    bool isFinished() const { return m_finished; }
    ExitCode exitCode() const;
    QList<TargetResult> results() const;
    TargetRun& target(qsizetype i) { return *m_targets[size_t(i)]; }
    qsizetype targetCount() const { return qsizetype(m_targets.size()); }

signals:
    // Every phase of every target, as the reporter hears it.
    void targetPhase(const QString& target, const QString& text);
    void finished(int exitCode);

private:
    void phaseChanged(TargetRun& target, const QString& text) override;
    void questionAsked(TargetRun& target, const LineQuestion& question) override;
    void questionAnswered(TargetRun& target, const LineQuestion& question,
                          LineAnswer answer) override;
    void lineProgress(TargetRun& target, const ProgressFigures& figures) override;
    void linesDone(TargetRun& target, const ProgressFigures& figures) override;
    void fileFault(TargetRun& target, const QString& path, const FirmwareFacts& facts,
                   bool refused) override;
    void targetEnded(TargetRun& target) override;

    void askNext();

    Setup m_setup;
    Reporter& m_reporter;
    QuestionAsker* m_asker;
    std::vector<std::unique_ptr<TargetRun>> m_targets;
    QTimer m_tick; // redraws the terminal's block of progress lines
    QStringList m_faultsTold;
    // Questions waiting for the person at the terminal, first asked first.
    QList<std::pair<TargetRun*, QString>> m_questions;
    bool m_asking = false;
    int m_interrupts = 0;
    bool m_finished = false;
};
