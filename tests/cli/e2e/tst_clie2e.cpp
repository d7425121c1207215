// The command line's downloads end to end: the gang, its targets' engines and
// the real Qt serial ports on pseudo-terminals, with virtual targets at the
// other end.

#include "clifixture.h"
#include "portlookup.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

Q_DECLARE_METATYPE(TargetBehaviour)

namespace {

const MemoryImage flash = patternImage(4096, 0x0000, 1); // 256 data records and the end
const MemoryImage eeprom = patternImage(64, 0x0000, 2);
constexpr int FlashLines = 257;

TargetBehaviour version(const QByteArray& text, int checksumErrorLine = 0) {
    TargetBehaviour behaviour;
    behaviour.version = text;
    behaviour.checksumErrorLine = checksumErrorLine;
    return behaviour;
}

// "APP" and "EEP" stand for the fixture's files.
QStringList withFiles(CliFixture& fixture, QStringList arguments) {
    const QString app = fixture.write("app.hex", flash.toIntelHex());
    const QString eep = fixture.write("data.eep", eeprom.toIntelHex());
    for (QString& argument : arguments)
        argument.replace(QLatin1String("APP"), app)
            .replace(QLatin1String("EEP"), eep)
            .replace(QLatin1String("DIR"), fixture.folder.path());
    return arguments;
}

QList<QJsonObject> jsonEvents(const QByteArray& output) {
    QList<QJsonObject> events;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            qFatal("not a JSON object: %s", line.constData());
        events << document.object();
    }
    return events;
}

} // namespace

class TestCliEndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Each way a download ends, its exit code and the loader's text for it.
    void outcomes_data() {
        QTest::addColumn<TargetBehaviour>("behaviour");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");     // the outcome line starts with it
        QTest::addColumn<QString>("question"); // what was asked and answered, if anything
        QTest::addColumn<bool>("flashWritten");
        QTest::addColumn<int>("resends");

        const TargetBehaviour normal;
        // An earlier bootloader sends each line once and asks about its checksum error.
        const TargetBehaviour checksum = version("V1.27", 5);
        const QString checksumQuestion =
            QStringLiteral("Checksum error at line 5. Continue with download? -> ");
        // Stopped after a failed line: a failure that names the line, not a cancel.
        const QString checksumStopped =
            QStringLiteral("Checksum error at line 5. Download stopped.");

        QTest::newRow("success") << normal << QStringList{"APP"} << 0
                                 << "Flash File successfully downloaded."
                                 << "" << true << 0;
        QTest::newRow("EEPROM then flash") << normal << QStringList{"--eeprom", "EEP", "APP"} << 0
                                           << "Flash & EEPROM Files successfully downloaded."
                                           << "" << true << 0;
        QTest::newRow("checksum error: resend")
            << checksum << QStringList{"--on-error", "resend", "APP"} << 0
            << "Flash File successfully downloaded." << checksumQuestion + "resend" << true << 1;
        QTest::newRow("checksum error: skip")
            << checksum << QStringList{"--on-error", "skip", "APP"} << 1
            << "Error encountered while downloading file." << checksumQuestion + "skip" << false
            << 0;
        QTest::newRow("checksum error: abort")
            << checksum << QStringList{"--on-error", "abort", "APP"} << 8 << checksumStopped
            << checksumQuestion + "abort" << false << 0;
        QTest::newRow("checksum error: no terminal, the safe answer")
            << checksum << QStringList{"APP"} << 8 << checksumStopped << checksumQuestion + "abort"
            << false << 0;
        // A page error every time: three more rounds, then the line is given up.
        TargetBehaviour pageError;
        pageError.pageErrorLine = 5;
        QTest::newRow("page error: resend, then abort")
            << pageError << QStringList{"--on-error", "resend", "APP"} << 8
            << "Error writing to flash at line 5. Download stopped."
            << "Error writing to flash at line 5. Continue with download? -> abort" << false << 3;
        TargetBehaviour lastAnswerDropped = version("");
        lastAnswerDropped.dropAnswerLine = FlashLines;
        QTest::newRow("no answer at the end of the file")
            << lastAnswerDropped << QStringList{"APP"} << 2
            << "Error encountered while downloading file.  No response from bootloader at end of "
               "file."
            << "" << true << 0;
        TargetBehaviour silent;
        silent.silent = true;
        QTest::newRow("handshake: nothing answers")
            << silent << QStringList{"APP"} << 3 << "No response from target bootloader."
            << "" << false << 0;
        QTest::newRow("handshake: EEPROM refused")
            << version("V1.29") << QStringList{"--eeprom", "EEP", "APP"} << 3
            << "Embedded Bootloader Version does not support EEPROM write."
            << "" << false << 0;
        QTest::newRow("port error")
            << normal << QStringList{"--port", "DIR/nothing", "APP"} << 4
            << "Error encountered while accessing the com port. (DIR/nothing"
            << "" << false << 0;
        QTest::newRow("file error")
            << normal << QStringList{"DIR/missing.hex"} << 5 << "Error opening DIR/missing.hex."
            << "" << false << 0;
        QTest::newRow("no file chosen")
            << normal << QStringList{} << 7 << "Select Application file to download."
            << "" << false << 0;
    }
    void outcomes() {
        QFETCH(TargetBehaviour, behaviour);
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, question);
        QFETCH(bool, flashWritten);
        QFETCH(int, resends);
        CliFixture fixture({behaviour});
        text.replace(QLatin1String("DIR"), fixture.folder.path());
        int heard = 0;
        connect(fixture.targets[0].get(), &VirtualTarget::eventOccurred, [&heard] { ++heard; });

        QCOMPARE(fixture.run(withFiles(fixture, arguments)), code);
        // A mistyped file name is found before the target is switched into
        // its bootloader, where it would be left.
        if (code == 5)
            QCOMPARE(heard, 0);
        QVERIFY2(fixture.output().startsWith(text), qPrintable(fixture.output()));
        const QString errors = QString::fromLocal8Bit(fixture.err.data());
        if (!question.isEmpty())
            QVERIFY2(errors.contains(question), qPrintable(errors));
        else
            QVERIFY2(!errors.contains(QLatin1String("Continue with download?")),
                     qPrintable(errors));
        QCOMPARE(fixture.targets[0]->flashImage() == flash, flashWritten);
        QCOMPARE(fixture.targets[0]->resends(), resends);
        if (code < 3 || code == 6 || code == 8)
            QCOMPARE(fixture.gang->results().first().resends, resends);
        if (arguments.contains("--eeprom") && code == 0)
            QVERIFY(fixture.targets[0]->eepromImage() == eeprom);
    }

    // The wait handshake listens for the bootloader to announce itself after
    // a reset, and sends no jump command.
    void waitHandshake() {
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        bool jumped = false;
        connect(&target, &VirtualTarget::eventOccurred, [&](const TargetEvent& event) {
            jumped = jumped || event.kind == TargetEvent::JumpAcknowledged;
        });
        fixture.beforeStart = [&](GangRun& gang) {
            // The reset comes once the loader is listening.
            QTimer::singleShot(0, [&] {
                QVERIFY(runUntil(
                    [&] { return gang.target(0).phase() == DownloadPhase::WaitingForBootloader; },
                    5000));
                target.reset();
            });
        };
        QCOMPARE(fixture.run(withFiles(fixture, {"--wait", "APP"})), 0);
        QVERIFY(!jumped);
        QVERIFY(target.flashImage() == flash);
    }

    // A file of one character's name is a file like any other.
    void oneCharacterFileName() {
        CliFixture fixture;
        fixture.write("a", flash.toIntelHex());
        const QString before = QDir::currentPath();
        QDir::setCurrent(fixture.folder.path());
        const int code = fixture.run({"a"});
        QDir::setCurrent(before);
        QCOMPARE(code, 0);
        QVERIFY(fixture.targets[0]->flashImage() == flash);
    }

    // A USB target leaves 0.3 s after it has answered the end of the file,
    // starting its application: the download was a success all the same.
    void targetLeavesAfterTheEndAnswer() {
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        // No wait is cut short here: only the device's going ends it.
        fixture.skipper.stop();
        connect(&target, &VirtualTarget::fileCompleted, &target,
                [&target] { QTimer::singleShot(300, &target, &VirtualTarget::stop); });
        QCOMPARE(fixture.run(withFiles(fixture, {"APP"})), 0);
        QCOMPARE(fixture.output(), QStringLiteral("Flash File successfully downloaded.\n"));
    }

    // Ctrl+C mid-file stops at the next line and closes the port: the target
    // sees its line go away.
    void interruptMidFile() {
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        connect(&target, &VirtualTarget::lineReceived, [&](int line, bool) {
            if (line == 40)
                fixture.gang->interrupt();
        });
        QCOMPARE(fixture.run(withFiles(fixture, {"APP"})), 6);
        QCOMPARE(fixture.output(), QStringLiteral("Download cancelled.\n"));
        QVERIFY(target.linesReceived() < 45);
        QVERIFY(!fixture.gang->target(0).result().text.isEmpty());
    }

    // The target hangs up mid-file: the port is closed and the loss reported once.
    void hangUpMidFile() {
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        connect(&target, &VirtualTarget::lineReceived, [&](int line, bool) {
            if (line == 40)
                QTimer::singleShot(0, &target, &VirtualTarget::stop);
        });
        QCOMPARE(fixture.run(withFiles(fixture, {"APP"})), 4);
        QVERIFY2(
            fixture.output().startsWith("Error encountered while downloading the firmware file. ("),
            qPrintable(fixture.output()));
        QCOMPARE(fixture.output().count('\n'), 1);
    }

    // Four targets at once, the third of which hangs up: the others finish
    // their files, the table tells each one, and the exit code is the worst.
    void gangWithOneFailing() {
        CliFixture fixture({{}, {}, {}, {}});
        VirtualTarget& failing = *fixture.targets[2];
        connect(&failing, &VirtualTarget::lineReceived, [&](int line, bool) {
            if (line == 100)
                QTimer::singleShot(0, &failing, &VirtualTarget::stop);
        });
        QCOMPARE(fixture.run(withFiles(fixture, {"--ports", "1-4", "APP"})), 4);
        for (int i : {0, 1, 3})
            QVERIFY2(fixture.targets[size_t(i)]->flashImage() == flash,
                     qPrintable(QString::number(i)));

        const QList<TargetResult> results = fixture.gang->results();
        QCOMPARE(results.size(), 4);
        for (const TargetResult& result : results) {
            const bool failed = result.target == QLatin1String("COM3");
            QCOMPARE(result.code, failed ? ExitCode::PortError : ExitCode::Success);
            if (!failed)
                QCOMPARE(result.lines, FlashLines);
            QCOMPARE(result.resends, 0);
        }
        const QString output = fixture.output();
        QVERIFY2(output.contains(QStringLiteral("COM1: Flash File successfully downloaded.\n")),
                 qPrintable(output));
        QVERIFY2(output.contains(QRegularExpression(
                     QStringLiteral("\\nport +outcome +lines +re-sends +time\\n(COM\\d +\\S+ +\\d+ "
                                    "+\\d+ +\\d+:\\d\\d\\n){4}$"))),
                 qPrintable(output));
        QVERIFY(output.contains(QRegularExpression(QStringLiteral("COM3 +port-error "))));
    }

    // One target fails, then Ctrl+C stops the other: the exit code tells
    // the failure, not the cancel.
    void gangFailureThenInterrupt() {
        CliFixture fixture({{}, {}});
        // Slow enough that the first target is still at work when the second
        // fails, however the two openings happen to be timed.
        fixture.targets[0]->setAnswerDelay(3);
        VirtualTarget& failing = *fixture.targets[1];
        connect(&failing, &VirtualTarget::lineReceived, [&](int line, bool) {
            if (line == 40)
                QTimer::singleShot(0, &failing, &VirtualTarget::stop);
        });
        fixture.beforeStart = [&](GangRun& gang) {
            QTimer::singleShot(0, &gang, [&gang] {
                QVERIFY(runUntil([&gang] { return gang.target(1).finished(); }, 20000));
                gang.interrupt();
            });
        };
        QCOMPARE(fixture.run(withFiles(fixture, {"--ports", "1-2", "APP"})), 4);
        const QList<TargetResult> results = fixture.gang->results();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].code, ExitCode::Cancelled);
        QCOMPARE(results[1].code, ExitCode::PortError);
    }

    // Every event a tool reads back: phases, progress, the question and the
    // outcome, one JSON object per line and nothing else on the output.
    void jsonEventsParsedBack() {
        CliFixture fixture({version("V1.27", 5)});
        // Slow enough answers that progress is sampled while the lines go.
        fixture.targets[0]->setAnswerDelay(3);
        QCOMPARE(fixture.run(withFiles(fixture, {"--on-error", "skip", "--json", "APP"}),
                             Reporter::Mode::Json),
                 1);
        QCOMPARE(fixture.err.data(), QByteArray());
        const QList<QJsonObject> events = jsonEvents(fixture.out.data());
        QStringList kinds;
        for (const QJsonObject& event : events) {
            QCOMPARE(event.value("port").toString(), QStringLiteral("COM1"));
            if (kinds.isEmpty() || kinds.last() != event.value("event").toString())
                kinds << event.value("event").toString();
        }
        QCOMPARE(kinds.first(), QStringLiteral("phase"));
        QVERIFY2(kinds.contains("progress"), qPrintable(kinds.join(' ')));
        QCOMPARE(kinds.last(), QStringLiteral("outcome"));

        const auto find = [&](const char* kind) {
            for (const QJsonObject& event : events)
                if (event.value("event").toString() == QLatin1String(kind))
                    return event;
            return QJsonObject{};
        };
        // The question as it is asked, then its answer.
        const QJsonObject question = find("question");
        QCOMPARE(question.value("text").toString(),
                 QStringLiteral("Checksum error at line 5. Continue with download?"));
        QVERIFY(!question.contains("answer"));
        // The file, the line and the round as fields, for a tool to read.
        QCOMPARE(question.value("file").toString(), QStringLiteral("application"));
        QCOMPARE(question.value("line").toInt(), 5);
        QCOMPARE(question.value("round").toInt(), 1);
        const QJsonObject answer = find("answer");
        QCOMPARE(answer.value("text"), question.value("text"));
        for (const char* field : {"file", "line", "round"})
            QCOMPARE(answer.value(field), question.value(field));
        QCOMPARE(answer.value("answer").toString(), QStringLiteral("skip"));
        QVERIFY(events.indexOf(question) < events.indexOf(answer));
        const QJsonObject progress = find("progress");
        QCOMPARE(progress.value("file").toString(), QStringLiteral("app.hex"));
        QCOMPARE(progress.value("total").toInt(), FlashLines);
        QVERIFY(progress.value("sent").toInt() <= FlashLines);
        // The last progress tells the whole file, however fast it went.
        QJsonObject last;
        for (const QJsonObject& event : events)
            if (event.value("event") == QLatin1String("progress"))
                last = event;
        QCOMPARE(last.value("percent").toInt(), 100);
        QCOMPARE(last.value("sent").toInt(), FlashLines);
        const QJsonObject outcome = events.last();
        QCOMPARE(outcome.value("outcome").toString(), QStringLiteral("completed-with-errors"));
        QCOMPARE(outcome.value("exitCode").toInt(), 1);
        QCOMPARE(outcome.value("text").toString(),
                 QStringLiteral("Error encountered while downloading file."));
        QCOMPARE(outcome.value("lines").toInt(), FlashLines);
        QCOMPARE(outcome.value("resends").toInt(), 0);
    }

    // The ports this user may open: the COMn links in the files folder, not a
    // link whose device has gone.
    void listedPorts() {
        CliFixture fixture({{}, {}});
        QFile::link(fixture.folder.filePath("gone"), fixture.folder.filePath("COM5"));
        const QList<PortListing> ports = listPorts(fixture.folder.path());
        QStringList links;
        for (const PortListing& port : ports)
            if (port.device.startsWith(fixture.folder.path()))
                links << QStringLiteral("%1 %2").arg(port.number).arg(port.device);
        QCOMPARE(links, (QStringList{"1 " + fixture.folder.filePath("COM1"),
                                     "2 " + fixture.folder.filePath("COM2")}));
        QVERIFY(portListingText(ports).contains(
            QStringLiteral("COM2  %1\n").arg(fixture.folder.filePath("COM2"))));
    }
};

QTEST_GUILESS_MAIN(TestCliEndToEnd)
#include "tst_clie2e.moc"
