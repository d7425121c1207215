/*
 * Starts a virtual display on a link in a temporary folder, opens that link with a real
 * QSerialPort and checks what the two exchange. Requests written to the port come back as answers
 * on it, while signal spies and the display's getters show what the module took in. Both ends
 * share one event loop, so a test has to keep it running while it waits. The last test builds its
 * own display, because there the start must fail.
 */
#include "display/virtualdisplay.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The module as a console reaches it: a QSerialPort opened through the link.
class TestVirtualDisplay : public QObject {
    Q_OBJECT

    struct Bench {
        // Members are destroyed in reverse order: the port closes first, then the display goes,
        // and the folder that holds the link is deleted last.
        QTemporaryDir folder;
        std::unique_ptr<VirtualDisplay> display;
        std::unique_ptr<QSerialPort> port;
    };

    // The display must start before the port opens, because starting it creates the link. A
    // failure ends the whole run through qFatal, since QVERIFY cannot return from a function that
    // yields a value.
    static std::unique_ptr<Bench> bench(const DisplayOptions& options = {}) {
        auto b = std::make_unique<Bench>();
        b->display = std::make_unique<VirtualDisplay>(options);
        QString error;
        if (!b->display->start(b->folder.filePath("COM1"), &error))
            qFatal("cannot start the display: %s", qPrintable(error));
        b->port = std::make_unique<QSerialPort>(b->folder.filePath("COM1"));
        if (!b->port->open(QIODevice::ReadWrite))
            qFatal("cannot open the link: %s", qPrintable(b->port->errorString()));
        return b;
    }

    // Everything the port receives until `expected` bytes have come, or two
    // seconds pass. The event loop runs meanwhile: the module lives on it too.
    static QByteArray readUntil(QSerialPort& port, qsizetype expected) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < expected && clock.elapsed() < 2000) {
            QTest::qWait(5);
            got += port.readAll();
        }
        // Shorter than expected after a timeout, longer if extra bytes came in the last pass; the
        // caller's comparison catches both.
        return got;
    }

private slots:
    void requestsAreAnsweredAndCommandsApplied() {
        auto b = bench();
        QSignalSpy frames(b->display.get(), &VirtualDisplay::frameReceived);
        QSignalSpy changes(b->display.get(), &VirtualDisplay::stateChanged);

        const QByteArray line1 = "6;1;Marnel Orvia    ;\r";
        b->port->write("6;1;\r");
        QCOMPARE(readUntil(*b->port, line1.size()), line1);
        QCOMPARE(frames.takeFirst().first().toByteArray(), QByteArray("6;1;"));

        // CR LF line ends and a frame split over two writes still make whole frames.
        b->port->write("1;2;Ola" + QByteArray(13, ' ') + ";\r\n3;");
        b->port->flush();
        b->port->write("0;\r\n7;\r");
        QCOMPARE(readUntil(*b->port, 8), QByteArray("7;16;4;\r"));
        QCOMPARE(b->display->lineText(2), "Ola" + QByteArray(13, ' '));
        QVERIFY(!b->display->backlight());
        QCOMPARE(changes.size(), 2);
        QCOMPARE(frames.size(), 3);
    }

    void answersWaitForTheDelay() {
        auto b = bench({.answerDelayMs = 150});
        QElapsedTimer clock;
        clock.start();
        b->port->write("7;\r6;4;\r");
        // Two requests in one write are answered in order: 8 bytes, then 22 with the text padded
        // to 16 characters.
        const QByteArray expected = "7;16;4;\r6;4;Pronto          ;\r";
        QCOMPARE(readUntil(*b->port, expected.size()), expected);
        QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
    }

    void silentModuleAppliesButNeverAnswers() {
        auto b = bench({.silent = true});
        QSignalSpy frames(b->display.get(), &VirtualDisplay::frameReceived);
        b->port->write("6;1;\r7;\r5;\r1;1;X;\r");
        QTRY_COMPARE(frames.size(), 4);
        QCOMPARE(b->display->lineText(1), "X" + QByteArray(15, ' '));
        // Silence cannot be polled for, so a late answer gets time to arrive before the port is
        // found empty.
        QTest::qWait(100);
        QVERIFY(b->port->readAll().isEmpty());
    }

    void rawBytesReachThePort() {
        auto b = bench();
        b->display->sendRaw("6;9;X;\r6;2;");
        QCOMPARE(readUntil(*b->port, 11), QByteArray("6;9;X;\r6;2;"));
    }

    void stopRemovesTheLinkAndThePortSeesAnError() {
        auto b = bench({.answerDelayMs = 50});
        QSignalSpy errors(b->port.get(), &QSerialPort::errorOccurred);
        QSignalSpy frames(b->display.get(), &VirtualDisplay::frameReceived);
        QSignalSpy answers(b->display.get(), &VirtualDisplay::answerSent);
        b->port->write("7;\r");
        QTRY_COMPARE(frames.size(), 1); // the request is in, its answer still waiting
        b->display->stop();
        QVERIFY(!QFileInfo::exists(b->folder.filePath("COM1")));
        // exists() follows links and is false for a dangling one too, so this second check shows
        // that the link itself is gone.
        QVERIFY(!QFileInfo(b->folder.filePath("COM1")).isSymLink());
        QTRY_VERIFY(!errors.isEmpty());
        const auto kind = errors.first().first().value<QSerialPort::SerialPortError>();
        QVERIFY(kind == QSerialPort::ReadError || kind == QSerialPort::ResourceError);
        b->port->close();
        // An answer queued before the stop is dropped, not sent to a later session.
        QTest::qWait(80);
        QCOMPARE(answers.size(), 0);
    }

    void aLinkToALiveDeviceIsLeftAlone() {
        QTemporaryDir folder;
        const QString link = folder.filePath("COM3");
        // The target exists, so this link is not a stale one that may be replaced.
        QVERIFY(QFile::link("/dev/null", link));
        VirtualDisplay display;
        QString error;
        QVERIFY(!display.start(link, &error));
        QVERIFY2(error.contains("/dev/null"), qPrintable(error));
        QCOMPARE(QFileInfo(link).symLinkTarget(), QStringLiteral("/dev/null"));
        QVERIFY(!display.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestVirtualDisplay)
#include "tst_virtualdisplay.moc"
