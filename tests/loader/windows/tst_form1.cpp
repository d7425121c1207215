/*
 * Drives the loader's main window with Qt Test as a user would, by clicks, keys, drops and menu
 * entries, and then reads its labels and what the fakes recorded. Most tests build a Window, which
 * hands a recording message box, a scripted file dialog, an in-memory serial port and a standing
 * clock to Form1 through Form1Environment. Clicks pass through the form into its download engine,
 * and the results come back as status texts, port writes and box requests. A slot ending in _data
 * fills the table of rows that the test of the same name fetches with QFETCH. The tests of the
 * default No, of the start-up warning's place and of the late file choice use the Qt-backed boxes
 * or dialog instead, and wait on the event loop for them.
 */
#include "downloadwiring.h"
#include "enginefakes.h"
#include "form1.h"
#include "frmsplash.h"
#include "settingcontrols.h"
#include "windowfakes.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Three different parts make the two uses distinguishable: the window title is expected to show
// 2.0 and the splash 2.0.1. Changing this value means changing those expected texts too.
const ProgramVersion TestVersion{2, 0, 1};

// A main window with recorded boxes and dialogs, a port in memory that the
// target never answers, a clock that stands still, and the splash timer
// stopped unless a test starts it.
struct Window {
    // An empty folder means the window's own temporary folder, and null boxes mean the recording
    // ones. A test that passes its own folder or boxes must declare them before the Window, so
    // that they are still there when the form is destroyed.
    explicit Window(const QString& folder = {}, LoaderMessageBoxes* boxes = nullptr) {
        // The environment carries plain pointers to this struct's members. They are already
        // constructed when this body runs, because members are initialised before the constructor
        // body.
        Form1Environment environment;
        environment.programFolder = folder.isEmpty() ? dir.path() : folder;
        environment.version = TestVersion;
        environment.messages = boxes ? boxes : &messages;
        environment.fileDialog = &files;
        environment.port = &port;
        environment.clock = &time;
        form = std::make_unique<Form1>(environment);
        form->Timer2.stop();
    }

    // Focus and key tests need an active window, since QApplication::focusWidget() is null without
    // one. The wait gives false if the window does not become active in time, so callers wrap it
    // in QVERIFY.
    bool ShowActive() {
        form->show();
        return QTest::qWaitForWindowActive(form.get());
    }

    // A firmware file that opens; its path.
    QString Firmware() {
        // The name is the same on each call and WriteOnly truncates, so a second call in one test
        // rewrites the same file instead of adding to it.
        const QString path = dir.filePath("app.hex");
        QFile file(path);
        // The text is a lone end record: 11 characters plus CR and LF make the 13 bytes checked
        // here. The helper returns a value, so it cannot use QVERIFY, which returns nothing from
        // its function; a failure ends the run instead.
        if (!file.open(QIODevice::WriteOnly) || file.write(":00000001FF\r\n") != 13)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Starts a jump download that stays in its first handshake try.
    void StartDownload() {
        // The path must be in the box before the click, because the click starts the download at
        // once. With a silent port and a standing clock the engine has nothing to move it on, so
        // tests can look at the busy state for as long as they need.
        form->Text1->setText(Firmware());
        form->Command2->click();
    }

    QTemporaryDir dir;
    RecordingMessages messages;
    ScriptedFileDialog files;
    FakeSerialPort port;
    VirtualTime time;
    // Declared last so that it is destroyed first: the form holds pointers to the members above
    // and may still use them while it goes.
    std::unique_ptr<Form1> form;
};

// Answers the next modal window with a key press once it is up, and gives up
// on it after a while so that a fault cannot hang the test.
class ModalAnswerer : public QObject {
public:
    // Looks for a modal window from the event loop and arms itself again while there is none.
    // Nothing happens until the caller lets events run, for example in a QTRY macro. The timer is
    // bound to this object, so destroying the answerer drops a pending look.
    void AnswerNextModal() {
        QTimer::singleShot(0, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                AnswerNextModal();
                return;
            }
            // The version is read before the key is sent, because the key closes the splash and
            // its label goes with it.
            if (auto* splash = qobject_cast<frmSplash*>(modal))
                versionShown = splash->lblVersion->text();
            QTest::keyClick(modal, Qt::Key_Space);
        });
    }

    // Stays empty when the answered window was not a splash, so comparing it also proves which
    // window was up.
    QString versionShown;
};

// Notes whether the splash was ever up as the modal window, polling while
// it is up.
class SplashWatcher : public QObject {
public:
    // The form is captured by reference, so it must outlive the watcher. In aboutBox the watcher
    // is declared after the Window and is therefore destroyed before it.
    explicit SplashWatcher(Form1& form) {
        connect(&m_poll, &QTimer::timeout, this, [this, &form] {
            // The pointer is null once the splash is gone, so it is fetched anew at each tick and
            // not kept.
            frmSplash* splash = form.OpenSplash();
            if (splash && splash->isVisible() && QApplication::activeModalWidget() == splash)
                seen = true;
        });
        // A 2 ms poll gives several looks within the 20 ms that aboutBox leaves the splash up.
        m_poll.start(2);
    }
    // Set once and not cleared, so a test can still ask after the splash has closed.
    bool seen = false;

private:
    QTimer m_poll;
};

// Every letter that Alt takes in the window: its menu bar and its buttons.
QStringList Mnemonics(Form1& form) {
    // Letters are returned in lower case and with repeats, so that the caller can count clashes.
    // For example "&Download" gives "d", and a text without a single ampersand gives nothing.
    QStringList texts;
    for (QAction* action : form.menuBar()->actions())
        texts << action->text();
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>())
        texts << button->text();
    QStringList letters;
    for (const QString& text : texts) {
        // A doubled ampersand stands for a drawn one in Qt and marks no key, so such pairs are
        // removed before the search. "A && B" therefore yields no letter.
        const qsizetype at = QString(text).remove("&&").indexOf('&');
        // An ampersand at the very end has no letter after it; without this bound the read at the
        // next position would run past the text.
        if (at >= 0 && at + 1 < QString(text).remove("&&").size())
            letters << QString(text).remove("&&").at(at + 1).toLower();
    }
    return letters;
}

} // namespace

// Qt Test finds the private slots through the meta-object, so a new test must be declared here as
// well as defined. A data slot is paired with its test purely by the name with _data added.
class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    void controlStates_data();
    void controlStates();
    void defaultAndCancelKeys_data();
    void defaultAndCancelKeys();
    void cancelOnceThenDownloadAgain();
    void enterAgainDuringADownload_data();
    void enterAgainDuringADownload();
    void progressInTheStatusStrip_data();
    void progressInTheStatusStrip();
    void linesRemainingFollowTheStatus_data();
    void linesRemainingFollowTheStatus();
    void focusSelectsTheWholeText_data();
    void focusSelectsTheWholeText();
    void drops_data();
    void drops();
    void browseSharesOneDialog();
    void settingsMenu_data();
    void settingsMenu();
    void controlsHoldTheSettings();
    void closingClosesThePortAndSaves_data();
    void closingClosesThePortAndSaves();
    void closeWaitsForItsSaveWarning_data();
    void closeWaitsForItsSaveWarning();
    void loadShowsSplashThenSettings_data();
    void loadShowsSplashThenSettings();
    void aboutBox_data();
    void aboutBox();
    void tabOrder();
    void altKeysAreTakenOnce();
    void textsFitTheirPlaces_data();
    void textsFitTheirPlaces();
    void damagedFileAsksFirst_data();
    void damagedFileAsksFirst();
    void riskyQuestionDefaultsToNo();
    void startUpWarningOverTheWindow();
    void fileDialogAnswersLater();
};

void TestForm1::controlStates_data() {
    // Steps: B busy, I idle, S status texts written as a download does.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("busy");
    QTest::newRow("initial") << "" << false;
    QTest::newRow("busy") << "B" << true;
    QTest::newRow("idle after a download") << "BSI" << false;
    // A second busy step after a finished download checks that entering the busy state also works
    // from a form that has been used, not only from a new one.
    QTest::newRow("busy again") << "BSIB" << true;
}

void TestForm1::controlStates() {
    QFETCH(QString, steps);
    QFETCH(bool, busy);
    Window w;
    Form1& f = *w.form;
    for (QChar step : steps) {
        if (step == 'B')
            f.SetBusyState();
        else if (step == 'I')
            f.SetIdleState();
        else if (step == 'S') {
            // These are the texts and the shown number a download leaves behind, so the idle step
            // that follows has something to clear.
            f.Label2->setText("Sending FLASH File - lines remaining ");
            f.Label14->setText("12");
            f.Label14->show();
        }
    }

    for (QPushButton* button : {f.Command2, f.Command6}) {
        // The window is not shown in this test, so isVisible() would be false for every control.
        // isHidden() reads the control's own flag and works without a shown window.
        QCOMPARE(button->isHidden(), busy);
        QCOMPARE(button->isEnabled(), !busy);
    }
    // Cancel takes the place of the two start buttons: it is hidden exactly when they are shown.
    QCOMPARE(f.Command4->isHidden(), !busy);
    if (busy)
        QVERIFY(f.Command4->isEnabled());
    // The list mixes buttons, text boxes, lists and check boxes, so the element type has to be
    // spelled out; the compiler could not deduce a common one. The object name in the message
    // tells which control failed.
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.Command1, f.Command7, f.Command5, f.Command3, f.Text1,      f.Text2,      f.Text3,
             f.Text4,    f.Text5,    f.Text6,    f.Text7,    f.Text8,      f.Text9,      f.Text10,
             f.Text11,   f.Text12,   f.Combo1,   f.Combo2,   f.FlashCheck, f.EepromCheck})
        QVERIFY2(control->isEnabled() == !busy, qPrintable(control->objectName()));
    // Going busy empties the status text, so the old "Idle" does not stand beside a download that
    // has not yet reported anything.
    QCOMPARE(f.Label2->text(), busy ? QString() : QStringLiteral("Idle"));
    if (!busy) {
        QVERIFY(f.Label14->isHidden());
        QVERIFY(f.Label14->text().isEmpty());
    }
    QVERIFY(!f.Label3->isHidden());
    // The menu entries stay usable in both states, unlike the controls above.
    for (QAction* entry : {f.OpenMenu, f.SaveMenu, f.ExitMenu, f.DefaultMenu, f.InfoMenu})
        QVERIFY(entry->isEnabled());
}

void TestForm1::defaultAndCancelKeys_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<bool>("cancelled");

    // Starting with the jump button sends a request at once, so the first try is already in the
    // status text when the key returns.
    const QString jumping = "Requesting Ack from target bootloader.  Try #1";
    // One write: "$" followed by the text of Text2, which is "@&$" by default. The Alt key test
    // shows the same rule with "!!" in the box, giving "$!!".
    const QList<QByteArray> jump{"$@&$"};
    QTest::newRow("Enter in a text box starts the jump download")
        << false << "Text2" << int(Qt::Key_Return) << 1 << jumping << jump << false;
    QTest::newRow("keypad Enter on a list")
        << false << "Combo2" << int(Qt::Key_Enter) << 1 << jumping << jump << false;
    QTest::newRow("Enter on the wait button presses that button")
        << false << "Command6" << int(Qt::Key_Return) << 1
        << "Waiting for Bootloader Active Character...Reset target..." << QList<QByteArray>{}
        << false;
    QTest::newRow("Esc when idle does nothing")
        << false << "Text2" << int(Qt::Key_Escape) << 1 << "Idle" << QList<QByteArray>{} << false;
    QTest::newRow("Enter when busy does nothing")
        << true << "" << int(Qt::Key_Return) << 2 << jumping << jump << false;
    // Two presses: the first cancels, and the second arrives when the form is idle again. It must
    // leave the status text and the cancel mark as they are.
    QTest::newRow("Esc when busy cancels")
        << true << "" << int(Qt::Key_Escape) << 2 << "Idle. Download cancelled." << jump << true;
}

void TestForm1::defaultAndCancelKeys() {
    QFETCH(bool, busy);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(QString, status);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(bool, cancelled);

    Window w;
    QVERIFY(w.ShowActive());
    w.form->Text1->setText(w.Firmware());
    if (busy)
        w.StartDownload();
    // Keys go to the focused control; with no focus named, to the window itself.
    QWidget* target = focus.isEmpty() ? w.form.get() : w.form->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus();
    // Qt tells the keypad's Enter from the main Return by its key code and also sends it with the
    // keypad modifier, so the event is built with both.
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(target, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QCOMPARE(w.form->Label2->text(), status);
    QCOMPARE(w.port.writes, writes);
    // The port is opened once whenever a download was started. "Idle" alone means none was, while
    // "Idle. Download cancelled." is a different text and counts as one opening.
    QCOMPARE(w.port.openings, status == "Idle" && !cancelled ? 0 : 1);
    QCOMPARE(w.form->CancelRequested(), cancelled);
    // Cancel ends the handshake at once, quietly, with the port closed.
    QCOMPARE(w.port.open, !status.startsWith("Idle"));
    QVERIFY(w.messages.shown.isEmpty());
}

void TestForm1::cancelOnceThenDownloadAgain() {
    Window w;
    Form1& f = *w.form;
    // The download is still in its handshake when Cancel is clicked, and the checks after the
    // click run without an event loop. They therefore prove that the engine stops within the click
    // itself.
    w.StartDownload();
    QVERIFY(f.Engine().isRunning());
    f.Command4->click();
    QVERIFY(f.CancelRequested());
    QVERIFY(!f.Engine().isRunning());
    QVERIFY(f.Command4->isHidden());
    // No box: the status strip says how the download ended.
    QCOMPARE(f.Label2->text(), QStringLiteral("Idle. Download cancelled."));

    // The next download shows Cancel enabled again, with the request cleared.
    f.Command2->click();
    QVERIFY(f.Engine().isRunning());
    QVERIFY(!f.CancelRequested());
    QVERIFY(!f.Command4->isHidden());
    QVERIFY(f.Command4->isEnabled());
    // One opening for each download: the cancelled one gave the port back and the next one opened
    // it again, rather than going on with the old connection.
    QCOMPARE(w.port.openings, 2);
    QVERIFY(w.messages.shown.isEmpty());
}

void TestForm1::enterAgainDuringADownload_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("jump, Enter") << "Command2" << int(Qt::Key_Return);
    QTest::newRow("wait, Enter") << "Command6" << int(Qt::Key_Return);
    // Space is the key Qt gives a focused button by itself, while Enter also works from other
    // controls of the form. Both are tried because they can reach the button by different ways.
    QTest::newRow("jump, Space") << "Command2" << int(Qt::Key_Space);
    QTest::newRow("wait, Space") << "Command6" << int(Qt::Key_Space);
}

// The busy state hides the focused download button; the key that started the
// download, pressed again, must not land on Cancel, and once the download is
// over the focus is back where it started, not on the next button of the tab
// order. Cancel is clicked, or pressed with Escape.
void TestForm1::enterAgainDuringADownload() {
    QFETCH(QString, button);
    QFETCH(int, key);
    Window w;
    Form1& f = *w.form;
    QVERIFY(w.ShowActive());
    f.Text1->setText(w.Firmware());
    auto* start = f.findChild<QPushButton*>(button);
    start->setFocus();
    QTest::keyClick(start, Qt::Key(key));
    QVERIFY(f.Engine().isRunning());
    // Hiding the focused button may move the focus or leave none at all. The second key goes
    // wherever a real key press would go: to the focused control, or to the window when there is
    // none.
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : static_cast<QWidget*>(&f), Qt::Key(key));
    QVERIFY(f.Engine().isRunning());
    QVERIFY(!f.CancelRequested());

    QTest::keyClick(&f, Qt::Key_Escape);
    QVERIFY(!f.Engine().isRunning());
    // Compares with the very button that was pressed, so both start buttons must get their own
    // focus back.
    QCOMPARE(QApplication::focusWidget(), start);
}

void TestForm1::progressInTheStatusStrip_data() {
    QTest::addColumn<bool>("question"); // line 7 fails and the question is answered No
    QTest::newRow("then Cancel") << false;
    QTest::newRow("then No to a failed line") << true;
}

// While lines go, the strip shows a bar and the time left from the line
// events (blank lines are not lines), beside every status text it had; a
// download that ends without a box says how in the status text.
void TestForm1::progressInTheStatusStrip() {
    QFETCH(bool, question);
    Window w;
    Form1& f = *w.form;
    QVERIFY(w.ShowActive());
    // Builds nine data records and an end record, ten lines in all. Each data record holds four
    // bytes; for i = 3 the address is 12, written as 000c.
    QByteArray hex;
    for (int i = 0; i < 9; ++i) { // four bytes at 4 * i, and a blank line after each record
        const QByteArray record =
            ":04" + QByteArray::number(4 * i, 16).rightJustified(4, '0') + "0001020304";
        // The checksum is the two's complement of the sum of the record's bytes, modulo 256. For i
        // = 0 the bytes 04, 00, 00, 00, 01, 02, 03 and 04 add up to 0E, so the checksum is F2.
        char sum = 0;
        // Starts at 1 to step over the colon, then takes two hex digits as one byte.
        for (qsizetype d = 1; d < record.size(); d += 2)
            sum = char(sum - char(record.mid(d, 2).toInt(nullptr, 16)));
        // The cast to uchar keeps a negative char from being printed as a long negative number,
        // and the padding keeps two digits for small sums.
        hex += record + QByteArray::number(uchar(sum), 16).rightJustified(2, '0') + "\r\n\r\n";
    }
    hex += ":00000001FF\r\n";
    const QString path = w.dir.filePath("app.hex");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(hex) == hex.size());
    // Closed before the download starts, so that the written bytes are in the file when the form
    // reads it.
    file.close();
    f.Text1->setText(path);
    // The target answers the jump request with a ready character and a version text. Other writes
    // get no automatic reply; the test delivers those itself, to hold the download at a chosen
    // line.
    w.port.target = [&](const QByteArray& bytes) {
        if (bytes == "$@&$")
            w.port.deliver("?V1.30");
    };
    w.time.engine = &f.Engine();
    w.time.port = &w.port;
    // Boxes stay up until closeOpen() answers them, so the question about the failed line can be
    // looked for before it is answered.
    w.messages.holdOpen = true;
    f.Command2->click();
    w.time.advance(200); // the version's silence
    // Six lines answered, one every 100 ms; the seventh waits.
    for (int i = 0; i < 6; ++i) {
        // Time moves before the reply, so each line takes 100 ms on the clock and gives the
        // time-left estimate a steady rate.
        w.time.advance(100);
        w.port.deliver("~");
        QCoreApplication::processEvents(); // the blank line after it lets events run
    }
    QCOMPARE(f.Label2->text(), QStringLiteral("Sending FLASH File - lines remaining "));
    QVERIFY(f.Label14->isVisible());
    QVERIFY(f.ProgressBar1->isVisible());
    // Six lines are answered and the seventh is already out, so seven of the ten count as sent.
    // The blank lines between the records would change this number if they were counted.
    QCOMPARE(f.ProgressBar1->value(), 70); // 7 of 10 sent
    // At 100 ms a line the rest needs less than half a second, yet the label shows a second and
    // not 0:00 while lines are still to go.
    QCOMPARE(f.Label17->text(), QStringLiteral("0:01 left"));
    // The strip reads from left to right: status, number, time left, version. The number's end is
    // measured from its text, because the label itself may be wider than what it draws.
    QVERIFY(f.Label17->geometry().right() < f.Label16->x());
    QVERIFY(f.Label17->x() >
            f.Label14->x() + f.Label14->fontMetrics().horizontalAdvance(f.Label14->text()));

    // Drawn: the bar's filled part covers seven tenths of it.
    const QImage bar = f.ProgressBar1->grab().toImage();
    const int y = bar.height() / 2;
    // Adds up the differences in red, green and blue. It is enough to tell two clearly different
    // colours apart, and it does not depend on the style's actual colours.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
    };
    // At 70 percent the point one tenth along lies in the filled part and the point at 95 percent
    // in the empty part. Another expected value needs sample points that still lie on either side
    // of it.
    const QColor fill = bar.pixelColor(bar.width() / 10, y);
    const QColor empty = bar.pixelColor(bar.width() * 95 / 100, y);
    // If the two samples were nearly the same colour, sorting the pixels by the nearer one would
    // mean nothing, so this is checked first.
    QVERIFY(distance(fill, empty) > 60);
    // Counts the pixels of one row that are nearer to the fill colour than to the empty one; each
    // comparison adds 0 or 1.
    int filled = 0;
    for (int x = 0; x < bar.width(); ++x)
        filled += distance(bar.pixelColor(x, y), fill) < distance(bar.pixelColor(x, y), empty);
    // A tenth of the width is allowed for borders and soft edges. A bar 200 pixels wide should
    // have 140 filled, and 120 to 160 pass.
    QVERIFY2(std::abs(filled - bar.width() * 7 / 10) <= bar.width() / 10,
             qPrintable(QStringLiteral("%1 of %2").arg(filled).arg(bar.width())));

    if (question) {
        for (int send = 0; send < 3; ++send) { // three sends, then the question
            // The same line is refused three times, with time moved on after each refusal. The
            // question is then up, and No must end the download with the line's number in the
            // status text.
            w.port.deliver("-");
            w.time.advance(100);
        }
        QVERIFY(!w.messages.up.isEmpty());
        w.messages.closeOpen(MessageAnswer::No);
        QCOMPARE(f.Label2->text(),
                 QStringLiteral("Idle. Checksum error at line 7. Download stopped."));
    } else {
        QTest::keyClick(&f, Qt::Key_Escape);
        QCOMPARE(f.Label2->text(), QStringLiteral("Idle. Download cancelled."));
    }
    QVERIFY(!f.Engine().isRunning());
    QVERIFY(f.ProgressBar1->isHidden());
    QVERIFY(f.Label17->isHidden());
    // In the Cancel row no box at all may have appeared. In the other row the question itself is
    // the one expected.
    QVERIFY(w.messages.shown.isEmpty() || question);
}

void TestForm1::linesRemainingFollowTheStatus_data() {
    QTest::addColumn<QString>("status");
    QTest::newRow("EEPROM") << "Sending EEPROM File - lines remaining ";
    QTest::newRow("flash") << "Sending FLASH File - lines remaining ";
    // Such a short status ends left of the number's usual place, so this row checks that the
    // number is not pulled towards it.
    QTest::newRow("short") << "x";
}

void TestForm1::linesRemainingFollowTheStatus() {
    QFETCH(QString, status);
    Window w;
    Form1& f = *w.form;
    // Read before the view changes anything, because showing the number may move the label.
    const int home = f.Label14->x();
    // The texts go through the view, the way a download writes them, and not straight into the
    // labels, so that the placing of the number is exercised too.
    FormView view(f, w.time);
    view.setStatusText(status);
    view.setLinesRemainingText("12345");
    view.showLinesRemaining();

    // The number starts after the status text, never left of its own place,
    // and stays clear of the version label.
    const int textEnd = f.Label2->x() + f.Label2->fontMetrics().horizontalAdvance(status);
    QVERIFY2(f.Label14->x() > textEnd,
             qPrintable(QString("%1 <= %2").arg(f.Label14->x()).arg(textEnd)));
    QVERIFY(f.Label14->x() >= home);
    // Five digits is the width tried here; even after the longest of the status texts they must
    // end before the version label begins.
    QVERIFY(f.Label14->x() + f.Label14->fontMetrics().horizontalAdvance("12345") < f.Label16->x());
}

void TestForm1::focusSelectsTheWholeText_data() {
    QTest::addColumn<bool>("byClick");
    QTest::newRow("tab") << false;
    QTest::newRow("click") << true;
}

void TestForm1::focusSelectsTheWholeText() {
    QFETCH(bool, byClick);
    Window w;
    QVERIFY(w.ShowActive());
    Form1& f = *w.form;
    if (byClick) {
        // Puts the focus elsewhere first, so that the click really brings it to Text2.
        f.Command2->setFocus();
        // The click lands near the right edge, past the short text. A plain line edit would merely
        // put the caret there, so this shows that the selection survives the whole click.
        QTest::mouseClick(f.Text2, Qt::LeftButton, {}, QPoint(f.Text2->width() - 4, 6));
    } else {
        f.Text5->setFocus();
        // Text2 follows Text5 in the tab order, as the tabOrder test lists it.
        QTest::keyClick(f.Text5, Qt::Key_Tab);
    }
    QVERIFY(f.Text2->hasFocus());
    QCOMPARE(f.Text2->selectedText(), QStringLiteral("@&$"));
    // With the whole text selected one typed character replaces it; without the selection the old
    // text would still be there beside it.
    QTest::keyClicks(f.Text2, "!");
    QCOMPARE(f.Text2->text(), QStringLiteral("!"));
}

void TestForm1::drops_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("plainText");
    QTest::addColumn<QString>("expected");

    // The text in the box before the drop. Rows that expect it back are those where the drop must
    // be refused.
    const QString old = "/old/firmware.hex";
    QTest::newRow("two files on Text1 leave the second")
        << "Text1"
        << QList<QUrl>{QUrl::fromLocalFile("/fw/one.hex"), QUrl::fromLocalFile("/fw/two.hex")}
        << QString() << QDir::toNativeSeparators("/fw/two.hex");
    QTest::newRow("a file on Text11")
        << "Text11" << QList<QUrl>{QUrl::fromLocalFile("/fw/data.eep")} << QString()
        << QDir::toNativeSeparators("/fw/data.eep");
    QTest::newRow("plain text changes nothing") << "Text1" << QList<QUrl>{} << "some text" << old;
    // Only the scheme differs from a usable drop: the address ends in .hex too, but it names no
    // local file.
    QTest::newRow("a web address is no file")
        << "Text1" << QList<QUrl>{QUrl("https://example.org/fw.hex")} << QString() << old;
}

void TestForm1::drops() {
    QFETCH(QString, box);
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, plainText);
    QFETCH(QString, expected);

    Window w;
    auto* target = w.form->findChild<SettingTextBox*>(box);
    QVERIFY(target);
    QVERIFY(target->acceptDrops());
    target->setText("/old/firmware.hex");

    QMimeData data;
    // Unused kinds of data are left out rather than set empty, because the box may ask which
    // formats are present.
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!plainText.isEmpty())
        data.setText(plainText);
    const QPoint at(10, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Both events are sent directly, so the drop arrives even when the enter event was refused. In
    // real use Qt would hold it back; here it shows that the drop handler also leaves the text
    // alone.
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);

    // A changed text and an accepted drag go together, so the expected text also decides what the
    // enter event must answer.
    const bool taken = expected != "/old/firmware.hex";
    QCOMPARE(enter.isAccepted(), taken);
    QCOMPARE(target->text(), expected);
}

void TestForm1::browseSharesOneDialog() {
    Window w;
    Form1& f = *w.form;
    f.Text1->setText("/kept/app.hex");
    f.Text11->setText("/kept/data.eep");

    // One answer for each click below: a chosen file, then two cancels.
    w.files.choices = {QString("/fw/new.hex"), std::nullopt, std::nullopt};
    f.Command1->click();
    f.Command7->click();
    f.Command1->click();

    QCOMPARE(f.Text1->text(), QDir::toNativeSeparators("/fw/new.hex"));
    QCOMPARE(f.Text11->text(), QStringLiteral("/kept/data.eep"));
    QCOMPARE(w.files.requests.size(), 3);
    // The references into the request list are taken after the last click, because a further
    // request could move the list's elements.
    const FileDialogRequest& first = w.files.requests.at(0);
    QCOMPARE(first.mode, FileDialogRequest::Mode::Open);
    QCOMPARE(first.title, QStringLiteral("Select File to Download"));
    QCOMPARE(first.filter, QStringLiteral("Hex Files (*.hex)|*.hex|Binary Files (*.bin)|*.bin"));
    QCOMPARE(first.defaultExtension, QStringLiteral("hex"));
    // The first dialog opens without a name although Text1 already holds a path: the name offered
    // comes from earlier choices, not from the text box.
    QCOMPARE(first.fileName, QString());
    const FileDialogRequest& eeprom = w.files.requests.at(1);
    QCOMPARE(eeprom.filter, QStringLiteral("EEPROM Files (*.eep)|*.eep|Hex Files (*.hex)|*.hex|"
                                           "Binary Files (*.bin)|*.bin"));
    // The dialog opens on the name chosen last; a cancel does not forget it.
    QCOMPARE(eeprom.fileName, QStringLiteral("/fw/new.hex"));
    QCOMPARE(w.files.requests.at(2).fileName, QStringLiteral("/fw/new.hex"));
    QVERIFY(w.messages.shown.isEmpty());
}

void TestForm1::settingsMenu_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("chooseFile");
    QTest::addColumn<QByteArray>("fileBefore"); // empty: no file
    QTest::addColumn<QString>("expectedText1");
    QTest::addColumn<QString>("expectedWarning"); // "%1" is the chosen path

    // One value to a line, with strings in quotes: the two list indexes come first, then the
    // application path that the open row expects in Text1.
    const QByteArray other =
        "3\r\n9\r\n\"/other/app.hex\"\r\n\"@&$\"\r\n\"?\"\r\n\"$\"\r\n\"^\"\r\n"
        "\"%\"\r\n\"#\"\r\n\"@\"\r\n\"-\"\r\n\"~\"\r\n\"\"\r\n\"*\"\r\n0\r\n1\r\n";
    QTest::newRow("open cancelled") << "OpenMenu" << false << other << "/mine.hex" << QString();
    QTest::newRow("open a settings file")
        << "OpenMenu" << true << other << "/other/app.hex" << QString();
    // The file stops after its first value. The whole set falls back to the defaults, so even the
    // path typed before is replaced by an empty one.
    QTest::newRow("open a damaged file")
        << "OpenMenu" << true << QByteArray("0\r\n") << ""
        << "An error occured while loading file %1. The default settings will be loaded instead.";
    QTest::newRow("save cancelled")
        << "SaveMenu" << false << QByteArray() << "/mine.hex" << QString();
    QTest::newRow("save a settings file")
        << "SaveMenu" << true << QByteArray() << "/mine.hex" << QString();
}

void TestForm1::settingsMenu() {
    QFETCH(QString, entry);
    QFETCH(bool, chooseFile);
    QFETCH(QByteArray, fileBefore);
    QFETCH(QString, expectedText1);
    QFETCH(QString, expectedWarning);

    Window w;
    Form1& f = *w.form;
    // A path that is in no settings file, so it shows whether opening replaced the settings or a
    // cancel left them alone.
    f.Text1->setText("/mine.hex");
    const QString path = w.dir.filePath("chosen.txt");
    if (!fileBefore.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileBefore);
    }
    // A firmware file browsed for first: the settings dialog must not offer it.
    w.files.choices = {QStringLiteral("/mine.hex"),
                       chooseFile ? std::optional<QString>(path) : std::nullopt};
    f.Command1->click();

    auto* action = f.findChild<QAction*>(entry);
    QVERIFY(action);
    action->trigger();
    action->trigger(); // once more, after the choice (or the cancel)

    // One firmware browse and two runs of the menu entry. The second run has no scripted choice;
    // it is there for the name the dialog offers.
    QCOMPARE(w.files.requests.size(), 3);
    const FileDialogRequest& request = w.files.requests.at(1);
    const bool open = entry == "OpenMenu";
    QCOMPARE(request.title, open ? QStringLiteral("Select Settings File to Open")
                                 : QStringLiteral("Select Settings File to Save"));
    QCOMPARE(request.filter, QStringLiteral("Text Files (*.txt)|*.txt"));
    QCOMPARE(request.defaultExtension, QStringLiteral("txt"));
    QCOMPARE(request.mode, open ? FileDialogRequest::Mode::Open : FileDialogRequest::Mode::Save);
    // The suggestion is the default file in the program folder, not the firmware path chosen just
    // before.
    QCOMPARE(request.fileName, w.dir.filePath("zentaq.txt"));
    // After a choice the next dialog offers that file again. After a cancel it still offers the
    // default one.
    QCOMPARE(w.files.requests.at(2).fileName, chooseFile ? path : w.dir.filePath("zentaq.txt"));
    QCOMPARE(f.Text1->text(), QDir::toNativeSeparators(expectedText1));
    if (expectedWarning.isEmpty()) {
        QVERIFY(w.messages.shown.isEmpty());
    } else {
        QCOMPARE(w.messages.shown.size(), 1);
        QCOMPARE(w.messages.shown.at(0).title, QStringLiteral("Flashmere"));
        QCOMPARE(w.messages.shown.at(0).icon, MessageIcon::Warning);
        QCOMPARE(w.messages.shown.at(0).text, expectedWarning.arg(QDir::toNativeSeparators(path)));
    }
    if (!open) {
        // A cancelled save must not leave an empty file behind.
        QCOMPARE(QFile::exists(path), chooseFile);
        if (chooseFile) {
            LoaderSettings saved;
            // Reads the file back and compares it with the controls, so the check covers every
            // field the comparison of settings covers, not just the path.
            QVERIFY(LoadSettings(path, saved).ok);
            QVERIFY(saved == f.CurrentSettings());
        }
    }
}

void TestForm1::controlsHoldTheSettings() {
    Window w;
    Form1& f = *w.form;
    LoaderSettings settings;
    // No entry selected: the list then shows an empty text, and the index must come back as -1 and
    // not as the first entry.
    settings.PortIndex = -1;
    settings.BaudIndex = 9;
    settings.ApplicationFilePath = "/a.hex";
    // The character fields each get a different digit, so two boxes wired to each other's field
    // would show up in the comparison below.
    settings.StartDownloadSequence = "1";
    settings.BootloaderReadyChar = "2";
    settings.JumpToBootloaderCommand = "3";
    settings.BootloaderActiveChar = "4";
    settings.PageErrorChar = "5";
    settings.FileCompleteWithErrorsChar = "6";
    settings.FileCompleteNoErrorsChar = "7";
    settings.ChecksumErrorChar = "8";
    settings.LineCompleteChar = "9";
    // Past QLineEdit's usual limit of 32767: the boxes have none.
    settings.EepromFilePath = "/b" + QString(40'000, 'e') + ".eep";
    settings.EepromWriteChar = "0";
    // The third state, drawn grey. It has to survive the way into the control and back, although a
    // click cannot produce it.
    settings.DownloadEeprom = 2;
    settings.DownloadApplication = 0;
    f.ShowSettings(settings);

    // A round trip through the controls: whatever was put in must be read back equal, with nothing
    // cut or put right on the way.
    QVERIFY(f.CurrentSettings() == settings);
    QCOMPARE(f.Combo1->currentText(), QString());
    QCOMPARE(f.Combo2->currentText(), QStringLiteral("115200"));
    QCOMPARE(f.Text2->text(), QStringLiteral("1"));  // StartDownloadSequence
    QCOMPARE(f.Text6->text(), QStringLiteral("9"));  // LineCompleteChar
    QCOMPARE(f.Text10->text(), QStringLiteral("8")); // ChecksumErrorChar

    // A greyed box comes only from a file: the user's clicks give 0 and 1 only.
    f.EepromCheck->click();
    // Leaving the grey state, the first click clears the box; from there the clicks go back and
    // forth between 1 and 0.
    QCOMPARE(f.EepromCheck->value(), 0);
    f.EepromCheck->click();
    QCOMPARE(f.EepromCheck->value(), 1);
    f.EepromCheck->click();
    QCOMPARE(f.EepromCheck->value(), 0);

    f.DefaultMenu->trigger();
    QVERIFY(f.CurrentSettings() == LoaderSettings{});
}

void TestForm1::closingClosesThePortAndSaves_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("unwritableFolder");
    QTest::newRow("close box") << "close" << false << false;
    QTest::newRow("Exit button") << "Command3" << false << false;
    QTest::newRow("Exit menu") << "ExitMenu" << false << false;
    QTest::newRow("close box during a download") << "close" << true << false;
    QTest::newRow("Exit menu during a download") << "ExitMenu" << true << false;
    QTest::newRow("settings cannot be saved") << "close" << false << true;
}

void TestForm1::closingClosesThePortAndSaves() {
    QFETCH(QString, way);
    QFETCH(bool, busy);
    QFETCH(bool, unwritableFolder);

    // Separate from the Window's own folder, because the path must exist before the Window is
    // built. Declared first, it is also removed last, after the form has gone.
    QTemporaryDir dir;
    QString folder = dir.path();
    if (unwritableFolder) {
        // A folder path that runs through a regular file: root cannot write there either.
        QFile blocker(dir.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        folder = dir.filePath("blocker");
    }
    Window w(folder);
    Form1& f = *w.form;
    QVERIFY(w.ShowActive());
    if (busy) {
        w.StartDownload();
        QVERIFY(w.port.open);
    }
    // Set after the download has started, so the saved value shows that the settings are taken
    // from the controls at closing and not from the time of the last start.
    f.Text1->setText("/fw/at exit.hex");

    if (way == "close")
        f.close();
    else if (way == "Command3")
        f.Command3->click();
    else
        f.ExitMenu->trigger();

    // A warning is answered first; the window then closes.
    QTRY_VERIFY(!f.isVisible());
    QVERIFY(!w.port.open);
    QVERIFY(!f.Engine().isRunning());
    const QString path = DefaultSettingsPath(folder);
    if (unwritableFolder) {
        // Exactly one warning, although closing passes through more than one step; the window
        // still goes, as the wait above has shown.
        QCOMPARE(w.messages.shown.size(), 1);
        QCOMPARE(w.messages.shown.at(0).title, QStringLiteral("Flashmere"));
        QCOMPARE(w.messages.shown.at(0).text,
                 "An error occured while saving file " + QDir::toNativeSeparators(path));
    } else {
        QVERIFY(w.messages.shown.isEmpty());
        LoaderSettings saved;
        QVERIFY(LoadSettings(path, saved).ok);
        QCOMPARE(saved.ApplicationFilePath, QStringLiteral("/fw/at exit.hex"));
    }
}

void TestForm1::closeWaitsForItsSaveWarning_data() {
    QTest::addColumn<bool>("closedAgain"); // as by a second signal
    QTest::newRow("answered") << false;
    QTest::newRow("closed again while it is up") << true;
}

// A close whose save fails keeps the window until its warning is answered,
// without a loop of its own; closing again ends it at once.
void TestForm1::closeWaitsForItsSaveWarning() {
    QFETCH(bool, closedAgain);
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    Window w(dir.filePath("blocker"));
    Form1& f = *w.form;
    QVERIFY(w.ShowActive());
    w.messages.holdOpen = true;
    f.close();
    // The close call has already returned while the box is still up, so the form is waiting for
    // the answer without blocking its caller.
    QCOMPARE(w.messages.up.size(), 1);
    QVERIFY(f.isVisible());
    if (closedAgain)
        f.close();
    else
        w.messages.closeOpen(MessageAnswer::Ok);
    QTRY_VERIFY(!f.isVisible());
    // When the form is closed again nobody answers the box, so the form must have taken it down
    // itself.
    QVERIFY(w.messages.up.isEmpty());
    // The second close must not try the save again and raise another warning.
    QCOMPARE(w.messages.shown.size(), 1);
}

void TestForm1::loadShowsSplashThenSettings_data() {
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<bool>("warning");
    LoaderSettings settings;
    // An index other than the default, so a loaded file can be told from the defaults in the list
    // below.
    settings.BaudIndex = 3;
    QTemporaryDir dir;
    QVERIFY(SaveSettings(dir.filePath("s.txt"), settings).ok);
    QFile saved(dir.filePath("s.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray good = saved.readAll();
    QTest::newRow("first start") << QByteArray() << true;
    QTest::newRow("saved settings") << good << false;
    // The file loses its last three bytes but still begins with valid values, the baud index among
    // them. The test can thus see whether a partly read file leaks into the controls.
    QTest::newRow("damaged settings") << good.left(good.size() - 3) << true;
}

void TestForm1::loadShowsSplashThenSettings() {
    QFETCH(QByteArray, file);
    QFETCH(bool, warning);
    auto w = std::make_unique<Window>();
    Form1& f = *w->form;
    const QString path = w->dir.filePath("zentaq.txt");
    const QString backup = path + ".bak";
    if (!file.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    // Starts as false and is set when a box is shown, so it proves both that the box came and that
    // the splash had gone by then.
    bool splashGoneBeforeWarning = false;
    w->messages.holdOpen = true;
    w->messages.onShow = [&](const MessageRequest&) { splashGoneBeforeWarning = !f.OpenSplash(); };

    // The splash is really shown, as the modal window, without a loop of its
    // own; the window's timer, shortened, closes it.
    f.Timer2.start(20);
    // The timer is already running, but it can only fire from the event loop. The checks directly
    // after this call therefore see the splash still up.
    f.Load();
    QVERIFY(f.OpenSplash() && f.OpenSplash()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), f.OpenSplash());
    QVERIFY(f.Loading());
    // The main window waits for the splash to close before it appears.
    QVERIFY(!f.isVisible());

    QTRY_VERIFY(!f.OpenSplash());
    QVERIFY(!f.Timer2.isActive());
    // The title takes the first two parts of the version, 2.0 of 2.0.1.
    QCOMPARE(f.windowTitle(), QStringLiteral("Flashmere - V 2.0"));
    // Index 5 is the default. The damaged file holds 3, so seeing 5 there means that none of its
    // values were kept.
    QCOMPARE(f.Combo2->currentIndex(), warning ? 5 : 3);
    QCOMPARE(f.Label2->text(), QStringLiteral("Idle"));
    if (!warning) {
        QVERIFY(w->messages.shown.isEmpty());
        QVERIFY(!f.Loading());
        QVERIFY(f.isVisible());
        return;
    }
    // The window is up behind its warning, and stays loading until it is answered.
    QCOMPARE(w->messages.up.size(), 1);
    QVERIFY(f.Loading());
    QVERIFY(f.isVisible());
    w->messages.closeOpen(MessageAnswer::Ok);
    QVERIFY(!f.Loading());
    QVERIFY(f.isVisible());
    QCOMPARE(w->messages.shown.size(), 1);
    QCOMPARE(w->messages.shown.at(0).text, "An error occured while loading file " +
                                               QDir::toNativeSeparators(path) +
                                               ". The default settings will be loaded instead.");
    QVERIFY(splashGoneBeforeWarning);
    const bool damaged = !file.isEmpty();
    // A damaged file is kept aside before the defaults are saved over it.
    QCOMPARE(w->messages.shown.at(0).details.contains(QDir::toNativeSeparators(backup)), damaged);
    // Closing writes the defaults over the settings file, so the copy has to exist before this.
    // The form is then destroyed before the files are compared.
    f.close();
    w->form.reset();
    QCOMPARE(QFile::exists(backup), damaged);
    if (damaged) {
        QFile kept(backup);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), file);
    }
    LoaderSettings atExit;
    QVERIFY(LoadSettings(path, atExit).ok);
    // Even after a damaged start the next start finds a complete file, holding the defaults.
    QVERIFY(atExit == LoaderSettings{});
}

void TestForm1::aboutBox_data() {
    QTest::addColumn<QString>("opener");
    QTest::addColumn<bool>("timerPending");
    QTest::newRow("Info button, closed by a key") << "Command5" << false;
    QTest::newRow("Info menu, closed by a key") << "InfoMenu" << false;
    QTest::newRow("opened within the first seconds, closed by the timer") << "Command5" << true;
}

void TestForm1::aboutBox() {
    QFETCH(QString, opener);
    QFETCH(bool, timerPending);
    Window w;
    Form1& f = *w.form;
    ModalAnswerer answerer;
    SplashWatcher watcher(f);
    // One way of closing for each row: either the window's timer runs or the key press is
    // prepared. With both, a pass would not tell which of them closed the box.
    if (timerPending)
        f.Timer2.start(20);
    else
        answerer.AnswerNextModal();

    if (opener == "Command5")
        f.Command5->click();
    else
        f.InfoMenu->trigger();

    // It is up without a loop of its own: the click has returned.
    QVERIFY(f.OpenSplash());
    // The about box was up: a key closed it, or the timer closed it unseen.
    if (timerPending)
        QTRY_VERIFY(watcher.seen);
    else
        QTRY_COMPARE(answerer.versionShown, QStringLiteral("Version 2.0.1"));
    // Whichever way it was closed, the form must let go of the splash, since the accessor is how
    // the other tests tell that it is gone.
    QTRY_VERIFY(!f.OpenSplash());
}

void TestForm1::tabOrder() {
    Window w;
    // Command4 is hidden while idle, so the walk passes over it.
    const QStringList expected{"Command2", "Combo1", "Combo2",     "Text4",       "Text5",
                               "Text2",    "Text3",  "Text6",      "Text7",       "Text10",
                               "Text8",    "Text9",  "Command1",   "Command6",    "Command5",
                               "Command3", "Text1",  "FlashCheck", "EepromCheck", "Text11",
                               "Command7", "Text12", "Command2"};
    QVERIFY(w.ShowActive());
    // The list begins and ends with Command2, so the walk also proves that Tab returns to its
    // start and that no control is missing or extra.
    QStringList order;
    w.form->Command2->setFocus();
    while (order.size() < expected.size()) {
        // The name is noted before Tab is pressed, so the first entry is the button that was given
        // the focus by hand.
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, expected);
}

// "&Download" is the jump button's; a second Alt+D must not reset the settings.
void TestForm1::altKeysAreTakenOnce() {
    Window w;
    Form1& f = *w.form;
    QVERIFY(w.ShowActive());
    const QStringList letters = Mnemonics(f);
    // A letter used twice would make Alt move between the two controls instead of pressing one, so
    // each may occur once in the menu bar and buttons together.
    for (const QString& letter : letters)
        QVERIFY2(letters.count(letter) == 1, qPrintable(letter));

    f.Text1->setText(w.Firmware());
    // Differs from the default "@&$", so a reset of the settings would be visible in the box and
    // in the bytes sent.
    f.Text2->setText("!!");
    QTest::keyClick(&f, Qt::Key_D, Qt::AltModifier);
    // A mnemonic presses its button a moment later, as a click would show.
    QTRY_COMPARE(w.port.writes, QList<QByteArray>{"$!!"});
    QTest::keyClick(&f, Qt::Key_D, Qt::AltModifier);
    // A mnemonic acts after a short delay, so checking at once would pass before a wrong action
    // had its chance.
    QTest::qWait(300);
    QCOMPARE(f.Text2->text(), QStringLiteral("!!"));
    QCOMPARE(w.port.writes, QList<QByteArray>{"$!!"});
}

void TestForm1::textsFitTheirPlaces_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    for (const char* label :
         {"Label1", "Label6", "Label7", "Label8", "Label9", "Label10", "Label11", "Label12",
          "Label13", "Label15", "Label3", "Label4", "Label5"})
        QTest::addRow("%s", label) << "Form1" << label;
    QTest::newRow("web address on the splash") << "frmSplash"
                                               << "Label1";
}

// Each text is drawn whole inside its label, and each label inside its frame.
void TestForm1::textsFitTheirPlaces() {
    QFETCH(QString, window);
    QFETCH(QString, label);
    Window w;
    frmSplash splash(TestVersion);
    // The casts give both branches of the condition one type. The splash is built in either case,
    // but only the window under test is shown.
    QWidget* top = window == "Form1" ? static_cast<QWidget*>(w.form.get()) : &splash;
    top->show();
    QVERIFY(QTest::qWaitForWindowExposed(top));
    auto* shown = top->findChild<QLabel*>(label);
    QVERIFY(shown);
    // Measured with the label's own font, since a label may use another size than its window.
    const int textWidth = QFontMetrics(shown->font()).horizontalAdvance(shown->text());
    QVERIFY2(textWidth <= shown->contentsRect().width(),
             qPrintable(QString("%1 > %2").arg(textWidth).arg(shown->contentsRect().width())));
    // The frame is the parent's area inside its border. The label may touch that area's edges but
    // not cross them; only left and right are compared.
    const QRect inside = shown->parentWidget()->contentsRect();
    QVERIFY2(shown->geometry().left() >= inside.left() &&
                 shown->geometry().right() <= inside.right(),
             qPrintable(QString("%1 right %2, frame inside %3")
                            .arg(shown->text())
                            .arg(shown->geometry().right())
                            .arg(inside.right())));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"

void TestForm1::damagedFileAsksFirst_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<MessageAnswer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("downloads");
    const QByteArray damaged = ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                               ":00000001FE\r\n";
    // No question is expected here, so the answer in this row is not used.
    QTest::newRow("sound file") << QByteArray(":00000001FF\r\n") << MessageAnswer::No << false
                                << true;
    QTest::newRow("damaged, No") << damaged << MessageAnswer::No << true << false;
    QTest::newRow("damaged, Yes") << damaged << MessageAnswer::Yes << true << true;
}

// Before the port is touched a damaged HEX file is named with its fault;
// only Yes lets the download go on.
void TestForm1::damagedFileAsksFirst() {
    QFETCH(QByteArray, content);
    QFETCH(MessageAnswer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, downloads);
    Window w;
    Form1& f = *w.form;
    const QString path = w.dir.filePath("app.hex");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closed so that the form reads the full content when the click checks it.
    file.close();
    f.Text1->setText(path);
    w.messages.holdOpen = true;
    f.Command6->click();
    QCOMPARE(w.messages.up.size(), asked ? 1 : 0);
    if (asked) {
        // A reference into the list of open boxes, so it is read completely before closeOpen()
        // takes the box off that list.
        const MessageRequest& box = w.messages.up.last().first;
        QCOMPARE(box.text, QStringLiteral("The file %1 is not a sound Intel HEX file.\nline 2: "
                                          "checksum is FE, the record's bytes need FF.\n\n"
                                          "Download anyway?")
                               .arg(path));
        QCOMPARE(box.title, f.Caption());
        QCOMPARE(box.icon, MessageIcon::Warning);
        QCOMPARE(box.buttons, MessageButtons::YesNo);
        QVERIFY(box.defaultNo);
        // The question comes before any use of the port: until Yes is given, nothing has been
        // opened.
        QCOMPARE(w.port.openings, 0);
        w.messages.closeOpen(answer);
    }
    QCOMPARE(f.Engine().isRunning(), downloads);
    QCOMPARE(w.port.openings, downloads ? 1 : 0);
    QCOMPARE(f.Label2->text(), downloads ? QStringLiteral("Waiting for Bootloader Active "
                                                          "Character...Reset target...")
                                         : QStringLiteral("Idle"));
}

// Enter on the real box answers No.
void TestForm1::riskyQuestionDefaultsToNo() {
    QtMessageBoxes boxes;
    MessageRequest request;
    request.text = QStringLiteral("Download anyway?");
    request.buttons = MessageButtons::YesNo;
    request.icon = MessageIcon::Warning;
    request.defaultNo = true;
    // Empty until the box reports a button, which keeps "not answered yet" apart from both Yes and
    // No.
    std::optional<MessageAnswer> answer;
    boxes.open(nullptr, request, [&answer](MessageAnswer pressed) { answer = pressed; });
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The box may be up at once or a little later, so the wait runs only if the first look found
    // none. The assignment inside keeps the found box for the checks below.
    QVERIFY(box || QTest::qWaitFor([&] {
                return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            }));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
    QTest::keyClick(box, Qt::Key_Return);
    // The answer may come after the key press has returned, so the event loop is given time before
    // it is read.
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }));
    QCOMPARE(*answer, MessageAnswer::No);
}

// The real start-up warning stands over the window it belongs to, not at a
// corner of the screen.
void TestForm1::startUpWarningOverTheWindow() {
    // Declared before the Window, which keeps a pointer to it and is destroyed first.
    QtMessageBoxes boxes;
    Window w({}, &boxes);
    Form1& f = *w.form;
    // Moved away from the corner, so that a box placed at the screen's corner would have its
    // centre outside the window.
    f.move(300, 200);
    f.Timer2.start(20);
    f.Load(); // no settings file yet: the warning comes
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }));
    QVERIFY(f.isVisible());
    QTRY_VERIFY(box->isVisible());
    // Comparing the centre and not the whole frame lets the box be wider than the window.
    QVERIFY2(f.frameGeometry().contains(box->frameGeometry().center()),
             qPrintable(QStringLiteral("box at %1,%2, window at %3,%4 %5x%6")
                            .arg(box->x())
                            .arg(box->y())
                            .arg(f.x())
                            .arg(f.y())
                            .arg(f.width())
                            .arg(f.height())));
    // Answering the box ends the loading state; the test waits for that so that it does not tear
    // down a form still waiting for its warning.
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_VERIFY(!f.Loading());
}

// The real file dialog is put up and the call returns; the choice comes when
// it closes.
void TestForm1::fileDialogAnswersLater() {
    QTemporaryDir dir;
    const QString path = dir.filePath("chosen.hex");
    QFile file(path);
    // An existing file is needed, because a dialog for opening does not accept the name of a
    // missing one.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QtFileDialogBackend dialogs;
    FileDialogRequest request;
    request.title = QStringLiteral("Select File to Download");
    request.filter = QStringLiteral("Hex Files (*.hex)|*.hex");
    request.fileName = path;
    // The outer optional tells whether the callback has run, the inner one whether a file was
    // chosen or the dialog cancelled.
    std::optional<std::optional<QString>> answer;
    dialogs.open(nullptr, request,
                 [&answer](const std::optional<QString>& chosen) { answer = chosen; });
    // Still empty right after the call, which shows that the choice is not delivered from inside
    // open().
    QVERIFY(!answer);
    QFileDialog* dialog = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }));
    QCOMPARE(dialog->windowTitle(), request.title);
    QTest::keyClick(dialog, Qt::Key_Return); // Open, on the name it opened with
    QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }));
    QVERIFY(*answer);
    // The dialog may return the path in another form, for example with a symbolic link in the
    // temporary folder resolved, so both sides are made canonical before they are compared.
    QCOMPARE(QFileInfo(**answer).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
}
