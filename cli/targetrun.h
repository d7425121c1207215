#pragma once

#include "clioptions.h"
#include "downloadengine.h"
#include "exitcodes.h"
#include "progress.h"
#include "qtserialportcontrol.h"
#include "report.h"
#include "resetpulse.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

ExitCode exitCodeFor(DownloadOutcome outcome);

class TargetRun;

// What a target tells the gang it belongs to.
class TargetRunEvents {
public:
    virtual ~TargetRunEvents() = default;
    virtual void phaseChanged(TargetRun& target, const QString& text) = 0;
    // The download waits until TargetRun::answer() is called, at once or later.
    virtual void questionAsked(TargetRun& target, const QString& text) = 0;
    virtual void targetEnded(TargetRun& target) = 0;
};

// The target's port: the engine's Qt serial port, counting on the way out the
// lines sent while a file's lines are being sent and which of them went again.
class CountingPort : public QtSerialPortControl {
public:
    using QtSerialPortControl::QtSerialPortControl;

    bool output(const QByteArray& bytes) override;
    void setCounting(bool counting);

    qint64 lines() const { return m_lines; }
    qint64 resends() const { return m_resends; }

private:
    bool m_counting = false;
    QByteArray m_last;
    qint64 m_lines = 0;
    qint64 m_resends = 0;
};

// One target: its port, its engine and the engine's view, the download's
// boxes answered through the gang. Several run side by side in one event loop.
class TargetRun : public DownloadView, public TimerControl {
public:
    TargetRun(const PortChoice& port, const LoaderSettings& settings, const QString& programFolder,
              Clock& clock, TargetRunEvents& events);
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

    // Lines of the file being sent; nothing outside the line phase.
    std::optional<ProgressFigures> progress(qint64 milliseconds);
    QString phase() const { return m_phase; }
    bool waitingForEndOfFile() const { return m_endOfFileWait; }
    int questionsForLine() const { return m_questionsForLine; }
    float bootloaderVersion() const { return m_engine.BootloaderVersion(); }
    // A rate outside the window's list, for a download whose speed index is -1.
    void setBaudRate(qint32 rate) { m_port.setBaudRate(rate); }
    // With the wait handshake: a reset pulse on these lines once the port is open.
    void setReset(ResetLines lines, int milliseconds);

    // DownloadView
    LoaderSettings currentSettings() const override { return m_settings; }
    void SetBusyState() override {}
    void SetIdleState() override {}
    void setStatusText(const QString& text) override;
    void setLinesRemainingText(const QString&) override {}
    void showLinesRemaining() override {}
    void showVersionText(const QString& text) override;
    void focusBrowseButton(BrowseButton) override {}
    void refuseEepromChoice() override {}
    void disableCancelButton() override {}
    void showMessage(const QString& text) override;
    void showWarning(const QString& text, const QString& details) override;
    void askYesNo(const QString& text) override;
    void downloadEnded(DownloadOutcome outcome) override;

    // TimerControl: Timer3 only refreshes the window's count, which the
    // progress here reads from the engine instead.
    void setTimer3Enabled(bool enabled) override;

private:
    void finish(ExitCode code, const QString& text);

    QString m_name;
    LoaderSettings m_settings;
    TargetRunEvents& m_events;
    CountingPort m_port;
    QTimer m_timer1;
    DownloadEngine m_engine;

    QElapsedTimer m_elapsed;
    QString m_phase;
    QString m_lastBox; // the latest box's text: the outcome's, once the download ends
    bool m_sendingLines = false;
    bool m_endOfFileWait = false;
    qint64 m_linesAtFileStart = 0;
    int m_questionsForLine = 0;
    qint64 m_lineOfQuestion = -1;
    RateMeter m_rate;
    std::optional<TargetResult> m_result;
    std::unique_ptr<ResetPulse> m_reset;
};
