// The flashmere-cli program itself: its arguments, its help, the settings
// warning, and Ctrl+C as a real signal, against a virtual target in this
// process.

#include "clifixture.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

struct Command {
    int code = -1;
    QString out;
    QString err;
};

// Runs the program to its end; `whileRunning` may act on it meanwhile. With
// `closedOutput` its standard output is a pipe whose reader has gone.
Command runCommand(const QStringList& arguments,
                   const std::function<void(QProcess&)>& whileRunning = {},
                   bool closedOutput = false) {
    QProcess process;
    int pipeEnds[2] = {-1, -1};
    if (closedOutput) {
        if (::pipe(pipeEnds) != 0)
            qFatal("no pipe");
        ::close(pipeEnds[0]);
        process.setChildProcessModifier([&pipeEnds] { ::dup2(pipeEnds[1], STDOUT_FILENO); });
    }
    process.start(QStringLiteral(FLASHMERE_CLI), arguments);
    if (closedOutput)
        ::close(pipeEnds[1]);
    if (!process.waitForStarted())
        qFatal("cannot start %s", FLASHMERE_CLI);
    if (whileRunning)
        whileRunning(process);
    runUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
    Command command;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return command;
    }
    command.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    command.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    command.err = QString::fromLocal8Bit(process.readAllStandardError());
    return command;
}

} // namespace

class TestCliCommand : public QObject {
    Q_OBJECT

private slots:
    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown option") << QStringList{"--fast", "a.hex"} << "fast";
        QTest::newRow("bad policy") << QStringList{"--on-error", "maybe", "a.hex"} << "maybe";
        QTest::newRow("bad range") << QStringList{"--ports", "8-1", "a.hex"} << "8-1";
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        const Command command = runCommand(arguments);
        QCOMPARE(command.code, 7);
        QVERIFY2(command.err.contains(says), qPrintable(command.err));
        QVERIFY(command.err.contains(QLatin1String("--help")));
        QCOMPARE(command.out, QString());
    }

    // --help documents every option, every policy and every exit code.
    void help() {
        const Command command = runCommand({"--help"});
        QCOMPARE(command.code, 0);
        for (const char* text : {"--settings",
                                 "--eeprom",
                                 "--wait",
                                 "--port",
                                 "--ports",
                                 "--baud",
                                 "--on-error",
                                 "--quiet",
                                 "--json",
                                 "--list-ports",
                                 "--ready-char",
                                 "--eeprom-write-char",
                                 "resend",
                                 "skip",
                                 "abort",
                                 "ask",
                                 "Ctrl+C",
                                 "0  success",
                                 "1  completed-with-errors",
                                 "2  no-answer",
                                 "3  handshake-failed",
                                 "4  port-error",
                                 "5  file-error",
                                 "6  cancelled",
                                 "7  usage-error",
                                 "worst"})
            QVERIFY2(command.out.contains(QLatin1String(text)), text);
    }

    // Ctrl+C as a signal. Once mid-file it cancels; in the end-of-file wait,
    // which Cancel does not cut short, a second one ends the run at once
    // (one alone would let the download end in success).
    // Off a terminal the phases come as plain lines, and a settings file that
    // cannot be read gives the window's warning on standard error.
    void interrupted_data() {
        QTest::addColumn<int>("atLine"); // 0: once the file is complete
        QTest::addColumn<int>("interrupts");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::newRow("once, mid-file") << 40 << 1 << 6 << "Download cancelled.\n";
        QTest::newRow("twice, in the end-of-file wait") << 0 << 2 << 6 << "Download cancelled.\n";
    }
    void interrupted() {
        QFETCH(int, atLine);
        QFETCH(int, interrupts);
        QFETCH(int, code);
        QFETCH(QString, out);
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        const QString app = fixture.write("app.hex", patternImage(4096, 0, 3).toIntelHex());
        const QString missing = fixture.folder.filePath("missing.txt");
        const QString port = fixture.folder.filePath("COM1");

        const Command command = runCommand(
            {"--settings", missing, "--port", port, "--baud", "115200", app},
            [&](QProcess& process) {
                const auto interrupt = [&process] { ::kill(pid_t(process.processId()), SIGINT); };
                const auto startAt = [&, interrupt](int line) {
                    if (line == atLine)
                        interrupt();
                };
                QObject::connect(&target, &VirtualTarget::lineReceived, &process, startAt);
                QObject::connect(&target, &VirtualTarget::fileCompleted, &process,
                                 [startAt] { startAt(0); });
                // Signals of one kind do not queue: the second goes once the
                // first has been taken.
                process.setReadChannel(QProcess::StandardError);
                QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                                 [&process, interrupt, interrupts, sent = false]() mutable {
                                     if (interrupts > 1 && !sent &&
                                         process.peek(1 << 20).contains("Cancelling")) {
                                         sent = true;
                                         interrupt();
                                     }
                                 });
            });
        QCOMPARE(command.code, code);
        QCOMPARE(command.out, out);
        QVERIFY2(command.err.startsWith(QStringLiteral("An error occured while loading file ") +
                                        missing +
                                        ". The default settings will be loaded instead.\n"),
                 qPrintable(command.err));
        QVERIFY2(command.err.contains(port + QStringLiteral(": Sending FLASH File")),
                 qPrintable(command.err));
    }

    // A supervising program reads each JSON event as it happens: here the
    // download waits for a reset that never comes, until a signal stops it.
    void jsonEventsReachAPipeAsTheyHappen() {
        CliFixture fixture;
        const QString app = fixture.write("app.hex", patternImage(256, 0, 3).toIntelHex());
        const QString port = fixture.folder.filePath("COM1");
        bool seenWhileRunning = false;
        const Command command = runCommand(
            {"--json", "--wait", "--port", port, "--baud", "115200", app}, [&](QProcess& process) {
                seenWhileRunning = runUntil(
                    [&] { return process.peek(1 << 20).contains("Waiting for Bootloader"); },
                    10000);
                ::kill(pid_t(process.processId()), SIGTERM);
            });
        QVERIFY(seenWhileRunning);
        QCOMPARE(command.code, 6);
        QVERIFY2(command.out.contains("\"outcome\":\"cancelled\""), qPrintable(command.out));
    }

    // The terminal hangs up: cancelled as by Ctrl+C. The reader of the output
    // goes away: the target is flashed all the same.
    void hangUpAndClosedOutput_data() {
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<int>("code");
        QTest::newRow("SIGHUP mid-file") << true << 6;
        QTest::newRow("output closed") << false << 0;
    }
    void hangUpAndClosedOutput() {
        QFETCH(bool, hangUp);
        QFETCH(int, code);
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        const MemoryImage image = patternImage(4096, 0, 3);
        const QString app = fixture.write("app.hex", image.toIntelHex());
        const QString port = fixture.folder.filePath("COM1");
        const Command command = runCommand(
            {"--json", "--port", port, "--baud", "115200", app},
            [&](QProcess& process) {
                QObject::connect(&target, &VirtualTarget::lineReceived, &process,
                                 [&process, hangUp](int line) {
                                     if (hangUp && line == 40)
                                         ::kill(pid_t(process.processId()), SIGHUP);
                                 });
            },
            !hangUp);
        QCOMPARE(command.code, code);
        QCOMPARE(target.flashImage() == image, !hangUp);
        if (hangUp)
            QVERIFY2(command.out.contains("\"outcome\":\"cancelled\""), qPrintable(command.out));
    }

    // --quiet prints the outcome and nothing else, not even the settings warning.
    void quiet() {
        CliFixture fixture;
        const QString app = fixture.write("app.hex", patternImage(256, 0, 3).toIntelHex());
        const Command command =
            runCommand({"--quiet", "--settings", fixture.folder.filePath("missing.txt"), "--port",
                        fixture.folder.filePath("COM1"), "--baud", "115200", app});
        QCOMPARE(command.code, 0);
        QCOMPARE(command.out, QStringLiteral("Flash File successfully downloaded.\n"));
        QCOMPARE(command.err, QString());
    }
};

QTEST_GUILESS_MAIN(TestCliCommand)
#include "tst_clicommand.moc"
