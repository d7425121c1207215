#include "downloadengine.h"
#include "downloadtimers.h"
#include "enginefakes.h"
#include "qtserialportcontrol.h"

#include "common/pseudoterminal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Real time would spend seconds in the specified 3-second waits; this clock is
// moved by hand instead, while the port and Timer1 run for real.
struct HandClock : Clock {
    qint64 seconds = 1000;
    qint64 wholeSeconds() const override { return seconds; }
};

const QList<QByteArray> Records = {":020000040000FA", ":0400000001020304F2", ":00000001FF"};

// The far end: hands over on the first jump command, reports ready with V1.30
// on the second, and answers each record as it completes.
struct WireTarget {
    PseudoTerminal& terminal;
    QByteArray buffer;
    int jumps = 0;
    qsizetype nextRecord = 0;
    int dropAfter = -1; // close the terminal after this many records

    explicit WireTarget(PseudoTerminal& t) : terminal(t) {
        QObject::connect(&terminal, &PseudoTerminal::received, &terminal,
                         [this](const QByteArray& bytes) { take(bytes); });
    }
    void take(const QByteArray& bytes) {
        buffer += bytes;
        while (buffer.startsWith("$@&$")) {
            buffer.remove(0, 4);
            terminal.write(jumps++ == 0 ? "^" : "?V1.30");
        }
        while (nextRecord < Records.size() && buffer.startsWith(Records[nextRecord])) {
            buffer.remove(0, Records[nextRecord].size());
            if (++nextRecord == dropAfter) {
                terminal.close();
                return;
            }
            terminal.write(nextRecord == Records.size() ? "~@" : "~");
        }
    }
};

struct PtyRig {
    QTemporaryDir folder;
    PseudoTerminal terminal;
    WireTarget target{terminal};
    QtSerialPortControl port{folder.path()};
    HandClock clock;
    DownloadTimers timers;
    FakeView view;
    DownloadEngine engine{port, clock, timers, view};

    PtyRig() {
        QString error;
        if (!terminal.open(&error) || !terminal.linkAs(folder.filePath("COM1"), &error))
            qFatal("%s", qPrintable(error));
        timers.attach(engine);
        view.engine = &engine;
        QFile hex(folder.filePath("app.hex"));
        if (!hex.open(QIODevice::WriteOnly))
            qFatal("cannot write the firmware file");
        for (const QByteArray& record : Records)
            hex.write(record + "\r\n");
        view.settings.ApplicationFilePath = hex.fileName();
        view.settings.BaudIndex = 9;
    }
};

} // namespace

// The engine on the Qt port and a pseudo-terminal, as in the real program.
class TestEngineOverPty : public QObject {
    Q_OBJECT
private slots:
    void downloadsThroughTheLink() {
        PtyRig rig;
        rig.engine.DownloadFiles(0);
        QTRY_COMPARE(rig.view.linesRemaining, QString("0"));
        QCOMPARE(rig.target.nextRecord, Records.size());
        QVERIFY(rig.engine.isRunning()); // the end-of-file wait
        rig.clock.seconds += 3;
        QTRY_VERIFY(!rig.engine.isRunning());
        QCOMPARE(rig.view.boxTexts(), QStringList{"Flash File successfully downloaded."});
        QVERIFY(!rig.port.isPortOpen());
        QCOMPARE(rig.view.version, "BootLoader Version: 1.3");
    }

    void deviceLostMidFile() {
        PtyRig rig;
        rig.target.dropAfter = 2;
        rig.engine.DownloadFiles(0);
        QTRY_VERIFY(!rig.engine.isRunning());
        QCOMPARE(rig.view.boxes.size(), 1);
        QCOMPARE(rig.view.boxes.first().kind, FakeView::Box::Warning);
        QCOMPARE(rig.view.boxes.first().text,
                 "Error encountered while downloading the firmware file.");
        QVERIFY2(rig.view.boxes.first().details.contains("COM1"),
                 qPrintable(rig.view.boxes.first().details));
        QVERIFY(!rig.port.isPortOpen());
        QVERIFY(!rig.view.busy);
        QTest::qWait(200);
        QCOMPARE(rig.view.boxes.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestEngineOverPty)
#include "tst_engineoverpty.moc"
