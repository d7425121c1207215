// flashmere-bench: how fast the loader sends a firmware file line by line, and
// how much of the processor it takes, against the virtual bootloader target.

#include "benchhex.h"
#include "benchrun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int PacedBaud = 115200;
constexpr double InstantLinesPerSecondGoal = 20'000;
constexpr double PacedRatioGoal = 1.03;
constexpr double PacedCpuPercentGoal = 5;

[[noreturn]] void fail(const QString& text) {
    std::fprintf(stderr, "flashmere-bench: %s\n", qPrintable(text));
    std::exit(2);
}

const char* met(bool ok) {
    return ok ? "met" : "MISSED";
}

void row(const char* figure, const QString& value, const char* goal = "",
         const char* verdict = "") {
    std::printf("  %-32s %-38s %-10s %s\n", figure, qPrintable(value), goal, verdict);
}

// Prints the figures of one run; false when the run failed or missed a goal.
bool report(const char* title, const ScenarioSettings& settings, const ScenarioResult& result) {
    std::printf("\n%s\n  %-32s %-38s %-10s %s\n", title, "figure", "value", "goal", "verdict");
    const double perLine = result.sends ? result.phaseSeconds / double(result.sends) : 0;
    const double linesPerSecond =
        result.phaseSeconds > 0 ? settings.lines / result.phaseSeconds : 0;
    const double cpuPercent =
        result.phaseSeconds > 0 ? 100 * result.cpuSeconds / result.phaseSeconds : 0;
    row("line phase", QStringLiteral("%1 s").arg(result.phaseSeconds, 0, 'f', 3));
    row("lines sent (writes)", QStringLiteral("%1 (%2)").arg(settings.lines).arg(result.sends));
    row("characters out / in",
        QStringLiteral("%1 / %2").arg(result.bytesSent).arg(result.bytesReceived));
    row("time per line", QStringLiteral("%1 us").arg(perLine * 1e6, 0, 'f', 1));

    bool ok = result.failures.isEmpty();
    if (settings.baud == 0) {
        const bool fast = linesPerSecond >= InstantLinesPerSecondGoal;
        row("lines per second", QString::number(linesPerSecond, 'f', 0), ">= 20000", met(fast));
        row("loader CPU", QStringLiteral("%1 s (%2 % of a core)")
                              .arg(result.cpuSeconds, 0, 'f', 3)
                              .arg(cpuPercent, 0, 'f', 1));
        ok = ok && fast;
    } else {
        // Every character sent and its answer character take ten bit times.
        const double ideal = double(result.bytesSent + result.sends) * 10 / settings.baud;
        const double ratio = ideal > 0 ? result.phaseSeconds / ideal : 0;
        const bool close = ratio > 0 && ratio <= PacedRatioGoal;
        const bool light = cpuPercent <= PacedCpuPercentGoal;
        row("lines per second", QString::number(linesPerSecond, 'f', 0));
        row("wire-bound ideal", QStringLiteral("%1 s").arg(ideal, 0, 'f', 3));
        row("time / ideal", QString::number(ratio, 'f', 4), "<= 1.03", met(close));
        row("loader CPU", QStringLiteral("%1 s").arg(result.cpuSeconds, 0, 'f', 3));
        row("loader CPU, % of one core", QStringLiteral("%1 %").arg(cpuPercent, 0, 'f', 2),
            "<= 5 %", met(light));
        ok = ok && close && light;
    }
    row("peak RSS of the loader",
        QStringLiteral("%1 MiB").arg(result.maxRssKiB / 1024.0, 0, 'f', 1));
    row("outcome", result.outcome.isEmpty() ? QStringLiteral("(none)") : result.outcome);
    if (result.targetLines >= 0)
        row("target: lines received, re-sent",
            QStringLiteral("%1, %2").arg(result.targetLines).arg(result.targetResends));
    for (const QString& failure : result.failures)
        std::printf("  FAILED: %s\n", qPrintable(failure));
    if (!result.failures.isEmpty() && !result.targetLog.isEmpty())
        std::printf("  target said:\n%s\n", qPrintable(result.targetLog.trimmed()));
    std::fflush(stdout);
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashmere-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the loader's line transfer of a generated Intel HEX file against the\n"
        "virtual bootloader target (run as its own process on a pseudo-terminal):\n"
        "  instant  the target answers at once: lines per second, loader CPU seconds;\n"
        "  paced    both directions paced at 115200 baud: time against the wire-bound\n"
        "           ideal, loader CPU as a share of one core.\n"
        "Only the line phase is timed, not the handshake or the end-of-file wait.\n"
        "Exit status 0 when every goal is met, 1 when one is missed, 2 when a run fails."));
    parser.addHelpOption();
    const QString defaultTarget = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                  "/../sim/bootloader/flashmere-target-sim");
    parser.addOptions({
        {"scenario", "instant, paced or both (default).", "name", "both"},
        {"lines", "Lines of the HEX file, the end-of-file record included (default 65536).", "n",
         "65536"},
        {"target", "The target program (default " + defaultTarget + ").", "path", defaultTarget},
    });
    parser.process(app);

    const QString scenario = parser.value("scenario");
    if (scenario != QLatin1String("instant") && scenario != QLatin1String("paced") &&
        scenario != QLatin1String("both"))
        fail(QStringLiteral("--scenario is instant, paced or both"));
    bool ok = false;
    const qint64 lines = parser.value("lines").toLongLong(&ok);
    if (!ok || lines < 1)
        fail(QStringLiteral("--lines needs a whole number of at least 1"));
    const QString targetProgram = parser.value("target");
    if (!QFileInfo(targetProgram).isExecutable())
        fail(
            QStringLiteral("no target program at %1 (build flashmere-target-sim, or give --target)")
                .arg(targetProgram));

    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("cannot make a temporary folder: %1").arg(folder.errorString()));
    const QString hexPath = folder.filePath(QStringLiteral("bench.hex"));
    BenchHexFile hex;
    QString error;
    if (!writeBenchHexFile(hexPath, lines, &hex, &error))
        fail(QStringLiteral("cannot write %1: %2").arg(hexPath, error));

    std::printf("flashmere-bench: %lld lines (%lld data records, %lld other), image %.1f KiB, "
                "file %lld bytes\n",
                hex.lines, hex.dataRecords, hex.lines - hex.dataRecords, hex.imageBytes / 1024.0,
                hex.fileBytes);
    std::printf("target: %s\n", qPrintable(targetProgram));
    std::fflush(stdout);

    ScenarioSettings settings;
    settings.targetProgram = targetProgram;
    settings.folder = folder.path();
    settings.hexPath = hexPath;
    settings.lines = hex.lines;
    settings.fileBytes = hex.fileBytes;

    bool allMet = true;
    bool anyFailed = false;
    const auto run = [&](const char* title, int baud) {
        settings.baud = baud;
        const ScenarioResult result = runScenario(settings);
        anyFailed = anyFailed || !result.failures.isEmpty();
        allMet = report(title, settings, result) && allMet;
    };
    if (scenario != QLatin1String("paced"))
        run("(a) instant answers", 0);
    if (scenario != QLatin1String("instant"))
        run("(b) paced at 115200 baud", PacedBaud);

    std::printf("\n%s\n", anyFailed ? "A RUN FAILED."
                          : allMet  ? "All goals met."
                                    : "A GOAL WAS MISSED.");
    return anyFailed ? 2 : allMet ? 0 : 1;
}
