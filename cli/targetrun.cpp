#include "targetrun.h"

#include "portlookup.h"

#include <QFileInfo>

namespace {

// The engine's status texts that start the sending of a file's lines.
bool startsLinePhase(const QString& status) {
    return status.startsWith(QLatin1String("Sending "));
}

} // namespace

ExitCode exitCodeFor(DownloadOutcome outcome) {
    switch (outcome) {
    case DownloadOutcome::Success:
        return ExitCode::Success;
    case DownloadOutcome::CompletedWithErrors:
        return ExitCode::CompletedWithErrors;
    case DownloadOutcome::NoAnswer:
        return ExitCode::NoAnswer;
    case DownloadOutcome::HandshakeFailed:
        return ExitCode::HandshakeFailed;
    case DownloadOutcome::PortError:
        return ExitCode::PortError;
    case DownloadOutcome::FileError:
        return ExitCode::FileError;
    case DownloadOutcome::Cancelled:
        return ExitCode::Cancelled;
    case DownloadOutcome::InvalidChoice:
        return ExitCode::Usage;
    }
    return ExitCode::Usage;
}

bool CountingPort::output(const QByteArray& bytes) {
    if (m_counting) {
        if (bytes == m_last)
            ++m_resends;
        else
            ++m_lines;
        m_last = bytes;
    }
    return QtSerialPortControl::output(bytes);
}

void CountingPort::setCounting(bool counting) {
    m_counting = counting;
    m_last.clear();
}

TargetRun::TargetRun(const PortChoice& port, const LoaderSettings& settings,
                     const QString& programFolder, Clock& clock, TargetRunEvents& events)
    : m_name(port.name()), m_settings(settings), m_events(events), m_port(programFolder),
      m_engine(m_port, clock, *this, *this) {
    const QString device = deviceFor(port, programFolder);
    if (!device.isEmpty())
        m_port.setDevicePath(device);
    else
        m_settings.PortIndex = port.number - 1;
    m_timer1.setInterval(60);
    QObject::connect(&m_timer1, &QTimer::timeout, [this] { m_engine.Timer1Timer(); });
}

TargetRun::~TargetRun() {
    m_engine.Abandon();
    ClosePort(m_port);
}

void TargetRun::start(bool wait) {
    m_elapsed.start();
    m_timer1.start();
    m_engine.DownloadFiles(wait ? 1 : 0);
    // The port is open and the wait for the bootloader has begun.
    if (wait && m_reset && !finished() && m_port.isPortOpen() && !m_reset->start())
        m_events.phaseChanged(*this, QStringLiteral("The port has no modem lines to reset the "
                                                    "target: reset it by hand."));
}

void TargetRun::setReset(ResetLines lines, int milliseconds) {
    m_reset = std::make_unique<ResetPulse>(
        lines, milliseconds, [this] { return m_port.modemLines(); },
        [this](const ResetPulse::ModemLines& state) { return m_port.setModemLines(state); });
}

void TargetRun::cancel() {
    if (!finished())
        m_engine.Command4Click();
}

void TargetRun::abandon() {
    if (finished())
        return;
    m_engine.Abandon();
    ClosePort(m_port);
    finish(ExitCode::Cancelled, QStringLiteral("Download cancelled."));
}

void TargetRun::answer(LineAnswer answer) {
    if (finished() || !m_engine.boxOpen())
        return;
    if (answer == LineAnswer::Resend)
        m_engine.sendLineAgain();
    else
        m_engine.boxClosed(answer == LineAnswer::Skip);
}

std::optional<ProgressFigures> TargetRun::progress(qint64 milliseconds) {
    if (!m_sendingLines || m_endOfFileWait || finished())
        return std::nullopt;
    ProgressFigures figures;
    figures.target = m_name;
    figures.file = QFileInfo(m_engine.CurrentFileKind() == 1 ? m_settings.EepromFilePath
                                                             : m_settings.ApplicationFilePath)
                       .fileName();
    // The engine counts lines remaining down from the line count less one.
    figures.total = m_engine.LinesAtStart() + 1;
    figures.sent =
        std::clamp<qint64>(m_engine.LinesAtStart() - m_engine.LinesRemaining(), 0, figures.total);
    m_rate.add(milliseconds, figures.sent);
    figures.linesPerSecond = m_rate.linesPerSecond();
    figures.secondsLeft = m_rate.secondsLeft(figures.total - figures.sent);
    return figures;
}

void TargetRun::setStatusText(const QString& text) {
    m_sendingLines = startsLinePhase(text);
    m_endOfFileWait = false;
    m_port.setCounting(m_sendingLines);
    m_rate.reset();
    // The window puts the count after the text; here it has its own line.
    m_phase = text.trimmed();
    m_events.phaseChanged(*this, m_phase);
}

void TargetRun::showVersionText(const QString& text) {
    // The bare label comes before the handshake; only a version is news.
    if (!text.trimmed().endsWith(QLatin1Char(':')))
        m_events.phaseChanged(*this, text);
}

void TargetRun::setTimer3Enabled(bool enabled) {
    // Off with the port still open: the last line is out and the download
    // waits for the end-of-file answer. (Every other ending closes the port
    // first.)
    if (!enabled && m_sendingLines && m_port.isPortOpen() && !m_endOfFileWait) {
        m_endOfFileWait = true;
        m_port.setCounting(false);
        m_phase = QStringLiteral("Waiting for the end-of-file answer");
        m_events.phaseChanged(*this, m_phase);
    }
}

void TargetRun::showMessage(const QString& text) {
    m_lastBox = text;
    m_engine.boxClosed(true);
}

void TargetRun::showWarning(const QString& text, const QString& details) {
    m_lastBox = details.isEmpty() ? text : text + QStringLiteral(" (") + details + QLatin1Char(')');
    m_engine.boxClosed(true);
}

void TargetRun::askYesNo(const QString& text) {
    const qint64 line = m_engine.LinesRemaining();
    m_questionsForLine = line == m_lineOfQuestion ? m_questionsForLine + 1 : 1;
    m_lineOfQuestion = line;
    m_events.questionAsked(*this, text);
}

void TargetRun::downloadEnded(DownloadOutcome outcome) {
    const ExitCode code = exitCodeFor(outcome);
    QString text = m_lastBox;
    if (text.isEmpty() && code == ExitCode::Cancelled)
        text = QStringLiteral("Download cancelled.");
    finish(code, text);
}

void TargetRun::finish(ExitCode code, const QString& text) {
    m_timer1.stop();
    m_sendingLines = false;
    TargetResult result;
    result.target = m_name;
    result.code = code;
    result.text = text;
    result.lines = m_port.lines();
    result.resends = m_port.resends();
    result.seconds = m_elapsed.isValid() ? m_elapsed.elapsed() / 1000.0 : 0;
    m_result = result;
    m_events.targetEnded(*this);
}
