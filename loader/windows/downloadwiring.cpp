#include "downloadwiring.h"

#include "form1.h"
#include "qtserialportcontrol.h"
#include "settingcontrols.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

FormView::FormView(Form1& form, const Clock& clock)
    : m_form(form), m_clock(clock), m_linesRemainingLeft(form.Label14->x()) {}

LoaderSettings FormView::currentSettings() const {
    return m_form.CurrentSettings();
}

void FormView::SetBusyState() {
    m_form.SetBusyState();
}

void FormView::SetIdleState() {
    m_form.SetIdleState();
}

void FormView::setStatusText(const QString& text) {
    m_form.Label2->setText(text);
    placeLinesRemaining();
}

// The count follows the status text. With a desktop font wider than the one
// the layout was drawn for, "Sending EEPROM File - lines remaining " reaches
// past Label14's place, and the number would run into the text.
void FormView::placeLinesRemaining() {
    const QLabel* status = m_form.Label2;
    const int textEnd = status->x() + status->contentsMargins().left() +
                        status->fontMetrics().horizontalAdvance(status->text()) +
                        status->fontMetrics().averageCharWidth();
    m_form.Label14->move(std::max(m_linesRemainingLeft, textEnd), m_form.Label14->y());
}

// The progress follows the download's line events: the same figures as the
// command line's progress lines.
void FormView::fileStarted(int fileKind, const QString& path, qint64 lines) {
    m_progress.fileStarted(fileKind, path, lines, m_clock.milliseconds());
    showProgress();
}

void FormView::lineSent(const SentLine& line) {
    if (line.send != 1)
        return;
    m_progress.lineSent(line, m_clock.milliseconds());
    showProgress();
}

void FormView::phaseChanged(DownloadPhase phase, const QString&) {
    if (phase != DownloadPhase::EndOfFileWait)
        return;
    m_progress.linesDone();
    showProgress();
}

// The time left goes after the count of lines remaining, clear of the version.
void FormView::showProgress() {
    const DownloadProgress& progress = m_progress.progress();
    m_form.ProgressBar1->setValue(progress.percent());
    m_form.ProgressBar1->show();
    QLabel* timeLeft = m_form.Label17;
    timeLeft->setText(timeLeftText(progress.secondsLeft));
    const QLabel* count = m_form.Label14;
    const int countEnd = count->x() +
                         count->fontMetrics().horizontalAdvance(QStringLiteral("00000")) +
                         2 * count->fontMetrics().averageCharWidth();
    const int width = timeLeft->fontMetrics().horizontalAdvance(timeLeft->text()) +
                      timeLeft->fontMetrics().averageCharWidth();
    timeLeft->setGeometry(countEnd, count->y(), width, count->height());
    timeLeft->show();
}

void FormView::setLinesRemainingText(const QString& text) {
    m_form.Label14->setText(text);
}

void FormView::showLinesRemaining() {
    m_form.Label14->show();
}

void FormView::showVersionText(const QString& text) {
    m_form.Label16->setText(text);
    m_form.Label16->show();
}

void FormView::focusBrowseButton(BrowseButton button) {
    (button == BrowseButton::Application ? m_form.Command1 : m_form.Command7)
        ->setFocus(Qt::OtherFocusReason);
}

void FormView::refuseEepromChoice() {
    m_form.Text11->setEnabled(false);
    m_form.EepromCheck->setValue(0);
    m_form.EepromCheck->setEnabled(false);
    m_form.Command7->setEnabled(false);
}

void FormView::disableCancelButton() {
    m_form.Command4->setEnabled(false);
}

void FormView::showMessage(const QString& text) {
    openBox(text, MessageIcon::None, MessageButtons::Ok, {});
}

void FormView::showWarning(const QString& text, const QString& details) {
    openBox(text, MessageIcon::Warning, MessageButtons::Ok, details);
}

void FormView::askYesNo(const QString& text) {
    openBox(text, MessageIcon::None, MessageButtons::YesNo, {});
}

// A damaged file: the box warns, and No keeps it off the target.
void FormView::askYesNoDefaultNo(const QString& text) {
    openBox(text, MessageIcon::Warning, MessageButtons::YesNo, {}, true);
}

// The boxes have told the user how it went. A missing choice has put the
// focus on its browse button; otherwise it goes back to where the download
// started, not to whatever button followed the hidden Cancel.
void FormView::downloadEnded(const DownloadEnd& end) {
    if (end.outcome != DownloadOutcome::InvalidChoice)
        m_form.FocusStartButton();
    // Ended without a box: the status strip says how.
    if (end.outcome == DownloadOutcome::Cancelled)
        m_form.Label2->setText(QStringLiteral("Idle. Download cancelled."));
    else if (end.outcome == DownloadOutcome::LineFailed)
        m_form.Label2->setText(QStringLiteral("Idle. ") + end.text);
}

void FormView::openBox(const QString& text, MessageIcon icon, MessageButtons buttons,
                       const QString& details, bool defaultNo) {
    DownloadEngine* engine = m_engine;
    m_form.OpenMessage(
        text, icon, buttons, details, m_form.Caption(),
        [engine](MessageAnswer answer) { engine->boxClosed(answer == MessageAnswer::Yes); },
        defaultNo);
}

DownloadWiring::DownloadWiring(Form1& form, const QString& programFolder, SerialPortControl* port,
                               Clock* clock)
    : m_ownPort(port ? nullptr : std::make_unique<QtSerialPortControl>(programFolder)),
      m_ownClock(clock ? nullptr : std::make_unique<SteadyClock>()),
      m_port(port ? *port : *m_ownPort), m_clock(clock ? *clock : *m_ownClock),
      m_view(form, m_clock), m_engine(m_port, m_clock, m_timers, m_view) {
    m_view.attach(m_engine);
    m_engine.addListener(m_view);
    m_timers.attach(m_engine);
}

DownloadWiring::~DownloadWiring() = default;

void DownloadWiring::abandon() {
    m_engine.Abandon();
    ClosePort(m_port);
}
