#include "firmwarefile.h"

#include <QTemporaryDir>
#include <QTest>

class TestFirmwareFile : public QObject {
    Q_OBJECT
private slots:
    void linesAndCount_data();
    void linesAndCount();
    void crLfSplitAcrossReads();
    void missingFile();
    void readErrorIsNotTheEnd();

private:
    // The running number gives each call its own file. The data is flushed when f goes out of
    // scope, before the caller opens the path.
    QString write(const QByteArray& content) {
        QFile f(m_dir.filePath(QStringLiteral("f%1.hex").arg(++m_files)));
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        return f.fileName();
    }
    QTemporaryDir m_dir;
    int m_files = 0;
};

using Lines = QList<QByteArray>;

void TestFirmwareFile::linesAndCount_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<qint64>("count"); // lines - 1

    QTest::newRow("CR LF") << QByteArray(":10\r\n:20\r\n") << Lines{":10", ":20"} << qint64(1);
    QTest::newRow("no final terminator")
        << QByteArray(":10\r\n:20") << Lines{":10", ":20"} << qint64(1);
    QTest::newRow("CR") << QByteArray(":10\r:20\r") << Lines{":10", ":20"} << qint64(1);
    QTest::newRow("LF") << QByteArray(":10\n:20\n") << Lines{":10", ":20"} << qint64(1);
    // LF ends ":10", the CR after it ends an empty line, and ":20" is left: three lines, so a
    // count of 2.
    QTest::newRow("LF CR is two terminators")
        << QByteArray(":10\n\r:20") << Lines{":10", "", ":20"} << qint64(2);
    QTest::newRow("trailing blank lines")
        << QByteArray(":10\r\n\r\n\r\n") << Lines{":10", "", ""} << qint64(2);
    QTest::newRow("inner blank line")
        << QByteArray(":10\r\n\r\n:20\r\n") << Lines{":10", "", ":20"} << qint64(2);
    QTest::newRow("spaces only") << QByteArray("  \r\n") << Lines{"  "} << qint64(0);
    QTest::newRow("one terminator") << QByteArray("\r\n") << Lines{""} << qint64(0);
    QTest::newRow("empty file") << QByteArray() << Lines{} << qint64(-1);
    // The length 12 is given because the content starts with a NUL, where a plain C string would
    // end.
    QTest::newRow("bytes kept exactly")
        << QByteArray("\x00\xff\t :ab\x1a\x7f\r\n\x80", 12)
        << Lines{QByteArray("\x00\xff\t :ab\x1a\x7f", 9), "\x80"} << qint64(1);
}

void TestFirmwareFile::linesAndCount() {
    QFETCH(QByteArray, content);
    QFETCH(Lines, lines);
    QFETCH(qint64, count);

    FirmwareFile file;
    QVERIFY(file.Open(write(content)));
    QCOMPARE(file.CountLines(), count);
    Lines read;
    while (!file.AtEnd()) {
        const auto line = file.ReadLine();
        // A blank line still has a value; a result without one is a failed read.
        QVERIFY(line);
        read.append(*line);
    }
    QCOMPARE(read, lines);
    file.Close();
    // A second Close() must do no harm, and a closed file counts as at its end, so a loop on
    // AtEnd() stops.
    file.Close();
    QVERIFY(file.AtEnd());
}

// The reader takes the file in chunks; a CR LF falling on a chunk boundary is
// still one terminator, and a line longer than a chunk stays whole.
void TestFirmwareFile::crLfSplitAcrossReads() {
    // Counted from 0, the CR is byte 65535 and the LF byte 65536, so a 64 KiB chunk would end
    // between them.
    const QByteArray longLine(65535, 'a');
    const QByteArray longerLine(200000, 'b');
    FirmwareFile file;
    QVERIFY(file.Open(write(longLine + "\r\n" + longerLine + "\r\nc")));
    QCOMPARE(file.CountLines(), 2);
    QCOMPARE(file.ReadLine(), longLine);
    QCOMPARE(file.ReadLine(), longerLine);
    QCOMPARE(file.ReadLine(), QByteArray("c"));
    QVERIFY(file.AtEnd());
}

void TestFirmwareFile::missingFile() {
    FirmwareFile file;
    QVERIFY(!file.Open(m_dir.filePath("missing.hex")));
    QVERIFY(!file.errorString().isEmpty());
    QVERIFY(!file.isOpen());
}

// The file is read whole as it is opened, so a read error is found there,
// never taken for the end of the file.
void TestFirmwareFile::readErrorIsNotTheEnd() {
#ifdef Q_OS_LINUX
    // Reading a process's memory at address 0 fails with an I/O error.
    FirmwareFile file;
    QVERIFY(!file.Open(QStringLiteral("/proc/self/mem")));
    QVERIFY(!file.isOpen());
    QVERIFY(!file.ReadLine());
    QVERIFY(!file.errorString().isEmpty());
#else
    QSKIP("needs a file that fails to read");
#endif
}

QTEST_GUILESS_MAIN(TestFirmwareFile)
#include "tst_firmwarefile.moc"
