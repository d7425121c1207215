#include "chipfixture.h"

#include <QTest>

namespace {

QList<QByteArray> applicationLines() {
    QFile file(QStringLiteral(APPLICATION_HEX));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no %s", APPLICATION_HEX);
    QList<QByteArray> lines = file.readAll().split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

QString writeLines(const QTemporaryDir& folder, const QString& name,
                   const QList<QByteArray>& lines) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(lines.join('\n') + '\n') < 0)
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// Line `number` (from 1) with its first data digit changed: its checksum fails.
QString withCorruptedLine(const QTemporaryDir& folder, int number) {
    QList<QByteArray> lines = applicationLines();
    QByteArray& line = lines[number - 1];
    line[9] = line[9] == '0' ? '1' : '0';
    return writeLines(folder, "corrupted.hex", lines);
}

// The flash the application leaves with line `number`'s bytes never written.
QByteArray flashWithoutLine(int number) {
    QByteArray flash = flashWith(QStringLiteral(APPLICATION_HEX));
    const QByteArray record = QByteArray::fromHex(applicationLines()[number - 1].trimmed().mid(1));
    const int address = quint8(record[1]) << 8 | quint8(record[2]);
    flash.replace(address, quint8(record[0]), QByteArray(quint8(record[0]), char(0xFF)));
    return flash;
}

const QString Application = QStringLiteral(APPLICATION_HEX);

// After a download cut short the bootloader is still in charge: the next
// download puts the whole application in. Empty where it did; else what went
// wrong.
QString nextDownloadIsWhole(Chip& chip) {
    const CliRun again = chip.download({Application});
    if (!chip.stop())
        return QStringLiteral("the simulation did not stop");
    if (again.exitCode != 0)
        return again.report();
    return differences(chip.flash(), flashWith(Application));
}

} // namespace

// What the chip makes of faults on the line and in the file, and the loader's
// faults that only a real chip's timing shows.
class TestChipFaults : public QObject {
    Q_OBJECT
private slots:
    void corruptedLine_data();
    void corruptedLine();
    void lineNoiseOnOneRecord();
    void recordIntoTheBootSection();
    void chipResetMidDownload();
    void simulationEndedMidDownload();
    void versionBeforeTheReadyCharacter();
    void pageWritesSlowerThanTheAnswerWait();
};

void TestChipFaults::corruptedLine_data() {
    QTest::addColumn<QString>("onError");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("skip") << "skip" << 1 << 1 << "Error encountered while downloading file.";
    QTest::newRow("abort") << "abort" << 8 << 1 << "";
    // Three more rounds of three sends, then given up.
    QTest::newRow("resend") << "resend" << 8 << 4 << "";
}

void TestChipFaults::corruptedLine() {
    QFETCH(QString, onError);
    QFETCH(int, exitCode);
    QFETCH(int, questions);
    QFETCH(QString, outcome);
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start());
    const CliRun run =
        chip.download({"--force", "--on-error", onError, withCorruptedLine(folder, 100)});
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == exitCode, qPrintable(run.report()));
    QCOMPARE(run.texts("question"),
             QStringList(questions, "Checksum error at line 100. Continue with download?"));
    if (!outcome.isEmpty())
        QCOMPARE(run.outcome(), outcome);
    // Skipped, the line is all that is missing; the chip says the file had errors.
    if (onError == "skip")
        QCOMPARE(differences(chip.flash(), flashWithoutLine(100)), QString());
}

void TestChipFaults::lineNoiseOnOneRecord() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start(QStringLiteral(BOOTLOADER_ELF), {"--noise-at", "100"}));
    const CliRun run = chip.download({"--on-error", "abort", Application});
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == 0, qPrintable(run.report()));
    QVERIFY(run.texts("question").isEmpty());
    QCOMPARE(differences(chip.flash(), flashWith(Application)), QString());
}

void TestChipFaults::recordIntoTheBootSection() {
    QTemporaryDir folder;
    QList<QByteArray> lines = applicationLines();
    lines.insert(lines.size() - 1, ":107000000102030405060708090A0B0C0D0E0F10F8");
    const QString file = writeLines(folder, "boot.hex", lines);
    Chip chip(folder);
    QVERIFY(chip.start());
    const CliRun run = chip.download({"--force", "--on-error", "skip", file});
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == 1, qPrintable(run.report()));
    QCOMPARE(
        run.texts("question"),
        QStringList{QStringLiteral("Error writing to flash at line %1. Continue with download?")
                        .arg(lines.size() - 1)});
    QCOMPARE(run.outcome(), "Error encountered while downloading file.");
    // The application whole, the bootloader untouched.
    QCOMPARE(differences(chip.flash(), flashWith(Application)), QString());
}

// The chip restarts as record 150 arrives: the loader asks at once, saying so,
// and the bootloader, whose reset vector page was not written, stays in charge
// for the next download.
void TestChipFaults::chipResetMidDownload() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start(QStringLiteral(BOOTLOADER_ELF), {"--reset-at", "150"}));
    const CliRun cut = chip.download({"--on-error", "abort", Application});
    // Stopped after a failed line: a failure (8), not a cancel.
    QVERIFY2(cut.exitCode == 8, qPrintable(cut.report()));
    QCOMPARE(cut.texts("question"),
             QStringList{"Did not receive a response after sending line 150: the target "
                         "restarted during the transfer. Continue with download?"});
    QCOMPARE(cut.events.last().value("resends").toInt(), 0); // no 9 s of sends to a restarted chip

    QCOMPARE(nextDownloadIsWhole(chip), QString());
}

void TestChipFaults::simulationEndedMidDownload() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start(QStringLiteral(BOOTLOADER_ELF), {"--end-at", "150"}));
    const CliRun cut = chip.download({Application});
    QVERIFY(chip.waitForEnd());
    QVERIFY2(cut.exitCode == 4, qPrintable(cut.report()));
    // Cut short, the reset vector's page is still erased: no application runs.
    const QByteArray left = chip.flash();
    QCOMPARE(left.left(128), QByteArray(128, char(0xFF)));

    QVERIFY(chip.start());
    QCOMPARE(nextDownloadIsWhole(chip), QString());
}

// "V1.30?" reaches the loader a character at a time.
void TestChipFaults::versionBeforeTheReadyCharacter() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start(QStringLiteral(VERSION_FIRST_ELF)));
    const CliRun run = chip.download({"--eeprom", EXAMPLES_DIR "/blink.eep", Application});
    QVERIFY(chip.stop());
    QVERIFY2(run.exitCode == 0, qPrintable(run.report()));
    QCOMPARE(differences(chip.flash(), flashWith(Application, VERSION_FIRST_ELF)), QString());
}

// Page writes slower than the loader's answer wait, on a bootloader that reads
// what arrived meanwhile as a record: re-sent lines overrun it and draw more
// answers than lines. However the answers fall, the loader must not report a
// success over a wrong image.
void TestChipFaults::pageWritesSlowerThanTheAnswerWait() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start(QStringLiteral(KEEPS_RECEIVED_ELF),
                       {"--page-ms", "1750", "--slow-pages", "12"}));
    const CliRun run = chip.download({"--on-error", "skip", Application});
    QVERIFY(chip.stop());
    const QString wrong = differences(chip.flash(), flashWith(Application, KEEPS_RECEIVED_ELF));
    qInfo("%s (exit %d)", qPrintable(run.outcome()), run.exitCode);
    if (run.exitCode == 0)
        QVERIFY2(wrong.isEmpty(),
                 qPrintable("a success over a flash where " + wrong + "\n" + run.report()));
    else
        QVERIFY2(run.exitCode == 1 || run.exitCode == 2, qPrintable(run.report()));
}

QTEST_GUILESS_MAIN(TestChipFaults)
#include "tst_chipfaults.moc"
