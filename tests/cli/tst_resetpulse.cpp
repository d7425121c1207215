#include "resetpulse.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using ModemLines = ResetPulse::ModemLines;

// The adapter's lines as a driver holds them, each change stamped with the
// time it was made; `refuses` stands for a device without modem lines.
struct FakeLines {
    ModemLines lines;
    bool refuses = false;
    QElapsedTimer clock;
    QList<std::pair<qint64, ModemLines>> written; // (ms, lines)

    FakeLines() { clock.start(); }
    ResetPulse pulse(ResetLines which, int milliseconds) {
        return {which, milliseconds,
                [this]() -> std::optional<ModemLines> {
                    if (refuses)
                        return std::nullopt;
                    return lines;
                },
                [this](const ModemLines& state) {
                    if (refuses)
                        return false;
                    written.append({clock.elapsed(), state});
                    lines = state;
                    return true;
                }};
    }
    // How long `line` held `asserted` each time it did, in order; the last
    // stretch is still going on and is not counted.
    QList<qint64> stretches(bool ModemLines::*line, bool asserted, bool before) const {
        QList<qint64> held;
        bool state = before;
        qint64 since = 0;
        for (const auto& [ms, change] : written) {
            if (change.*line == state)
                continue;
            if (state == asserted)
                held << ms - since;
            state = change.*line;
            since = ms;
        }
        return held;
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
        QTest::newRow("dtr") << ResetLines::Dtr << false << false;
        QTest::newRow("rts") << ResetLines::Rts << false << false;
        QTest::newRow("both") << ResetLines::DtrRts << false << false;
        // What a real adapter's open leaves on Linux: both asserted.
        QTest::newRow("dtr, both asserted by the open") << ResetLines::Dtr << true << true;
        QTest::newRow("rts, both asserted by the open") << ResetLines::Rts << true << true;
        QTest::newRow("both, both asserted by the open") << ResetLines::DtrRts << true << true;
    }
    // The target sees each chosen line asserted for the pulse's time, after
    // a released stretch as long where the open had asserted it, and then
    // released, its idle state. A line not chosen is left as it was.
    void pulse() {
        QFETCH(ResetLines, which);
        QFETCH(bool, dtrBefore);
        QFETCH(bool, rtsBefore);
        constexpr int PulseMs = 40;
        FakeLines fake;
        fake.lines = {dtrBefore, rtsBefore};
        ResetPulse pulse = fake.pulse(which, PulseMs);
        QVERIFY(pulse.start());
        QVERIFY(pulse.isPulsing());
        QVERIFY(QTest::qWaitFor([&] { return !pulse.isPulsing(); }, 2000));

        const bool dtrChosen = which != ResetLines::Rts;
        const bool rtsChosen = which != ResetLines::Dtr;
        const std::pair<bool ModemLines::*, std::pair<bool, bool>> lines[] = {
            {&ModemLines::dtr, {dtrChosen, dtrBefore}}, {&ModemLines::rts, {rtsChosen, rtsBefore}}};
        for (const auto& [line, chosenAndBefore] : lines) {
            const auto [chosen, before] = chosenAndBefore;
            if (!chosen) {
                QCOMPARE(fake.lines.*line, before);
                QVERIFY(fake.stretches(line, !before, before).isEmpty());
                continue;
            }
            QCOMPARE(fake.lines.*line, false); // idle at the end
            const QList<qint64> asserted = fake.stretches(line, true, before);
            QCOMPARE(asserted.size(), before ? 2 : 1); // the open's, then the pulse
            QVERIFY2(asserted.last() >= PulseMs, qPrintable(QString::number(asserted.last())));
            if (before) {
                const QList<qint64> released = fake.stretches(line, false, before);
                QCOMPARE(released.size(), 1);
                QVERIFY2(released.first() >= PulseMs,
                         qPrintable(QString::number(released.first())));
            }
        }
    }

    void noModemLines() {
        FakeLines fake;
        fake.refuses = true;
        ResetPulse pulse = fake.pulse(ResetLines::DtrRts, 1);
        QVERIFY(!pulse.start());
        QVERIFY(!pulse.isPulsing());
        QVERIFY(fake.written.isEmpty());
    }

    // The same pulse through the kernel's own driver of this machine's UART,
    // as a watcher on the line sees it: DTR asserted by the open, released
    // for the pulse's time, asserted for it, then released for good.
    void onARealUart() {
        constexpr int PulseMs = 50;
        const QString device = QStringLiteral("/dev/ttyS0");
        QTemporaryDir folder;
        QtSerialPortControl port(folder.path());
        port.setDevicePath(device);
        QVERIFY(port.setSettings(5));
        if (!port.openPort())
            QFAIL(qPrintable(
                QStringLiteral("this test needs the UART %1: %2").arg(device, port.errorString())));
        const int watch =
            ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int bits = 0;
        if (watch < 0 || ::ioctl(watch, TIOCMGET, &bits) != 0)
            QFAIL(qPrintable(device + QStringLiteral(" has no modem lines to watch: ") +
                             QString::fromLocal8Bit(std::strerror(errno))));
        QVERIFY(bits & TIOCM_DTR); // as the open left it

        std::atomic<bool> stop = false;
        QList<std::pair<qint64, bool>> changes; // (µs, DTR asserted)
        QElapsedTimer clock;
        clock.start();
        std::thread watcher([&] {
            bool last = true;
            while (!stop) {
                int now = 0;
                if (::ioctl(watch, TIOCMGET, &now) == 0 && bool(now & TIOCM_DTR) != last) {
                    last = now & TIOCM_DTR;
                    changes.append({clock.nsecsElapsed() / 1000, last});
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        ResetPulse pulse(
            ResetLines::Dtr, PulseMs, [&port] { return port.modemLines(); },
            [&port](const ResetPulse::ModemLines& lines) { return port.setModemLines(lines); });
        const bool started = pulse.start();
        const bool ended = QTest::qWaitFor([&] { return !pulse.isPulsing(); }, 2000);
        QTest::qWait(20);
        stop = true;
        watcher.join();
        ::close(watch);
        QVERIFY(started);
        QVERIFY(ended);

        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes[0].second, false);
        QCOMPARE(changes[1].second, true);
        QCOMPARE(changes[2].second, false);
        // Polled every 0.1 ms: each stretch is seen within a millisecond.
        QVERIFY2(changes[1].first - changes[0].first >= (PulseMs - 1) * 1000,
                 qPrintable(QString::number(changes[1].first - changes[0].first)));
        QVERIFY2(changes[2].first - changes[1].first >= (PulseMs - 1) * 1000,
                 qPrintable(QString::number(changes[2].first - changes[1].first)));
    }
};

QTEST_GUILESS_MAIN(TestResetPulse)
#include "tst_resetpulse.moc"
