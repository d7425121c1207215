/*
 * Runs one download without a window and turns the engine's callbacks into a result. start() sets
 * the engine going; its events come back through the private overrides, which keep the phase,
 * file, line counts and answers and pass the news on to the TargetRunEvents given at construction.
 * Both downloadEnded() and abandon() end in finish(), which fills m_result; after that cancel(),
 * abandon() and answer() do nothing and progress() returns nothing. setReset() has to come before
 * the wait for the bootloader begins, as that phase change is what fires the pulse.
 */
#include "targetrun.h"

#include "portlookup.h"

#include <QFileInfo>

#include <algorithm>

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

LineAnswer lineAnswerFor(QuestionAnswer answer) {
    switch (answer) {
    case QuestionAnswer::Yes:
        return LineAnswer::Skip;
    case QuestionAnswer::SendAgain:
        return LineAnswer::Resend;
    case QuestionAnswer::No:
        break;
    }
    return LineAnswer::Abort;
}

TargetRun::TargetRun(const PortChoice& port, const LoaderSettings& settings,
                     const QString& programFolder, Clock& clock, TargetRunEvents& events)
    : m_name(port.name()), m_events(events), m_port(programFolder),
      m_engine(m_port, clock, m_timers, [&] {
          // Runs while m_engine is being built: m_port is declared before it and so can already
          // take the device path. With no device found the port goes by index, counted from 0:
          // number 3 becomes PortIndex 2.
          LoaderSettings own = settings;
          const QString device = deviceFor(port, programFolder);
          if (!device.isEmpty())
              m_port.setDevicePath(device);
          else
              own.PortIndex = port.number - 1;
          return own;
      }()) {
    m_engine.setExactPaths(true);
    m_engine.addListener(*this);
}

// Unlike abandon(), does not call finish().
TargetRun::~TargetRun() {
    m_engine.Abandon();
    ClosePort(m_port);
}

void TargetRun::start(bool wait) {
    // Started before the engine, since finish() takes the result's seconds from this clock.
    m_elapsed.start();
    m_timers.attach(m_engine);
    m_engine.DownloadFiles(wait ? 1 : 0);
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

// An answer that comes after the end, or with no question open, is dropped. Skip and Abort both
// close the box and differ only in the flag.
void TargetRun::answer(LineAnswer answer) {
    if (finished() || !m_engine.boxOpen())
        return;
    if (answer == LineAnswer::Resend)
        m_engine.sendLineAgain();
    else
        m_engine.boxClosed(answer == LineAnswer::Skip);
}

ProgressFigures TargetRun::figures(qint64 sent) {
    ProgressFigures figures;
    figures.target = m_name;
    figures.file = m_fileName;
    figures.total = m_fileLines;
    // Keeps the remainder passed to secondsLeft() from going negative: with a total of 100, a
    // count of 120 becomes 100 and leaves 0.
    figures.sent = std::clamp<qint64>(sent, 0, figures.total);
    figures.linesPerSecond = m_rate.linesPerSecond();
    figures.secondsLeft = m_rate.secondsLeft(figures.total - figures.sent);
    return figures;
}

std::optional<ProgressFigures> TargetRun::progress(qint64 milliseconds) {
    if (m_phase != DownloadPhase::SendingLines || finished())
        return std::nullopt;
    // The engine counts lines remaining down from the line count less one.
    const qint64 sent = m_engine.LinesAtStart() - m_engine.LinesRemaining();
    m_rate.add(milliseconds, sent);
    return figures(sent);
}

void TargetRun::phaseChanged(DownloadPhase phase, const QString& text) {
    // Set before any event goes out, so a listener that calls phase() or progress() from its
    // handler sees the new phase.
    m_phase = phase;
    if (phase == DownloadPhase::EndOfFileWait)
        m_events.linesDone(*this, figures(m_fileLines));
    // Only a version is news once the bootloader is ready.
    if (!text.isEmpty())
        m_events.phaseChanged(*this, text.trimmed());
    // The port is open and the wait for the bootloader has begun.
    if (phase == DownloadPhase::WaitingForBootloader && m_reset && !m_reset->start())
        m_events.phaseChanged(*this, QStringLiteral("The port has no modem lines to reset the "
                                                    "target: reset it by hand."));
}

void TargetRun::bootloaderAnswered(float version) {
    m_version = version;
}

void TargetRun::fileStarted(int, const QString& path, qint64 lines) {
    m_fileName = QFileInfo(path).fileName();
    m_fileLines = lines;
    // The rate starts afresh with each file, while m_lines and m_resends run on over the whole
    // download.
    m_rate.reset();
}

void TargetRun::lineSent(const SentLine& line) {
    // Sends numbered 1, 2 and 3 add one to m_lines and two to m_resends.
    if (line.send == 1)
        ++m_lines;
    else
        ++m_resends;
}

void TargetRun::questionAsked(const LineQuestion& question) {
    m_events.questionAsked(*this, question);
}

void TargetRun::questionAnswered(const LineQuestion& question, QuestionAnswer answer) {
    const LineAnswer given = lineAnswerFor(answer);
    m_questions.append({question.text, lineAnswerName(given)});
    m_events.questionAnswered(*this, question.text, given);
}

void TargetRun::downloadEnded(const DownloadEnd& end) {
    const ExitCode code = exitCodeFor(end.outcome);
    QString text = end.details.isEmpty()
                       ? end.text
                       : end.text + QStringLiteral(" (") + end.details + QLatin1Char(')');
    if (text.isEmpty() && code == ExitCode::Cancelled)
        text = QStringLiteral("Download cancelled.");
    finish(code, text);
}

void TargetRun::finish(ExitCode code, const QString& text) {
    m_timers.timer1()->stop();
    // Leaves phase() empty after the end, whatever phase the run was in.
    m_phase.reset();
    TargetResult result;
    result.target = m_name;
    result.code = code;
    result.text = text;
    result.lines = m_lines;
    result.resends = m_resends;
    result.bootloaderVersion = m_version;
    result.questions = m_questions;
    // A run abandoned before start() has no valid clock and reports 0 seconds; 2500 ms become 2.5.
    result.seconds = m_elapsed.isValid() ? m_elapsed.elapsed() / 1000.0 : 0;
    // Stored before targetEnded() goes out, because this makes finished() true and result()
    // readable for the listener.
    m_result = result;
    m_events.targetEnded(*this);
}
