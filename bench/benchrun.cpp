/*
 * Runs one download by DownloadEngine against a target program on a linked terminal, and
 * separately times the ping-pong program. runScenario wires port, timers, view and engine
 * together, starts the target and turns an event loop until the view goes idle or something fails.
 * The view recognises the line phase by the texts the engine shows and switches the port's
 * counters to match. Afterwards the target is stopped, its log is parsed and disagreements are
 * added to the result's failures.
 */
#include "benchrun.h"
#include "benchsupport.h"

#include "downloadengine.h"
#include "downloadtimers.h"
#include "downloadview.h"
#include "qtserialportcontrol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <sys/resource.h>

namespace {

// Compared whole with the status text the engine shows; if the two ever differ, the phase never
// starts and the run reports that.
const QString LinePhaseStatus = QStringLiteral("Sending FLASH File - lines remaining ");

// The loader's port, with the line phase's traffic counted on the way through.
class CountingPort : public SerialPortControl {
public:
    explicit CountingPort(SerialPortControl& port) : m_port(port) {}

    void setEventHandler(SerialPortEvents* handler) override { m_port.setEventHandler(handler); }
    bool setHandshaking(Handshaking mode) override { return m_port.setHandshaking(mode); }
    bool setSettings(int baudIndex) override { return m_port.setSettings(baudIndex); }
    bool setCommPort(int portNumber) override { return m_port.setCommPort(portNumber); }
    bool openPort() override { return m_port.openPort(); }
    bool isPortOpen() const override { return m_port.isPortOpen(); }
    void closePort() override { m_port.closePort(); }
    bool output(const QByteArray& bytes) override {
        if (m_counting) {
            ++m_writes;
            m_bytesOut += bytes.size();
        }
        return m_port.output(bytes);
    }
    QByteArray input() override {
        QByteArray bytes = m_port.input();
        if (m_counting)
            m_bytesIn += bytes.size();
        return bytes;
    }
    qsizetype inBufferCount() const override { return m_port.inBufferCount(); }
    QString errorString() const override { return m_port.errorString(); }

    void setCounting(bool counting) { m_counting = counting; }
    qint64 writes() const { return m_writes; }
    qint64 bytesOut() const { return m_bytesOut; }
    qint64 bytesIn() const { return m_bytesIn; }

private:
    SerialPortControl& m_port;
    bool m_counting = false;
    qint64 m_writes = 0;
    qint64 m_bytesOut = 0;
    qint64 m_bytesIn = 0;
};

// The window as the bench plays it: the application file only, at 115200
// baud on COM1. Any question or warning is a failure of the run; questions are
// answered Yes so that the run still finishes and its figures can be seen.
class BenchView : public DownloadView {
public:
    BenchView(const QString& hexPath, CountingPort& port, ScenarioResult& result)
        : m_hexPath(hexPath), m_port(port), m_result(result) {}

    // Set after construction, since the engine needs the view before it can exist; until then
    // going idle only stops the counting.
    std::function<void()> idle;
    DownloadEngine* engine = nullptr; // every box is closed at once

    LoaderSettings currentSettings() const override {
        LoaderSettings settings;
        settings.PortIndex = 0;
        settings.BaudIndex = 9;
        settings.ApplicationFilePath = m_hexPath;
        settings.DownloadApplication = 1;
        settings.DownloadEeprom = 0;
        return settings;
    }

    void SetBusyState() override {}
    void SetIdleState() override {
        m_port.setCounting(false);
        if (idle)
            idle();
    }

    void setStatusText(const QString& text) override {
        // Only the first match starts the phase: a repeat would restart the clock and lose the
        // time so far.
        if (text != LinePhaseStatus || m_started)
            return;
        m_started = true;
        m_port.setCounting(true);
        m_cpuAtStart = cpuSecondsNow();
        m_clock.start();
    }
    // Timer3 may already show "0" while the last line's answer is awaited; the
    // "0" the line phase ends with is the last one.
    void setLinesRemainingText(const QString& text) override {
        // Each "0" overwrites the figures taken at the one before, until showMessage fills the
        // outcome. It does so before calling boxClosed, so a "0" shown as the engine carries on no
        // longer counts.
        if (!m_started || m_result.outcome.size() || text != QLatin1String("0"))
            return;
        m_result.phaseSeconds = m_clock.nsecsElapsed() / 1e9;
        m_result.cpuSeconds = cpuSecondsNow() - m_cpuAtStart;
        m_result.sends = m_port.writes();
        m_result.bytesSent = m_port.bytesOut();
        m_result.bytesReceived = m_port.bytesIn();
        m_ended = true;
    }
    void showLinesRemaining() override {}
    void showVersionText(const QString&) override {}
    void focusBrowseButton(BrowseButton) override {}
    void refuseEepromChoice() override {
        m_result.failures << QStringLiteral("the EEPROM choice was refused");
    }
    void disableCancelButton() override {}

    void showMessage(const QString& text) override {
        m_result.outcome = text;
        engine->boxClosed(true);
    }
    void showWarning(const QString& text, const QString& details) override {
        m_result.failures << QStringLiteral("warning: %1 (%2)").arg(text, details);
        engine->boxClosed(true);
    }
    void askYesNo(const QString& text) override {
        m_result.failures << QStringLiteral("question: ") + text;
        engine->boxClosed(true);
    }

    bool linePhaseStarted() const { return m_started; }
    bool linePhaseEnded() const { return m_ended; }

private:
    QString m_hexPath;
    CountingPort& m_port;
    ScenarioResult& m_result;
    QElapsedTimer m_clock;
    double m_cpuAtStart = 0;
    bool m_started = false;
    bool m_ended = false;
};

// Generous: a slow run should still finish and show its figures, a stuck one
// should not hold the bench for ever.
int watchdogMilliseconds(const ScenarioSettings& settings) {
    // Ten bits go on the wire for each character, with one extra character counted per line. For
    // 47,000 bytes in 1,000 lines at 9600 baud that is 50 s, so the limit is 60,000 + 150,000 +
    // 2,000 = 212,000 ms.
    const double wireSeconds =
        settings.baud > 0 ? double(settings.fileBytes + settings.lines) * 10 / settings.baud : 0;
    return int(60'000 + wireSeconds * 3'000 + double(settings.lines) * 2);
}

// "median <m> us, 99th percentile <p> us" as both the target and the
// ping-pong print it.
void readReaction(const QString& text, ReactionFigures& figures) {
    // The count and the total are optional, and a group that took no part converts to 0: "median
    // 12.5 us, 99th percentile 40 us" gives 12.5 and 40, with count and total 0.
    static const QRegularExpression reaction(QStringLiteral(
        "(?:reaction to (\\d+) line answers: )?median ([\\d.]+) us, 99th percentile ([\\d.]+) us"
        "(?:, total ([\\d.]+) s)?"));
    const QRegularExpressionMatch match = reaction.match(text);
    if (!match.hasMatch())
        return;
    figures.count = match.captured(1).toLongLong();
    figures.medianUs = match.captured(2).toDouble();
    figures.p99Us = match.captured(3).toDouble();
    figures.totalSeconds = match.captured(4).toDouble();
}

// Without a summary in the log the counts stay at -1, which runScenario takes as no answer rather
// than as zero lines.
void readTargetSummary(ScenarioResult& result) {
    // "<n> lines received, <m> re-sent; ..." after the end-of-file record.
    static const QRegularExpression summary(
        QStringLiteral("(\\d+) lines received, (\\d+) re-sent"));
    const QRegularExpressionMatch match = summary.match(result.targetLog);
    if (match.hasMatch()) {
        result.targetLines = match.captured(1).toLongLong();
        result.targetResends = match.captured(2).toLongLong();
    }
    readReaction(result.targetLog, result.reaction);
}

// Waits in a local event loop for the finished signal, so that the target's last output can still
// be delivered while it ends. The kill after 5 s covers a target that does not react to terminate;
// the timer is tied to the loop, so it cannot fire once this has returned.
void stopTarget(QProcess& target) {
    if (target.state() == QProcess::NotRunning)
        return;
    QEventLoop loop;
    QObject::connect(&target, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5'000, &loop, [&target] { target.kill(); });
    target.terminate();
    loop.exec();
}

} // namespace

ScenarioResult runScenario(const ScenarioSettings& settings) {
    ScenarioResult result;
    const QString link = QDir(settings.folder).filePath(QStringLiteral("COM1"));
    // A link left from an earlier run would pass the isSymLink test below and could start the
    // download before the new target is ready.
    QFile::remove(link);

    QtSerialPortControl qtPort(settings.folder);
    CountingPort port(qtPort);
    SteadyClock clock;
    DownloadTimers timers;
    BenchView view(settings.hexPath, port, result);
    DownloadEngine engine(port, clock, timers, view);
    // The view's box handlers use this pointer unchecked, so it must be set before a download can
    // start.
    view.engine = &engine;
    timers.attach(engine);

    QEventLoop loop;
    bool downloadStarted = false;
    view.idle = [&loop] { loop.quit(); };
    const auto fail = [&](const QString& why) {
        result.failures << why;
        if (engine.isRunning())
            engine.Abandon();
        // Quitting a loop that is not running yet does nothing, so a failure during target.start
        // is caught by the test of the failures before exec instead.
        loop.quit();
    };

    // The process, the watcher and the watchdog are declared after the result, engine and loop
    // that their handlers capture by reference, so they are destroyed before them.
    QProcess target;
    target.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&target, &QProcess::readyReadStandardOutput, [&] {
        result.targetLog += QString::fromLocal8Bit(target.readAllStandardOutput());
    });
    // Once the run is over the target is stopped on purpose.
    const QMetaObject::Connection startError =
        QObject::connect(&target, &QProcess::errorOccurred, [&](QProcess::ProcessError) {
            fail(QStringLiteral("target program %1: %2")
                     .arg(settings.targetProgram, target.errorString()));
        });
    const QMetaObject::Connection earlyEnd =
        QObject::connect(&target, &QProcess::finished, [&](int code, QProcess::ExitStatus) {
            fail(QStringLiteral("the target program ended early (exit status %1)").arg(code));
        });

    // The download starts once the target has linked its terminal.
    QFileSystemWatcher watcher({settings.folder});
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, [&] {
        // The folder can change more than once, and for other entries than the link, so only the
        // first change with the link in place starts a download.
        if (downloadStarted || !QFileInfo(link).isSymLink())
            return;
        downloadStarted = true;
        engine.DownloadFiles(0);
    });

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        fail(QStringLiteral("gave up after %1 s with %2 lines remaining")
                 .arg(watchdog.interval() / 1000)
                 .arg(engine.LinesRemaining()));
    });
    // Runs from before the target's start, so a target that never links its terminal is given up
    // on too.
    watchdog.start(watchdogMilliseconds(settings));

    QStringList arguments{QStringLiteral("--folder"), settings.folder, QStringLiteral("--port"),
                          QStringLiteral("1"), QStringLiteral("--quiet")};
    if (settings.baud > 0)
        arguments << QStringLiteral("--baud") << QString::number(settings.baud);
    if (settings.leanTarget)
        arguments << QStringLiteral("--lean");
    target.start(settings.targetProgram, arguments);

    // A program that cannot start may say so before the loop runs.
    if (result.failures.isEmpty())
        loop.exec();
    watchdog.stop();
    // With these still connected, the terminate or kill in stopTarget would reach the fail handler
    // and add a failure to a good run.
    QObject::disconnect(startError);
    QObject::disconnect(earlyEnd);
    stopTarget(target);
    // Read only after the target has ended, because the output handler is still connected and can
    // add to the log until then.
    readTargetSummary(result);

    // Each check adds its own failure, so a run cut short lists its cause first and then what it
    // never reached.
    if (!view.linePhaseStarted())
        result.failures << QStringLiteral("the line phase never began");
    else if (!view.linePhaseEnded())
        result.failures << QStringLiteral("the line phase never ended");
    const QString expected = QStringLiteral("Flash File successfully downloaded.");
    if (result.outcome != expected)
        result.failures
            << QStringLiteral("outcome \"%1\", not \"%2\"").arg(result.outcome, expected);
    if (result.targetLines >= 0 && result.targetLines != settings.lines)
        result.failures << QStringLiteral("the target received %1 lines of %2")
                               .arg(result.targetLines)
                               .arg(settings.lines);
    return result;
}

PingPongResult runPingPong(const QString& program, qint64 lines, int lineLength, int baud) {
    PingPongResult result;
    QProcess pingPong;
    pingPong.setProcessChannelMode(QProcess::MergedChannels);
    pingPong.start(program,
                   {QString::number(lines), QString::number(lineLength), QString::number(baud)});
    // The wait allows 60 s plus 10 ms a line, so 70 s for 1,000 lines. It also returns false when
    // the program could not start, and the exit code is looked at only after a wait that
    // succeeded.
    if (!pingPong.waitForFinished(int(60'000 + lines * 10)) || pingPong.exitCode() != 0) {
        result.failure = QStringLiteral("the ping-pong %1: %2")
                             .arg(program, pingPong.errorString() + QLatin1Char(' ') +
                                               QString::fromLocal8Bit(pingPong.readAll()));
        pingPong.kill();
        return result;
    }
    const QString text = QString::fromLocal8Bit(pingPong.readAll());
    static const QRegularExpression rate(QStringLiteral("in ([\\d.]+) s: ([\\d.]+) lines/s"));
    const QRegularExpressionMatch match = rate.match(text);
    result.seconds = match.captured(1).toDouble();
    result.linesPerSecond = match.captured(2).toDouble();
    readReaction(text, result.reaction);
    // Output without the rate line leaves both figures at 0, which is how unexpected output is
    // recognised; its text then goes into the failure.
    if (result.linesPerSecond <= 0)
        result.failure = QStringLiteral("the ping-pong said: ") + text;
    return result;
}
