// How a signal ends the virtual devices, case by case from the table that
// the console, the loader and the command line follow too: each device as
// the real program, by a real signal.

#include "signalcases.h"

#include <QSerialPort>
#include <QTest>

namespace {

struct Device {
    const char* name;
    QString program;
    QStringList arguments; // besides --folder and --port
};

// The bootloader target still answers its handshake.
bool targetAnswers(const QString& link) {
    QSerialPort port(link);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    port.write("@&$");
    QByteArray got;
    return QTest::qWaitFor(
        [&] {
            got += port.readAll();
            return got.endsWith("?V1.30");
        },
        5000);
}

} // namespace

class TestSignalWatcher : public QObject {
    Q_OBJECT

private slots:
    // A signal ends the device the normal way, which removes its link; one it
    // was started ignoring leaves it serving its port.
    void deviceAtStart_data() {
        QTest::addColumn<QString>("device");
        const QList<Device> devices{
            {"target", QStringLiteral(TARGET_SIM_PROGRAM), {QStringLiteral("--reset")}},
            {"display", QStringLiteral(DISPLAY_SIM_PROGRAM), {QStringLiteral("--text")}}};
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<SignalCase>("signalCase");
        const TwinTable table = readTwinTable(QStringLiteral("signals.txt"));
        for (const Device& device : devices)
            for (const TwinRow& row : table.rows) {
                const SignalCase c = signalCaseOf(row);
                if (c.moment != u"at start") // the devices put up no boxes
                    continue;
                QTest::addRow("%s signals.txt:%d %s %s", device.name, row.lineNumber,
                              qPrintable(row["signal"]), qPrintable(row["inherited"]))
                    << QString::fromLatin1(device.name) << device.program << device.arguments << c;
            }
    }
    void deviceAtStart() {
        QFETCH(QString, device);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(SignalCase, signalCase);
        QTemporaryDir folder;
        const QString link = folder.filePath(QStringLiteral("COM4"));
        const auto linked = [&] { return QFileInfo(link).isSymLink(); };
        const SignalRun run = runSignalCase(
            program, arguments + QStringList{"--folder", folder.path(), "--port", "4"}, signalCase,
            [&] { return linked() && (device != u"target" || targetAnswers(link)); }, linked);
        VERIFY_SIGNAL_RUN(run, signalCase);
        QVERIFY2(!linked(), "the device left its link behind");
    }
};

QTEST_GUILESS_MAIN(TestSignalWatcher)
#include "tst_signalwatcher.moc"
