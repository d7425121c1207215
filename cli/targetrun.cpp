/*
 * Runs one target's download and passes what the engine reports on to the owner's TargetRunEvents.
 * start() lists the files and the device and then starts the engine, whose callbacks gather line
 * counts, questions and file facts. Every ending goes through finish(), which packs these into the
 * result and tells the owner. Once the result is set, finished() is true and cancel(), abandon()
 * and answer() do nothing.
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
    case DownloadOutcome::LineFailed:
        return ExitCode::LineFailed;
    }
    // Reached only by a value without a case above; it gets the same code as InvalidChoice.
    return ExitCode::Usage;
}

// Yes skips the failed line and goes on; whatever is neither Yes nor SendAgain aborts.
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

// The engine is built from the port and the timers, and the lambda already sets the port's device
// path, so both must stay declared before the engine in the class.
TargetRun::TargetRun(const PortChoice& port, const LoaderSettings& settings,
                     const QString& programFolder, Clock& clock, TargetRunEvents& events)
    : m_name(port.name()), m_events(events), m_programFolder(programFolder), m_choice(port),
      m_port(programFolder), m_engine(m_port, clock, m_timers, [&] {
          // A copy of its own, since the port index differs from target to target while the
          // settings are shared.
          LoaderSettings own = settings;
          // Without a device for the port, the engine gets a zero-based index instead: port number
          // 3 becomes index 2.
          const QString device = deviceFor(port, programFolder);
          if (!device.isEmpty())
              m_port.setDevicePath(device);
          else
              own.PortIndex = port.number - 1;
          return own;
      }()) {
    m_engine.setExactPaths(true);
    m_engine.setDamagedFiles(DownloadEngine::DamagedFiles::Refuse);
    m_engine.addListener(*this);
}

// The flag is kept beside the engine's setting because fileRead() tells the owner from it whether
// a damaged file is refused.
void TargetRun::setForce(bool force) {
    m_force = force;
    m_engine.setDamagedFiles(force ? DownloadEngine::DamagedFiles::Send
                                   : DownloadEngine::DamagedFiles::Refuse);
}

TargetRun::~TargetRun() {
    m_engine.Abandon();
    ClosePort(m_port);
}

void TargetRun::start(bool wait) {
    m_elapsed.start();
    // Every chosen file is logged, also one that is never read.
    m_files.clear();
    // The size of -1 marks an entry as not yet read, and the absolute path is what fileRead()
    // finds it by.
    for (const QString& path : m_engine.chosenFiles())
        m_files.append({QFileInfo(path).absoluteFilePath(), -1, {}});
    recordDevice();
    m_timers.attach(m_engine);
    m_engine.DownloadFiles(wait ? 1 : 0);
}

void TargetRun::setReset(ResetLines lines, int milliseconds) {
    // Only prepared here; phaseChanged() starts it. The callbacks use this object's port, which is
    // declared earlier and so outlives the pulse. A second call replaces the first pulse.
    m_reset = std::make_unique<ResetPulse>(
        lines, milliseconds, [this] { return m_port.modemLines(); },
        [this](const ResetPulse::ModemLines& state) { return m_port.setModemLines(state); });
}

void TargetRun::cancel() {
    // Only a request: the result is set later, when downloadEnded() arrives.
    if (!finished())
        m_engine.Command4Click();
}

void TargetRun::abandon() {
    if (finished())
        return;
    // Engine and port are dealt with before finish(), so the owner hears of the end only after the
    // port has been closed.
    m_engine.Abandon();
    ClosePort(m_port);
    finish(ExitCode::Cancelled, QStringLiteral("Download cancelled."));
}

void TargetRun::answer(LineAnswer answer) {
    // An answer that comes after the end, or with no question open, is dropped.
    if (finished() || !m_engine.boxOpen())
        return;
    if (answer == LineAnswer::Resend)
        m_engine.sendLineAgain();
    else
        m_engine.boxClosed(answer == LineAnswer::Skip);
}

ProgressFigures TargetRun::figures() const {
    const DownloadProgress& progress = m_progress.progress();
    ProgressFigures figures;
    figures.target = m_name;
    figures.file = QFileInfo(progress.path).fileName();
    figures.total = progress.total;
    figures.sent = progress.sent;
    figures.linesPerSecond = progress.linesPerSecond;
    figures.secondsLeft = progress.secondsLeft;
    return figures;
}

// The device and its adapter as they are while the target is there: one that
// leaves after its last answer is still logged as the one written to.
void TargetRun::recordDevice() {
    m_deviceAtOpen = deviceFor(m_choice, m_programFolder);
    m_usbSerialNumber = usbSerialNumberOf(m_deviceAtOpen);
}

void TargetRun::portOpened() {
    recordDevice();
}

void TargetRun::fileRead(int, const QString& path, const FirmwareFacts& facts) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The loop does not stop at a match, so a file chosen twice has both entries filled. An entry
    // with a size of 0 or more is kept, so a later reading does not replace the first.
    for (LoggedFile& file : m_files)
        if (file.path == absolute && file.size < 0)
            file = {absolute, facts.size, facts.sha256};
    if (facts.check.check.fault)
        m_events.fileFault(*this, path, facts, !m_force);
}

void TargetRun::phaseChanged(DownloadPhase phase, const QString& text) {
    m_phase = phase;
    if (phase == DownloadPhase::EndOfFileWait) {
        // The meter must hear of it first, because figures() takes its numbers from the meter.
        m_progress.linesDone();
        m_events.linesDone(*this, figures());
    }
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

void TargetRun::fileStarted(int fileKind, const QString& path, qint64 lines) {
    m_progress.fileStarted(fileKind, path, lines, m_elapsed.elapsed());
}

void TargetRun::lineSent(const SentLine& line) {
    // A line that goes out three times counts as one line and two re-sends. A re-send reaches the
    // meter but gives the owner no progress call.
    if (line.send == 1)
        ++m_lines;
    else
        ++m_resends;
    m_progress.lineSent(line, m_elapsed.elapsed());
    if (line.send == 1)
        m_events.lineProgress(*this, figures());
}

void TargetRun::questionAsked(const LineQuestion& question) {
    m_events.questionAsked(*this, question);
}

void TargetRun::questionAnswered(const LineQuestion& question, QuestionAnswer answer) {
    const LineAnswer given = lineAnswerFor(answer);
    // The name stored is that of the translated answer, so a Yes is listed as a skip.
    m_questions.append({question.text, lineAnswerName(given)});
    m_events.questionAnswered(*this, question, given);
}

void TargetRun::downloadEnded(const DownloadEnd& end) {
    const ExitCode code = exitCodeFor(end.outcome);
    // A text "A" with details "B" becomes "A (B)".
    QString text = end.details.isEmpty()
                       ? end.text
                       : end.text + QStringLiteral(" (") + end.details + QLatin1Char(')');
    // Other outcomes keep an empty text as it is.
    if (text.isEmpty() && code == ExitCode::Cancelled)
        text = QStringLiteral("Download cancelled.");
    finish(code, text);
}

void TargetRun::finish(ExitCode code, const QString& text) {
    m_timers.timer1()->stop();
    // phase() holds nothing once the download has ended.
    m_phase.reset();
    TargetResult result;
    result.target = m_name;
    result.code = code;
    result.text = text;
    result.lines = m_lines;
    result.resends = m_resends;
    result.bootloaderVersion = m_version;
    result.questions = m_questions;
    result.device = m_deviceAtOpen;
    result.usbSerialNumber = m_usbSerialNumber;
    result.files = m_files;
    // The clock is not valid when abandon() comes before start(), and the time is then 0;
    // otherwise 1500 ms gives 1.5.
    result.seconds = m_elapsed.isValid() ? m_elapsed.elapsed() / 1000.0 : 0;
    // Set before the call below, so that the owner can already use finished() and result() inside
    // it; result() needs a value to be there.
    m_result = result;
    m_events.targetEnded(*this);
}
