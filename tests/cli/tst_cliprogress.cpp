// The figures of a progress line: the rate over the last seconds, the time
// left, the percent and how durations read.

#include "progress.h"

#include <QTest>

using Samples = QList<QPair<qint64, qint64>>;
Q_DECLARE_METATYPE(Rounding)

class TestCliProgress : public QObject {
    Q_OBJECT

private slots:
    // The two roundings serve different figures: Up for the time left, so that 0.2 seconds does
    // not read as 0:00, and Nearest for the time taken, where 3.04 seconds reads as 0:03.
    void durations_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<Rounding>("rounding");
        QTest::addColumn<QString>("text");
        const Rounding up = Rounding::Up, nearest = Rounding::Nearest;
        QTest::newRow("nothing") << 0.0 << up << "0:00";
        QTest::newRow("time left: a part of a second rounds up") << 0.2 << up << "0:01";
        // Rounding has to come before the split into minutes and seconds: 59.5 becomes 60 and then
        // 1:00, where the other order would give 0:60.
        QTest::newRow("just under a minute") << 59.5 << up << "1:00";
        QTest::newRow("minutes") << 754.0 << up << "12:34";
        QTest::newRow("an hour") << 3600.0 << up << "1:00:00";
        QTest::newRow("hours") << 3.0 * 3600 + 62 << up << "3:01:02";
        QTest::newRow("never negative") << -4.0 << up << "0:00";
        QTest::newRow("time taken: to the nearest second") << 3.04 << nearest << "0:03";
        QTest::newRow("time taken: a half rounds up") << 59.5 << nearest << "1:00";
        // Rounding -0.7 to the nearest second gives -1, so the limit at zero is needed in this
        // mode too.
        QTest::newRow("time taken: never negative") << -0.7 << nearest << "0:00";
    }
    void durations() {
        QFETCH(double, seconds);
        QFETCH(Rounding, rounding);
        QTEST(formatDuration(seconds, rounding), "text");
    }

    void percent_data() {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("start") << qint64(0) << qint64(512) << 0;
        // 511 * 100 / 512 is 99.8, which must stay 99: 100 is kept for a file that is fully sent.
        QTest::newRow("rounds down, never 100 early") << qint64(511) << qint64(512) << 99;
        QTest::newRow("done") << qint64(512) << qint64(512) << 100;
        // A total of 0 must be handled before the division.
        QTest::newRow("empty file") << qint64(0) << qint64(0) << 0;
        QTest::newRow("past the end") << qint64(513) << qint64(512) << 100;
        // Big files: sent * 100 must not overflow a 32-bit number.
        QTest::newRow("millions of lines") << qint64(30'000'000) << qint64(40'000'000) << 75;
    }
    void percent() {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        ProgressFigures figures;
        figures.sent = sent;
        figures.total = total;
        QTEST(figures.percent(), "percent");
    }

    void line() {
        // 120 of 512 is 23.4 percent and reads 23%, the rate 410.4 reads 410, and 0.96 seconds
        // left rounds up to 0:01.
        ProgressFigures figures{"COM2", "blink.hex", 120, 512, 410.4, 0.96};
        QCOMPARE(progressLine(figures),
                 QStringLiteral("COM2  blink.hex  120/512 lines   23%  410 lines/s  0:01 left"));
        // Without a rate and a time the line keeps its shape and shows dashes in their places.
        figures.linesPerSecond.reset();
        figures.secondsLeft.reset();
        QCOMPARE(progressLine(figures),
                 QStringLiteral("COM2  blink.hex  120/512 lines   23%  - lines/s  -:-- left"));
    }

    // (milliseconds, lines) samples fed in order, then the rate and the time
    // left for 1000 more lines.
    void rate_data() {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<double>("rate"); // < 0: no rate yet
        QTest::addColumn<double>("secondsLeft");
        QTest::newRow("one sample: no rate") << Samples{{0, 0}} << -1.0 << -1.0;
        // 500 lines in 2 seconds make 250 a second, so 1000 more lines take 4 seconds.
        QTest::newRow("steady") << Samples{{0, 0}, {1000, 250}, {2000, 500}} << 250.0 << 4.0;
        // Only the last five seconds count: a fast start does not hide a slowdown.
        QTest::newRow("slowed down")
            << Samples{{0, 0}, {1000, 1000}, {2000, 2000}, {7000, 2100}, {12000, 2600}} << 100.0
            << 10.0;
        // A rate of 0 is still a known rate, unlike the missing one after a single sample, but
        // dividing by it would give no time left.
        QTest::newRow("stalled: no time left to tell")
            << Samples{{0, 100}, {3000, 100}, {6000, 100}} << 0.0 << -1.0;
    }
    void rate() {
        QFETCH(Samples, samples);
        QFETCH(double, rate);
        QFETCH(double, secondsLeft);
        RateMeter meter;
        for (const auto& [ms, lines] : samples)
            meter.add(ms, lines);
        // In the "slowed down" row the window runs from 7000 to 12000 ms: 500 lines in 5 seconds
        // make 100 a second and 10 seconds left. Counted from the first sample it would be about
        // 217.
        const auto gotRate = meter.linesPerSecond();
        QCOMPARE(gotRate.has_value(), rate >= 0);
        if (gotRate)
            QCOMPARE(*gotRate, rate);
        const auto left = meter.secondsLeft(1000);
        QCOMPARE(left.has_value(), secondsLeft >= 0);
        if (left)
            QCOMPARE(*left, secondsLeft);
    }
};

QTEST_GUILESS_MAIN(TestCliProgress)
#include "tst_cliprogress.moc"
