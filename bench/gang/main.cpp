// flashmere-gang-bench: does a gang of targets flash as fast as one? Times the
// command line's gang of 4 paced targets against a single paced target in
// the same run, and the loader's processor use for the four together.

#include "benchhex.h"
#include "benchsupport.h"
#include "downloadtimers.h"
#include "gangrun.h"
#include "reporter.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The rate handed to each target process. The loader takes its own rate from BaudIndex in runGang,
// so the two must be changed together.
constexpr int PacedBaud = 115200;
// The highest gang to single ratio that still passes. The table prints this goal as fixed text, as
// does the help, so a new value has to go into those too.
constexpr double WallRatioGoal = 1.1;
// Must stay strictly below this, for the whole gang together and not per target.
constexpr double CpuPercentGoal = 5;

// The targets are processes of their own, so this process's processor time
// (cpuSecondsNow) is the loader's alone.

struct GangFigures {
    double lineSeconds = 0;  // first target's first line to the last target's last answer
    double wholeSeconds = 0; // start to the last outcome
    double cpuSeconds = 0;   // the loader's, over the line phase
    QList<TargetResult> results;
    // Empty means the run counts. One entry in either run's list makes main exit with 2, whatever
    // the figures say.
    QStringList failures;
};

// One gang download of `hexPath` on `ports`, timed from its phases.
GangFigures runGang(const QList<int>& ports, const QString& hexPath, const QString& folder) {
    GangRun::Setup setup;
    for (int port : ports)
        setup.ports << PortChoice{port, {}};
    setup.settings.ApplicationFilePath = hexPath;
    setup.settings.DownloadApplication = 1;
    setup.settings.BaudIndex = 9; // 115200
    setup.programFolder = folder;
    // There is nobody to put a question to, so a line that fails is answered with an abort.
    setup.policy = ErrorPolicy::Abort;

    // The reporter needs two devices to write to. These swallow its output so that it does not mix
    // with the bench's table, and nothing reads them back.
    QBuffer out, err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    QStringList names;
    for (const PortChoice& port : setup.ports)
        names << port.name();
    Reporter reporter(Reporter::Mode::Quiet, out, err, names);
    SteadyClock clock;
    GangRun gang(setup, clock, reporter, nullptr);

    GangFigures figures;
    QElapsedTimer wall;
    // -1 stands for not seen yet. An elapsed time is never negative, so it cannot be mistaken for
    // one.
    qint64 firstLineNs = -1, lastEndNs = -1;
    double cpuAtFirstLine = 0;
    int linePhasesOver = 0;
    // The phases are recognised by their wording. If those texts change, the marks are never set
    // and the run is reported as a failure instead of being timed.
    QObject::connect(&gang, &GangRun::targetPhase, [&](const QString&, const QString& text) {
        // Only the first target to start sets the mark, because firstLineNs is no longer negative
        // when the others arrive.
        if (text.startsWith(QLatin1String("Sending ")) && firstLineNs < 0) {
            firstLineNs = wall.nsecsElapsed();
            cpuAtFirstLine = cpuSecondsNow();
        } else if (text == QLatin1String("Waiting for the end-of-file answer")) {
            // Each target overwrites this, so the last one to finish leaves its time. With four
            // ports the processor time is taken at the fourth arrival, when no line phase is left
            // running.
            lastEndNs = wall.nsecsElapsed();
            if (++linePhasesOver == ports.size())
                figures.cpuSeconds = cpuSecondsNow() - cpuAtFirstLine;
        }
    });
    QEventLoop loop;
    QObject::connect(&gang, &GangRun::finished, &loop, &QEventLoop::quit);
    wall.start();
    gang.start();
    // The gang may already be over when start returns. Its finished signal would then have come
    // before the loop ran, and exec would wait for a quit that never comes again.
    if (!gang.isFinished())
        loop.exec();
    figures.wholeSeconds = wall.nsecsElapsed() / 1e9;
    figures.results = gang.results();
    // With a target missing, lastEndNs would cover only part of the gang. lineSeconds is left at
    // 0, which main reads as no measurement.
    if (firstLineNs < 0 || linePhasesOver < ports.size())
        figures.failures << QStringLiteral("not every target sent its lines");
    else
        figures.lineSeconds = (lastEndNs - firstLineNs) / 1e9;
    for (const TargetResult& result : figures.results)
        if (result.code != ExitCode::Success)
            figures.failures << QStringLiteral("%1: %2").arg(result.target, result.text);
    return figures;
}

// The target programs, each linked as COMn in `folder`, paced as a real line.
class Targets {
public:
    // Starts ports 1 to count at once, then waits until each link exists, so that a download begun
    // afterwards finds its port.
    Targets(const QString& program, const QString& folder, int count) {
        for (int port = 1; port <= count; ++port) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->setStandardOutputFile(QProcess::nullDevice());
            process->start(program, {"--folder", folder, "--port", QString::number(port), "--baud",
                                     QString::number(PacedBaud), "--quiet"});
            m_processes.push_back(std::move(process));
        }
        // Ready once every link is there; the bench's timing has not begun.
        QElapsedTimer waited;
        // One clock for all the ports: the 10 seconds are shared, not granted to each.
        waited.start();
        // A new QFileInfo is made at every look, since a kept one could go on giving its cached
        // answer.
        for (int port = 1; port <= count; ++port)
            while (
                !QFileInfo(QDir(folder).filePath(QStringLiteral("COM%1").arg(port))).isSymLink()) {
                if (waited.elapsed() > 10'000)
                    fail(QStringLiteral("the target on COM%1 did not start").arg(port));
                // Lets the started processes' events be handled between two looks, for at most 20
                // ms a turn.
                QEventLoop().processEvents(QEventLoop::AllEvents, 20);
            }
    }
    // Asks each target in turn to end and gives it up to 5 seconds before killing it, so no target
    // process outlives the bench's normal end.
    ~Targets() {
        for (const auto& process : m_processes) {
            process->terminate();
            if (!process->waitForFinished(5'000))
                process->kill();
        }
    }

private:
    // Held by pointer because a QProcess can be neither copied nor moved within the vector.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Figures that are only shown leave goal and verdict empty; the judged ones pass both.
void row(const char* figure, const QString& value, const char* goal = "",
         const char* verdict = "") {
    std::printf("  %-36s %-28s %-10s %s\n", figure, qPrintable(value), goal, verdict);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashmere-gang-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Flashes one virtual target, then a gang of them at once, all paced at 115200 baud,\n"
        "with the command line's gang (one engine and port per target, one event loop).\n"
        "Goals: the gang's line phase within 1.1 times the single target's, and the\n"
        "loader under 5 % of one core for the gang together.\n"
        "Exit status 0 when every goal is met, 1 when one is missed, 2 when a run fails."));
    parser.addHelpOption();
    // Relative to this program's own folder, two levels up: from /build/bench/gang it becomes
    // /build/sim/bootloader/flashmere-target-sim.
    const QString defaultTarget = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                  "/../../sim/bootloader/flashmere-target-sim");
    parser.addOptions({
        {"lines", "Lines of the HEX file (default 4096).", "n", "4096"},
        {"gang", "Targets in the gang (default 4).", "n", "4"},
        {"target", "The target program (default " + defaultTarget + ").", "path", defaultTarget},
    });
    parser.process(app);
    bool linesOk = false, gangOk = false;
    const qint64 lines = parser.value("lines").toLongLong(&linesOk);
    const int gangSize = parser.value("gang").toInt(&gangOk);
    if (!linesOk || lines < 2 || !gangOk || gangSize < 1)
        fail(QStringLiteral("--lines needs at least 2, --gang at least 1"));
    const QString program = parser.value("target");
    if (!QFileInfo(program).isExecutable())
        fail(QStringLiteral("no target program at %1").arg(program));

    // Declared before the targets and so destroyed after them: the processes have ended by the
    // time the folder with their links is removed.
    QTemporaryDir folder;
    const QString hexPath = folder.filePath(QStringLiteral("gang.hex"));
    BenchHexFile hex;
    QString error;
    if (!writeBenchHexFile(hexPath, lines, &hex, &error))
        fail(error);
    std::printf("flashmere-gang-bench: %lld lines, %lld bytes, paced at %d baud\n", hex.lines,
                hex.fileBytes, PacedBaud);
    // The runs take a while, and a piped standard output would otherwise hold the heading back
    // until the end.
    std::fflush(stdout);

    // COM1 for the single target, COM2 on for the gang: fresh targets each.
    Targets targets(program, folder.path(), 1 + gangSize);
    // A gang of 4 gets ports 2 to 5.
    QList<int> gangPorts;
    for (int port = 2; port <= 1 + gangSize; ++port)
        gangPorts << port;
    // The two runs follow one another and send the same file, so the gang never competes with the
    // single target for the processor.
    const GangFigures single = runGang({1}, hexPath, folder.path());
    const GangFigures gang = runGang(gangPorts, hexPath, folder.path());

    // 0 when the single run gave no time. The test for close asks for more than 0, so a missing
    // measurement cannot pass as a very fast gang.
    const double ratio = single.lineSeconds > 0 ? gang.lineSeconds / single.lineSeconds : 0;
    // 1.2 seconds of processor time over a line phase of 40 seconds is 3 %. A run without a time
    // gives 0, which would pass, but its failure entry decides the exit status first.
    const double cpuPercent = gang.lineSeconds > 0 ? 100 * gang.cpuSeconds / gang.lineSeconds : 0;
    const bool close = ratio > 0 && ratio <= WallRatioGoal;
    const bool light = cpuPercent < CpuPercentGoal;
    std::printf("\n  %-36s %-28s %-10s %s\n", "figure", "value", "goal", "verdict");
    row("single target: line phase", QStringLiteral("%1 s").arg(single.lineSeconds, 0, 'f', 3));
    row("single target: whole download",
        QStringLiteral("%1 s").arg(single.wholeSeconds, 0, 'f', 3));
    row(qPrintable(QStringLiteral("gang of %1: line phase").arg(gangSize)),
        QStringLiteral("%1 s").arg(gang.lineSeconds, 0, 'f', 3));
    row(qPrintable(QStringLiteral("gang of %1: whole download").arg(gangSize)),
        QStringLiteral("%1 s").arg(gang.wholeSeconds, 0, 'f', 3));
    row("gang / single (line phase)", QString::number(ratio, 'f', 4), "<= 1.1", met(close));
    row("single: loader CPU, % of one core",
        QStringLiteral("%1 %").arg(
            single.lineSeconds > 0 ? 100 * single.cpuSeconds / single.lineSeconds : 0, 0, 'f', 2));
    row("gang: loader CPU, % of one core", QStringLiteral("%1 %").arg(cpuPercent, 0, 'f', 2),
        "< 5 %", met(light));
    std::printf("\n%s", qPrintable(summaryTable(single.results + gang.results)));
    const QStringList failures = single.failures + gang.failures;
    for (const QString& failure : failures)
        std::printf("  FAILED: %s\n", qPrintable(failure));
    std::printf("\n%s\n", !failures.isEmpty() ? "A RUN FAILED."
                          : close && light    ? "All goals met."
                                              : "A GOAL WAS MISSED.");
    // A failed run outranks a missed goal, because its figures prove nothing either way.
    return !failures.isEmpty() ? 2 : close && light ? 0 : 1;
}
