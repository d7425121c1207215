/*
 * Drives a DownloadEngine through whole downloads in virtual time against an in-memory serial port
 * and a recording window, then compares what went out on the port, which boxes and statuses
 * appeared and how the run ended. A test fills in the Rig's settings and scripts the target's
 * answers, calls DownloadFiles(), and then moves the clock, since bytes and timer ticks reach the
 * engine only as the fakes pass them on. Target answers inside the write itself, while LineTarget
 * spreads its answers over milliseconds for tests where arrival order matters. Scripts and hooks
 * must be in place before DownloadFiles(), because much of a run already happens inside that call.
 */
#include "downloadengine.h"
#include "enginefakes.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Jump = "$@&$";
const QByteArray Start = "@&$";
// The last byte of an Intel HEX record makes all its bytes add up to zero modulo 256. Here 02 + 04
// = 06, so the checksum is FA. The records carry no line ending, because the engine's writes are
// compared with them byte for byte.
const QByteArray Record1 = ":020000040000FA";
// The bytes 04 + 01 + 02 + 03 + 04 add up to 0E, so the checksum is F2. The damaged-file tests
// write FF in its place and expect the engine to name F2.
const QByteArray Record2 = ":0400000001020304F2";
const QByteArray EndRecord = ":00000001FF";
// A version is complete after a whole Timer1 tick without a byte.
constexpr qint64 VersionSilence = 120;
// So is the application's answer to the jump command: the try's wait ends then.
constexpr qint64 HandoverSilence = 120;

// Three lines, 51 bytes with their line endings: 17 + 21 + 13. Tests that count sends rely on
// there being three, for example "sends + 2" for the two lines after the first.
const QByteArray ThreeRecords = Record1 + "\r\n" + Record2 + "\r\n" + EndRecord + "\r\n";

// Shown as a warning both when a write fails and when the device goes away during a run; the
// reason is then in the box's details, not in this text.
const QString TransferError = "Error encountered while downloading the firmware file.";
const QString NoEndAnswer =
    "Error encountered while downloading file.  No response from bootloader at end of file.";

// A bootloader with the default protocol characters: the running application
// hands over on the first jump command, the bootloader answers the next with
// "?" and its version, and every line with `lineAnswer` (by default "~", and
// "~@" for the end-of-file record).
struct Target {
    // Declared before the Target in Rig, so the port exists when the constructor hooks into it.
    FakeSerialPort& port;
    // Sent for the first jump command only; from the second one on, readyAnswer is sent.
    QByteArray activeAnswer = "^";
    QByteArray readyAnswer = "?V1.30";
    // Goes to true with the first jump command and stays there. A test that sets it beforehand
    // gets readyAnswer to the first jump, as from a target that already runs its bootloader.
    bool handedOver = false;
    // Counted by the content of a line, not by its place. The same record on two lines, or in two
    // files, shares one count, so a script that depends on the send number needs records that
    // differ.
    QMap<QByteArray, int> sends;
    // The send number starts at 1, because handle() increments the count before it asks. An empty
    // result stands for a silent target.
    std::function<QByteArray(const QByteArray& line, int send)> lineAnswer =
        [](const QByteArray& line, int) -> QByteArray { return line == EndRecord ? "~@" : "~"; };

    // The function stored in the port holds the address of this object, so a Target must stay
    // where it was built. Assigning another function, or nullptr, to port.target cuts it off, and
    // its fields then have no effect.
    explicit Target(FakeSerialPort& p) : port(p) {
        port.target = [this](const QByteArray& bytes) { handle(bytes); };
    }
    // Runs inside the port's output(), while the port is marked busy. What is delivered here
    // therefore waits in the port and is signalled only when the engine's call is over, not in the
    // middle of its step.
    void handle(const QByteArray& bytes) {
        if (bytes == Jump) {
            // With the defaults a jump handshake takes two jump commands: the first is answered
            // "^", the second "?V1.30".
            port.deliver(handedOver ? readyAnswer : activeAnswer);
            handedOver = true;
        } else if (bytes == Start) {
            // The start command is answered at once whatever handedOver says, as it belongs to the
            // handshake where the target was reset by hand.
            port.deliver(readyAnswer);
        } else if (bytes != "*" && bytes != "*!") {
            // The two commands left out above are recorded by the port but get no answer and no
            // count. For an empty answer deliver() still signals the engine, which then finds
            // nothing to read; that must count as silence too.
            port.deliver(lineAnswer(bytes, ++sends[bytes]));
        }
    }
};

// A target on a real line: each answer leaves it some milliseconds after the
// write that asked for it, and arrives a character per millisecond. `run`
// moves virtual time a millisecond at a time so that nothing lands early.
struct LineTarget {
    FakeSerialPort& port;
    VirtualTime& time;
    QByteArray readyAnswer = "?V1.30";
    // Milliseconds from a write to the first character of its answer.
    qint64 answerDelay = 4;
    QMap<QByteArray, int> sends;
    // When each answer to the `send`th send of `line` leaves, after the send.
    std::function<QList<std::pair<qint64, QByteArray>>(const QByteArray& line, int send)>
        lineAnswers = [this](const QByteArray& line, int) -> QList<std::pair<qint64, QByteArray>> {
        return {{answerDelay, line == EndRecord ? "~@" : "~"}};
    };
    // Every entry is a single character with the virtual time at which it lands, so an answer can
    // be cut by a timer tick or by another answer.
    QList<std::pair<qint64, char>> due; // in the order they arrive

    // Takes the port over from the Target the Rig has already installed. From here on rig.target
    // is out of play and answers are set on this object instead.
    LineTarget(FakeSerialPort& p, VirtualTime& t) : port(p), time(t) {
        port.target = [this](const QByteArray& bytes) { handle(bytes); };
    }
    // Spreads the text over consecutive milliseconds. "?V1.30" asked for at time t with the
    // default delay has its "?" due at t + 4 and its last "0" at t + 9.
    void answerAt(qint64 at, const QByteArray& text) {
        for (qsizetype i = 0; i < text.size(); ++i)
            due.append({at + i, text[i]});
        // The sort must be stable: characters due in the same millisecond keep the order in which
        // they were queued. run() takes from the front and relies on the earliest being there.
        std::stable_sort(due.begin(), due.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // Answers the first jump command with readyAnswer already, without the "^" that Target sends
    // first, so one request is enough for the handshake.
    void handle(const QByteArray& bytes) {
        if (bytes == Jump || bytes == Start) {
            answerAt(time.now + answerDelay, readyAnswer);
        } else if (bytes != "*" && bytes != "*!") {
            // Counted once per write, however many answers that write gets; each of their delays
            // runs from the moment of the write.
            const int send = ++sends[bytes];
            for (const auto& [delay, text] : lineAnswers(bytes, send))
                answerAt(time.now + delay, text);
        }
    }
    // Gives up after `limit` milliseconds of virtual time, two minutes by default, and then
    // returns false, so a hanging download fails a test instead of blocking it.
    bool run(DownloadEngine& engine, qint64 limit = 120'000) {
        for (const qint64 end = time.now + limit; engine.isRunning() && time.now < end;) {
            // Each character is its own deliver(), and so its own read for the engine. Characters
            // that are due go in before the clock moves on, so one that falls on the same
            // millisecond as a tick is there before that tick.
            while (!due.isEmpty() && due.first().first <= time.now)
                port.deliver(QByteArray(1, due.takeFirst().second));
            time.advance(1);
        }
        return !engine.isRunning();
    }
};

// The member order matters: the engine is constructed from the port, the clock and the view, so
// these must come first. VirtualTime is passed twice because it is both the Clock and the
// TimerControl.
struct Rig {
    FakeSerialPort port;
    FakeView view;
    VirtualTime time;
    DownloadEngine engine{port, time, time, view};
    Target target{port};
    QTemporaryDir dir;

    // Joins the fakes to the engine in both directions. Without time.engine no tick could be
    // passed on, without time.port waiting bytes would not be signalled between ticks, without
    // view.engine no box could be closed, and without addListener() the recorded events and
    // endings would stay empty.
    Rig() {
        time.engine = &engine;
        time.port = &port;
        view.engine = &engine;
        engine.addListener(view);
        // The protocol's tests send their small files whatever the check says.
        engine.setDamagedFiles(DownloadEngine::DamagedFiles::Send);
    }

    // Writing to a name that exists replaces its content, which
    // fileChangedDuringTheRunIsSentAsRead() uses. The QFile closes as the function returns, so the
    // bytes are in the file before the engine opens it.
    QString file(const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        // A short write is as fatal as a failed open: a test on a truncated file would report a
        // fault of the engine that isn't there.
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        return f.fileName();
    }
    // The fixed name means a second call replaces the first file. The flag has to be 1, since 2
    // counts as unchecked (see choiceCheck).
    void chooseApplication(const QByteArray& content) {
        view.settings.ApplicationFilePath = file("app.hex", content);
        view.settings.DownloadApplication = 1;
    }
    void chooseEeprom(const QByteArray& content) {
        view.settings.EepromFilePath = file("data.eep", content);
        view.settings.DownloadEeprom = 1;
    }
    // The lines that went out after the handshake, the EEPROM command included.
    QList<QByteArray> sentAfterHandshake() const {
        // Filters by content, so resends stay in the list and both kinds of handshake command drop
        // out wherever they occur.
        QList<QByteArray> sent;
        for (const QByteArray& w : port.writes)
            if (w != Jump && w != Start)
                sent.append(w);
        return sent;
    }
    // Runs until a box is up; false if none came within `limit`.
    bool runUntilBox(qint64 limit = 60'000) {
        // Moves a tick's length at a time. A box that is up already returns true without any time
        // passing.
        for (const qint64 end = time.now + limit; !view.boxUp && time.now < end;)
            time.advance(60);
        return view.boxUp;
    }
    // Idle again with the port closed and the window restored.
    bool endedCleanly() const { return !engine.isRunning() && !port.open && !view.busy; }
};

} // namespace

// Lets the policy travel through a data column: damagedFile_data() stores it and QFETCH takes it
// out as the same type.
Q_DECLARE_METATYPE(DownloadEngine::DamagedFiles)

class TestDownloadEngine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the slots by name: a slot X runs once for each row that X_data() adds, and a
    // slot without a _data partner runs once. Renaming one of a pair without the other would leave
    // the test without its rows.
    void choiceCheck_data();
    void choiceCheck();
    void jumpHandshakeGivesUpAfterThreeSilentTries();
    void activeCharacterWithoutReadyKeepsTryingUntilCancel();
    void readySettingSplitAcrossReadsIsFound_data();
    void readySettingSplitAcrossReadsIsFound();
    void waitHandshakeDiscardsStaleBytesAndWaitsForTheActiveCharacter();
    void waitHandshakeReadyTriesRunOut();
    void chatterBeforeTheActiveCharacterIsNotKept_data();
    void chatterBeforeTheActiveCharacterIsNotKept();
    void versionGate_data();
    void versionGate();
    void readVersionNumber_data();
    void readVersionNumber();
    void versionCollectedAcrossReads_data();
    void versionCollectedAcrossReads();
    void versionWaitEndsOnAnEndlessNumber_data();
    void versionWaitEndsOnAnEndlessNumber();
    void answerRegimesWithASilentTarget_data();
    void answerRegimesWithASilentTarget();
    void lineAnswersAndQuestions_data();
    void lineAnswersAndQuestions();
    void lineNumbersCountOnlyLinesSent();
    void handshakeReplyArrivingACharacterAtATime_data();
    void handshakeReplyArrivingACharacterAtATime();
    void anAnswerToAnEarlierSendIsNotCreditedToTheNextLine_data();
    void anAnswerToAnEarlierSendIsNotCreditedToTheNextLine();
    void answersLeftWaitingAreNotCountedForTheNextLine_data();
    void answersLeftWaitingAreNotCountedForTheNextLine();
    void cancelAtEachCheckPoint_data();
    void cancelAtEachCheckPoint();
    void outcomes_data();
    void outcomes();
    void eepromThenFlash();
    void eepromEndAnswerWhenTheApplicationFollows_data();
    void eepromEndAnswerWhenTheApplicationFollows();
    void emptyFileGoesStraightToTheEndOfFileWait();
    void linesRemainingShownEverySecond();
    void moreThan32767Lines();
    void portErrors_data();
    void portErrors();
    void missingFirmwareFile_data();
    void missingFirmwareFile();
    void fileChangedDuringTheRunIsSentAsRead_data();
    void fileChangedDuringTheRunIsSentAsRead();
    void damagedFile_data();
    void damagedFile();
    void largeFileIsCheckedInSlices();
    void progressCountsOnlyLinesSent();
    void deviceLostMidFile();
    void deviceLostInTheEndOfFileWait_data();
    void deviceLostInTheEndOfFileWait();
    void blankLinesLetEventsRun();
    void eventsTellEachLineAndQuestion();
    void eventsWhileABoxIsUpWaitForTheAnswer();
    void closingTheWindowAbandonsTheDownload();
    void protocolCharactersAreSingleBytes();
};

// --- Choice check -------------------------------------------------------------

void TestDownloadEngine::choiceCheck_data() {
    QTest::addColumn<int>("application");
    QTest::addColumn<int>("eeprom");
    QTest::addColumn<QString>("applicationPath");
    QTest::addColumn<QString>("eepromPath");
    QTest::addColumn<QString>("message"); // empty: the download goes on
    QTest::addColumn<int>("focus");       // BrowseButton, or -1
    // The numbers the engine uses for its current file: 0 for none, 1 for the EEPROM file, 2 for
    // the application. With both chosen it starts at 1.
    QTest::addColumn<int>("fileKind");

    const QString a = "app.hex", e = "data.eep";
    const int app = int(BrowseButton::Application), eep = int(BrowseButton::Eeprom);
    QTest::newRow("nothing chosen") << 0 << 0 << ""
                                    << ""
                                    << "" << -1 << 0;
    QTest::newRow("EEPROM only") << 0 << 1 << "" << e << "" << -1 << 1;
    QTest::newRow("application only") << 1 << 0 << a << ""
                                      << "" << -1 << 2;
    QTest::newRow("both: EEPROM first") << 1 << 1 << a << e << "" << -1 << 1;
    // A check box in its third state has the value 2. The row has no paths either, so an engine
    // that took any non-zero value for a choice would show a "Select ..." box instead of going on.
    QTest::newRow("greyed counts as unchecked") << 2 << 2 << ""
                                                << ""
                                                << "" << -1 << 0;
    QTest::newRow("application path missing") << 1 << 0 << ""
                                              << ""
                                              << "Select Application file to download." << app << 0;
    // A path has to be longer than one character to count, so "x" gets the same box as an empty
    // path.
    QTest::newRow("one character is no path") << 1 << 0 << "x"
                                              << ""
                                              << "Select Application file to download." << app << 0;
    QTest::newRow("EEPROM path missing") << 0 << 1 << ""
                                         << ""
                                         << "Select EEPROM file to download." << eep << 0;
    QTest::newRow("both missing: application first")
        << 1 << 1 << ""
        << ""
        << "Select Application file to download." << app << 0;
    QTest::newRow("EEPROM missing beside an application")
        << 1 << 1 << a << ""
        << "Select EEPROM file to download." << eep << 0;
}

void TestDownloadEngine::choiceCheck() {
    QFETCH(int, application);
    QFETCH(int, eeprom);
    QFETCH(QString, applicationPath);
    QFETCH(QString, eepromPath);
    QFETCH(QString, message);
    QFETCH(int, focus);
    QFETCH(int, fileKind);

    Rig rig;
    // Names long enough to count are files that open.
    const auto named = [&rig](const QString& path) {
        // The engine reads the chosen files before it opens the port, so a path that passes the
        // choice check must lead to a real file or the run would end with a file error. Shorter
        // names stay as they are, to be refused.
        return path.size() > 1 ? rig.file(path, ThreeRecords) : path;
    };
    rig.view.settings.DownloadApplication = application;
    rig.view.settings.DownloadEeprom = eeprom;
    rig.view.settings.ApplicationFilePath = named(applicationPath);
    rig.view.settings.EepromFilePath = named(eepromPath);
    // The target is in its bootloader from the start, reports no version and leaves lines
    // unanswered. That is enough here, because rows with a file are judged directly after the
    // call.
    rig.target.handedOver = true;
    rig.target.readyAnswer = "?";
    rig.target.lineAnswer = [](const QByteArray&, int) { return QByteArray(); };
    // The argument selects the handshake: 0 sends the jump command to a running application, 1
    // waits until a reset target announces itself.
    rig.engine.DownloadFiles(0);

    if (!message.isEmpty()) {
        QCOMPARE(rig.view.boxTexts(), QStringList{message});
        QCOMPARE(rig.view.focus, QList<BrowseButton>{BrowseButton(focus)});
        QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::InvalidChoice});
        // An invalid choice ends the run inside the call, before the window is set busy and before
        // the port is opened.
        QVERIFY(!rig.engine.isRunning());
        QVERIFY(!rig.view.busy);
        QCOMPARE(rig.port.openings, 0);
        return;
    }
    // Read before virtual time has moved: the file kind, the busy window and the open port must
    // all be in place when DownloadFiles() returns.
    QCOMPARE(rig.engine.CurrentFileKind(), fileKind);
    QCOMPARE(rig.view.busyCalls, 1);
    QCOMPARE(rig.port.openings, 1);
    if (fileKind == 0) {
        // With no file chosen a download only reads the version.
        QVERIFY(rig.time.runUntilIdle());
        QVERIFY(rig.endedCleanly());
        QCOMPARE(rig.view.boxTexts(), QStringList{"Check box to download code."});
        QCOMPARE(rig.view.focus, QList<BrowseButton>{BrowseButton::Application});
    }
}

// --- Handshakes -------------------------------------------------------------------

void TestDownloadEngine::jumpHandshakeGivesUpAfterThreeSilentTries() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    // The port still records what is written, but nothing answers.
    rig.port.target = nullptr;
    rig.view.settings.PortIndex = 3;
    rig.view.settings.BaudIndex = 9;
    const qint64 start = rig.time.now;
    rig.engine.DownloadFiles(0);

    // The index in the settings counts from 0 and the port number from 1, so index 3 opens port 4.
    // The baud index is passed on unchanged.
    QCOMPARE(rig.port.commPort, 4);
    QCOMPARE(rig.port.baudIndex, 9);
    QCOMPARE(rig.port.handshaking, Handshaking::XonXoff);
    QCOMPARE(rig.view.statusHistory.first(), "Initializing the com port");
    QCOMPARE(rig.view.version, "BootLoader Version: ");
    QVERIFY(rig.view.versionShown);
    QVERIFY(rig.time.runUntilIdle());
    const qint64 elapsed = rig.time.now - start;
    // Three tries of 2 to 3 seconds each. The spread comes from counting whole seconds on a clock
    // that starts half-way into one; the 100 ms on top leave room for the 60 ms ticks.
    QVERIFY2(elapsed >= 6000 && elapsed <= 9100, qPrintable(QString::number(elapsed)));
    QCOMPARE(rig.port.writes, QList<QByteArray>(3, Jump));
    QVERIFY(rig.view.statusHistory.contains("Requesting Ack from target bootloader.  Try #3"));
    QCOMPARE(rig.view.boxTexts(), QStringList{"No response from target bootloader."});
    QCOMPARE(rig.view.boxes.first().kind, FakeView::Box::Ok);
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::HandshakeFailed});
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::activeCharacterWithoutReadyKeepsTryingUntilCancel() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.port.target = nullptr;
    rig.engine.DownloadFiles(0);
    // The application answers every jump command, a little later, and never hands over.
    for (qsizetype answered = 0; rig.time.now < 160'000; rig.time.advance(60)) {
        // Answers once for each new write, in the step after it, so the active character arrives
        // during the wait and not inside the write.
        if (rig.port.writes.size() > answered) {
            answered = rig.port.writes.size();
            rig.port.deliver("^");
        }
    }

    QVERIFY(rig.engine.isRunning());
    QVERIFY(rig.port.writes.size() > 10);
    // Silence would have ended this after the third try. Every active character keeps the count
    // from getting there, so the tries go on for the whole minute and only Cancel stops them.
    QCOMPARE(rig.view.status, "Requesting Ack from target bootloader.  Try #2");
    QVERIFY(!rig.view.statusHistory.contains("Requesting Ack from target bootloader.  Try #3"));
    QVERIFY(rig.view.statusHistory.contains("Main code responded.  Switching to bootloader."));

    rig.engine.Command4Click();
    QVERIFY(rig.view.cancelDisabled);
    // Checked without moving the clock: Cancel ends the wait inside the click and shows no box.
    QVERIFY(rig.endedCleanly());
    QVERIFY(rig.view.boxes.isEmpty());
}

void TestDownloadEngine::readySettingSplitAcrossReadsIsFound_data() {
    QTest::addColumn<int>("waitForBootloader");
    QTest::newRow("jump handshake") << 0;
    QTest::newRow("wait handshake") << 1;
}

void TestDownloadEngine::readySettingSplitAcrossReadsIsFound() {
    QFETCH(int, waitForBootloader);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    // A setting of several characters that no single read contains whole: the reads below bring
    // "^R" and then "DYV1.30". The engine must keep the end of the first read to find it.
    rig.view.settings.BootloaderReadyChar = "RDY";
    rig.port.target = nullptr;
    rig.engine.DownloadFiles(waitForBootloader);
    if (waitForBootloader)
        rig.port.deliver("^");
    rig.port.deliver("^R");
    // At least one tick passes between the two halves, so the first half has to survive a timer
    // step as well.
    rig.time.advance(100);
    rig.port.deliver("DYV1.30");
    rig.time.advance(100);
    // The version is shown as a number, so the final zero of "1.30" is lost.
    QCOMPARE(rig.view.version, "BootLoader Version: 1.3");
    QCOMPARE(rig.view.status, "Sending FLASH File - lines remaining ");
    QCOMPARE(rig.port.writes.last(), Record1);
}

void TestDownloadEngine::waitHandshakeDiscardsStaleBytesAndWaitsForTheActiveCharacter() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    // Put into the port directly, without deliver(), so no event announces the bytes: they were
    // there when the port was opened. They contain a complete, valid reply that must not be taken
    // for the reset target's.
    rig.port.whenOpened = [&] { rig.port.received = "^?V1.30"; };
    rig.engine.DownloadFiles(1);
    // Ten minutes. This wait has no time limit, since a person has to reset the target.
    rig.time.advance(600'000);

    QVERIFY(rig.engine.isRunning());
    QVERIFY(rig.port.writes.isEmpty());
    QCOMPARE(rig.view.status, "Waiting for Bootloader Active Character...Reset target...");

    rig.port.deliver("boot");
    QVERIFY(rig.port.writes.isEmpty());
    rig.port.deliver("er^"); // the target was reset: its bootloader announces itself
    // The start command goes out inside deliver(), as soon as the active character completes; no
    // tick is needed in between.
    QCOMPARE(rig.port.writes.first(), Start);
    QVERIFY(rig.view.statusHistory.contains("Requesting Bootloader Ready.  Try #1"));
    QVERIFY(rig.time.runUntilIdle());
    QCOMPARE(rig.sentAfterHandshake(), (QList<QByteArray>{Record1, Record2, EndRecord}));
    QCOMPARE(rig.view.boxTexts(), QStringList{"Flash File successfully downloaded."});
}

void TestDownloadEngine::waitHandshakeReadyTriesRunOut() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.port.target = nullptr;
    rig.engine.DownloadFiles(1);
    // Only the active character comes. The wait for it is open-ended, but the tries for the ready
    // character that follow are limited to three, as in the jump handshake.
    rig.port.deliver("^");
    QVERIFY(rig.time.runUntilIdle());
    QCOMPARE(rig.port.writes, QList<QByteArray>(3, Start));
    QVERIFY(rig.view.statusHistory.contains("Requesting Bootloader Ready.  Try #3"));
    QCOMPARE(rig.view.boxTexts(), QStringList{"No response from target bootloader."});
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::chatterBeforeTheActiveCharacterIsNotKept_data() {
    QTest::addColumn<QString>("active");
    QTest::addColumn<QList<QByteArray>>("last"); // the reads that end the chatter
    QTest::newRow("one character") << "#" << QList<QByteArray>{"#"};
    // The last reads start with an unrelated character and bring one useful character each, so the
    // setting is complete only at the third.
    QTest::newRow("setting split across reads") << "^^!" << QList<QByteArray>{"x^", "^", "!"};
}

// An application that talks without end while the loader waits for its reset.
void TestDownloadEngine::chatterBeforeTheActiveCharacterIsNotKept() {
    QFETCH(QString, active);
    QFETCH(QList<QByteArray>, last);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.view.settings.BootloaderActiveChar = active;
    rig.port.target = nullptr;
    rig.engine.DownloadFiles(1);
    // Each text is 26 bytes and holds "^^ ", which is almost the longer setting "^^!". One read is
    // 1,040 bytes and 500 of them make 520,000, so keeping everything would show clearly in the
    // reply's length.
    const QByteArray chatter = QByteArray("temperature 21.5 C ^^ ok\r\n").repeated(40);
    qsizetype longest = 0;
    for (int i = 0; i < 500; ++i) {
        rig.port.deliver(chatter);
        longest = std::max(longest, rig.engine.ReplyLength());
    }
    // What may be kept is at most the start of a possible match: nothing for the one-character
    // setting, two bytes at most for "^^!".
    QVERIFY2(longest < active.size(), qPrintable(QString::number(longest)));
    QVERIFY(rig.port.writes.isEmpty());
    for (const QByteArray& read : last) {
        // Before each of the closing reads nothing has gone out yet, so a match found too early
        // fails here.
        QVERIFY(rig.port.writes.isEmpty());
        rig.port.deliver(read);
    }
    QCOMPARE(rig.port.writes, QList<QByteArray>{Start});
}

// --- Version gate -------------------------------------------------------------------

void TestDownloadEngine::versionGate_data() {
    QTest::addColumn<QByteArray>("readyAnswer");
    QTest::addColumn<bool>("application");
    QTest::addColumn<bool>("eeprom");
    QTest::addColumn<QString>("versionLabel");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("linesSent");
    // Told to those who follow the download even when it does not count.
    QTest::addColumn<float>("versionAnswered");

    const QString bare = "BootLoader Version: ";
    const QString refused = "Embedded Bootloader Version does not support EEPROM write.";
    const QString eepromDone = "EEPROM File successfully downloaded.";
    const QString flashDone = "Flash File successfully downloaded.";
    // The label carries a number only in rows that report 1.30; 1.27 and 1.29 leave it bare
    // although the event still tells the version that was answered.
    QTest::newRow("1.30 writes EEPROM")
        << QByteArray("?V1.30") << false << true << bare + "1.3" << eepromDone << true << 1.3f;
    QTest::newRow("version before ready")
        << QByteArray("V1.30?") << false << true << bare + "1.3" << eepromDone << true << 1.3f;
    QTest::newRow("no version refuses EEPROM")
        << QByteArray("?") << false << true << bare << refused << false << 0.0f;
    // A refused EEPROM file ends the whole run: the application chosen beside it isn't sent
    // either.
    QTest::newRow("1.29 refuses EEPROM and the application with it")
        << QByteArray("?V1.29") << true << true << bare << refused << false << 1.29f;
    QTest::newRow("1.27 sends the application")
        << QByteArray("?V1.27") << true << false << bare << flashDone << true << 1.27f;
    QTest::newRow("nothing chosen at 1.30")
        << QByteArray("?V1.30") << false << false << bare + "1.3"
        << "Check box to download code." << false << 1.3f;
    QTest::newRow("nothing chosen without version")
        << QByteArray("?") << false << false << bare << "Check box to download code." << false
        << 0.0f;
}

void TestDownloadEngine::versionGate() {
    QFETCH(QByteArray, readyAnswer);
    QFETCH(bool, application);
    QFETCH(bool, eeprom);
    QFETCH(QString, versionLabel);
    QFETCH(QString, message);
    QFETCH(bool, linesSent);
    QFETCH(float, versionAnswered);

    Rig rig;
    // Set outright so that the rows without an application don't depend on the default in the
    // settings; chooseApplication() puts it back to 1.
    rig.view.settings.DownloadApplication = 0;
    if (application)
        rig.chooseApplication(ThreeRecords);
    if (eeprom)
        rig.chooseEeprom(ThreeRecords);
    rig.target.readyAnswer = readyAnswer;
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.view.version, versionLabel);
    QCOMPARE(rig.view.boxTexts(), QStringList{message});
    // The EEPROM command counts as sent here, so a refusal also has to come before that command.
    QCOMPARE(!rig.sentAfterHandshake().isEmpty(), linesSent);
    QCOMPARE(rig.view.eepromRefused, eeprom && !linesSent);
    // One run reports one version, even when the reply contained none and the value is 0.
    QCOMPARE(rig.view.versionsAnswered.size(), 1);
    QCOMPARE(rig.view.versionsAnswered.first(), versionAnswered);
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::readVersionNumber_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<float>("version");
    QTest::newRow("1.30") << QByteArray("1.30?") << 1.3f;
    QTest::newRow("blanks before") << QByteArray("  1.29") << 1.29f;
    QTest::newRow("second point ends it") << QByteArray("1.2.3") << 1.2f;
    QTest::newRow("no number") << QByteArray("?x") << 0.0f;
    QTest::newRow("empty") << QByteArray() << 0.0f;
    // Sixty nines are far beyond what a float can hold. The result stays at the largest finite
    // value and doesn't become infinity.
    QTest::newRow("huge") << QByteArray(60, '9') << std::numeric_limits<float>::max();
}

void TestDownloadEngine::readVersionNumber() {
    QFETCH(QByteArray, text);
    QFETCH(float, version);
    // The leading :: is needed, because inside the class the plain name means this test slot and
    // not the function under test.
    QCOMPARE(::readVersionNumber(text), version);
}

void TestDownloadEngine::versionCollectedAcrossReads_data() {
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<float>("version");
    using Reads = QList<QByteArray>;
    QTest::newRow("one read") << Reads{"?V1.30"} << 1.3f;
    QTest::newRow("ready, then the version") << Reads{"?", "V1.30"} << 1.3f;
    QTest::newRow("split inside the number") << Reads{"?V1.", "30"} << 1.3f;
    QTest::newRow("split after the V") << Reads{"?V", "1.29"} << 1.29f;
    QTest::newRow("split before the last digit") << Reads{"?V1.2", "9"} << 1.29f;
    // The "x" closes the number, so the "9" that comes later must not turn 1.2 into 1.29.
    QTest::newRow("a character after the number ends it") << Reads{"?V1.2x", "9"} << 1.2f;
    QTest::newRow("no version") << Reads{"?"} << 0.0f;
}

void TestDownloadEngine::versionCollectedAcrossReads() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(float, version);
    Rig rig;
    rig.chooseEeprom(ThreeRecords);
    rig.view.settings.DownloadApplication = 0;
    rig.port.target = nullptr;
    rig.engine.DownloadFiles(1);
    rig.port.deliver("^");
    QCOMPARE(rig.port.writes, QList<QByteArray>{Start});
    for (const QByteArray& read : reads) {
        rig.port.deliver(read);
        // Twenty milliseconds are less than the 60 ms tick, so no whole tick passes without a byte
        // and the engine goes on collecting.
        rig.time.advance(20); // less than a tick apart
    }
    // More than three ticks of silence: the number is complete and the engine has made its
    // decision about the EEPROM file.
    rig.time.advance(200);
    QCOMPARE(rig.engine.BootloaderVersion(), version);
    // Both sides are floats made from the same decimal text, so 1.3f itself is accepted and 1.29f
    // refused.
    QCOMPARE(rig.view.eepromRefused, version < 1.3f);
}

// A target that never stops sending digits must not hold the download, and
// Cancel must still end it.
void TestDownloadEngine::versionWaitEndsOnAnEndlessNumber_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the answer wait ends it") << false;
    QTest::newRow("Cancel ends it") << true;
}

void TestDownloadEngine::versionWaitEndsOnAnEndlessNumber() {
    QFETCH(bool, cancel);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.port.target = nullptr;
    rig.engine.DownloadFiles(1);
    rig.port.deliver("^");
    rig.port.deliver("?V1.3");
    // At most 250 steps of 20 ms, five seconds in all, which is longer than an answer wait of 2 to
    // 3 seconds. The loop ends earlier when the run stops or a box appears.
    for (int i = 0; i < 250 && rig.engine.isRunning() && !rig.view.boxUp; ++i) {
        if (cancel && i == 10)
            rig.engine.Command4Click();
        // More zeros don't change the value 1.3; they only keep the line from falling quiet, so
        // the silence that normally ends the version can't come.
        rig.port.deliver("0");
        rig.time.advance(20); // always less than a tick apart
        // A write after the last start command is the first line of the file, which shows that the
        // engine stopped waiting for the number.
        if (!rig.port.writesAfter(Start).isEmpty())
            break; // the first line went out: the wait is over
    }
    if (cancel) {
        QVERIFY(!rig.engine.isRunning());
        QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::Cancelled});
    } else {
        QVERIFY2(!rig.port.writesAfter(Start).isEmpty(), "the version wait never ended");
    }
}

// --- Line transfer -------------------------------------------------------------------

void TestDownloadEngine::answerRegimesWithASilentTarget_data() {
    QTest::addColumn<QByteArray>("readyAnswer");
    QTest::addColumn<int>("sendsPerLine");
    QTest::addColumn<int>("minWaitMs"); // per send
    QTest::addColumn<int>("maxWaitMs");
    QTest::addColumn<QStringList>("boxes");

    const QStringList questions = {
        "Did not receive a response after sending line 1. Continue with download?",
        "Did not receive a response after sending line 2. Continue with download?",
        "Did not receive a response after sending line 3. Continue with download?", NoEndAnswer};
    // Below 1.28, or without a version, a line is sent once, gets 240 to 300 ms (four to five
    // ticks) and is then passed over without a question. From 1.28 on it is sent three times with
    // the long wait, and then the user is asked.
    QTest::newRow("no version: earlier")
        << QByteArray("?") << 1 << 240 << 300 << QStringList{NoEndAnswer};
    QTest::newRow("1.27: earlier")
        << QByteArray("?V1.27") << 1 << 240 << 300 << QStringList{NoEndAnswer};
    // After a line sent again the next one waits for a quiet tick as well.
    QTest::newRow("1.28: later") << QByteArray("?V1.28") << 3 << 2000 << 3180 << questions;
    QTest::newRow("1.30: later") << QByteArray("?V1.30") << 3 << 2000 << 3180 << questions;
}

void TestDownloadEngine::answerRegimesWithASilentTarget() {
    QFETCH(QByteArray, readyAnswer);
    QFETCH(int, sendsPerLine);
    QFETCH(int, minWaitMs);
    QFETCH(int, maxWaitMs);
    QFETCH(QStringList, boxes);

    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.target.readyAnswer = readyAnswer;
    QList<qint64> sentAt;
    // Returns silence and notes the time of each send; the gaps between these times are the waits
    // under test.
    rig.target.lineAnswer = [&](const QByteArray&, int) {
        sentAt.append(rig.time.now);
        return QByteArray();
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    // Three lines give 3 sends in the earlier regime and 9 in the later one.
    QCOMPARE(sentAt.size(), 3 * sendsPerLine);
    // The gaps between one line and the next are measured too. They include the question, which
    // costs no virtual time because the view answers it at once.
    for (int i = 1; i < sentAt.size(); ++i) {
        const qint64 wait = sentAt[i] - sentAt[i - 1];
        QVERIFY2(wait >= minWaitMs && wait <= maxWaitMs, qPrintable(QString::number(wait)));
    }
    QCOMPARE(rig.view.boxTexts(), boxes);
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::lineAnswersAndQuestions_data() {
    QTest::addColumn<QList<QByteArray>>("answers"); // to the sends of the first line
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("sends");
    QTest::addColumn<QString>("question");

    const QString checksum = "Checksum error at line 1. Continue with download?";
    const QString page = "Error writing to flash at line 1. Continue with download?";
    const QString silence =
        "Did not receive a response after sending line 1. Continue with download?";
    using Answers = QList<QByteArray>;
    QTest::newRow("accepted") << Answers{"~"} << true << 1 << "";
    QTest::newRow("checksum error, then accepted") << Answers{"-", "~"} << true << 2 << "";
    QTest::newRow("silence, then accepted") << Answers{"", "~"} << true << 2 << "";
    const QString restarted = "Did not receive a response after sending line 1: the target "
                              "restarted during the transfer. Continue with download?";
    for (bool yes : {true, false}) {
        const char* answer = yes ? ", Yes" : ", No";
        QTest::addRow("three checksum errors%s", answer)
            << Answers{"-", "-", "-"} << yes << 3 << checksum;
        // A page error is asked about after a single send, while a checksum error or silence is
        // first tried three times.
        QTest::addRow("page error%s", answer) << Answers{"%"} << yes << 1 << page;
        // Both faults in one answer: the page error rules out another send, but the question names
        // the checksum.
        QTest::addRow("checksum and page error%s", answer) << Answers{"%-"} << yes << 1 << checksum;
        QTest::addRow("silence%s", answer) << Answers{"", "", ""} << yes << 3 << silence;
        // The bootloader's active character: the target started afresh, at once asked about.
        QTest::addRow("restarted%s", answer) << Answers{"^"} << yes << 1 << restarted;
    }
}

void TestDownloadEngine::lineAnswersAndQuestions() {
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, yes);
    QFETCH(int, sends);
    QFETCH(QString, question);

    Rig rig;
    rig.chooseApplication(ThreeRecords);
    // Copied before the replacement below, so that the new function can hand the other lines to
    // the old one instead of calling itself.
    auto standard = rig.target.lineAnswer;
    rig.target.lineAnswer = [&](const QByteArray& line, int send) {
        // value() gives an empty answer beyond the end of the list, so an unexpected fourth send
        // would meet silence and show up in the count of sends.
        return line == Record1 ? answers.value(send - 1) : standard(line, send);
    };
    rig.view.answer = [&](const QString&) { return yes; };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.target.sends.value(Record1), sends);
    QStringList expected;
    if (!question.isEmpty())
        expected << question;
    if (yes)
        expected << "Flash File successfully downloaded.";
    QCOMPARE(rig.view.boxTexts(), expected);
    // The failed line is never sent again; after No nothing else goes out.
    QCOMPARE(rig.sentAfterHandshake().size(), yes ? sends + 2 : sends);
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::lineNumbersCountOnlyLinesSent() {
    Rig rig;
    // Seven lines, of which four are blank: one at the start, one between the records and two at
    // the end.
    rig.chooseApplication("\r\n" + Record1 + "\r\n\r\n" + Record2 + "\r\n" + EndRecord +
                          "\r\n\r\n\r\n");
    rig.target.lineAnswer = [](const QByteArray& line, int) -> QByteArray {
        return line == Record2 ? "-" : line == EndRecord ? "~@" : "~";
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    // The engine's count is one less than the number of lines: seven give 6, and the three lines
    // sent bring it down to 3.
    QCOMPARE(rig.engine.LinesAtStart(), 6);
    QCOMPARE(rig.engine.LinesRemaining(), 3); // the blank lines are counted, never counted down
    // Record2 stands on the fourth line of the file but is the second line sent, and the question
    // uses the number of lines sent. Its repeated sends don't raise that number.
    QCOMPARE(rig.view.boxTexts(), (QStringList{"Checksum error at line 2. Continue with download?",
                                               "Flash File successfully downloaded."}));
}

void TestDownloadEngine::handshakeReplyArrivingACharacterAtATime_data() {
    QTest::addColumn<int>("waitForBootloader");
    QTest::addColumn<QByteArray>("readyAnswer");
    for (int wait : {0, 1}) {
        const char* handshake = wait ? "wait" : "jump";
        QTest::addRow("%s handshake, ready first", handshake) << wait << QByteArray("?V1.30");
        QTest::addRow("%s handshake, version first", handshake) << wait << QByteArray("V1.30?");
        // With the version first, the blank comes between the number and the ready character and
        // must not spoil either.
        QTest::addRow("%s handshake, version first, blank", handshake)
            << wait << QByteArray("V1.30 ?");
    }
}

// Each character of the reply ends nothing by itself: the reply is judged whole.
void TestDownloadEngine::handshakeReplyArrivingACharacterAtATime() {
    QFETCH(int, waitForBootloader);
    QFETCH(QByteArray, readyAnswer);
    Rig rig;
    rig.chooseEeprom(ThreeRecords);
    rig.view.settings.DownloadApplication = 0;
    // From here the reply arrives one character per millisecond, so in the "version first" rows
    // the ready character is the last thing to come.
    LineTarget target(rig.port, rig.time);
    target.readyAnswer = readyAnswer;
    rig.engine.DownloadFiles(waitForBootloader);
    if (waitForBootloader)
        rig.port.deliver("^");
    QVERIFY(target.run(rig.engine));

    const QByteArray request = waitForBootloader ? Start : Jump;
    // A reply that has only partly arrived must not set off another request.
    QCOMPARE(rig.port.writes.count(request), 1);
    // If the reply were judged at its first character, the version would be missing or cut short,
    // and the EEPROM file would be refused.
    QCOMPARE(rig.engine.BootloaderVersion(), 1.3f);
    QCOMPARE(rig.view.boxTexts(), QStringList{"EEPROM File successfully downloaded."});
}

void TestDownloadEngine::anAnswerToAnEarlierSendIsNotCreditedToTheNextLine_data() {
    using Answers = QList<std::pair<qint64, QByteArray>>;
    QTest::addColumn<Answers>("firstSend");  // of line 1, ms after it
    QTest::addColumn<Answers>("secondSend"); // of line 1, ms after the first send's last answer
    QTest::addColumn<QByteArray>("secondLine");
    QTest::addColumn<int>("secondLineSends");
    QTest::addColumn<QStringList>("boxes");

    const QStringList success{"Flash File successfully downloaded."};
    const QStringList pageError{"Error writing to flash at line 2. Continue with download?",
                                "Flash File successfully downloaded."};
    // A slow page write: the first send is answered after the wait, as the
    // second has gone out; the copy that overran the busy target is answered too.
    QTest::newRow("late answer, then the copy's checksum error")
        << Answers{{3'000, "~"}} << Answers{{1, "-"}} << QByteArray("~") << 1 << success;
    QTest::newRow("late answer, then the copy's line complete")
        << Answers{{3'000, "~"}} << Answers{{1, "~"}} << QByteArray("%") << 1 << pageError;
    QTest::newRow("checksum error, then both sends answered")
        << Answers{{4, "-"}, {40, "~"}} << Answers{{1, "~"}} << QByteArray("%") << 1 << pageError;
}

void TestDownloadEngine::anAnswerToAnEarlierSendIsNotCreditedToTheNextLine() {
    using Answers = QList<std::pair<qint64, QByteArray>>;
    QFETCH(Answers, firstSend);
    QFETCH(Answers, secondSend);
    QFETCH(QByteArray, secondLine);
    QFETCH(int, secondLineSends);
    QFETCH(QStringList, boxes);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    LineTarget target(rig.port, rig.time);
    auto standard = target.lineAnswers;
    qint64 firstAnswered = 0;
    target.lineAnswers = [&](const QByteArray& line, int send) -> Answers {
        if (line == Record2)
            return {{target.answerDelay, send == 1 ? secondLine : QByteArray("~")}};
        if (line != Record1 || send > 2)
            return standard(line, send);
        if (send == 1) {
            // The moment when the first send has been answered in full; the second send's answers
            // are counted from there.
            firstAnswered = rig.time.now + firstSend.last().first;
            return firstSend;
        }
        Answers fromNow;
        for (const auto& [delay, text] : secondSend)
            fromNow.append({std::max<qint64>(firstAnswered - rig.time.now, 0) + delay, text});
        // Turns a delay counted from firstAnswered into one counted from now. If the second send
        // goes out 2,500 ms after the first and the first answer is due at 3,000, a delay of 1
        // becomes 500 + 1 = 501. Once firstAnswered has passed, the delay simply runs from now.
        return fromNow;
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(target.run(rig.engine));

    QCOMPARE(target.sends.value(Record1), 2);
    QCOMPARE(target.sends.value(Record2), secondLineSends);
    QCOMPARE(target.sends.value(EndRecord), 1);
    QCOMPARE(rig.view.boxTexts(), boxes);
}

void TestDownloadEngine::answersLeftWaitingAreNotCountedForTheNextLine_data() {
    QTest::addColumn<QByteArray>("readyAnswer");
    QTest::addColumn<QList<QByteArray>>("firstLine"); // answers to the sends of line 1
    QTest::addColumn<QByteArray>("late");             // arrives while its question is up
    QTest::addColumn<QList<QByteArray>>("secondLine");
    QTest::addColumn<int>("secondLineSends");

    using Answers = QList<QByteArray>;
    // A slow page erase: line 1 is answered only once its question is up.
    QTest::newRow("late line complete, then a checksum error")
        << QByteArray("?V1.30") << Answers{"", "", ""} << QByteArray("~") << Answers{"-", "~"} << 2;
    QTest::newRow("late checksum error, then line complete")
        << QByteArray("?V1.30") << Answers{"%"} << QByteArray("-") << Answers{"~"} << 1;
    QTest::newRow("earlier bootloader: late checksum error")
        << QByteArray("?V1.27") << Answers{"%"} << QByteArray("-") << Answers{"~"} << 1;
}

void TestDownloadEngine::answersLeftWaitingAreNotCountedForTheNextLine() {
    QFETCH(QByteArray, readyAnswer);
    QFETCH(QList<QByteArray>, firstLine);
    QFETCH(QByteArray, late);
    QFETCH(QList<QByteArray>, secondLine);
    QFETCH(int, secondLineSends);

    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.target.readyAnswer = readyAnswer;
    auto standard = rig.target.lineAnswer;
    rig.target.lineAnswer = [&](const QByteArray& line, int send) {
        if (line == Record1)
            return firstLine.value(send - 1);
        if (line == Record2)
            return secondLine.value(send - 1);
        return standard(line, send);
    };
    // Leaves the question up, so that bytes can arrive while the engine waits for the user.
    rig.view.holdBoxes = true;
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.runUntilBox());
    QCOMPARE(rig.view.boxes.size(), 1);
    // The port is open and idle, so the engine is told of these bytes at once, while its question
    // is still up.
    rig.port.deliver(late);
    rig.time.advance(1000);
    // Must come before closeBox(): the download goes on inside that call, and later boxes have to
    // close by themselves or the run would stop at the next one.
    rig.view.holdBoxes = false;
    rig.view.closeBox(true);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.target.sends.value(Record2), secondLineSends);
    QCOMPARE(rig.view.boxTexts().mid(1), QStringList{"Flash File successfully downloaded."});
}

// --- Cancel -----------------------------------------------------------------------------

enum class CancelPoint {
    // The places in a run at which the test presses Cancel, in the order a download can reach
    // them.
    PortSetUp,
    JumpAnswerWait,
    WaitForActive,
    ReadyAnswerWait,
    LaterLineAnswerWait,
    EarlierLineAnswerWait,
    EndOfFileWait,
};

void TestDownloadEngine::cancelAtEachCheckPoint_data() {
    QTest::addColumn<CancelPoint>("point");
    QTest::addColumn<int>("linesSent");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("port set up") << CancelPoint::PortSetUp << 0 << QStringList();
    QTest::newRow("jump answer wait") << CancelPoint::JumpAnswerWait << 0 << QStringList();
    QTest::newRow("wait for active") << CancelPoint::WaitForActive << 0 << QStringList();
    QTest::newRow("ready answer wait") << CancelPoint::ReadyAnswerWait << 0 << QStringList();
    // The wait ends at once and the download with it: the line is not sent
    // again, and nobody is asked about a line that was given up.
    QTest::newRow("later line answer wait")
        << CancelPoint::LaterLineAnswerWait << 1 << QStringList();
    QTest::newRow("earlier line answer wait")
        << CancelPoint::EarlierLineAnswerWait << 1 << QStringList();
    // The end-of-file wait does not look at Cancel.
    QTest::newRow("end-of-file wait")
        << CancelPoint::EndOfFileWait << 3 << QStringList{"Flash File successfully downloaded."};
}

void TestDownloadEngine::cancelAtEachCheckPoint() {
    QFETCH(CancelPoint, point);
    QFETCH(int, linesSent);
    QFETCH(QStringList, boxes);

    Rig rig;
    rig.chooseApplication(ThreeRecords);
    auto standard = rig.target.lineAnswer;
    rig.target.lineAnswer = [&](const QByteArray& line, int send) {
        if (point == CancelPoint::LaterLineAnswerWait ||
            point == CancelPoint::EarlierLineAnswerWait)
            return QByteArray();
        return standard(line, send);
    };
    // A version below 1.28 selects the short wait with a single send.
    if (point == CancelPoint::EarlierLineAnswerWait)
        rig.target.readyAnswer = "?V1.20";
    // Presses Cancel inside openPort(), while the engine is still setting the port up and before
    // the call to DownloadFiles() has returned.
    if (point == CancelPoint::PortSetUp)
        rig.port.whenOpened = [&] { rig.engine.Command4Click(); };
    if (point == CancelPoint::JumpAnswerWait || point == CancelPoint::ReadyAnswerWait)
        rig.port.target = nullptr;

    rig.engine.DownloadFiles(
        point == CancelPoint::WaitForActive || point == CancelPoint::ReadyAnswerWait ? 1 : 0);
    // Takes the engine out of the open-ended wait for the active character and into the limited
    // one for the ready character.
    if (point == CancelPoint::ReadyAnswerWait)
        rig.port.deliver("^");
    // The short line wait lasts only 240 to 300 ms, so Cancel has to fall inside it: 120 ms for
    // the handover, 120 for the version and 120 into the wait. The other waits last at least 2
    // seconds, and 1,000 ms lands within them.
    rig.time.advance(point == CancelPoint::EarlierLineAnswerWait
                         ? HandoverSilence + VersionSilence + 120
                         : 1000);
    if (point == CancelPoint::EndOfFileWait)
        QCOMPARE(rig.view.linesRemaining, "0");
    else if (point != CancelPoint::PortSetUp)
        QVERIFY(rig.engine.isRunning());
    const int writesBefore = rig.port.writes.size();
    if (point != CancelPoint::PortSetUp)
        rig.engine.Command4Click();
    QVERIFY(rig.time.runUntilIdle());

    // Cancel must not let one more request go out in these handshakes.
    if (point == CancelPoint::JumpAnswerWait || point == CancelPoint::ReadyAnswerWait)
        QCOMPARE(rig.port.writes.size(), writesBefore);
    QCOMPARE(rig.sentAfterHandshake().size(), linesSent);
    QCOMPARE(rig.view.boxTexts(), boxes);
    // The end-of-file wait is left out because its download is finished normally; the success box
    // above already shows that.
    if (point != CancelPoint::EndOfFileWait)
        QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::Cancelled});
    QVERIFY(rig.endedCleanly());
}

// --- Outcomes ----------------------------------------------------------------------------

void TestDownloadEngine::outcomes_data() {
    QTest::addColumn<QByteArray>("endAnswer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("minWaitMs");
    QTest::addColumn<int>("maxWaitMs");
    QTest::addColumn<DownloadOutcome>("outcome");

    QTest::newRow("no errors, after the whole wait")
        << QByteArray("~@") << "Flash File successfully downloaded." << 2000 << 3060
        << DownloadOutcome::Success;
    // The answer for errors stops the wait immediately, so the whole run ends at the time of the
    // last send.
    QTest::newRow("with errors ends the wait at once")
        << QByteArray("~#") << "Error encountered while downloading file." << 0 << 0
        << DownloadOutcome::CompletedWithErrors;
    // Two rules meet: "#" ends the wait without delay, but "@" decides the message and the
    // outcome.
    QTest::newRow("both: with errors wins the wait, no errors the message")
        << QByteArray("@#") << "Flash File successfully downloaded." << 0 << 0
        << DownloadOutcome::Success;
    QTest::newRow("no end-of-file answer")
        << QByteArray("~") << NoEndAnswer << 2000 << 3060 << DownloadOutcome::NoAnswer;
}

void TestDownloadEngine::outcomes() {
    QFETCH(QByteArray, endAnswer);
    QFETCH(QString, message);
    QFETCH(int, minWaitMs);
    QFETCH(int, maxWaitMs);
    QFETCH(DownloadOutcome, outcome);

    Rig rig;
    rig.chooseApplication(ThreeRecords);
    qint64 lastSend = 0;
    rig.target.lineAnswer = [&](const QByteArray& line, int) -> QByteArray {
        // Overwritten at every send, so after the run it holds the time of the end-of-file record.
        lastSend = rig.time.now;
        return line == EndRecord ? endAnswer : "~";
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    const qint64 wait = rig.time.now - lastSend;
    // The extra 60 ms are the step of runUntilIdle(), which notices the end of a run only at the
    // end of a step.
    QVERIFY2(wait >= minWaitMs && wait <= maxWaitMs + 60, qPrintable(QString::number(wait)));
    QCOMPARE(rig.view.boxTexts(), QStringList{message});
    QCOMPARE(rig.view.boxes.first().kind, FakeView::Box::Ok);
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{outcome});
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::eepromThenFlash() {
    Rig rig;
    // 02 + AB + CD add up to 17A; the low byte 7A needs 86. The record differs from those of the
    // application, so the list of writes shows which file each line came from.
    const QByteArray eepromRecord = ":02000000ABCD86";
    rig.chooseApplication(ThreeRecords);
    rig.chooseEeprom(eepromRecord + "\r\n" + EndRecord + "\r\n");
    QStringList statusWhenFirstSent;
    auto standard = rig.target.lineAnswer;
    rig.target.lineAnswer = [&](const QByteArray& line, int send) {
        // Notes the window's status at each line. The EEPROM command isn't passed to this
        // function, so the first entry belongs to the first record.
        statusWhenFirstSent << rig.view.status;
        return standard(line, send);
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    // The two jump commands are the normal pair, answered "^" and then "?V1.30". A second
    // handshake before the application file would raise the count.
    QCOMPARE(rig.port.writes.count(Jump), 2); // one handshake for both files
    // The "*!" command goes out once, ahead of the EEPROM lines, and nothing is sent between the
    // two files.
    QCOMPARE(rig.sentAfterHandshake(),
             (QList<QByteArray>{"*!", eepromRecord, EndRecord, Record1, Record2, EndRecord}));
    QCOMPARE(statusWhenFirstSent.first(), "Sending EEPROM File - lines remaining ");
    QCOMPARE(statusWhenFirstSent.last(), "Sending FLASH File - lines remaining ");
    QCOMPARE(rig.view.boxTexts(), QStringList{"Flash & EEPROM Files successfully downloaded."});
    QCOMPARE(rig.engine.CurrentFileKind(), 2);
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::eepromEndAnswerWhenTheApplicationFollows_data() {
    QTest::addColumn<QByteArray>("eepromEnd"); // answers to each file's end record
    QTest::addColumn<QByteArray>("flashEnd");
    QTest::addColumn<QString>("message");
    QTest::addColumn<DownloadOutcome>("outcome");

    const QString eepromFailed = "  EEPROM File ended with errors.";
    QTest::newRow("both without errors")
        << QByteArray("~@") << QByteArray("~@") << "Flash & EEPROM Files successfully downloaded."
        << DownloadOutcome::Success;
    // The application's success doesn't hide the EEPROM file's errors: the message names both, and
    // the outcome is the worse one.
    QTest::newRow("EEPROM with errors") << QByteArray("~#") << QByteArray("~@")
                                        << "Flash File successfully downloaded." + eepromFailed
                                        << DownloadOutcome::CompletedWithErrors;
    // Silence is not an answer with errors, and the outcome says which it was.
    QTest::newRow("EEPROM without an end answer")
        << QByteArray("~") << QByteArray("~@")
        << "Flash File successfully downloaded.  EEPROM File: no response from bootloader at end "
           "of file."
        << DownloadOutcome::NoAnswer;
    // When one file ends in silence and the other with errors, silence decides the outcome while
    // the message tells both.
    QTest::newRow("EEPROM without an end answer, application with errors")
        << QByteArray("~") << QByteArray("~#")
        << "Error encountered while downloading file.  EEPROM File: no response from bootloader "
           "at end of file."
        << DownloadOutcome::NoAnswer;
    QTest::newRow("both with errors") << QByteArray("~#") << QByteArray("~#")
                                      << "Error encountered while downloading file." + eepromFailed
                                      << DownloadOutcome::CompletedWithErrors;
    QTest::newRow("application without an end answer")
        << QByteArray("~@") << QByteArray("~") << NoEndAnswer << DownloadOutcome::NoAnswer;
}

void TestDownloadEngine::eepromEndAnswerWhenTheApplicationFollows() {
    QFETCH(QByteArray, eepromEnd);
    QFETCH(QByteArray, flashEnd);
    QFETCH(QString, message);
    QFETCH(DownloadOutcome, outcome);

    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.chooseEeprom(Record2 + "\r\n" + EndRecord + "\r\n");
    int ends = 0;
    rig.target.lineAnswer = [&](const QByteArray& line, int) -> QByteArray {
        if (line != EndRecord)
            return "~";
        // The EEPROM file goes first and its end record is sent once, so the first end record seen
        // is the EEPROM file's and the second the application's.
        return ++ends == 1 ? eepromEnd : flashEnd;
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(ends, 2);
    QCOMPARE(rig.view.boxTexts(), QStringList{message});
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{outcome});
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::emptyFileGoesStraightToTheEndOfFileWait() {
    Rig rig;
    rig.chooseApplication("");
    rig.engine.DownloadFiles(0);
    rig.time.advance(HandoverSilence + VersionSilence); // the rest of the version
    // The count is one less than the number of lines, so an empty file starts at -1. The engine
    // must take that as nothing to send.
    QCOMPARE(rig.engine.LinesAtStart(), -1);
    QVERIFY(rig.time.runUntilIdle());
    // No line goes out, so the target has nothing to confirm and the run ends with the box for a
    // missing end answer.
    QVERIFY(rig.sentAfterHandshake().isEmpty());
    QCOMPARE(rig.view.boxTexts(), QStringList{NoEndAnswer});
}

void TestDownloadEngine::linesRemainingShownEverySecond() {
    Rig rig;
    QByteArray records;
    for (int i = 0; i < 10; ++i)
        records += Record2 + "\r\n";
    rig.chooseApplication(records);
    rig.target.lineAnswer = [](const QByteArray&, int) { return QByteArray(); };
    // Replaces the Rig's Target: the first jump command gets the ready answer, so there is no
    // handover to wait for, and the lines are answered by hand below.
    rig.port.target = [&](const QByteArray& bytes) {
        if (bytes == Jump)
            rig.port.deliver("?V1.30");
    };
    rig.engine.DownloadFiles(0);
    rig.time.advance(VersionSilence);
    // Ten lines give 9, because the count starts one below the number of lines.
    QCOMPARE(rig.view.linesRemaining, "9");
    QVERIFY(rig.view.linesRemainingShown);
    for (int i = 0; i < 4; ++i) {
        // Half a second is well below the 2-second answer wait, so no line is sent a second time
        // and each "~" moves the file on by one line.
        rig.time.advance(500);
        rig.port.deliver("~"); // one line every half second
    }
    // Gives the one-second timer time to come round again, so the label shows the count after the
    // fourth answer: 9 - 4 = 5.
    rig.time.advance(1000);
    QCOMPARE(rig.engine.LinesRemaining(), 5);
    QCOMPARE(rig.view.linesRemaining, "5");
    rig.engine.Command4Click();
    QVERIFY(rig.endedCleanly());
    // The timer has to stop with the download, or it would go on writing to an idle window.
    QVERIFY(!rig.time.timer3);
}

void TestDownloadEngine::moreThan32767Lines() {
    Rig rig;
    const int lines = 40'000;
    QByteArray content;
    content.reserve(lines * 21);
    for (int i = 1; i < lines; ++i)
        content += ":0400000001020304F2\r\n";
    // Differs from the other 39,999 lines, so the target can single it out. Its checksum is wrong
    // for its bytes, but the Rig's policy sends damaged files all the same.
    content += ":00000001FE\r\n";
    rig.chooseApplication(content);
    rig.target.lineAnswer = [](const QByteArray& line, int) -> QByteArray {
        return line == ":00000001FE" ? "-" : "~";
    };
    // Answers No, which ends the run at the question and leaves its box the only one.
    rig.view.answer = [](const QString&) { return false; };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.engine.LinesAtStart(), lines - 1);
    QCOMPARE(rig.view.boxTexts(),
             QStringList{"Checksum error at line 40000. Continue with download?"});
    // 39,999 lines go out once and the last one three times, which makes 40,002.
    QCOMPARE(rig.sentAfterHandshake().size(), lines + 2);
}

// --- Errors ------------------------------------------------------------------------------

void TestDownloadEngine::portErrors_data() {
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<QString>("message");
    QTest::newRow("open fails") << true << "Error encountered while accessing the com port.";
    QTest::newRow("write fails") << false << TransferError;
}

void TestDownloadEngine::portErrors() {
    QFETCH(bool, openFails);
    QFETCH(QString, message);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    const QString reason = "/dev/ttyS0: Permission denied";
    (openFails ? rig.port.openFailure : rig.port.writeFailure) = reason;
    // Both failures are dealt with inside this call: the first write already fails, the view
    // closes the box at once, and no virtual time has to pass.
    rig.engine.DownloadFiles(0);

    QCOMPARE(rig.view.boxes.size(), 1);
    QCOMPARE(rig.view.boxes.first().kind, FakeView::Box::Warning);
    QCOMPARE(rig.view.boxes.first().text, message);
    QCOMPARE(rig.view.boxes.first().details, reason);
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::PortError});
    // When the write fails the port is already open, so the error path also has to close it and
    // release the window.
    QVERIFY(rig.endedCleanly());
    // The window is set back exactly once, even though an error and an end come together.
    QCOMPARE(rig.view.idleCalls, 1);
}

void TestDownloadEngine::missingFirmwareFile_data() {
    QTest::addColumn<bool>("eeprom"); // the EEPROM file is the one refused
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // a part of the warning's details
    QTest::newRow("mistyped application file") << false << "missing"
                                               << "No such file";
    QTest::newRow("mistyped EEPROM file beside an application") << true << "missing"
                                                                << "No such file";
    // A FIFO without a writer would hold open() for good.
    QTest::newRow("FIFO") << false << "fifo"
                          << "pipe or FIFO";
    QTest::newRow("pipe, as <(...) gives it") << true << "pipe"
                                              << "pipe or FIFO";
    QTest::newRow("folder") << false << "folder"
                            << "is a folder";
    QTest::newRow("device") << false << "device"
                            << "is a device";
}

// A file that cannot be read whole is refused before the target is touched:
// it would be left in its bootloader.
void TestDownloadEngine::missingFirmwareFile() {
    QFETCH(bool, eeprom);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.chooseEeprom(ThreeRecords);
    // Both choose functions set their flag, so it is taken back where the row doesn't want the
    // EEPROM file. In the EEPROM rows the sound application file stays chosen, and the run must be
    // refused all the same.
    rig.view.settings.DownloadEeprom = eeprom ? 1 : 0;
    // A reference, so that the assignment below changes the path in the settings the engine will
    // read.
    QString& chosen =
        eeprom ? rig.view.settings.EepromFilePath : rig.view.settings.ApplicationFilePath;
    int pipe[2] = {-1, -1};
    // Nothing is created under this name, which is what the "missing" rows need.
    QString path = rig.dir.filePath("gone.hex");
    if (kind == "fifo") {
        path = rig.dir.filePath("fifo.hex");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "pipe") {
        QCOMPARE(::pipe(pipe), 0);
        // On Linux this path leads to the read end of the open pipe. Both ends stay open until the
        // run is over, so the path remains valid, and a reader would wait for data that doesn't
        // come.
        path = QStringLiteral("/proc/self/fd/%1").arg(pipe[0]);
    } else if (kind == "folder") {
        path = rig.dir.path();
    } else if (kind == "device") {
        path = QStringLiteral("/dev/null");
    }
    chosen = path;
    bool portClosedBeforeTheBox = false;
    // Looks at the port at the moment the box goes up. A check after the run would come too late
    // to tell, because the port is closed by then in any case.
    rig.view.whenBoxShown = [&] { portClosedBeforeTheBox = !rig.port.open; };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());
    if (pipe[0] >= 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }

    QCOMPARE(rig.view.boxes.size(), 1);
    QCOMPARE(rig.view.boxes.first().kind, FakeView::Box::Warning);
    QCOMPARE(rig.view.boxes.first().text, "Error opening " + path + ".");
    QVERIFY2(rig.view.boxes.first().details.contains(reason),
             qPrintable(rig.view.boxes.first().details));
    QVERIFY(portClosedBeforeTheBox);
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::FileError});
    QCOMPARE(rig.port.openings, 0);
    QVERIFY(rig.port.writes.isEmpty());
    // The files are read before the window is set busy, so a refused file leaves it untouched.
    QCOMPARE(rig.view.busyCalls, 0);
    QVERIFY(rig.endedCleanly());
}

void TestDownloadEngine::fileChangedDuringTheRunIsSentAsRead_data() {
    QTest::addColumn<bool>("removed"); // removed, or rewritten with a damaged line 2
    QTest::newRow("rewritten while the target is reached") << false;
    QTest::newRow("removed while the target is reached") << true;
}

// What was read and checked before the port was opened is what is sent and
// what the hash describes, whatever a build does to the file meanwhile.
void TestDownloadEngine::fileChangedDuringTheRunIsSentAsRead() {
    QFETCH(bool, removed);
    Rig rig;
    // With this policy a second check of the rewritten file would refuse it, so the test fails if
    // the engine reads the file again, whether to check or to send it.
    rig.engine.setDamagedFiles(DownloadEngine::DamagedFiles::Refuse);
    rig.chooseApplication(ThreeRecords);
    const QString path = rig.view.settings.ApplicationFilePath;
    // Runs inside openPort(), when the file has been read and checked but no line has gone out.
    rig.port.whenOpened = [&] {
        if (removed)
            QFile::remove(path);
        else
            rig.file("app.hex", Record1 + "\r\n:0400000001020304FF\r\n" + EndRecord + "\r\n");
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.sentAfterHandshake(), (QList<QByteArray>{Record1, Record2, EndRecord}));
    QCOMPARE(rig.view.boxTexts(), QStringList{"Flash File successfully downloaded."});
    QCOMPARE(rig.view.filesRead.size(), 1);
    // The hash covers the raw bytes of the file, line endings included, and is compared as
    // lower-case hex text.
    QCOMPARE(rig.view.filesRead.first().facts.sha256,
             QCryptographicHash::hash(ThreeRecords, QCryptographicHash::Sha256).toHex());
    QCOMPARE(rig.view.filesRead.first().facts.size, ThreeRecords.size());
}

void TestDownloadEngine::damagedFile_data() {
    QTest::addColumn<DownloadEngine::DamagedFiles>("policy");
    QTest::addColumn<bool>("yes"); // the answer to the window's question
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("box"); // the first box, empty for the question
    QTest::newRow("window, No") << DownloadEngine::DamagedFiles::Ask << false << false << QString();
    QTest::newRow("window, Yes") << DownloadEngine::DamagedFiles::Ask << true << true << QString();
    QTest::newRow("refused") << DownloadEngine::DamagedFiles::Refuse << false << false
                             << "The file %1 is not a sound Intel HEX file; not sent.";
    QTest::newRow("forced") << DownloadEngine::DamagedFiles::Send << false << true
                            << "Flash File successfully downloaded.";
}

// The check is the engine's step, before the port is touched, on the bytes
// it will send: the window asks (No by default), the command line refuses
// unless forced.
void TestDownloadEngine::damagedFile() {
    QFETCH(DownloadEngine::DamagedFiles, policy);
    QFETCH(bool, yes);
    QFETCH(bool, sent);
    QFETCH(QString, box);
    Rig rig;
    rig.engine.setDamagedFiles(policy);
    rig.chooseApplication(Record1 + "\r\n:0400000001020304FF\r\n" + EndRecord + "\r\n");
    const QString path = rig.view.settings.ApplicationFilePath;
    rig.view.answer = [&](const QString&) { return yes; };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    const QString fault = "line 2: checksum is FF, the record's bytes need F2";
    QCOMPARE(rig.view.filesRead.size(), 1);
    QCOMPARE(rig.view.filesRead.first().facts.check.check.fault->text(), fault);
    // An empty column stands for the Ask policy, where the first box is the question. The other
    // policies must not ask, and their first box is the result.
    if (box.isEmpty()) {
        QCOMPARE(rig.view.defaultNoQuestions, 1);
        QCOMPARE(rig.view.boxes.first().text, "The file " + path +
                                                  " is not a sound Intel HEX file.\n" + fault +
                                                  ".\n\nDownload anyway?");
    } else {
        // Puts the path into the refusal. The text of the forced row has no place for it and comes
        // out unchanged.
        QCOMPARE(rig.view.boxes.first().text, box.arg(path));
    }
    QCOMPARE(rig.port.openings, sent ? 1 : 0);
    // Once sent, a damaged file goes out whole and unaltered, the bad line included.
    QCOMPARE(rig.sentAfterHandshake().size(), sent ? 3 : 0);
    if (!sent)
        QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::FileError});
    QVERIFY(rig.endedCleanly());
}

// The check of a large file takes its bytes a slice at a time and lets
// events run between slices: the window keeps drawing and Cancel ends the
// download before the port is opened.
void TestDownloadEngine::largeFileIsCheckedInSlices() {
    Rig rig;
    QByteArray content;
    for (int i = 0; i < 150'000; ++i)
        content += Record2 + "\r\n"; // 21 bytes a line, 3 MB in all
    rig.chooseApplication(content + EndRecord + "\r\n");
    int slices = 0;
    // Counts only the turns before the port is open, which belong to the check, and presses Cancel
    // in the second one.
    rig.time.whenEventsRun = [&] {
        if (!rig.port.open && ++slices == 2)
            rig.engine.Command4Click();
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.engine.isRunning()); // not all checked inside the click
    QVERIFY(rig.time.runUntilIdle());

    // Exactly two: after Cancel the check must not take another slice, although most of the 3 MB
    // is still to come.
    QCOMPARE(slices, 2);
    QCOMPARE(rig.port.openings, 0);
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::Cancelled});
    QVERIFY(rig.endedCleanly());
}

// Blank lines are not sent, so they are not lines of the progress either.
void TestDownloadEngine::progressCountsOnlyLinesSent() {
    Rig rig;
    // Seven lines: the three records, two blank lines after the first (one ends in a bare line
    // feed) and two at the end.
    rig.chooseApplication(Record1 + "\r\n\r\n\n" + Record2 + "\r\n" + EndRecord + "\r\n\r\n\r\n");
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());
    // Kind 2 is the application file, and 3 is the number of lines that will really be sent, so a
    // progress display can reach its end.
    QCOMPARE(rig.view.filesStarted, (QList<std::pair<int, qint64>>{{2, 3}}));
    QCOMPARE(rig.view.sent.size(), 3);
}

void TestDownloadEngine::deviceLostMidFile() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.port.target = [&](const QByteArray& bytes) {
        if (bytes == Jump)
            rig.port.deliver("?V1.30");
    };
    rig.engine.DownloadFiles(0);
    rig.time.advance(VersionSilence);
    // Accepts the first record, so the second one is waiting for its answer when the device goes
    // away.
    rig.port.deliver("~");
    QCOMPARE(rig.port.writes.last(), Record2);
    rig.port.loseDevice("COM1: No such file or directory");
    rig.port.loseDevice("COM1: No such file or directory"); // a second report changes nothing
    // Longer than three full answer waits. A timer still running would send a line again or show a
    // second box in that time.
    rig.time.advance(30'000);

    QCOMPARE(rig.view.boxes.size(), 1);
    QCOMPARE(rig.view.boxes.first().text, TransferError);
    QCOMPARE(rig.view.boxes.first().details, "COM1: No such file or directory");
    QCOMPARE(rig.port.writes.last(), Record2);
    QVERIFY(rig.endedCleanly());
    QVERIFY(!rig.time.timer3);
}

void TestDownloadEngine::deviceLostInTheEndOfFileWait_data() {
    QTest::addColumn<QByteArray>("endAnswer");
    QTest::addColumn<bool>("eepromFirst"); // the application file is still to come
    QTest::addColumn<QString>("message");
    QTest::addColumn<DownloadOutcome>("outcome");
    QTest::newRow("after the end answer: as a target starting its application")
        << QByteArray("~@") << false << "Flash File successfully downloaded."
        << DownloadOutcome::Success;
    QTest::newRow("before any end answer")
        << QByteArray("~") << false << TransferError << DownloadOutcome::PortError;
    QTest::newRow("after the EEPROM file's end answer, the application to come")
        << QByteArray("~@") << true << TransferError << DownloadOutcome::PortError;
}

// The device goes away 300 ms into the end-of-file wait.
void TestDownloadEngine::deviceLostInTheEndOfFileWait() {
    QFETCH(QByteArray, endAnswer);
    QFETCH(bool, eepromFirst);
    QFETCH(QString, message);
    QFETCH(DownloadOutcome, outcome);
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    // The shortest EEPROM file: its only line is the end record, so the run comes to the
    // end-of-file wait with the application still to be sent.
    if (eepromFirst)
        rig.chooseEeprom(EndRecord + "\r\n");
    rig.target.lineAnswer = [&](const QByteArray& line, int) -> QByteArray {
        return line == EndRecord ? endAnswer : "~";
    };
    rig.engine.DownloadFiles(0);
    // Advances tick by tick, for at most a minute, until the engine reports the end-of-file wait.
    // last() needs an entry, so DownloadFiles() must have reported a phase by now.
    for (int i = 0; i < 1000 && rig.view.phases.last().first != DownloadPhase::EndOfFileWait; ++i)
        rig.time.advance(60);
    const qint64 waitFrom = rig.time.now;
    rig.time.advance(300);
    rig.port.loseDevice("gone");
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.view.boxTexts(), QStringList{message});
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{outcome});
    // The normal wait lasts at least 2 seconds, so ending within one shows that the loss of the
    // device cut it short.
    QVERIFY(rig.time.now - waitFrom < 1000); // nothing left to wait for
    QVERIFY(rig.endedCleanly());
}

// A file of empty lines lets events run between them as any file does:
// Cancel pressed meanwhile stops it before the next record.
void TestDownloadEngine::blankLinesLetEventsRun() {
    Rig rig;
    // With 20,000 blank lines between two records, an engine that skipped them all in one go would
    // reach the second record before Cancel could be noticed.
    rig.chooseApplication(Record1 + "\r\n" + QByteArray(20'000, '\n') + Record2 + "\r\n" +
                          EndRecord + "\r\n");
    // The check of the file may let events run too. Waiting for the open port makes sure that
    // Cancel falls into the sending and not into the check.
    rig.time.whenEventsRun = [&] {
        if (rig.port.open)
            rig.engine.Command4Click();
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());

    QCOMPARE(rig.sentAfterHandshake(), QList<QByteArray>{Record1});
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::Cancelled});
    QVERIFY(rig.endedCleanly());
}

// What the command line learns from: each send with its count, each answer
// judged, each question with its round for this line of this file, and the
// answer given.
void TestDownloadEngine::eventsTellEachLineAndQuestion() {
    Rig rig;
    rig.chooseEeprom(Record2 + "\r\n" + EndRecord + "\r\n");
    // The first line is the same record as in the EEPROM file. The rounds and sends must start
    // again at 1 here, so they can't be kept by content alone.
    rig.chooseApplication(Record2 + "\r\n" + Record1 + "\r\n" + EndRecord + "\r\n");
    rig.target.lineAnswer = [&](const QByteArray& line, int send) -> QByteArray {
        if (line == EndRecord)
            return "~@";
        if (line == Record1)
            return send == 1 ? "-" : "~";
        // Record2 is refused at every send, in both files, so going past it takes a Yes.
        return "%";
    };
    rig.view.holdBoxes = true;
    rig.engine.DownloadFiles(0);

    // The EEPROM file's line 1: sent again on request, then skipped.
    QVERIFY(rig.runUntilBox());
    // The third answer to a question, beside Yes and No: the same line goes out once more and may
    // be asked about again.
    rig.engine.sendLineAgain();
    QVERIFY(rig.runUntilBox());
    rig.view.closeBox(true);
    // The application file's line 1 fails too: its first question.
    QVERIFY(rig.runUntilBox());
    rig.view.closeBox(true);
    rig.view.holdBoxes = false;
    QVERIFY(rig.time.runUntilIdle());

    QList<std::tuple<int, qint64, int>> questions;
    for (const LineQuestion& question : rig.view.questions)
        questions << std::tuple{question.fileKind, question.line, question.round};
    QCOMPARE(questions, (QList<std::tuple<int, qint64, int>>{{1, 1, 1}, {1, 1, 2}, {2, 1, 1}}));
    QCOMPARE(rig.view.answers, (QList<QuestionAnswer>{QuestionAnswer::SendAgain,
                                                      QuestionAnswer::Yes, QuestionAnswer::Yes}));
    QList<std::tuple<int, qint64, int>> sends;
    for (const SentLine& line : rig.view.sent)
        sends << std::tuple{line.fileKind, line.number, line.send};
    // File kind, line and send. {1,1,2} is the send the user asked for, {2,2,2} the engine's own
    // repeat after the checksum error; the end records are {1,2,1} and {2,3,1}.
    QCOMPARE(sends,
             (QList<std::tuple<int, qint64, int>>{
                 {1, 1, 1}, {1, 1, 2}, {1, 2, 1}, {2, 1, 1}, {2, 2, 1}, {2, 2, 2}, {2, 3, 1}}));
    // One verdict follows each send, so the positions match the list above: 0 is the first refusal
    // of the EEPROM line, 4 and 5 are the two sends of the application's second line.
    QCOMPARE(rig.view.verdicts.at(0).second, LineVerdict::PageError);
    QCOMPARE(rig.view.verdicts.at(4).second, LineVerdict::ChecksumError);
    QCOMPARE(rig.view.verdicts.at(5).second, LineVerdict::Accepted);
    QCOMPARE(rig.view.ends.size(), 1);
    // The outcome follows the end answers. Lines skipped with Yes don't make it a failure when the
    // bootloader reports no errors at the end.
    QCOMPARE(rig.view.ends.first().outcome, DownloadOutcome::Success);
    QCOMPARE(rig.view.ends.first().text, "Flash & EEPROM Files successfully downloaded.");
}

// A box is a state of the download: bytes, ticks, Cancel and even a lost
// device can arrive while it is up, and must wait until it is closed.
void TestDownloadEngine::eventsWhileABoxIsUpWaitForTheAnswer() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    auto standard = rig.target.lineAnswer;
    rig.target.lineAnswer = [&](const QByteArray& line, int send) {
        return line == Record1 ? QByteArray("%") : standard(line, send);
    };
    rig.view.holdBoxes = true;
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.runUntilBox());
    QVERIFY(rig.engine.boxOpen());
    const int before = rig.port.writes.size();
    // Longer than an answer wait, so a timer that went on counting behind the box would be
    // noticed.
    rig.time.advance(5000);
    rig.port.deliver("~");
    rig.engine.Command4Click();
    // Asking for a second download while one is running must change nothing, even when the running
    // one is only waiting at a box.
    rig.engine.DownloadFiles(0);
    QCOMPARE(rig.port.writes.size(), before);
    QCOMPARE(rig.port.received, "~"); // left in the port
    QVERIFY(rig.view.busy);
    QVERIFY(rig.engine.isRunning());

    // Yes goes on to the next line, where the Cancel that waited is seen.
    rig.view.holdBoxes = false;
    rig.view.closeBox(true);
    QVERIFY(rig.time.runUntilIdle());
    QCOMPARE(rig.view.boxTexts(),
             QStringList{"Error writing to flash at line 1. Continue with download?"});
    QCOMPARE(rig.port.writes.size(), before);
    QCOMPARE(rig.view.endings, QList<DownloadOutcome>{DownloadOutcome::Cancelled});
    QVERIFY(rig.endedCleanly());

    Rig lost;
    lost.chooseApplication(ThreeRecords);
    lost.target.lineAnswer = [](const QByteArray&, int) { return QByteArray("-"); };
    lost.view.holdBoxes = true;
    lost.engine.DownloadFiles(0);
    QVERIFY(lost.runUntilBox());
    lost.port.loseDevice("gone");
    lost.time.advance(1000);
    // The loss is remembered but not shown yet: a second box must not open over the question.
    QCOMPARE(lost.view.boxes.size(), 1);
    lost.view.holdBoxes = false;
    lost.view.closeBox(true);
    QVERIFY(lost.time.runUntilIdle());
    // The Yes can't be carried out any more. Instead of the next line comes the warning about the
    // lost device.
    QCOMPARE(lost.view.boxTexts(),
             (QStringList{"Checksum error at line 1. Continue with download?", TransferError}));
    QCOMPARE(lost.sentAfterHandshake().size(), 3);
    QCOMPARE(lost.view.endings, QList<DownloadOutcome>{DownloadOutcome::PortError});
}

void TestDownloadEngine::closingTheWindowAbandonsTheDownload() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    rig.target.lineAnswer = [](const QByteArray&, int) { return QByteArray(); };
    rig.engine.DownloadFiles(0);
    rig.time.advance(1000);
    QVERIFY(rig.engine.isRunning());
    rig.engine.Abandon();
    // Abandon() takes effect inside the call: the run is over and the port closed before it
    // returns.
    QVERIFY(!rig.engine.isRunning());
    QVERIFY(!rig.port.open);
    const int writes = rig.port.writes.size();
    rig.time.advance(30'000);
    // The port is closed, so these bytes raise no event; together with the 30 seconds above this
    // shows that nothing restarts the download.
    rig.port.deliver("~");
    QCOMPARE(rig.port.writes.size(), writes);
    QVERIFY(rig.view.boxes.isEmpty());
    // An abandoned window isn't set back to idle, because there is no window left to restore.
    QCOMPARE(rig.view.idleCalls, 0);

    // Closed while a question is up: the answer leads nowhere.
    Rig boxed;
    boxed.chooseApplication(ThreeRecords);
    boxed.target.lineAnswer = [](const QByteArray&, int) { return QByteArray("-"); };
    boxed.view.holdBoxes = true;
    boxed.engine.DownloadFiles(0);
    QVERIFY(boxed.runUntilBox());
    QVERIFY(boxed.engine.boxOpen());
    boxed.engine.Abandon();
    QVERIFY(!boxed.engine.isRunning());
    QVERIFY(!boxed.engine.boxOpen());
    QVERIFY(!boxed.port.open);
    // The answer arrives after the run has been given up. It must not send a line, show another
    // box or report an end.
    boxed.view.closeBox(true);
    boxed.time.advance(10'000);
    QCOMPARE(boxed.view.boxes.size(), 1);
    QCOMPARE(boxed.sentAfterHandshake().size(), 3);
    QCOMPARE(boxed.view.idleCalls, 0);
    // Listeners aren't told of an end either: being abandoned is not one of the outcomes.
    QVERIFY(boxed.view.endings.isEmpty());
}

// A protocol character beyond ASCII is the one Windows-1252 byte of the
// settings file, on the wire too.
void TestDownloadEngine::protocolCharactersAreSingleBytes() {
    Rig rig;
    rig.chooseApplication(ThreeRecords);
    // The degree sign is the single byte B0 in Windows-1252 but two bytes in UTF-8, so the wrong
    // encoding would look for a sequence the target doesn't send.
    rig.view.settings.LineCompleteChar = QStringLiteral("°");
    rig.target.lineAnswer = [](const QByteArray& line, int) -> QByteArray {
        // The hex escape ends before the "@", which is not a hex digit, so the answer is two
        // bytes: B0 and "@".
        return line == EndRecord ? "\xB0@" : "\xB0";
    };
    rig.engine.DownloadFiles(0);
    QVERIFY(rig.time.runUntilIdle());
    QCOMPARE(rig.view.boxTexts(), QStringList{"Flash File successfully downloaded."});
    // One send means the first answer was recognised. Otherwise the line would have been repeated
    // after a wait.
    QCOMPARE(rig.target.sends.value(Record1), 1);
}

// Provides a main() with an event loop but without a GUI, so the tests run on machines that have
// no display.
QTEST_GUILESS_MAIN(TestDownloadEngine)
#include "tst_downloadengine.moc"
