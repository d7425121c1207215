/*
 * Drives a VirtualTarget through a QSerialPort opened on the link it creates, and checks the
 * handshake, a whole download, answer timing, link ownership and the end by signal. Where target
 * and port share this thread, nothing is answered unless the event loop runs, which readUntil sees
 * to while it polls. A session starts the target, opens the port, takes the "^", gets "?V1.30" for
 * the handshake, then sends records and reads one answer character for each. The last case runs
 * the simulator as a separate program, since a signal has to end a whole process.
 */
#include "bootloader/virtualtarget.h"
#include "hexrecords.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// Reads from the port until `expectedSize` bytes have arrived or a while has
// passed. The target lives on this thread, so the event loop must run.
QByteArray readUntil(QSerialPort& port, qsizetype expectedSize, int timeoutMs = 5000) {
    QByteArray got;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        got += port.readAll();
        // Tested after the read, so bytes that came in during the last wait still count. The
        // result can be short after a timeout or longer than asked, as readAll takes whatever is
        // there; callers compare the content, so both show up as failures.
        if (got.size() >= expectedSize || waited.elapsed() > timeoutMs)
            return got;
        QTest::qWait(1);
    }
}

// Trimming drops a carriage return, and blank lines are left out, so the number of lines equals
// the number of answers to expect. A file that cannot be opened gives an empty list, which callers
// must check for.
QList<QByteArray> linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(line.trimmed());
    return lines;
}
} // namespace

// The target as the loader meets it: a serial port opened through the link.
class TestVirtualTarget : public QObject {
    Q_OBJECT
private slots:
    void downloadsTheExampleThroughTheLink() {
        QTemporaryDir folder;
        VirtualTarget target;
        QString error;
        QVERIFY2(target.start(folder.filePath("COM1"), &error), qPrintable(error));
        QSignalSpy completed(&target, &VirtualTarget::fileCompleted);

        QSerialPort port(folder.filePath("COM1"));
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        // Without startInBootloader or a reset, the first handshake only brings the "^"; it takes
        // a second one to get the version.
        port.write("$@&$");
        QCOMPARE(readUntil(port, 1), QByteArray("^"));
        port.write("$@&$");
        QCOMPARE(readUntil(port, 6), QByteArray("?V1.30"));

        const QList<QByteArray> lines = linesOf(EXAMPLES_DIR "/blink.hex");
        QVERIFY(lines.size() > 2);
        QByteArray answers;
        for (const QByteArray& line : lines) {
            port.write(line); // one at a time, as the loader waits for each answer
            answers += readUntil(port, 1);
        }
        // Each record earns "~" except the last, which ends the file and earns "@": three lines
        // would give "~~@".
        QCOMPARE(answers, QByteArray(lines.size() - 1, '~') + '@');
        QCOMPARE(completed.size(), 1);
        QCOMPARE(target.linesReceived(), lines.size());

        QFile hex(EXAMPLES_DIR "/blink.hex");
        QVERIFY(hex.open(QIODevice::ReadOnly));
        MemoryImage expected;
        QVERIFY(MemoryImage::fromIntelHex(hex.readAll(), &expected));
        // The fixed size keeps two empty images from passing as equal below.
        QCOMPARE(target.flashImage().size(), std::size_t(320));
        QVERIFY(target.flashImage() == expected);

        target.stop();
        QVERIFY(!QFileInfo::exists(folder.filePath("COM1")));
    }

    // Only lower bounds: the answer must not come before the wire could
    // have carried the line and the answer, plus any delay.
    void pacingAndDelayHoldAnswersBack_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("9600 baud") << 9600 << 0;
        QTest::newRow("answer delay") << 0 << 60;
        QTest::newRow("both") << 19200 << 30;
    }

    void pacingAndDelayHoldAnswersBack() {
        QFETCH(int, baud);
        QFETCH(int, delayMs);
        QTemporaryDir folder;
        TargetBehaviour behaviour;
        behaviour.startInBootloader = true;
        VirtualTarget target({}, behaviour);
        target.setBaud(baud);
        target.setAnswerDelay(delayMs);
        QVERIFY(target.start(folder.filePath("COM2")));
        QSerialPort port(folder.filePath("COM2"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        // Has to be taken before the handshake: left unread, it would be counted among the six
        // bytes below and give "^?V1.3".
        QCOMPARE(readUntil(port, 1), QByteArray("^"));
        port.write("@&$");
        QCOMPARE(readUntil(port, 6), QByteArray("?V1.30"));

        const QByteArray line = dataRecord(0, QByteArray(16, 'x'));
        QElapsedTimer elapsed;
        // Started before the write, so the measured time covers the whole exchange and polling can
        // only lengthen it, which a lower bound tolerates.
        elapsed.start();
        port.write(line);
        QCOMPARE(readUntil(port, 1), QByteArray("~"));
        // Ten bits a character, for the line and its one-character answer. The record is 43
        // characters, so 9600 baud needs 44 * 10 * 1000 / 9600 = 45.8 ms, and 19200 baud with the
        // 30 ms delay needs 52.9 ms. A baud of 0 means no pacing and must not reach the division.
        const double wireMs = baud ? (line.size() + 1) * 10.0 * 1000.0 / baud : 0.0;
        QVERIFY2(elapsed.nsecsElapsed() / 1e6 >= wireMs + delayMs,
                 qPrintable(QStringLiteral("%1 ms, the wire needs %2 ms")
                                .arg(elapsed.nsecsElapsed() / 1e6)
                                .arg(wireMs + delayMs)));
    }

    // A paced line hands an answer over a character at a time, as a real one does.
    void pacedAnswersComeACharacterAtATime() {
        QTemporaryDir folder;
        TargetBehaviour behaviour;
        behaviour.startInBootloader = true;
        VirtualTarget target({}, behaviour);
        target.setBaud(1200); // 8.3 ms a character: each read below sees one
        QVERIFY(target.start(folder.filePath("COM4")));
        QSerialPort port(folder.filePath("COM4"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        QCOMPARE(readUntil(port, 1), QByteArray("^"));
        port.write("@&$");
        QList<QByteArray> reads;
        QElapsedTimer waited;
        waited.start();
        // The wait sits in the loop's step, so the port is polled about every millisecond, well
        // within one character's time. Two characters handed over together would form one entry
        // and fail the comparison.
        for (qsizetype got = 0; got < 6 && waited.elapsed() < 5000; QTest::qWait(1))
            if (const QByteArray bytes = port.readAll(); !bytes.isEmpty()) {
                reads.append(bytes);
                got += bytes.size();
            }
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE(reads, (QList<QByteArray>{"?", "V", "1", ".", "3", "0"}));
    }

    void resetAnnouncesTheBootloader() {
        QTemporaryDir folder;
        VirtualTarget target;
        QVERIFY(target.start(folder.filePath("COM3")));
        QSerialPort port(folder.filePath("COM3"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        target.reset();
        QCOMPARE(readUntil(port, 1), QByteArray("^"));
        port.write("@&$");
        QCOMPARE(readUntil(port, 6), QByteArray("?V1.30"));
    }

    // A user's COMn link to a real device, or another target's live link, is
    // neither replaced nor removed.
    void aLinkToALiveDeviceIsLeftAlone_data() {
        QTest::addColumn<bool>("anotherTarget");
        QTest::newRow("a link to a real device") << false;
        QTest::newRow("another target's link") << true;
    }

    void aLinkToALiveDeviceIsLeftAlone() {
        QFETCH(bool, anotherTarget);
        QTemporaryDir folder;
        const QString link = folder.filePath("COM3");
        // Declared outside the branch so that its link stays alive until the test ends.
        VirtualTarget other;
        if (anotherTarget)
            QVERIFY(other.start(link));
        else
            QVERIFY(QFile::link("/dev/null", link));
        // Noted before the second start, so the last check can tell an untouched link from one
        // that was replaced.
        const QString device = QFileInfo(link).symLinkTarget();

        VirtualTarget target;
        QString error;
        QVERIFY(!target.start(link, &error));
        QVERIFY2(error.contains(device), qPrintable(error));
        // Stopping after a failed start must not remove a link this target did not make.
        target.stop();
        QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    }

    void programRemovesItsLinkWhenStopped_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void programRemovesItsLinkWhenStopped() {
        QFETCH(int, signal);
        QTemporaryDir folder;
        const QString flashOut = folder.filePath("flash.hex");
        QProcess program;
        program.start(TARGET_SIM_PROGRAM, {"--folder", folder.path(), "--port", "4", "--reset",
                                           "--flash-out", flashOut});
        QVERIFY(program.waitForStarted());
        // The other process makes the link some time after it has started, so this has to be
        // retried.
        QTRY_VERIFY(QFileInfo(folder.filePath("COM4")).isSymLink());

        QSerialPort port(folder.filePath("COM4"));
        QVERIFY(port.open(QIODevice::ReadWrite));
        port.write("@&$");
        // Seven bytes, because --reset puts a "^" ahead of the six of the version.
        QVERIFY(readUntil(port, 7).endsWith("?V1.30"));
        port.write(dataRecord(0x100, "AB"));
        QCOMPARE(readUntil(port, 1), QByteArray("~"));
        port.close();

        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(5000));
        // A process killed by the signal itself would report CrashExit, so this shows that the
        // signal was handled.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Asks about the link itself: exists() follows it and would also be false for a link left
        // dangling.
        QVERIFY(!QFileInfo(folder.filePath("COM4")).isSymLink());
        QFile written(flashOut);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // No end-of-file record was sent, so the flash is written out even after an unfinished
        // download. The two bytes at 0x100 come back as the same record, ":0201000041427A", with
        // nothing before it.
        QVERIFY(written.readAll().startsWith(dataRecord(0x100, "AB")));
    }
};

QTEST_GUILESS_MAIN(TestVirtualTarget)
#include "tst_virtualtarget.moc"
