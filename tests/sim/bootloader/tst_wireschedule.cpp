/*
 * Checks when queued bytes count as having crossed a serial line, with every time passed in as
 * nanoseconds, so no clock or event loop is involved and the results are exact. Bytes are queued
 * with the moment they become available, and takeDue then removes and returns those whose last bit
 * has passed by the given time. The first test covers a single chunk, the second how chunks follow
 * one another.
 */
#include "bootloader/wireschedule.h"

#include <QTest>

// 8N1 at 115200 baud: ten bits, 86 806 ns a character (rounded up).
class TestWireSchedule : public QObject {
    Q_OBJECT
private slots:
    void bytesAreDueWhenTheirLastBitHasPassed_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<qint64>("availableNs");
        QTest::addColumn<qint64>("nowNs");
        QTest::addColumn<int>("due");

        QTest::newRow("nothing before the first character's time")
            << 115200 << 0LL << 86'805LL << 0;
        QTest::newRow("first character") << 115200 << 0LL << 86'806LL << 1;
        // Ten characters take 868 055.6 ns, rounded up once for the total; rounding each character
        // up would give 868 060 and only nine would be due here.
        QTest::newRow("ten characters") << 115200 << 0LL << 868'056LL << 10;
        QTest::newRow("not all twelve yet") << 115200 << 0LL << 1'000'000LL << 11;
        QTest::newRow("a delayed answer waits for its moment")
            << 115200 << 5'000'000LL << 5'086'805LL << 0;
        QTest::newRow("then goes at wire speed") << 115200 << 5'000'000LL << 5'173'612LL << 2;
        // A baud of 0 takes no line time, so only the available moment counts.
        QTest::newRow("unpaced: all at once when available") << 0 << 1'000LL << 1'000LL << 12;
        QTest::newRow("unpaced: not before") << 0 << 1'000LL << 999LL << 0;
    }

    void bytesAreDueWhenTheirLastBitHasPassed() {
        QFETCH(int, baud);
        QFETCH(qint64, availableNs);
        QFETCH(qint64, nowNs);
        QFETCH(int, due);
        WireSchedule wire(baud);
        const QByteArray line = "0123456789AB";
        wire.queue(line, availableNs);
        QCOMPARE(wire.takeDue(nowNs), line.left(due));
    }

    void aLaterChunkWaitsForTheLineAndLateReadsCatchUp() {
        WireSchedule wire(9600); // 1 041 667 ns a character
        wire.queue("ab", 0);
        wire.queue("cd", 1'000'000); // the line is still busy with "ab"
        // The end of the whole first chunk, against the end of its first character below.
        QCOMPARE(wire.nextWriteDoneNs(), std::optional<qint64>(2'083'334));
        QCOMPARE(wire.nextCharacterDoneNs(), std::optional<qint64>(1'041'667));
        qint64 lastEnd = 0;
        // A pass that runs late gets everything that has passed meanwhile,
        // and learns when the last of it arrived.
        QCOMPARE(wire.takeDue(3'200'000, &lastEnd), QByteArray("abc"));
        // "c" starts when "ab" ends, not when it was queued: 2 083 334 + 1 041 667. The rounded
        // end of one chunk is carried into the next.
        QCOMPARE(lastEnd, 3'125'001);
        // Only "d" is left, so the chunk and its next character end together.
        QCOMPARE(wire.nextWriteDoneNs(), std::optional<qint64>(4'166'668));
        QCOMPARE(wire.nextCharacterDoneNs(), std::optional<qint64>(4'166'668));
        QCOMPARE(wire.takeDue(10'000'000), QByteArray("d"));
        QVERIFY(wire.isEmpty());
        QCOMPARE(wire.nextWriteDoneNs(), std::nullopt);
        QCOMPARE(wire.nextCharacterDoneNs(), std::nullopt);
    }
};

QTEST_APPLESS_MAIN(TestWireSchedule)
#include "tst_wireschedule.moc"
