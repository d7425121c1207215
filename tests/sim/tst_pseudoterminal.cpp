/*
 * Opens a pseudo-terminal, links it under a COMn name and uses a QSerialPort on that link as the
 * far end. The tests cover traffic both ways, a write too large to pass at once, the errors seen
 * after the terminal closes, and which existing paths a new link may replace. In each, the
 * terminal is opened before it is linked, and the link is made before the port opens it.
 */
#include "common/pseudoterminal.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The virtual devices stand in for real adapters, so a QSerialPort opened
// through the COMn link must behave as it does on hardware.
class TestPseudoTerminal : public QObject {
    Q_OBJECT
private slots:
    void bytesPassBothWaysThroughTheLink() {
        QTemporaryDir folder;
        PseudoTerminal terminal;
        QString error;
        QVERIFY2(terminal.open(&error), qPrintable(error));
        QVERIFY2(terminal.linkAs(folder.filePath("COM1"), &error), qPrintable(error));

        QSerialPort port(folder.filePath("COM1"));
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.setBaudRate(9600);

        QSignalSpy received(&terminal, &PseudoTerminal::received);
        port.write("5;\r");
        QTRY_VERIFY(!received.isEmpty());
        QCOMPARE(received.first().first().toByteArray(), QByteArray("5;\r"));

        terminal.write(QByteArray("7;16;4;\r"));
        QByteArray got;
        // The macro evaluates the comma expression again on each try, so an answer that arrives in
        // pieces adds up in got.
        QTRY_COMPARE((got += port.readAll(), got), QByteArray("7;16;4;\r"));
    }

    void largeWritesAreQueuedNotLost() {
        QTemporaryDir folder;
        PseudoTerminal terminal;
        QVERIFY(terminal.open());
        QVERIFY(terminal.linkAs(folder.filePath("COM2")));
        QSerialPort port(folder.filePath("COM2"));
        QVERIFY(port.open(QIODevice::ReadWrite));

        // The repeating alphabet makes reordered or damaged stretches show in the final
        // comparison, which a block of equal bytes would hide. The length check before it catches
        // lost bytes.
        QByteArray big(200000, 'x');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char('a' + i % 26);
        terminal.write(big);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += port.readAll(), got.size() == big.size()), 10000);
        QCOMPARE(got, big);
    }

    void closingTheTerminalLooksLikeAnUnpluggedDevice() {
        QTemporaryDir folder;
        PseudoTerminal terminal;
        QVERIFY(terminal.open());
        QVERIFY(terminal.linkAs(folder.filePath("COM3")));
        QSerialPort port(folder.filePath("COM3"));
        QVERIFY(port.open(QIODevice::ReadWrite));

        // A terminal has no modem lines: the programs must not treat this as a failed open.
        QVERIFY(!port.setDataTerminalReady(false));
        QCOMPARE(port.error(), QSerialPort::UnsupportedOperationError);
        port.clearError();

        // Created after the modem line check, so that the unsupported operation is not recorded as
        // the first error.
        QSignalSpy errors(&port, &QSerialPort::errorOccurred);
        terminal.close();
        QVERIFY(!QFileInfo::exists(folder.filePath("COM3")));
        // Qt reports the vanished terminal as a read error on every pass
        // of the event loop until the port is closed.
        QTRY_VERIFY(!errors.isEmpty());
        const auto kind = errors.first().first().value<QSerialPort::SerialPortError>();
        QVERIFY2(kind == QSerialPort::ReadError || kind == QSerialPort::ResourceError,
                 qPrintable(port.errorString()));
    }

    void aStaleLinkIsReplacedButAFileIsNot() {
        QTemporaryDir folder;
        // The target does not exist, which makes this a stale link; COM5 below is an ordinary
        // file.
        QFile::link("/nonexistent/pts", folder.filePath("COM4"));
        QFile plain(folder.filePath("COM5"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        PseudoTerminal terminal;
        QVERIFY(terminal.open());
        QVERIFY(terminal.linkAs(folder.filePath("COM4")));
        // The link must now lead to the new terminal's device, not merely still exist.
        QCOMPARE(QFileInfo(folder.filePath("COM4")).symLinkTarget(), terminal.devicePath());
        PseudoTerminal other;
        QVERIFY(other.open());
        QString error;
        QVERIFY(!other.linkAs(folder.filePath("COM5"), &error));
        QVERIFY(error.contains("not a link"));
    }
};

// Supplies a main() with a QCoreApplication, so the tests have an event loop but need no screen.
QTEST_GUILESS_MAIN(TestPseudoTerminal)
#include "tst_pseudoterminal.moc"
