// The production log: what a gang writes into it, and runs that share it.

#include "clifixture.h"
#include "productionlog.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Splitting at the newline leaves an empty last element when the file ends in one, and that
// element is dropped: "a\nb\n" gives two lines. An unfinished last line is kept, as is a blank
// line in the middle, so both show in the counts and comparisons of the tests. A file that can't
// be opened ends the whole test program through qFatal.
QList<QByteArray> logLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Longer than the pipe-atomic size, so that only one write per line under
// the lock keeps lines whole.
QByteArray writerLine(int writer, int index) {
    // Writer 1 at index 7 gives "1:7:", then 3 * PIPE_BUF times 'b' and a newline. The reader can
    // rebuild the exact bytes from the two numbers, and a piece of the other writer's line shows
    // up as a wrong letter.
    return QByteArray::number(writer) + ':' + QByteArray::number(index) + ':' +
           QByteArray(3 * PIPE_BUF, char('a' + writer)) + '\n';
}

} // namespace

class TestProductionLog : public QObject {
    Q_OBJECT

private slots:
    // Three targets, three lines, each with its own port, answers and outcome.
    void gangOfThreeWritesThreeLines() {
        TargetBehaviour pageError;
        pageError.pageErrorLine = 3;
        CliFixture fixture({TargetBehaviour{}, pageError, TargetBehaviour{}});
        const QByteArray hex = patternImage(256, 0, 1).toIntelHex();
        const QString app = fixture.write("app.hex", hex);
        const QList<PortChoice> ports{{1, {}}, {2, {}}, {3, {}}};
        std::optional<GangLogger> logger;
        fixture.beforeStart = [&](GangRun& gang) { logger.emplace(gang, ports); };
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        QVERIFY(fixture.run({"--ports", "1-3", "--on-error", "skip", app}) >= 0);

        const QString path = fixture.folder.filePath("production.log");
        ProductionLog log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        QVERIFY2(logger->write(log, &error), qPrintable(error));

        const QList<QByteArray> lines = logLines(path);
        QCOMPARE(lines.size(), 3);
        const qsizetype records = hex.count('\n');
        for (int i = 0; i < 3; ++i) {
            const QJsonObject entry = QJsonDocument::fromJson(lines[i]).object();
            const QString time = entry["time"].toString();
            QVERIFY2(time.endsWith('Z'), qPrintable(time));
            QVERIFY(QDateTime::fromString(time, Qt::ISODateWithMs) >= before);
            QCOMPARE(entry["port"].toInt(), i + 1);
            QCOMPARE(entry["device"].toString(),
                     fixture.folder.filePath(QStringLiteral("COM%1").arg(i + 1)));
            QVERIFY(entry["usbSerialNumber"].isNull()); // a pseudo-terminal has none
            QCOMPARE(
                entry["files"].toArray(),
                (QJsonArray{QJsonObject{
                    {"path", app},
                    {"size", hex.size()},
                    {"sha256",
                     QString::fromLatin1(
                         QCryptographicHash::hash(hex, QCryptographicHash::Sha256).toHex())}}}));
            QCOMPARE(entry["bootloaderVersion"].toString(), QStringLiteral("1.3"));
            QCOMPARE(entry["lines"].toInt(), records);
            QVERIFY(entry["seconds"].toDouble() > 0);
            const bool asked = i == 1;
            const QJsonArray questions =
                asked
                    ? QJsonArray{QJsonObject{
                          {"question", "Error writing to flash at line 3. Continue with download?"},
                          {"answer", "skip"}}}
                    : QJsonArray{};
            QCOMPARE(entry["questions"].toArray(), questions);
            QCOMPARE(entry["outcome"].toString(),
                     asked ? QStringLiteral("completed-with-errors") : QStringLiteral("success"));
            QCOMPARE(entry["exitCode"].toInt(), asked ? 1 : 0);
        }
    }

    // Two runs appending at once: every line comes out whole, each writer's
    // in its own order.
    void twoRunsInterleaveWholeLines() {
        constexpr int Writers = 2;
        constexpr int Lines = 200;
        QTemporaryDir dir;
        const QString path = dir.filePath("production.log");
        QList<pid_t> children;
        for (int writer = 0; writer < Writers; ++writer) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // Each child opens the log for itself after the fork, so the two writers share no
                // open file, just as two separate runs would.
                ProductionLog log;
                QString error;
                // _exit skips destructors, so a child neither goes on in the test framework nor
                // removes the temporary folder that the parent still needs. The status tells the
                // parent which step failed: 1 for opening, 2 for appending.
                if (!log.open(path, &error))
                    ::_exit(1);
                for (int i = 0; i < Lines; ++i)
                    if (!log.append(writerLine(writer, i), &error))
                        ::_exit(2);
                ::_exit(0);
            }
            children << child;
        }
        for (pid_t child : children) {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        const QList<QByteArray> lines = logLines(path);
        QCOMPARE(lines.size(), Writers * Lines);
        int next[Writers] = {};
        for (const QByteArray& line : lines) {
            // One digit is read, which limits Writers to ten. A garbled start turns into 0 and is
            // then caught by the comparison of the full line.
            const int writer = line.left(1).toInt();
            QVERIFY(writer >= 0 && writer < Writers);
            // The split took the newline off, so it is put back before comparing. The counter
            // moves on per writer, so a lost, repeated or swapped line fails at once.
            QCOMPARE(line + '\n', writerLine(writer, next[writer]++));
        }
    }

    // A target that starts its application after "~@" leaves, and its link
    // with it: the log names the device as it was when the port opened.
    void deviceAsThePortOpened() {
        CliFixture fixture;
        VirtualTarget& target = *fixture.targets[0];
        connect(&target, &VirtualTarget::fileCompleted,
                [&] { QTimer::singleShot(0, &target, &VirtualTarget::stop); });
        const QString app = fixture.write("app.hex", patternImage(64, 0, 1).toIntelHex());
        std::optional<GangLogger> logger;
        fixture.beforeStart = [&](GangRun& gang) {
            logger.emplace(gang, QList<PortChoice>{{1, {}}});
        };
        QVERIFY(fixture.run({"--port", "1", app}) >= 0);
        QVERIFY(!QFileInfo::exists(fixture.folder.filePath("COM1")));

        const QString path = fixture.folder.filePath("production.log");
        ProductionLog log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        QVERIFY2(logger->write(log, &error), qPrintable(error));
        const QJsonObject entry = QJsonDocument::fromJson(logLines(path).first()).object();
        QCOMPARE(entry["device"].toString(), fixture.folder.filePath("COM1"));
    }

    // A real file system that fills up gives a short write, which /dev/full
    // never does: the part of the line that fitted is taken back, so the log
    // holds whole lines only and the next run's line stands on its own.
    void fullDiskLeavesWholeLines() {
        QTemporaryDir dir;
        const QByteArray mountPoint = QFile::encodeName(dir.path());
        if (::mount("flashmere-test", mountPoint.constData(), "tmpfs", 0, "size=32k") != 0)
            QFAIL(qPrintable(QStringLiteral("this test mounts a small tmpfs and needs root: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
        const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
        // Room that can be given back once the disk is full.
        QFile filler(dir.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        QCOMPARE(filler.write(QByteArray(8192, 'f')), 8192);
        filler.close();

        const QString path = dir.filePath("production.log");
        ProductionLog log;
        QString error;
        QVERIFY2(log.open(path, &error), qPrintable(error));
        // Lines of 1000 bytes do not fill the pages evenly: one is torn.
        const auto line = [](int i) {
            return QByteArray::number(i).rightJustified(6, '0') + QByteArray(993, 'x') + '\n';
        };
        int appended = 0;
        while (appended < 100 && log.append(line(appended), &error))
            ++appended;
        QVERIFY2(error.contains(QStringLiteral("space")), qPrintable(error));
        QCOMPARE(QFileInfo(path).size(), appended * 1000);

        QVERIFY(filler.remove());
        QVERIFY2(log.append(line(appended), &error), qPrintable(error));
        const QList<QByteArray> lines = logLines(path);
        QCOMPARE(lines.size(), appended + 1);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i] + '\n', line(i));
    }
};

QTEST_GUILESS_MAIN(TestProductionLog)
#include "tst_productionlog.moc"
