/*
 * Checks the serial port control: which device and rate a number stands for, bytes in both
 * directions, failed openings and the loss of a device. Most tests that open a port link a
 * PseudoTerminal as COMn in a temporary folder, make a QtSerialPortControl over that folder and
 * compare what one side sends with what the other gets. Events collects what the port reports of
 * its own accord. Bytes and losses arrive through the event loop, so the checks for them wait
 * instead of looking once.
 */
#include "portnumbering.h"
#include "qtserialportcontrol.h"

#include "common/pseudoterminal.h"
#include "lostdevicescene.h"
#include "twintable.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

namespace {
// Counts what the port reports.
struct Events : SerialPortEvents {
    int arrivals = 0;
    // The reasons are kept, not just counted, so that a test can check both that a loss came once
    // and what was said.
    QStringList losses;
    void onBytesArrived() override { ++arrivals; }
    void onDeviceLost(const QString& reason) override { losses.append(reason); }
};
} // namespace

class TestSerialPortControl : public QObject {
    Q_OBJECT
private slots:
    void baudRates_data();
    void baudRates();
    void fatalErrors_data();
    void fatalErrors();
    void deviceNames();
    void bytesPassBothWaysThroughTheLink();
    void staleBytesAreDroppedAtOpening();
    void failedOpenKeepsTheReason();
    void deviceLossIsReportedOnceAndThePortClosed();
    void whatCountsAsALoss_data() { addTwinRows(QStringLiteral("lost-device.txt")); }
    void whatCountsAsALoss();
    void lowLatencyIsAskedForAtEachOpening_data();
    void lowLatencyIsAskedForAtEachOpening();
};

void TestSerialPortControl::baudRates_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("rate"); // 0: none
    // The position in this list is the index the port settings use, so the order matters as much
    // as the values: 0 is 1200 and 9 is 115200.
    const int rates[] = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200};
    for (int i = 0; i < 10; ++i)
        QTest::addRow("%d", i) << i << rates[i];
    // -1 and 10 are the nearest values on either side of the list. They give no rate, which the
    // test turns into 0.
    QTest::newRow("no selection") << -1 << 0;
    QTest::newRow("past the list") << 10 << 0;
}

void TestSerialPortControl::baudRates() {
    QFETCH(int, index);
    QFETCH(int, rate);
    QCOMPARE(baudRateForIndex(index).value_or(0), rate);
}

void TestSerialPortControl::fatalErrors_data() {
    QTest::addColumn<QSerialPort::SerialPortError>("error");
    QTest::addColumn<bool>("fatal");
    QTest::newRow("read") << QSerialPort::ReadError << true;
    QTest::newRow("write") << QSerialPort::WriteError << true;
    // Qt reports this error when a device goes away while it is open, as when an adapter is pulled
    // out.
    QTest::newRow("resource") << QSerialPort::ResourceError << true;
    QTest::newRow("unsupported") << QSerialPort::UnsupportedOperationError << false;
    QTest::newRow("timeout") << QSerialPort::TimeoutError << false;
    QTest::newRow("none") << QSerialPort::NoError << false;
}

void TestSerialPortControl::fatalErrors() {
    QFETCH(QSerialPort::SerialPortError, error);
    QFETCH(bool, fatal);
    QCOMPARE(isFatalPortError(error), fatal);
}

void TestSerialPortControl::deviceNames() {
    QTemporaryDir files;
    QTemporaryDir program;
    QVERIFY(QFile::link("/nonexistent/pts", files.filePath("COM2")));
    // An ordinary file counts just as a link does. 3 is in both folders, and the first folder in
    // the list decides.
    QFile plain(files.filePath("COM3"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link("/dev/null", program.filePath("COM3")));
    QVERIFY(QFile::link("/dev/null", program.filePath("COM5")));
    QVERIFY(QFile::link("/dev/null", program.filePath("COM12")));
    const QStringList folders{files.path(), program.path()};
#ifdef Q_OS_WIN
    // Windows has its own COM names, so the entry in the files folder is not used.
    QCOMPARE(portDeviceName(2, folders), "COM2");
#else
    QCOMPARE(portDeviceName(2, folders), files.filePath("COM2")); // even dangling
    QCOMPARE(portDeviceName(3, folders), files.filePath("COM3")); // the files folder first
    QCOMPARE(portDeviceName(5, folders), program.filePath("COM5"));
    QCOMPARE(portDeviceName(12, folders), program.filePath("COM12"));
#endif
    // 0 and the number after the last one are just outside the range, and on every system they
    // give an empty name.
    QCOMPARE(portDeviceName(0, folders), QString());
    QCOMPARE(portDeviceName(LastPortNumber + 1, folders), QString());
}

void TestSerialPortControl::bytesPassBothWaysThroughTheLink() {
    QTemporaryDir folder;
    PseudoTerminal terminal;
    QString error;
    QVERIFY2(terminal.open(&error), qPrintable(error));
    QVERIFY2(terminal.linkAs(folder.filePath("COM5"), &error), qPrintable(error));

    QtSerialPortControl port(folder.path());
    Events events;
    port.setEventHandler(&events);
    QVERIFY(port.setHandshaking(Handshaking::XonXoff));
    QVERIFY(port.setSettings(9));
    QVERIFY(port.setCommPort(5));
    QVERIFY2(port.openPort(), qPrintable(port.errorString()));
    QVERIFY(port.isPortOpen());

    // The spy has to exist before the first output, or bytes the terminal reports early would be
    // missed.
    QSignalSpy received(&terminal, &PseudoTerminal::received);
    QVERIFY(port.output("$@&$"));
    QVERIFY(port.output(":00000001FF"));
    QByteArray atTarget;
    // The two outputs may reach the terminal in one piece or in several. Each try takes at most
    // one report from the spy and adds its bytes; once the spy is empty a further try adds
    // nothing, so repeating the expression does no harm.
    QTRY_COMPARE(
        (atTarget += received.isEmpty() ? QByteArray() : received.takeFirst().first().toByteArray(),
         atTarget),
        QByteArray("$@&$:00000001FF"));

    terminal.write("?V1.30");
    QTRY_COMPARE(port.inBufferCount(), 6);
    QVERIFY(events.arrivals > 0);
    // input() hands over everything that has arrived and empties the buffer, so the count falls
    // from 6 to 0.
    QCOMPARE(port.input(), QByteArray("?V1.30"));
    QCOMPARE(port.inBufferCount(), 0);

    port.closePort();
    QVERIFY(!port.isPortOpen());
    // Output on a closed port is refused with false and, as the last check shows, does not count
    // as a lost device.
    QVERIFY(!port.output("x"));
    ClosePort(port); // closing a closed port is no error
    QVERIFY(events.losses.isEmpty());
}

// The wait handshake must not take an old "^" for the bootloader's announcement.
void TestSerialPortControl::staleBytesAreDroppedAtOpening() {
    QTemporaryDir folder;
    PseudoTerminal terminal;
    QVERIFY(terminal.open());
    QVERIFY(terminal.linkAs(folder.filePath("COM1")));
    terminal.write("^stale");
    // Gives the old bytes time to reach the port's side before it is opened. Arriving later, they
    // could not be told from fresh ones.
    QTest::qWait(50);

    QtSerialPortControl port(folder.path());
    // No port number is set, so the control opens the one it starts with, 1, which is why the
    // terminal is linked as COM1.
    QVERIFY2(port.openPort(), qPrintable(port.errorString()));
    terminal.write("fresh");
    // Only the five bytes of fresh may be there. With the six of ^stale kept, the count would be
    // 11.
    QTRY_COMPARE(port.inBufferCount(), 5);
    QCOMPARE(port.input(), QByteArray("fresh"));
}

void TestSerialPortControl::failedOpenKeepsTheReason() {
    QTemporaryDir folder;
    // The link exists but its target does not, so the number has a device name and the failure
    // comes from the opening itself.
    QVERIFY(QFile::link(folder.filePath("nothing-here"), folder.filePath("COM4")));
    QtSerialPortControl port(folder.path());
    port.setCommPort(4);
    QVERIFY(!port.openPort());
    // The reason must begin with the path of the link, not that of its target. What follows the
    // colon is left open here.
    QVERIFY2(port.errorString().startsWith(folder.filePath("COM4") + ": "),
             qPrintable(port.errorString()));

    // 0 has no device name at all, so the reason speaks of the number, and it must replace the one
    // left by the opening before.
    port.setCommPort(0);
    QVERIFY(!port.openPort());
    QCOMPARE(port.errorString(), "There is no port number 0.");
}

void TestSerialPortControl::deviceLossIsReportedOnceAndThePortClosed() {
    QTemporaryDir folder;
    PseudoTerminal terminal;
    QVERIFY(terminal.open());
    QVERIFY(terminal.linkAs(folder.filePath("COM2")));
    QtSerialPortControl port(folder.path());
    Events events;
    port.setEventHandler(&events);
    port.setCommPort(2);
    // The reason is the device's own, not the errno of an earlier call such
    // as the low-latency request a pseudo-terminal refuses.
    port.setLowLatencySwitch([](qintptr, bool) -> std::optional<bool> {
        errno = ENOTTY;
        return std::nullopt;
    });
    QVERIFY2(port.openPort(), qPrintable(port.errorString()));

    // With the terminal's own side closed, the port sees what it would see if the device were
    // taken away.
    terminal.close();
    QTRY_COMPARE(events.losses.size(), 1);
    QVERIFY(!port.isPortOpen());
    QCOMPARE(events.losses.first(),
             folder.filePath("COM2") + ": the device is no longer there (the device was removed)");
    QVERIFY(!port.output("x"));
    // A dead device can raise more than one error. The wait lets late ones arrive, and neither
    // they nor the refused output may add a second loss.
    QTest::qWait(200);
    QCOMPARE(events.losses.size(), 1);
}

// The rule both programs hold, from the table they share.
void TestSerialPortControl::whatCountsAsALoss() {
    QFETCH(TwinRow, row);
    LostDeviceScene scene(row);
    QVERIFY(scene.open());
    const QString device = scene.device();
    QTemporaryDir folder;
    QtSerialPortControl port(folder.path());
    Events events;
    port.setEventHandler(&events);
    port.setDevicePath(device);
    QVERIFY2(port.openPort(), qPrintable(port.errorString()));
    // The modem-line calls a pseudo-terminal refuses leave errno behind.
    QVERIFY(!port.modemLines());
    // The scene plays what the row describes, and the callback tells it whether the port has
    // reported a loss.
    QVERIFY(scene.happen("*", [&] { return events.losses.size() == 1; }));
    const QString expected = row["loader"];
    // An empty cell means that the event is no loss: nothing may be reported and the port stays
    // open. Otherwise the cell is the text expected in the brackets.
    if (expected.isEmpty()) {
        QCOMPARE(events.losses, QStringList());
        QVERIFY(port.isPortOpen());
    } else {
        QCOMPARE(events.losses.first(),
                 device + ": the device is no longer there (" + expected + ")");
        QVERIFY(!port.isPortOpen());
    }
}

void TestSerialPortControl::lowLatencyIsAskedForAtEachOpening_data() {
    QTest::addColumn<bool>("fake");
    QTest::addColumn<int>("before"); // the flag before: 0 off, 1 on, -1 refused
    QTest::newRow("set, then cleared at close") << true << 0;
    QTest::newRow("already set, left set") << true << 1;
    QTest::newRow("refused") << true << -1;
    // The system's own answer on a pseudo-terminal (a refusal) must not fail the opening.
    QTest::newRow("the real request") << false << -1;
}

void TestSerialPortControl::lowLatencyIsAskedForAtEachOpening() {
    QFETCH(bool, fake);
    QFETCH(int, before);
    QTemporaryDir folder;
    PseudoTerminal terminal;
    QVERIFY(terminal.open());
    QVERIFY(terminal.linkAs(folder.filePath("COM1")));
    QtSerialPortControl port(folder.path());
    QList<bool> switched; // each call's wish: true to set, false to clear
    if (fake)
        port.setLowLatencySwitch([&](qintptr handle, bool on) -> std::optional<bool> {
            // A call with an invalid handle is not recorded, so the list compared at the end also
            // shows that the port was open at each request, the clearing ones included.
            if (handle < 0)
                return std::nullopt;
            switched.append(on);
            // The answer is the state of the flag before the call: 0 gives false, 1 gives true and
            // -1 gives no value, which means refused.
            return before < 0 ? std::nullopt : std::optional<bool>(before == 1);
        });

    // Two rounds show that the request is made anew at each opening. The byte sent in each shows
    // that the port works whatever the answer was.
    for (int opening = 1; opening <= 2; ++opening) {
        QVERIFY2(port.openPort(), qPrintable(port.errorString()));
        terminal.write("~");
        QTRY_COMPARE(port.inBufferCount(), 1);
        QCOMPARE(port.input(), QByteArray("~"));
        port.closePort();
    }
    // If the flag was off, each opening sets it and each closing clears it again: true, false,
    // true, false. If it was on already or the request was refused, there is nothing to put back,
    // and only the two requests to set it remain. With the real request nothing is recorded, so
    // there is no list to compare.
    if (fake)
        QCOMPARE(switched,
                 (before == 0 ? QList<bool>{true, false, true, false} : QList<bool>{true, true}));
}

QTEST_GUILESS_MAIN(TestSerialPortControl)
#include "tst_serialportcontrol.moc"
