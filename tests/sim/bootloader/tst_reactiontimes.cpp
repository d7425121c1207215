/*
 * Checks that ReactionTimes gives the right percentile and the right sum for durations in
 * nanoseconds. Each data row feeds its values in the listed order to a fresh object, then reads
 * both results back.
 */
#include "bootloader/reactiontimes.h"

#include <QTest>

class TestReactionTimes : public QObject {
    Q_OBJECT
private slots:
    void percentiles_data() {
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qint64>("expected");

        const QList<qint64> hundred = [] {
            QList<qint64> values;
            for (qint64 v = 100; v >= 1; --v) // added out of order
                values.append(v);
            return values;
        }();
        // With nothing added, both the percentile and the total are 0.
        QTest::newRow("none") << QList<qint64>{} << 0.5 << 0LL;
        QTest::newRow("one value is every percentile") << QList<qint64>{7} << 0.99 << 7LL;
        QTest::newRow("median of an odd count") << QList<qint64>{30, 10, 20} << 0.5 << 20LL;
        QTest::newRow("median of an even count: the lower middle")
            << QList<qint64>{40, 10, 30, 20} << 0.5 << 20LL;
        QTest::newRow("99th of 100") << hundred << 0.99 << 99LL;
        // The expected values fit a nearest rank, fraction times count rounded up: 0.99 * 4 = 3.96
        // gives rank 4, the 1000.
        QTest::newRow("a single outlier shows at the top")
            << QList<qint64>{1, 1, 1, 1000} << 0.99 << 1000LL;
        // The rank works out as 0 here and has to be held to the first value.
        QTest::newRow("zero fraction is the smallest") << QList<qint64>{5, 3, 9} << 0.0 << 3LL;
    }

    void percentiles() {
        QFETCH(QList<qint64>, values);
        QFETCH(double, fraction);
        QFETCH(qint64, expected);
        ReactionTimes times;
        qint64 total = 0;
        for (const qint64 v : values) {
            times.add(v);
            total += v;
        }
        QCOMPARE(qint64(times.percentileNs(fraction)), expected);
        QCOMPARE(qint64(times.totalNs()), total);
    }
};

QTEST_APPLESS_MAIN(TestReactionTimes)
#include "tst_reactiontimes.moc"
