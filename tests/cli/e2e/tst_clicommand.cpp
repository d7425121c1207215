// The flashmere-cli program itself: its arguments, its help, the settings
// warning, and Ctrl+C as a real signal, against a virtual target in this
// process.

#include "clifixture.h"
#include "linerate.h"
#include "signalcases.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Command {
    int code = -1;
    QString out;
    QString err;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the program to its end; `whileRunning` may act on it meanwhile. With
// `closedOutput` its standard output is a pipe whose reader has gone.
// `ignoredSignal`, if any, is ignored from the start, as under nohup.
Command runCommand(const QStringList& arguments,
                   const std::function<void(QProcess&)>& whileRunning = {},
                   bool closedOutput = false, int ignoredSignal = 0) {
    QProcess process;
    int pipeEnds[2] = {-1, -1};
    if (closedOutput) {
        if (::pipe(pipeEnds) != 0)
            qFatal("no pipe");
        ::close(pipeEnds[0]);
    }
    process.setChildProcessModifier([&pipeEnds, closedOutput, ignoredSignal] {
        if (closedOutput)
            ::dup2(pipeEnds[1], STDOUT_FILENO);
        if (ignoredSignal != 0)
            ::signal(ignoredSignal, SIG_IGN);
    });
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
        QTest::newRow("one device, two spellings")
            << QStringList{"--port", "/dev/zero", "--port", "/dev/../dev/zero", "a.hex"}
            << "/dev/zero and /dev/../dev/zero are the same device (/dev/zero)";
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

    // The window program answers --version and --help on the terminal, with
    // no display at hand, instead of opening its window.
    void windowProgramVersionAndHelp_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("starts");
        QTest::newRow("--version") << "--version"
                                   << "Flashmere ";
        QTest::newRow("--help") << "--help"
                                << "Usage: Flashmere";
    }
    void windowProgramVersionAndHelp() {
        QFETCH(QString, argument);
        QFETCH(QString, starts);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(FLASHMERE_WINDOW), {argument});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
        QVERIFY2(out.startsWith(starts), qPrintable(out));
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
                                 "8  line-failed",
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

    // A signal mid-file, by the table of cases that the windows and the
    // virtual devices follow too: it cancels the gang (exit 6), or, ignored
    // from the start (nohup over an SSH session that drops), does nothing,
    // and every target is flashed.
    void signalMidFile_data() { addSignalCases({QStringLiteral("at start")}); }
    void signalMidFile() {
        QFETCH(SignalCase, signalCase);
        CliFixture fixture({TargetBehaviour{}, TargetBehaviour{}});
        const MemoryImage image = patternImage(4096, 0, 3);
        const QString app = fixture.write("app.hex", image.toIntelHex());
        bool keptIgnored = true;
        const Command command = runCommand(
            {"--json", "--port", fixture.folder.filePath("COM1"), "--port",
             fixture.folder.filePath("COM2"), "--baud", "115200", app},
            [&](QProcess& process) {
                QObject::connect(fixture.targets[0].get(), &VirtualTarget::lineReceived, &process,
                                 [&, pid = process.processId()](int line) {
                                     if (line != 40)
                                         return;
                                     if (signalCase.inheritedIgnored)
                                         keptIgnored =
                                             inMask(signalMask(pid, "SigIgn"), signalCase.number);
                                     ::kill(pid_t(pid), signalCase.number);
                                 });
            },
            false, signalCase.inheritedIgnored ? signalCase.number : 0);
        QVERIFY(keptIgnored);
        QCOMPARE(command.code, signalCase.ends ? 6 : 0);
        for (const auto& target : fixture.targets)
            QCOMPARE(target->flashImage() == image, !signalCase.ends);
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

    // --check reads the files only; their summary, or the first fault.
    void checkOnly() {
        const QString blink = QStringLiteral(EXAMPLES_DIR "/blink.hex");
        Command command = runCommand({"--check", blink});
        QCOMPARE(command.code, 0);
        QCOMPARE(command.out, blink + QStringLiteral(": sound Intel HEX\n"
                                                     "  records        21\n"
                                                     "  data bytes     320\n"
                                                     "  addresses      0x0000-0x013F\n"
                                                     "  start address  none\n"));
        command = runCommand({"--check", "--json", blink});
        QCOMPARE(command.code, 0);
        QCOMPARE(command.out, QStringLiteral("{\"dataBytes\":320,\"event\":\"check\",\"file\":\"") +
                                  blink +
                                  "\",\"format\":\"intel-hex\",\"ok\":true,\"ranges\":[{"
                                  "\"first\":0,\"last\":319}],\"records\":21}\n");

        CliFixture fixture;
        const QString bad = fixture.write("bad.hex", DamagedHex);
        const QString other = fixture.write("image.bin", QByteArray("\x0c\x94\x00", 3));
        command = runCommand({"--check", blink, bad, other});
        QCOMPARE(command.code, 5);
        QVERIFY2(
            command.out.contains(bad + ": line 2: checksum is 3F, the record's bytes need 68\n"),
            qPrintable(command.out));
        QVERIFY2(command.out.endsWith(other + ": not Intel HEX, not checked\n"),
                 qPrintable(command.out));
    }

    // A damaged file never reaches the port, not even to open it, unless
    // --force; a port that cannot be opened would otherwise give exit 4.
    void damagedFileRefused_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("missingPort");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << false << false << 5;
        QTest::newRow("refused before the port") << false << true << 5;
        // Off a terminal the target's checksum error is answered abort, and
        // the download stops there, a failure.
        QTest::newRow("forced") << true << false << 8;
    }
    void damagedFileRefused() {
        QFETCH(bool, force);
        QFETCH(bool, missingPort);
        QFETCH(int, code);
        CliFixture fixture;
        const QString bad = fixture.write("bad.hex", DamagedHex);
        const QString port = fixture.folder.filePath(missingPort ? "COM9" : "COM1");
        const QString log = fixture.folder.filePath("production.log");
        QStringList arguments{"--log", log, "--port", port, "--baud", "115200", bad};
        if (force)
            arguments.prepend("--force");
        const Command command = runCommand(arguments);
        QCOMPARE(command.code, code);
        QCOMPARE(fixture.targets[0]->linesReceived() > 0, force);
        // Refused or sent, the run is logged with the file as it was read.
        const QJsonObject entry = QJsonDocument::fromJson(readAll(log)).object();
        QCOMPARE(entry["exitCode"].toInt(), code);
        QCOMPARE(entry["files"].toArray().first().toObject()["sha256"].toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(DamagedHex, QCryptographicHash::Sha256).toHex()));
        // The settings warning may come first: no zentaq.txt beside the program.
        if (!force)
            QVERIFY2(
                command.err.endsWith(QStringLiteral("flashmere-cli: %1: line 2: checksum is 3F, "
                                                    "the record's bytes need 68; not sent "
                                                    "(--force sends it anyway)\n")
                                         .arg(bad)),
                qPrintable(command.err));
    }

    // What cannot be read whole up front is refused before the handshake,
    // with its reason, and the refusal is logged: the target is never left
    // in its bootloader by a file found unreadable after it.
    void filesThatCannotBeReadWhole_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "FIFO"
                              << "pipe or FIFO";
        // What <(...) gives: a pipe, here the command's standard input.
        QTest::newRow("pipe") << "/dev/stdin"
                              << "pipe or FIFO";
        QTest::newRow("device") << "/dev/zero"
                                << "is a device";
    }
    void filesThatCannotBeReadWhole() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        CliFixture fixture;
        if (file == QLatin1String("FIFO")) {
            file = fixture.folder.filePath("fifo.hex");
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        }
        int targetEvents = 0;
        connect(fixture.targets[0].get(), &VirtualTarget::eventOccurred, [&] { ++targetEvents; });
        const QString log = fixture.folder.filePath("production.log");
        const Command command = runCommand(
            {"--log", log, "--port", fixture.folder.filePath("COM1"), "--baud", "115200", file});
        QCOMPARE(command.code, 5);
        QVERIFY2(command.out.contains(QStringLiteral("Error opening %1.").arg(file)) &&
                     command.out.contains(reason),
                 qPrintable(command.out + command.err));
        QCOMPARE(targetEvents, 0);
        const QJsonObject entry = QJsonDocument::fromJson(readAll(log)).object();
        QCOMPARE(entry["outcome"].toString(), QStringLiteral("file-error"));
        QCOMPARE(entry["files"].toArray().first().toObject()["size"].toInt(), -1);
    }

    // A FIFO given to --check or --log holds nothing up.
    void fifosAreRefusedWithoutWaiting() {
        CliFixture fixture;
        const QString fifo = fixture.folder.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        Command command = runCommand({"--check", fifo});
        QCOMPARE(command.code, 5);
        QVERIFY2(command.out.contains(fifo + ": cannot be read: is a pipe or FIFO"),
                 qPrintable(command.out));
        command = runCommand({"--log", fifo, "--port", fixture.folder.filePath("COM1"),
                              QStringLiteral(EXAMPLES_DIR "/blink.hex")});
        QCOMPARE(command.code, 7);
        QVERIFY2(command.err.contains(QStringLiteral("--log %1: is a FIFO").arg(fifo)),
                 qPrintable(command.err));
    }

    // A log that cannot be written stops the run before the port is opened.
    void unwritableLog() {
        CliFixture fixture;
        const QString log = fixture.folder.filePath("no-such-folder/production.log");
        const Command command = runCommand({"--log", log, "--port", fixture.folder.filePath("COM1"),
                                            QStringLiteral(EXAMPLES_DIR "/blink.hex")});
        QCOMPARE(command.code, 7);
        QVERIFY2(
            command.err.endsWith(
                QStringLiteral("flashmere-cli: --log %1: No such file or directory\n").arg(log)),
            qPrintable(command.err));
        QCOMPARE(fixture.targets[0]->linesReceived(), 0);
    }

    // A line that cannot be written at the end does not leave a clean exit.
    void logLineLost() {
        CliFixture fixture;
        const Command command =
            runCommand({"--log", "/dev/full", "--port", fixture.folder.filePath("COM1"),
                        QStringLiteral(EXAMPLES_DIR "/blink.hex")});
        QCOMPARE(command.code, 5);
        QCOMPARE(command.out, QStringLiteral("Flash File successfully downloaded.\n"));
        QVERIFY2(command.err.endsWith(
                     QStringLiteral("flashmere-cli: --log /dev/full: No space left on device\n")),
                 qPrintable(command.err));
    }

    // Rates past the window's list reach the port as they are, read back from
    // the line itself while the file goes over it.
    void fasterLines_data() {
        QTest::addColumn<int>("baud");
        QTest::newRow("921600") << 921600;
        QTest::newRow("250000, not a standard rate") << 250000;
    }
    void fasterLines() {
        QFETCH(int, baud);
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        target.setBaud(baud);
        const QString port = fixture.folder.filePath("COM1");
        // Opened before the program takes the port for itself.
        const int line = ::open(QFile::encodeName(port).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(line >= 0);
        std::optional<qint64> held;
        const Command command =
            runCommand({"--port", port, "--baud", QString::number(baud),
                        QStringLiteral(EXAMPLES_DIR "/blink.hex")},
                       [&](QProcess& process) {
                           QObject::connect(&target, &VirtualTarget::lineReceived, &process, [&] {
                               if (!held)
                                   held = driverBaudRate(line);
                           });
                       });
        ::close(line);
        QCOMPARE(command.code, 0);
        QCOMPARE(held, std::optional<qint64>(baud));
    }

    // A pseudo-terminal has no modem lines: said once, and the wait goes on
    // as for a reset by hand.
    void resetWithoutModemLines() {
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        const QString note = QStringLiteral("reset it by hand");
        const Command command = runCommand(
            {"--wait", "--reset", "dtr-rts", "--port", fixture.folder.filePath("COM1"),
             QStringLiteral(EXAMPLES_DIR "/blink.hex")},
            [&](QProcess& process) {
                process.setReadChannel(QProcess::StandardError);
                QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                                 [&process, &target, note, reset = false]() mutable {
                                     if (!reset && process.peek(1 << 20).contains(note.toUtf8())) {
                                         reset = true;
                                         target.reset();
                                     }
                                 });
            });
        QCOMPARE(command.code, 0);
        QCOMPARE(command.err.count(note), 1);
        QCOMPARE(command.out, QStringLiteral("Flash File successfully downloaded.\n"));
    }

private:
    // The second record's checksum is wrong.
    const QByteArray DamagedHex = ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                                  ":10001000101112131415161718191A1B1C1D1E1F3F\r\n"
                                  ":00000001FF\r\n";
};

QTEST_GUILESS_MAIN(TestCliCommand)
#include "tst_clicommand.moc"
