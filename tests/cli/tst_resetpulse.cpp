/*
 * Runs a ResetPulse against FakeLines in place of a serial adapter and checks which line states it
 * writes, and in what order. FakeLines gives the pulse one function that reads the lines and one
 * that writes them, and records each accepted write. A successful pulse makes three writes: the
 * chosen lines released, then asserted, then the earlier state. The first two happen inside
 * start(), the third later, so the test has to wait for it.
 */
#include "resetpulse.h"

#include <QTest>

using ModemLines = ResetPulse::ModemLines;

// The adapter's lines as a driver holds them; `refuses` stands for a device
// without modem lines.
struct FakeLines {
    ModemLines lines;
    bool refuses = false;
    QList<ModemLines> written;

    // Both functions capture this, so the FakeLines object must outlive the pulse and stay where
    // it is.
    ResetPulse pulse(ResetLines which) {
        return {which, 1,
                [this]() -> std::optional<ModemLines> {
                    if (refuses)
                        return std::nullopt;
                    return lines;
                },
                [this](const ModemLines& state) {
                    // Refusing comes before recording, so a refused write leaves no trace in the
                    // list.
                    if (refuses)
                        return false;
                    written << state;
                    lines = state;
                    return true;
                }};
    }
};

Q_DECLARE_METATYPE(ResetLines)

class TestResetPulse : public QObject {
    Q_OBJECT

private slots:
    void pulse_data() {
        QTest::addColumn<ResetLines>("which");
        QTest::addColumn<bool>("dtrBefore");
        QTest::addColumn<bool>("rtsBefore");
        QTest::addColumn<bool>("dtrAsserted");
        QTest::addColumn<bool>("rtsAsserted");
        QTest::newRow("dtr") << ResetLines::Dtr << false << false << true << false;
        QTest::newRow("rts") << ResetLines::Rts << false << false << false << true;
        QTest::newRow("both") << ResetLines::DtrRts << false << false << true << true;
        // The opening asserted both: the chosen one is released first so the
        // target sees an edge; the other stays as it was.
        QTest::newRow("dtr, both up before") << ResetLines::Dtr << true << true << true << true;
    }
    void pulse() {
        QFETCH(ResetLines, which);
        QFETCH(bool, dtrBefore);
        QFETCH(bool, rtsBefore);
        QFETCH(bool, dtrAsserted);
        QFETCH(bool, rtsAsserted);
        FakeLines fake;
        fake.lines = {dtrBefore, rtsBefore};
        ResetPulse pulse = fake.pulse(which);
        QVERIFY(pulse.start());
        QCOMPARE(fake.written.size(), 2);
        const ModemLines released = fake.written[0];
        // A line is up in the first write only if it was up before and is not among the chosen
        // ones. With both up and Dtr chosen, the write is dtr down, rts up.
        QCOMPARE(released.dtr, dtrBefore && which == ResetLines::Rts);
        QCOMPARE(released.rts, rtsBefore && which == ResetLines::Dtr);
        QCOMPARE(fake.written[1].dtr, dtrAsserted);
        QCOMPARE(fake.written[1].rts, rtsAsserted);
        // Held for its time, then back to what the port had.
        QVERIFY(pulse.isPulsing());
        // qWaitFor keeps the event loop running while it waits, and fails after its timeout if the
        // pulse does not end.
        QVERIFY(QTest::qWaitFor([&] { return !pulse.isPulsing(); }));
        QCOMPARE(fake.written.size(), 3);
        QCOMPARE(fake.lines.dtr, dtrBefore);
        QCOMPARE(fake.lines.rts, rtsBefore);
    }

    void noModemLines() {
        FakeLines fake;
        fake.refuses = true;
        ResetPulse pulse = fake.pulse(ResetLines::DtrRts);
        QVERIFY(!pulse.start());
        QVERIFY(!pulse.isPulsing());
        QVERIFY(fake.written.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestResetPulse)
#include "tst_resetpulse.moc"
