// How a signal ends the loader's window, case by case from the table that the
// console, the command line and the virtual devices follow too: as the real
// program while its splash is up, and with the start-up warning up in this
// process, by a real signal each time.

#include "closeonsignal.h"
#include "enginefakes.h"
#include "form1.h"
#include "signalcases.h"
#include "windowfakes.h"

#include <QTest>

class TestCloseOnSignal : public QObject {
    Q_OBJECT

private slots:
    // The real program on its first start: a signal during the splash (the
    // settings warning would come next) closes it as a normal close would,
    // with the defaults saved.
    void programAtStart_data() { addSignalCases({QStringLiteral("at start")}); }
    void programAtStart() {
        QFETCH(SignalCase, signalCase);
        const ProgramCopy program(QStringLiteral(FLASHMERE_PROGRAM));
        const QString settings = program.file(QStringLiteral("zentaq.txt"));
        const SignalRun run = runCopyAtStart(program, settings, signalCase);
        VERIFY_SIGNAL_RUN(run, signalCase);
        LoaderSettings saved;
        QVERIFY2(LoadSettings(settings, saved).ok, "the settings were not saved");
        QVERIFY(saved == LoaderSettings{});
    }

    // The start-up warning waits for its answer: the signal closes the window
    // (which was never shown) and saves, or does nothing at all.
    void withTheStartUpWarningUp_data() { addSignalCases({QStringLiteral("box up")}); }
    void withTheStartUpWarningUp() {
        QFETCH(SignalCase, signalCase);
        const InheritedDisposition inherited(signalCase);
        QTemporaryDir folder;
        RecordingMessages messages;
        messages.holdOpen = true;
        FakeSerialPort port;
        VirtualTime time;
        Form1Environment environment;
        environment.programFolder = folder.path();
        environment.messages = &messages;
        environment.port = &port;
        environment.clock = &time;
        Form1 form(environment);
        CloseOnTerminationSignals(form);
        form.Timer2.start(10);
        form.Load();
        QTRY_COMPARE(messages.up.size(), 1);
        QVERIFY(form.Loading());

        QCOMPARE(::raise(signalCase.number), 0);
        const QString settings = folder.filePath(QStringLiteral("zentaq.txt"));
        if (signalCase.ends) {
            QTRY_VERIFY(!form.Loading());
            QVERIFY(messages.up.isEmpty());
            QVERIFY(!form.isVisible());
            LoaderSettings saved;
            QVERIFY(LoadSettings(settings, saved).ok);
            QVERIFY(saved == LoaderSettings{});
        } else {
            QTest::qWait(50);
            QCOMPARE(messages.up.size(), 1);
            QVERIFY(!QFileInfo::exists(settings));
            messages.closeOpen(MessageAnswer::Ok);
            QVERIFY(form.isVisible());
        }
        QCOMPARE(messages.shown.size(), 1);
    }
};

QTEST_MAIN(TestCloseOnSignal)
#include "tst_closeonsignal.moc"
