#pragma once

#include "clioptions.h"
#include "downloadengine.h"
#include "downloadtimers.h"
#include "exitcodes.h"
#include "progress.h"
#include "qtserialportcontrol.h"
#include "report.h"
#include "resetpulse.h"

#include <QElapsedTimer>

#include <memory>
#include <optional>

ExitCode exitCodeFor(DownloadOutcome outcome);
LineAnswer lineAnswerFor(QuestionAnswer answer);

class TargetRun;

// What a target tells the gang it belongs to.
class TargetRunEvents {
public:
    virtual ~TargetRunEvents() = default;
    virtual void phaseChanged(TargetRun& target, const QString& text) = 0;
    // The download waits until TargetRun::answer() is called, at once or later.
    virtual void questionAsked(TargetRun& target, const LineQuestion& question) = 0;
    virtual void questionAnswered(TargetRun& target, const LineQuestion& question,
                                  LineAnswer answer) = 0;
    // A line of a file has gone out for the first time.
    virtual void lineProgress(TargetRun& target, const ProgressFigures& figures) = 0;
    // Every line of a file has been dealt with; the figures say so.
    virtual void linesDone(TargetRun& target, const ProgressFigures& figures) = 0;
    // A chosen Intel HEX file failed the check; `refused` when it is not sent.
    virtual void fileFault(TargetRun& target, const QString& path, const FirmwareFacts& facts,
                           bool refused) = 0;
    virtual void targetEnded(TargetRun& target) = 0;
};

// One target: its port, its engine without a window, and what the engine's
// events tell of it. Several run side by side in one event loop.
class TargetRun : private DownloadEvents {
public:
    TargetRun(const PortChoice& port, const LoaderSettings& settings, const QString& programFolder,
              Clock& clock, TargetRunEvents& events);
    // With `force` a file that fails the Intel HEX check is sent all the same.
    void setForce(bool force);
    // The gang's one reading of the files.
    void setFilesRead(const QList<FirmwareImage>& images) { m_engine.setFilesRead(images); }
    QStringList chosenFiles() const { return m_engine.chosenFiles(); }
    ~TargetRun() override;

    QString name() const { return m_name; }

    // Starts the download: the jump handshake, or with `wait` the wait for
    // the bootloader's announcement.
    void start(bool wait);
    // As the window's Cancel: the download stops at its next check point.
    void cancel();
    // Ends at once: file and port closed, the outcome is cancelled.
    void abandon();
    void answer(LineAnswer answer);

    bool finished() const { return m_result.has_value(); }
    const TargetResult& result() const { return *m_result; }

    std::optional<DownloadPhase> phase() const { return m_phase; }
    // A rate outside the window's list, for a download whose speed index is -1.
    void setBaudRate(qint32 rate) { m_port.setBaudRate(rate); }
    // With the wait handshake: a reset pulse on these lines once the wait for
    // the bootloader has begun.
    void setReset(ResetLines lines, int milliseconds);

private:
    void phaseChanged(DownloadPhase phase, const QString& text) override;
    void bootloaderAnswered(float version) override;
    void fileRead(int fileKind, const QString& path, const FirmwareFacts& facts) override;
    void portOpened() override;
    void fileStarted(int fileKind, const QString& path, qint64 lines) override;
    void lineSent(const SentLine& line) override;
    void questionAsked(const LineQuestion& question) override;
    void questionAnswered(const LineQuestion& question, QuestionAnswer answer) override;
    void downloadEnded(const DownloadEnd& end) override;

    ProgressFigures figures() const;
    void recordDevice();
    void finish(ExitCode code, const QString& text);

    QString m_name;
    TargetRunEvents& m_events;
    QString m_programFolder;
    PortChoice m_choice;
    QtSerialPortControl m_port;
    DownloadTimers m_timers;
    DownloadEngine m_engine;

    QElapsedTimer m_elapsed;
    std::optional<DownloadPhase> m_phase;
    bool m_force = false;
    QString m_deviceAtOpen, m_usbSerialNumber;
    QList<LoggedFile> m_files;
    ProgressMeter m_progress;
    qint64 m_lines = 0;
    qint64 m_resends = 0;
    float m_version = 0;
    QList<std::pair<QString, QString>> m_questions; // each answered, with its answer's name
    std::optional<TargetResult> m_result;
    std::unique_ptr<ResetPulse> m_reset;
};
