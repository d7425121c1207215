#include "downloadengine.h"

#include "settingstext.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const QString ComPortErrorText = QStringLiteral("Error encountered while accessing the com port.");
const QString TransferErrorText =
    QStringLiteral("Error encountered while downloading the firmware file.");
const QString VersionLabelText = QStringLiteral("BootLoader Version: ");
const QString EndOfFileWaitText = QStringLiteral("Waiting for the end-of-file answer");

constexpr int HandshakeTries = 3;
constexpr int AnswerWaitSeconds = 3;
constexpr int SendsPerLine = 3;
constexpr int EarlierAnswerTicks = 5;
// The first tick after a byte may come at once; the second closes a whole
// tick without one.
constexpr int SilentTicksEndingTheVersion = 2;
// EEPROM writing came with bootloader 1.30, the longer answer regime with 1.28.
constexpr float EepromVersion = 1.3f;
constexpr float LaterBootloaderVersion = 1.28f;

// Protocol texts travel as the bytes they have in the settings file.
QByteArray wire(const QString& text) {
    return SettingsTextBytes(text);
}

// An empty protocol setting matches nothing: a character that is not
// configured can never be said to have arrived.
bool contains(const QByteArray& reply, const QByteArray& what) {
    return !what.isEmpty() && reply.contains(what);
}

// Where the number at `from` begins (after its blanks) and where it ends: at
// the first character that cannot continue it, or at the end of the text.
std::pair<qsizetype, qsizetype> versionNumberSpan(const QByteArray& text, qsizetype from) {
    qsizetype i = from;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    const qsizetype start = i;
    bool point = false;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] == '.' && !point))) {
        point = point || text[i] == '.';
        ++i;
    }
    return {start, i};
}

// The version after the first "V" is complete once a character that cannot
// continue its number has arrived.
bool versionComplete(const QByteArray& reply) {
    const qsizetype v = reply.indexOf('V');
    return v >= 0 && versionNumberSpan(reply, v + 1).second < reply.size();
}

// The view of a download without a window: nothing to show, and every box
// but a question closes at once; a question waits for the listener's answer.
class HeadlessView : public DownloadView {
public:
    HeadlessView(DownloadEngine& engine, const LoaderSettings& settings)
        : m_engine(engine), m_settings(settings) {}

    LoaderSettings currentSettings() const override { return m_settings; }
    void SetBusyState() override {}
    void SetIdleState() override {}
    void setStatusText(const QString&) override {}
    void setLinesRemainingText(const QString&) override {}
    void showLinesRemaining() override {}
    void showVersionText(const QString&) override {}
    void focusBrowseButton(BrowseButton) override {}
    void refuseEepromChoice() override {}
    void disableCancelButton() override {}
    void showMessage(const QString&) override { m_engine.boxClosed(true); }
    void showWarning(const QString&, const QString&) override { m_engine.boxClosed(true); }
    void askYesNo(const QString&) override {}

private:
    DownloadEngine& m_engine;
    LoaderSettings m_settings;
};

} // namespace

float readVersionNumber(const QByteArray& text) {
    const auto [start, end] = versionNumberSpan(text, 0);
    bool ok = false;
    const double number = text.mid(start, end - start).toDouble(&ok);
    if (!ok)
        return 0;
    return float(std::min(number, double(std::numeric_limits<float>::max())));
}

QString versionText(float version) {
    return QString::number(double(version), 'g', 7);
}

DownloadEngine::DownloadEngine(SerialPortControl& port, Clock& clock, TimerControl& timers,
                               DownloadView& view)
    : m_port(port), m_clock(clock), m_timers(timers), m_view(view) {
    m_port.setEventHandler(this);
}

DownloadEngine::DownloadEngine(SerialPortControl& port, Clock& clock, TimerControl& timers,
                               const LoaderSettings& settings)
    : m_port(port), m_clock(clock), m_timers(timers),
      m_ownView(std::make_unique<HeadlessView>(*this, settings)), m_view(*m_ownView) {
    m_port.setEventHandler(this);
}

void DownloadEngine::addListener(DownloadEvents& listener) {
    m_listeners.append(&listener);
}

template <typename Event> void DownloadEngine::tell(Event event) {
    for (DownloadEvents* listener : std::as_const(m_listeners))
        event(*listener);
}

void DownloadEngine::enterPhase(DownloadPhase phase, const QString& text) {
    m_view.setStatusText(text);
    tell([&](DownloadEvents& e) { e.phaseChanged(phase, text); });
}

DownloadEngine::~DownloadEngine() {
    m_port.setEventHandler(nullptr);
}

// --- Events ---------------------------------------------------------------

void DownloadEngine::DownloadFiles(int waitForBootloader) {
    if (isRunning() || m_stepping)
        return;
    m_stepping = true;
    m_deviceLost.reset();
    m_end = {};
    if (checkChoice() && readChosenFiles())
        startChecks(waitForBootloader);
    runSteps();
    m_stepping = false;
}

QStringList DownloadEngine::chosenFiles() const {
    return chosenFirmwareFiles(m_view.currentSettings(), m_pathRule);
}

void DownloadEngine::Command4Click() {
    m_cancelRequested = true;
    m_view.disableCancelButton();
    resume();
}

void DownloadEngine::Timer1Timer() {
    if (m_tickCount < EarlierAnswerTicks)
        ++m_tickCount;
    if (m_ticksSinceBytes < SilentTicksEndingTheVersion)
        ++m_ticksSinceBytes;
    resume();
}

void DownloadEngine::Timer3Timer() {
    m_view.setLinesRemainingText(QString::number(m_linesRemaining));
}

void DownloadEngine::EventsRan() {
    resume();
}

void DownloadEngine::onBytesArrived() {
    resume();
}

void DownloadEngine::onDeviceLost(const QString& reason) {
    if (!isRunning())
        return;
    m_deviceLost = reason;
    resume();
}

void DownloadEngine::boxClosed(bool yes) {
    if (!boxOpen())
        return;
    m_step = Step::Opening; // not idle, and no step runs until `then` sets one
    const auto then = std::exchange(m_afterBox, {});
    then(yes);
    resume();
}

void DownloadEngine::sendLineAgain() {
    m_sendLineAgain = true;
    boxClosed(true);
    m_sendLineAgain = false;
}

void DownloadEngine::setHeld(bool held) {
    m_held = held;
    resume();
}

void DownloadEngine::Abandon() {
    if (!isRunning())
        return;
    closeFileAndPort();
    for (auto& image : m_images)
        image.reset();
    m_afterBox = {};
    m_end = {};
    m_step = Step::Idle;
}

void DownloadEngine::resume() {
    if (m_stepping || !isRunning())
        return;
    m_stepping = true;
    runSteps();
    m_stepping = false;
}

void DownloadEngine::runSteps() {
    while (isRunning() && !m_held && advance()) {
    }
}

// One step from the current state; false when it has to wait for an event.
bool DownloadEngine::advance() {
    if (m_step == Step::BoxOpen)
        return false;
    if (m_deviceLost && m_step != Step::Opening && !outcomeKnown()) {
        transferError(*m_deviceLost);
        return true;
    }
    switch (m_step) {
    case Step::Idle:
    case Step::Opening:
    case Step::BoxOpen:
        return false;
    case Step::CheckFiles:
        return checkFiles();
    case Step::HandshakeTry:
        handshakeTry();
        return true;
    case Step::HandshakeAnswer:
        return handshakeAnswer();
    case Step::WaitForActive:
        return waitForActive();
    case Step::VersionWait:
        return versionWait();
    case Step::ReadyCheck:
        readyCheck();
        return true;
    case Step::NextLine:
        return nextLine();
    case Step::SendLine:
        sendLine();
        return true;
    case Step::LineAnswer:
        return lineAnswer();
    case Step::QuietAfterResends:
        return quietAfterResends();
    case Step::EndOfFileWait:
        return endOfFileWait();
    }
    return false;
}

// --- Choice check and opening the port ------------------------------------

bool DownloadEngine::checkChoice() {
    const LoaderSettings settings = m_view.currentSettings();
    const bool application = settings.DownloadApplication == 1;
    const bool eeprom = settings.DownloadEeprom == 1;
    const auto missing = [this](const QString& text, BrowseButton button) {
        endAfterBox(DownloadOutcome::InvalidChoice, BoxKind::Message, text, {},
                    [this, button] { m_view.focusBrowseButton(button); });
        return false;
    };
    if (application && !namesAFile(settings.ApplicationFilePath, m_pathRule))
        return missing(QStringLiteral("Select Application file to download."),
                       BrowseButton::Application);
    if (eeprom && !namesAFile(settings.EepromFilePath, m_pathRule))
        return missing(QStringLiteral("Select EEPROM file to download."), BrowseButton::Eeprom);
    m_applicationPending = application;
    m_eepromEnd.reset();
    m_currentFileKind = eeprom ? 1 : application ? 2 : 0;
    m_filesChosen = (application ? 1 : 0) + (eeprom ? 2 : 0);
    return true;
}

// Each chosen file is read once, whole, before the port is touched: a
// mistyped name is found before the target is switched into its bootloader,
// where it would otherwise be left, and what is checked, logged and sent is
// what was read now, whatever happens to the file during the download.
bool DownloadEngine::readChosenFiles() {
    const LoaderSettings settings = m_view.currentSettings();
    for (auto& image : m_images)
        image.reset();
    // EEPROM first, as they are sent; FilesChosen has 1 for the application
    // file and 2 for the EEPROM file.
    for (const int kind : {1, 2}) {
        if (!(m_filesChosen & (kind == 1 ? 2 : 1)))
            continue;
        const QString& path = kind == 1 ? settings.EepromFilePath : settings.ApplicationFilePath;
        const auto read = std::find_if(m_filesRead.cbegin(), m_filesRead.cend(),
                                       [&path](const FirmwareImage& i) { return i.path == path; });
        if (read != m_filesRead.cend()) {
            m_images[kind] = *read;
            continue;
        }
        QString error;
        m_images[kind] = readFirmwareImage(path, &error);
        if (!m_images[kind]) {
            fileError(path, error);
            return false;
        }
    }
    return true;
}

void DownloadEngine::startChecks(int waitForBootloader) {
    m_step = Step::CheckFiles;
    m_waitForBootloader = waitForBootloader;
    m_view.SetBusyState();
    m_windowBusy = true;
    m_cancelRequested = false;
    m_checkingKind = 0;
    m_checker.reset();
}

// A slice of the check at a time, with events let run between slices, so
// that a large file neither freezes the window nor keeps Cancel from it.
bool DownloadEngine::checkFiles() {
    constexpr qsizetype SliceBytes = 1024 * 1024;
    if (m_cancelRequested) {
        ending(DownloadOutcome::Cancelled);
        return true;
    }
    if (!m_checker) {
        int next = m_checkingKind + 1;
        while (next <= 2 && !m_images[next])
            ++next;
        if (next > 2) {
            openThePort();
            return true;
        }
        m_checkingKind = next;
        m_checker = std::make_unique<FirmwareImageChecker>(*m_images[m_checkingKind]);
    }
    if (!m_checker->step(SliceBytes)) {
        m_timers.letEventsRun();
        return false;
    }
    const int kind = m_checkingKind;
    const FirmwareImage& image = *m_images[kind];
    m_facts[kind] = m_checker->facts();
    m_checker.reset();
    tell([&](DownloadEvents& e) { e.fileRead(kind, image.path, m_facts[kind]); });
    const std::optional<HexFault>& fault = m_facts[kind].check.check.fault;
    if (!fault || m_damagedFiles == DamagedFiles::Send)
        return true;
    const FirmwareFileFault named{image.path, *fault};
    if (m_damagedFiles == DamagedFiles::Refuse) {
        endAfterBox(
            DownloadOutcome::FileError, BoxKind::Warning,
            QStringLiteral("The file %1 is not a sound Intel HEX file; not sent.").arg(image.path),
            fault->text());
        return true;
    }
    // No, the default, keeps a damaged file off the target.
    m_end.text = downloadAnywayText(named);
    m_step = Step::BoxOpen;
    m_afterBox = [this](bool yes) {
        if (yes)
            m_step = Step::CheckFiles;
        else
            ending(DownloadOutcome::FileError);
    };
    ++m_boxesShown;
    m_view.askYesNoDefaultNo(m_end.text);
    return true;
}

void DownloadEngine::openThePort() {
    m_step = Step::Opening;
    enterPhase(DownloadPhase::OpeningPort, QStringLiteral("Initializing the com port"));

    const LoaderSettings settings = m_view.currentSettings();
    if (!m_port.setHandshaking(Handshaking::XonXoff) || !m_port.setSettings(settings.BaudIndex))
        return comPortError();
    if (m_cancelRequested)
        return ending(DownloadOutcome::Cancelled);
    if (!m_port.setCommPort(settings.PortIndex + 1) || !m_port.openPort())
        return comPortError();
    tell([](DownloadEvents& e) { e.portOpened(); });
    if (m_cancelRequested)
        return ending(DownloadOutcome::Cancelled);

    m_view.showVersionText(VersionLabelText);
    m_version = 0;
    m_tries = 0;
    m_reply.clear();
    if (m_waitForBootloader == 0) {
        m_step = Step::HandshakeTry;
        return;
    }
    m_port.input(); // stale characters from before the button was pressed
    enterPhase(DownloadPhase::WaitingForBootloader,
               QStringLiteral("Waiting for Bootloader Active Character...Reset target..."));
    m_step = Step::WaitForActive;
}

// --- Handshakes -------------------------------------------------------------

// One try of the jump handshake, or of the ready tries that follow the wait
// for the active character. Both send, wait up to 3 seconds for anything,
// and give up after three tries.
void DownloadEngine::handshakeTry() {
    const LoaderSettings settings = m_view.currentSettings();
    if (contains(m_reply, wire(settings.BootloaderReadyChar))) {
        m_ticksSinceBytes = 0;
        m_waitStart = m_clock.wholeSeconds();
        m_step = Step::VersionWait;
        return;
    }
    if (m_tries >= HandshakeTries) {
        m_step = Step::ReadyCheck;
        return;
    }
    if (m_cancelRequested)
        return ending(DownloadOutcome::Cancelled);
    const bool jump = m_waitForBootloader == 0;
    enterPhase(jump ? DownloadPhase::JumpHandshake : DownloadPhase::ReadyHandshake,
               (jump ? QStringLiteral("Requesting Ack from target bootloader.  Try #")
                     : QStringLiteral("Requesting Bootloader Ready.  Try #")) +
                   QString::number(m_tries + 1));
    takeInput();
    const QByteArray request =
        jump ? wire(settings.JumpToBootloaderCommand) + wire(settings.StartDownloadSequence)
             : wire(settings.StartDownloadSequence);
    if (!m_port.output(request))
        return transferError(m_port.errorString());
    m_waitStart = m_clock.wholeSeconds();
    m_replyBeforeTry = m_reply.size();
    m_step = Step::HandshakeAnswer;
}

bool DownloadEngine::handshakeAnswer() {
    if (m_cancelRequested) {
        ending(DownloadOutcome::Cancelled);
        return true;
    }
    // A real line brings the reply a character at a time: the wait goes on
    // while it is arriving, until the ready character is in or a whole tick
    // has gone by without a byte, and the reply is judged whole. Ending it at
    // the first byte would spend the tries on "V", "1" and ".3" of "V1.30?".
    const qsizetype before = m_reply.size();
    takeInput();
    if (m_reply.size() > before)
        m_ticksSinceBytes = 0;
    const bool ready = contains(m_reply, wire(m_view.currentSettings().BootloaderReadyChar));
    const bool replyOver =
        m_reply.size() > m_replyBeforeTry && m_ticksSinceBytes >= SilentTicksEndingTheVersion;
    if (!ready && !replyOver && !secondsPassed(AnswerWaitSeconds))
        return false;
    // Once the application has answered, the tries never run out: only the
    // ready character or Cancel ends the jump handshake.
    if (m_waitForBootloader == 0 &&
        contains(m_reply, wire(m_view.currentSettings().BootloaderActiveChar))) {
        m_tries = 0;
        enterPhase(DownloadPhase::JumpHandshake,
                   QStringLiteral("Main code responded.  Switching to bootloader."));
    }
    ++m_tries;
    m_step = Step::HandshakeTry;
    return true;
}

bool DownloadEngine::waitForActive() {
    if (m_cancelRequested) {
        ending(DownloadOutcome::Cancelled);
        return true;
    }
    if (m_port.inBufferCount() == 0)
        return false;
    takeInput();
    const QByteArray active = wire(m_view.currentSettings().BootloaderActiveChar);
    if (contains(m_reply, active)) {
        m_tries = 0;
        m_reply.clear();
        m_step = Step::HandshakeTry;
    } else {
        // An application may talk for ever before the reset: only an end that
        // could begin the active character is kept.
        m_reply = m_reply.right(std::max<qsizetype>(active.size() - 1, 0));
    }
    return true;
}

// The bootloader is ready; its version may still be on its way, even split
// across reads. It is complete when a character ends its number, or when a
// Timer1 tick has passed without a new byte. A target that keeps sending
// digits cannot hold it past the usual answer wait, and Cancel ends it.
bool DownloadEngine::versionWait() {
    if (m_cancelRequested) {
        ending(DownloadOutcome::Cancelled);
        return true;
    }
    const qsizetype before = m_reply.size();
    takeInput();
    if (m_reply.size() > before)
        m_ticksSinceBytes = 0;
    if (!versionComplete(m_reply) && m_ticksSinceBytes < SilentTicksEndingTheVersion &&
        !secondsPassed(AnswerWaitSeconds))
        return false;
    m_step = Step::ReadyCheck;
    return true;
}

// --- Ready check, version gate and routing ------------------------------------

void DownloadEngine::readyCheck() {
    if (!contains(m_reply, wire(m_view.currentSettings().BootloaderReadyChar)))
        return endAfterBox(DownloadOutcome::HandshakeFailed, BoxKind::Message,
                           QStringLiteral("No response from target bootloader."));
    const qsizetype v = m_reply.indexOf('V');
    if (v >= 0) {
        m_reply = m_reply.mid(v + 1);
        m_version = readVersionNumber(m_reply);
    } else {
        m_version = 0;
    }

    tell([&](DownloadEvents& e) { e.bootloaderAnswered(m_version); });
    const bool versionShown = m_version >= EepromVersion;
    const QString versionLabel = VersionLabelText + versionText(m_version);
    tell([&](DownloadEvents& e) {
        e.phaseChanged(DownloadPhase::BootloaderReady, versionShown ? versionLabel : QString());
    });
    if (!versionShown) {
        if (m_filesChosen >= 2) {
            m_view.refuseEepromChoice();
            return endAfterBox(
                DownloadOutcome::HandshakeFailed, BoxKind::Message,
                QStringLiteral("Embedded Bootloader Version does not support EEPROM write."));
        }
        if (m_filesChosen == 0)
            return nothingChosen();
        return sendApplicationFile();
    }
    m_view.showVersionText(versionLabel);
    switch (m_currentFileKind) {
    case 1:
        return sendEepromFile();
    case 2:
        return sendApplicationFile();
    default:
        return nothingChosen();
    }
}

// With no file chosen a download only shows the bootloader's version.
void DownloadEngine::nothingChosen() {
    ClosePort(m_port);
    setIdle();
    endAfterBox(DownloadOutcome::InvalidChoice, BoxKind::Message,
                QStringLiteral("Check box to download code."), {},
                [this] { m_view.focusBrowseButton(BrowseButton::Application); });
}

// --- Files ------------------------------------------------------------------

void DownloadEngine::sendEepromFile() {
    const LoaderSettings settings = m_view.currentSettings();
    openFile(1);
    // "!" tells the bootloader that the application file follows.
    const QByteArray command =
        wire(settings.EepromWriteChar) + (m_applicationPending ? "!" : QByteArray());
    if (!m_port.output(command))
        return transferError(m_port.errorString());
    SendFile();
}

void DownloadEngine::sendApplicationFile() {
    m_applicationPending = false;
    m_currentFileKind = 2;
    openFile(2);
    SendFile();
}

// The file was read when the download began; its lines are those bytes.
void DownloadEngine::openFile(int fileKind) {
    const FirmwareImage& image = *m_images[fileKind];
    enterPhase(DownloadPhase::OpeningFile,
               QStringLiteral("Opening the file ") + image.path + QStringLiteral("."));
    m_filePath = image.path;
    m_file.Open(image);
}

void DownloadEngine::fileError(const QString& path, const QString& reason) {
    endAfterBox(DownloadOutcome::FileError, BoxKind::Warning,
                QStringLiteral("Error opening ") + path + QStringLiteral("."), reason);
}

void DownloadEngine::SendFile() {
    const auto lines = m_file.CountLines();
    if (!lines)
        return transferError(m_file.errorString(), DownloadOutcome::FileError);
    m_linesRemaining = m_linesAtStart = *lines;
    const qint64 linesToSend = m_facts[m_currentFileKind].linesToSend;
    tell([&](DownloadEvents& e) { e.fileStarted(m_currentFileKind, m_filePath, linesToSend); });
    enterPhase(DownloadPhase::SendingLines,
               m_currentFileKind == 1 ? QStringLiteral("Sending EEPROM File - lines remaining ")
                                      : QStringLiteral("Sending FLASH File - lines remaining "));
    m_view.setLinesRemainingText(QString::number(m_linesRemaining));
    m_view.showLinesRemaining();
    m_timers.setTimer3Enabled(true);

    const LoaderSettings settings = m_view.currentSettings();
    m_answers = {wire(settings.LineCompleteChar), wire(settings.PageErrorChar),
                 wire(settings.ChecksumErrorChar), wire(settings.FileCompleteWithErrorsChar),
                 wire(settings.FileCompleteNoErrorsChar)};
    // Each file is judged on its own answers, an empty one too.
    m_reply.clear();
    m_step = Step::NextLine;
}

bool DownloadEngine::nextLine() {
    if (m_file.AtEnd()) {
        m_view.setLinesRemainingText(QStringLiteral("0"));
        m_timers.setTimer3Enabled(false);
        m_waitStart = m_clock.wholeSeconds();
        m_step = Step::EndOfFileWait;
        // The window's status stays as it was.
        tell([](DownloadEvents& e) {
            e.phaseChanged(DownloadPhase::EndOfFileWait, EndOfFileWaitText);
        });
        return true;
    }
    if (m_cancelRequested) {
        ending(DownloadOutcome::Cancelled);
        return true;
    }
    const auto line = m_file.ReadLine();
    if (!line) {
        transferError(m_file.errorString(), DownloadOutcome::FileError);
        return true;
    }
    // An empty line is neither sent nor counted, but it lets events run as
    // every line does, so that a file of empty lines cannot hold the program.
    if (line->isEmpty()) {
        m_timers.letEventsRun();
        return false;
    }
    m_lineText = *line;
    m_sends = m_sendsOfLine = m_questionsOfLine = 0;
    m_step = Step::SendLine;
    return true;
}

void DownloadEngine::sendLine() {
    // A target cannot answer a line before it is sent: whatever waits now is
    // a late answer to an earlier line (or send) and must not count for this one.
    m_port.input();
    m_reply.clear();
    if (!m_port.output(m_lineText))
        return transferError(m_port.errorString());
    ++m_sendsOfLine;
    tell([line = currentLine()](DownloadEvents& e) { e.lineSent(line); });
    if (laterBootloader())
        m_waitStart = m_clock.wholeSeconds();
    else
        m_tickCount = 0;
    m_step = Step::LineAnswer;
}

bool DownloadEngine::lineAnswer() {
    takeInput();
    const bool later = laterBootloader();
    const bool waitOver =
        later ? secondsPassed(AnswerWaitSeconds) : m_tickCount >= EarlierAnswerTicks;
    // A target that restarts announces it at once; sending the line again to
    // a bootloader that has left its download mode only wastes the waits.
    const bool restarted = later && targetRestarted();
    if (!lineAnswered() && !restarted && !m_cancelRequested && !waitOver)
        return false;
    // Cancel ends the wait and the download with it: the target is not
    // written to again, nor is the user asked about a line they gave up.
    if (m_cancelRequested) {
        judge(lineAnswered() ? verdict() : LineVerdict::Cancelled);
        ending(DownloadOutcome::Cancelled);
        return true;
    }
    judge(verdict());

    // A page error is final; a checksum error or silence from a later
    // bootloader sends the line again, three sends in all.
    if (contains(m_reply, m_answers.pageError) || fileCompleteOrLineComplete() || !later ||
        restarted)
        m_sends = SendsPerLine;
    else
        ++m_sends;
    if (m_sends < SendsPerLine)
        m_step = Step::SendLine;
    else
        reportLine();
    return true;
}

void DownloadEngine::reportLine() {
    const QString line = QString::number(m_linesAtStart - m_linesRemaining + 1);
    QString question;
    if (contains(m_reply, m_answers.checksumError))
        question = QStringLiteral("Checksum error at line ") + line;
    else if (contains(m_reply, m_answers.pageError))
        question = QStringLiteral("Error writing to flash at line ") + line;
    else if (laterBootloader() && !fileCompleteOrLineComplete())
        question = QStringLiteral("Did not receive a response after sending line ") + line +
                   (targetRestarted() ? QStringLiteral(": the target restarted during the transfer")
                                      : QString());
    const auto goOn = [this] {
        --m_linesRemaining;
        // The protocol numbers no answer: one to an earlier send of a line
        // sent again may still be on its way, and would be taken for the next
        // line's. The next line waits until the line has been quiet for a tick.
        if (m_sendsOfLine > 1) {
            m_ticksSinceBytes = 0;
            m_waitStart = m_clock.wholeSeconds();
            m_step = Step::QuietAfterResends;
        } else {
            m_step = Step::NextLine;
        }
    };
    if (question.isEmpty())
        return goOn();
    const LineQuestion asked{question + QStringLiteral(". Continue with download?"),
                             m_currentFileKind, currentLine().number, ++m_questionsOfLine};
    askAboutLine(asked, [this, asked, question, goOn](bool yes) {
        const bool again = std::exchange(m_sendLineAgain, false);
        const QuestionAnswer answer = !yes    ? QuestionAnswer::No
                                      : again ? QuestionAnswer::SendAgain
                                              : QuestionAnswer::Yes;
        tell([&](DownloadEvents& e) { e.questionAnswered(asked, answer); });
        // Stopped after a failed line: a failure, whatever else was pressed.
        if (answer == QuestionAnswer::No) {
            m_end.text = question + QStringLiteral(". Download stopped.");
            return ending(DownloadOutcome::LineFailed);
        }
        m_reply.clear();
        if (answer == QuestionAnswer::SendAgain) {
            m_sends = 0;
            m_step = Step::SendLine;
            return;
        }
        goOn();
    });
}

// Whatever arrives now answers an earlier send of the line just done; it is
// kept (an end-of-file answer counts for the file), but the next line waits.
// A target that never falls silent cannot hold it past the answer wait.
bool DownloadEngine::quietAfterResends() {
    const qsizetype before = m_reply.size();
    takeInput();
    if (m_reply.size() > before)
        m_ticksSinceBytes = 0;
    if (m_ticksSinceBytes < SilentTicksEndingTheVersion && !m_cancelRequested &&
        !secondsPassed(AnswerWaitSeconds))
        return false;
    m_step = Step::NextLine;
    return true;
}

// The end-of-file wait gives the bootloader up to 3 seconds to say how the
// file went. Cancel does not cut it short, and only the with-errors answer
// ends it early, or the loss of a device whose answer is in (outcomeKnown).
bool DownloadEngine::endOfFileWait() {
    takeInput();
    if (!contains(m_reply, m_answers.completeWithErrors) && !secondsPassed(AnswerWaitSeconds) &&
        !m_deviceLost)
        return false;
    if (m_applicationPending) {
        m_eepromEnd = fileEnd();
        m_file.Close();
        sendApplicationFile();
        return true;
    }
    outcome();
    return true;
}

DownloadOutcome DownloadEngine::fileEnd() const {
    if (contains(m_reply, m_answers.completeNoErrors))
        return DownloadOutcome::Success;
    if (contains(m_reply, m_answers.completeWithErrors))
        return DownloadOutcome::CompletedWithErrors;
    return DownloadOutcome::NoAnswer;
}

void DownloadEngine::outcome() {
    QString text;
    DownloadOutcome outcome = fileEnd();
    switch (outcome) {
    case DownloadOutcome::Success:
        switch (m_filesChosen) {
        case 2:
            text = QStringLiteral("EEPROM File successfully downloaded.");
            break;
        case 3:
            text = QStringLiteral("Flash & EEPROM Files successfully downloaded.");
            break;
        default:
            text = QStringLiteral("Flash File successfully downloaded.");
            break;
        }
        break;
    case DownloadOutcome::CompletedWithErrors:
        text = QStringLiteral("Error encountered while downloading file.");
        break;
    default:
        text = QStringLiteral("Error encountered while downloading file.  No response from "
                              "bootloader at end of file.");
        break;
    }
    // The application file's answer alone would hide a failed EEPROM file.
    if (m_eepromEnd && *m_eepromEnd != DownloadOutcome::Success) {
        if (outcome == DownloadOutcome::Success)
            text = QStringLiteral("Flash File successfully downloaded.");
        outcome = std::max(outcome, *m_eepromEnd);
        text += *m_eepromEnd == DownloadOutcome::NoAnswer
                    ? QStringLiteral("  EEPROM File: no response from bootloader at end of file.")
                    : QStringLiteral("  EEPROM File ended with errors.");
    }
    endAfterBox(outcome, BoxKind::Message, text);
}

// --- Boxes and endings ------------------------------------------------------------

// The question is told first; a listener may answer it at once, and then no
// box goes up.
void DownloadEngine::askAboutLine(const LineQuestion& question,
                                  std::function<void(bool yes)> then) {
    m_step = Step::BoxOpen;
    m_afterBox = std::move(then);
    const int box = ++m_boxesShown;
    tell([&](DownloadEvents& e) { e.questionAsked(question); });
    if (m_step == Step::BoxOpen && m_boxesShown == box)
        m_view.askYesNo(question.text);
}

void DownloadEngine::showBox(BoxKind kind, const QString& text, const QString& details,
                             std::function<void(bool yes)> then) {
    m_step = Step::BoxOpen;
    m_afterBox = std::move(then);
    ++m_boxesShown;
    // Last thing of every step: the view may close the box from inside the call.
    switch (kind) {
    case BoxKind::Message:
        return m_view.showMessage(text);
    case BoxKind::Warning:
        return m_view.showWarning(text, details);
    case BoxKind::Question:
        return m_view.askYesNo(text);
    }
}

// The box, then the ending: whatever is still open is closed, the window goes
// back to idle and the view learns how the download went.
void DownloadEngine::endAfterBox(DownloadOutcome outcome, BoxKind kind, const QString& text,
                                 const QString& details, std::function<void()> afterBox) {
    m_end.text = text;
    m_end.details = details;
    showBox(kind, text, details, [this, outcome, afterBox = std::move(afterBox)](bool) {
        if (afterBox)
            afterBox();
        ending(outcome);
    });
}

void DownloadEngine::ending(DownloadOutcome outcome) {
    closeFileAndPort();
    for (auto& image : m_images)
        image.reset();
    if (m_windowBusy)
        setIdle();
    m_step = Step::Idle;
    m_deviceLost.reset();
    DownloadEnd end = std::exchange(m_end, {});
    end.outcome = outcome;
    tell([&](DownloadEvents& e) { e.downloadEnded(end); });
}

// The port could not be set up or opened; there is nothing to close.
void DownloadEngine::comPortError() {
    endAfterBox(DownloadOutcome::PortError, BoxKind::Warning, ComPortErrorText,
                m_port.errorString());
}

// The file and port are closed before the box goes up, so that a vanished
// device cannot keep reporting errors while the user reads it.
void DownloadEngine::transferError(const QString& details, DownloadOutcome outcome) {
    closeFileAndPort();
    endAfterBox(outcome, BoxKind::Warning, TransferErrorText, details);
}

void DownloadEngine::closeFileAndPort() {
    m_file.Close();
    m_checker.reset();
    ClosePort(m_port);
    m_timers.setTimer3Enabled(false);
}

void DownloadEngine::setIdle() {
    m_windowBusy = false;
    m_view.SetIdleState();
}

// --- Helpers ------------------------------------------------------------------

bool DownloadEngine::laterBootloader() const {
    return m_version >= LaterBootloaderVersion;
}

bool DownloadEngine::secondsPassed(int seconds) const {
    return m_clock.wholeSeconds() - m_waitStart >= seconds;
}

SentLine DownloadEngine::currentLine() const {
    return {m_currentFileKind, m_filePath, m_linesAtStart - m_linesRemaining + 1, m_sendsOfLine};
}

// In the order the questions take them.
LineVerdict DownloadEngine::verdict() const {
    if (contains(m_reply, m_answers.checksumError))
        return LineVerdict::ChecksumError;
    if (contains(m_reply, m_answers.pageError))
        return LineVerdict::PageError;
    if (fileCompleteOrLineComplete())
        return LineVerdict::Accepted;
    return LineVerdict::NoAnswer;
}

void DownloadEngine::judge(LineVerdict verdict) {
    tell([line = currentLine(), verdict](DownloadEvents& e) { e.answerJudged(line, verdict); });
}

// The last file's end-of-file answer is in: a device that goes away now (a
// target starting its application) cannot change how the download went.
bool DownloadEngine::outcomeKnown() const {
    return m_step == Step::EndOfFileWait && !m_applicationPending &&
           fileEnd() != DownloadOutcome::NoAnswer;
}

bool DownloadEngine::lineAnswered() const {
    return contains(m_reply, m_answers.lineComplete) || contains(m_reply, m_answers.pageError) ||
           contains(m_reply, m_answers.checksumError) || fileCompleteOrLineComplete();
}

// The bootloader's active character instead of an answer: the target has
// restarted in the middle of the file.
bool DownloadEngine::targetRestarted() const {
    return !lineAnswered() &&
           contains(m_reply, wire(m_view.currentSettings().BootloaderActiveChar));
}

bool DownloadEngine::fileCompleteOrLineComplete() const {
    return contains(m_reply, m_answers.lineComplete) ||
           contains(m_reply, m_answers.completeWithErrors) ||
           contains(m_reply, m_answers.completeNoErrors);
}

void DownloadEngine::takeInput() {
    if (m_port.inBufferCount() > 0)
        m_reply += m_port.input();
}
