#include "hexcheck.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Three good data records at 0x0000, 0x0010 and 0x0020, then the end.
const QByteArray Good0 = ":10000000000102030405060708090A0B0C0D0E0F78";
// The last byte makes the sum of all bytes 0 modulo 256: here the bytes before it add up to 0x198,
// and 0x98 + 0x68 = 0x100. A changed digit needs a new checksum, or the row fails for the wrong
// reason.
const QByteArray Good1 = ":10001000101112131415161718191A1B1C1D1E1F68";
const QByteArray Eof = ":00000001FF";

// An empty entry becomes a blank line, which still counts in the line numbers of the faults.
QByteArray lines(const QList<QByteArray>& records) {
    return records.join("\r\n") + "\r\n";
}

// The file is closed on return, so the content is on disk before the check opens it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestHexCheck : public QObject {
    Q_OBJECT

private slots:
    void damagedFiles_data();
    void damagedFiles();
    void blinkSummary();
    void addressesAndStart();
    void whichFilesAreChecked_data();
    void whichFilesAreChecked();
    void chosenFilesAndTheirFirstFault();
};

void TestHexCheck::damagedFiles_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fault"); // empty: the file is sound

    QTest::newRow("sound, LF ends and blank lines")
        << QByteArray(Good0 + "\n\n" + Good1 + "\n" + Eof + "\n\n") << QString();
    QTest::newRow("lower-case digits") << lines({Good0.toLower(), Eof}) << QString();
    QTest::newRow("no colon") << lines({Good0, Good1.mid(1), Eof})
                              << "line 2: does not start with \":\"";
    QTest::newRow("spaces only") << lines({Good0, "  ", Eof})
                                 << "line 2: does not start with \":\"";
    QTest::newRow("not a hex digit") << lines({":10000000000102030405060708090A0B0C0D0E0G78", Eof})
                                     << "line 1: character 41 (\"G\") is not a hex digit";
    QTest::newRow("trailing blank")
        << lines({Good0 + " ", Eof}) << "line 1: character 44 (\" \") is not a hex digit";
    QTest::newRow("NUL byte") << lines({QByteArray(":00000001FF\0", 12)})
                              << "line 1: character 12 (byte 0x00) is not a hex digit";
    QTest::newRow("too short") << lines({":0000001", Eof})
                               << "line 1: too short for a record: 7 hex digits after \":\", a "
                                  "record has at least 10";
    QTest::newRow("byte count against length")
        << lines({Good0, ":10001000101112131415161718191A1B1C1D1E68", Eof})
        << "line 2: byte count 10 means 42 hex digits after \":\", the line has 40";
    QTest::newRow("checksum") << lines({Good0, ":10001000101112131415161718191A1B1C1D1E1F3F", Eof})
                              << "line 2: checksum is 3F, the record's bytes need 68";
    QTest::newRow("record type") << lines({":00000006FA", Eof})
                                 << "line 1: record type 06 is not one of 00 to 05";
    QTest::newRow("end-of-file with data") << lines({":0100000100FE"})
                                           << "line 1: a record of type 01 has a byte count of 01, "
                                              "not 00";
    QTest::newRow("linear address, one byte") << lines({":0100000400FB", Eof})
                                              << "line 1: a record of type 04 has a byte count of "
                                                 "01, not 02";
    QTest::newRow("no end-of-file record")
        << lines({Good0, Good1}) << "line 2: the file ends without an end-of-file record";
    QTest::newRow("empty file") << QByteArray()
                                << "line 1: the file ends without an end-of-file record";
    QTest::newRow("early end-of-file record") << lines({Good0, Eof, "", Good1})
                                              << "line 4: comes after the end-of-file record of "
                                                 "line 2";
    QTest::newRow("same record twice") << lines({Good0, Good0, Eof})
                                       << "line 2: addresses 0x0000-0x000F were already written by "
                                          "line 1";
    // 8 bytes at 0x000C reach into a record that starts above them, or one
    // that ends inside them.
    QTest::newRow("overlap from below") << lines({Good1, ":08000C000000000000000000EC", Eof})
                                        << "line 2: addresses 0x0010-0x0013 were already written "
                                           "by line 1";
    QTest::newRow("overlap from above") << lines({Good0, ":08000C000000000000000000EC", Eof})
                                        << "line 2: addresses 0x000C-0x000F were already written "
                                           "by line 1";
    // The same offset under another linear base is another address.
    QTest::newRow("same offset, other base")
        << lines({Good0, ":020000040001F9", Good0, Eof}) << QString();
    QTest::newRow("same address through a segment")
        << lines({Good1, ":020000020001FB", Good0, Eof})
        << "line 3: addresses 0x0010-0x001F were already written by line 1";
    // Under a segment base a record's offset wraps within the segment's
    // 64 KiB: 16 bytes at offset 0xFFF8 of segment 0x1000 end at 0x10007,
    // not in segment 0x2000.
    QTest::newRow("segment offset wraps, sound")
        << lines({":020000021000EC", ":10FFF800000102030405060708090A0B0C0D0E0F81", ":020000022000DC", ":080000000000000000000000F8", Eof})
        << QString();
    QTest::newRow("segment offset wraps onto data")
        << lines({":020000021000EC", ":080000000000000000000000F8", ":10FFF800000102030405060708090A0B0C0D0E0F81", Eof})
        << "line 3: addresses 0x00010000-0x00010007 were already written by line 2";
    // Joined ranges name the lines they came from.
    QTest::newRow("overlap with joined records") << lines({Good0, Good1, Good0, Eof})
                                                 << "line 3: addresses 0x0000-0x000F were already "
                                                    "written by lines 1 to 2";
}

void TestHexCheck::damagedFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, fault);
    QTemporaryDir dir;
    const FirmwareFileCheck checked = checkFirmwareFile(writeFile(dir, "app.hex", content));
    QVERIFY(checked.intelHex);
    // Damaged content is a fault, not a read error; the two are reported in separate fields.
    QCOMPARE(checked.readError, QString());
    QCOMPARE(checked.check.fault ? checked.check.fault->text() : QString(), fault);
}

void TestHexCheck::blinkSummary() {
    const FirmwareFileCheck checked = checkFirmwareFile(QStringLiteral(EXAMPLES_DIR "/blink.hex"));
    QVERIFY(checked.passed());
    const HexSummary& summary = checked.check.summary;
    QCOMPARE(summary.records, 21);
    QCOMPARE(summary.dataBytes, 320);
    // 320 bytes are 0x140, so data without a gap from 0x0000 ends at 0x013F and makes a single
    // range.
    QCOMPARE(summary.ranges, (QList<HexAddressRange>{{0x0000, 0x013F}}));
    QVERIFY(!summary.start);
}

void TestHexCheck::addressesAndStart() {
    // Data in two places, linear addresses above 64 KiB, and an EIP.
    const QByteArray content =
        lines({Good0, Good1, ":020000040001F9", Good0, ":0400000500010234C0", Eof});
    QTemporaryDir dir;
    const FirmwareFileCheck checked = checkFirmwareFile(writeFile(dir, "app.hex", content));
    QVERIFY(checked.passed());
    const HexSummary& summary = checked.check.summary;
    // All six records count, those for address, start and end included, but the data bytes are the
    // 3 x 16 of the data records.
    QCOMPARE(summary.records, 6);
    QCOMPARE(summary.dataBytes, 48);
    // The first two records touch at 0x0010 and merge into one range; the third lies at 0x10000
    // through the linear address record.
    QCOMPARE(summary.ranges, (QList<HexAddressRange>{{0x0000, 0x001F}, {0x10000, 0x1000F}}));
    QCOMPARE(summary.start, (HexStartAddress{HexStartAddress::Kind::Linear, 0x00010234}));
}

void TestHexCheck::whichFilesAreChecked_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("intelHex");

    // The first record is too short, so this content fails wherever it is checked, and passed()
    // shows whether it was.
    const QByteArray broken = lines({":10000000", Eof});
    QTest::newRow(".hex") << "a.hex" << broken << true;
    QTest::newRow(".EEP") << "a.EEP" << broken << true;
    // Without a telling extension the first line that is not blank decides: a colon at its start
    // makes the file Intel HEX.
    QTest::newRow("colon after blank lines") << "a.txt" << QByteArray("\r\n\n" + broken) << true;
    QTest::newRow(".bin that is HEX inside") << "a.bin" << broken << true;
    QTest::newRow(".bin") << "a.bin" << QByteArray("\x0c\x94:\r\n\0", 6) << false;
    // The colon on the second line does not count, because the first line with text starts
    // otherwise.
    QTest::newRow("other text") << "notes.txt" << QByteArray("hello\r\n:00\r\n") << false;
    QTest::newRow("empty, no name") << "a" << QByteArray() << false;
}

void TestHexCheck::whichFilesAreChecked() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, intelHex);
    QTemporaryDir dir;
    const FirmwareFileCheck checked = checkFirmwareFile(writeFile(dir, name, content));
    QCOMPARE(checked.intelHex, intelHex);
    // Only what is checked can fail it.
    QCOMPARE(checked.passed(), !intelHex);
}

void TestHexCheck::chosenFilesAndTheirFirstFault() {
    QTemporaryDir dir;
    const QString good = writeFile(dir, "good.hex", lines({Good0, Eof}));
    const QString bad = writeFile(dir, "bad.eep", lines({Good0}));
    LoaderSettings settings;
    settings.ApplicationFilePath = good;
    settings.EepromFilePath = bad;
    settings.DownloadApplication = 1;
    settings.DownloadEeprom = 0;
    QCOMPARE(chosenFirmwareFiles(settings), QStringList{good});

    settings.DownloadEeprom = 1;
    QCOMPARE(chosenFirmwareFiles(settings), (QStringList{bad, good}));

    // A lone character is an unfinished edit in the window's box, a file's
    // name on the command line.
    settings.ApplicationFilePath = QStringLiteral("a");
    QCOMPARE(chosenFirmwareFiles(settings), QStringList{bad});
    QCOMPARE(chosenFirmwareFiles(settings, PathRule::Exact), (QStringList{bad, "a"}));
    QCOMPARE(checkFirmwareFile(dir.path()).readError, QStringLiteral("is a folder"));
}

QTEST_GUILESS_MAIN(TestHexCheck)
#include "tst_hexcheck.moc"
