// flashmere-chip-bench: flashmere-cli downloading the test application into
// the simulated ATmega328P at 115200 bit/s, against the wire-bound ideal and
// against the virtual target paced at the same rate. The targets take turns
// in every round, so that other work on the machine hits them alike. The
// line phase is timed from the loader's own events: from "Sending FLASH
// File" to "Waiting for the end-of-file answer".

#include "../benchsupport.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The wire ideal, the loader and the paced virtual target all take their rate from here, so the
// printed ratios compare like with like.
constexpr int Baud = 115200;

// Holds a QProcess, which cannot be copied, so main keeps the objects as locals and passes them
// round by pointer.
struct Target {
    Target(QString n, QString p) : name(std::move(n)), port(std::move(p)) {}
    QString name;
    QString port;
    QProcess process;
    std::vector<double> seconds;
};

// The bytes the line phase puts on the wire: every line, and an answer to each.
double wireSeconds(const QString& hexPath) {
    QFile file(hexPath);
    if (!file.open(QIODevice::ReadOnly))
        fail(hexPath + ": cannot read");
    qint64 bytes = 0;
    // Trimming drops the CR and blank lines; the extra 1 is the answer byte. A record of 16 data
    // bytes has 43 characters, so it counts as 44 bytes.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const QByteArray text = line.trimmed(); !text.isEmpty())
            bytes += text.size() + 1;
    // Ten bits per byte, with the start and stop bits: 44 bytes take 440 / 115200 s, about 3.8 ms.
    return bytes * 10.0 / Baud;
}

void startTarget(Target& target, const QString& program, const QStringList& arguments) {
    target.process.setProgram(program);
    target.process.setArguments(arguments);
    target.process.setStandardOutputFile(QProcess::nullDevice());
    target.process.setStandardErrorFile(QProcess::nullDevice());
    target.process.start();
    if (!target.process.waitForStarted())
        fail(program + ": does not start");
    // A started process may not have made its port yet, so look for the path every 50 ms, for
    // about five seconds at most.
    for (int i = 0; i < 100 && !QFile::exists(target.port); ++i)
        QThread::msleep(50);
    if (!QFile::exists(target.port))
        fail(target.name + ": no terminal at " + target.port);
}

// One download; the line phase in seconds.
double download(const Target& target, const QString& hexPath) {
    QProcess cli;
    cli.setProgram(QStringLiteral(FLASHMERE_CLI));
    cli.setArguments({"--port", target.port, "--baud", QString::number(Baud), "--settings",
                      QStringLiteral(SETTINGS_FILE), "--json", "--on-error", "abort", hexPath});
    QElapsedTimer clock;
    qint64 linesFrom = -1, linesTo = -1;
    QByteArray pending;
    // Runs while waitForFinished below waits, so no event loop is needed. The time is taken before
    // parsing, and all lines that arrive in one read share it.
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, [&] {
        const qint64 now = clock.nsecsElapsed();
        pending += cli.readAllStandardOutput();
        // Only whole lines are parsed; a partial one stays in `pending` until the next read
        // completes it.
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QString text =
                QJsonDocument::fromJson(pending.left(end)).object()["text"].toString();
            // A line that is not a JSON object, or has no "text", gives an empty string and
            // matches neither mark.
            if (text.startsWith("Sending FLASH File"))
                linesFrom = now;
            else if (text.startsWith("Waiting for the end-of-file answer"))
                linesTo = now;
        }
    });
    cli.setStandardErrorFile(QProcess::nullDevice());
    // Started before the process, so the handler always reads a running clock; the loader's
    // start-up time cancels out in the subtraction.
    clock.start();
    cli.start();
    cli.waitForFinished(120'000);
    // A mark still at -1 was never seen, and the difference would then mean nothing.
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0 || linesFrom < 0 ||
        linesTo < 0)
        fail(target.name + ": the download failed (exit " + QString::number(cli.exitCode()) + ")");
    return (linesTo - linesFrom) / 1e9;
}

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper middle
// value, the third smallest of four. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("flashmere-chip-bench");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "The loader's line phase into the simulated ATmega328P at 115200 bit/s, with real page "
        "write times and with instant ones, as ratios to the wire-bound ideal and to the "
        "virtual target, run in turns.");
    parser.addHelpOption();
    parser.addOption({"rounds", "Rounds, each a download into every target (5).", "n", "5"});
    parser.process(app);
    // Text that is not a number converts to 0, so it runs one round, as does a negative count;
    // median needs at least one value.
    const int rounds = std::max(parser.value("rounds").toInt(), 1);

    // Declared before the targets, so it is destroyed after them and their ports' folder outlives
    // their processes.
    QTemporaryDir folder;
    const QString hex = QStringLiteral(APPLICATION_HEX);
    std::vector<Target*> targets;
    Target chip("chip, 4 ms page writes", folder.filePath("chip"));
    Target instant("chip, instant page writes", folder.filePath("instant"));
    // The name has to match the "--port 1" passed below, since startTarget waits for this very
    // path.
    Target virtualTarget("virtual target", folder.filePath("COM1"));
    const QString elf = QStringLiteral(BOOTLOADER_ELF);
    startTarget(chip, QStringLiteral(AVR_CHIP), {"--link", chip.port, elf});
    startTarget(instant, QStringLiteral(AVR_CHIP),
                {"--link", instant.port, "--page-ms", "0", "--eeprom-ms", "0", elf});
    startTarget(
        virtualTarget, QStringLiteral(TARGET_SIM),
        {"--folder", folder.path(), "--port", "1", "--baud", QString::number(Baud), "--lean"});
    targets = {&chip, &instant, &virtualTarget};

    const double wire = wireSeconds(hex);
    std::printf("line phase of %s at %d bit/s, %d rounds; the wire needs %.3f s\n",
                qPrintable(QFileInfo(hex).fileName()), Baud, rounds, wire);
    for (int round = 0; round < rounds; ++round)
        for (Target* target : targets)
            target->seconds.push_back(download(*target, hex));

    const double virtualMedian = median(virtualTarget.seconds);
    for (Target* target : targets) {
        // A ratio of 1.050 to the wire means 5 % longer than the bytes alone need; the virtual
        // target's own last column is 1.000.
        const double m = median(target->seconds);
        std::printf("  %-26s median %.3f s   %.3f of the wire   %.3f of the virtual target\n",
                    qPrintable(target->name), m, m / wire, m / virtualMedian);
    }
    // Ends each process and waits for it here, so that QProcess's destructor does not find it
    // running and kill it.
    for (Target* target : targets) {
        ::kill(pid_t(target->process.processId()), SIGTERM);
        target->process.waitForFinished();
    }
    return 0;
}
