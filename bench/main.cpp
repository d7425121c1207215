// flashmere-bench: how fast the loader sends a firmware file line by line, and
// how much of the processor it takes, against the virtual bootloader target.
// The limit is measured beside it: the same exchange between two bare
// processes, run in turn with the loader's runs so that the machine's noise
// hits both alike.

#include "benchhex.h"
#include "benchrun.h"
#include "benchsupport.h"
#include "checkcost.h"
#include "qtserialportcontrol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The rate at which the paced goals are judged.
constexpr int PacedBaud = 115200;
// The fastest bootloaders' rate: the ratios are shown, the goals are 115200's.
constexpr int FastPacedBaud = 921600;
// Loader lines per second over the ping-pong's, so higher is better and the goal is a lower limit.
constexpr double InstantRatioGoal = 0.8;
constexpr double CheckShareGoal = 0.05;
// Time taken over the ideal time, so lower is better: with an ideal of 100 s, up to 103 s passes.
constexpr double PacedRatioGoal = 1.03;
constexpr double PacedCpuPercentGoal = 5;
constexpr qint64 PacedLinesShort = 8192;
// Eight times the short run. Going by the 275 s a round that the help gives for this one, a short
// round takes about 34 s.
constexpr qint64 PacedLinesLong = 65536;

// Takes a copy, so sorting leaves the caller's rounds in their order. An even count gives the mean
// of the middle two: 1, 2, 4 and 9 give 3. No values give 0, which the callers have to allow for.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A median of 0 is taken as no reaction times measured and shown as a dash.
QString reactionText(const ReactionFigures& reaction) {
    return reaction.medianUs > 0 ? QStringLiteral("%1 / %2")
                                       .arg(reaction.medianUs, 0, 'f', 1)
                                       .arg(reaction.p99Us, 0, 'f', 1)
                                 : QStringLiteral("-");
}

// False when the run failed.
bool reportFailures(const ScenarioResult& result) {
    // Prints every failure, and the target's own log only when there is a failure for it to
    // explain.
    for (const QString& failure : result.failures)
        std::printf("  FAILED: %s\n", qPrintable(failure));
    if (!result.failures.isEmpty() && !result.targetLog.isEmpty())
        std::printf("  target said:\n%s\n", qPrintable(result.targetLog.trimmed()));
    return result.failures.isEmpty();
}

// Processor time over the line phase alone: 0.5 s in a phase of 25 s is 2 %. A run that never
// reached the phase gives 0 instead of dividing by zero.
double cpuPercentOf(const ScenarioResult& result) {
    return result.phaseSeconds > 0 ? 100 * result.cpuSeconds / result.phaseSeconds : 0;
}

// The share of the line phase the loader spent between an answer and the next
// line; the rest is the wire, the target and the answers' way back.
double loaderShareOf(const ScenarioResult& result) {
    return result.phaseSeconds > 0 ? result.reaction.totalSeconds / result.phaseSeconds : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // The flag must be read before the application object exists; the
    // benchmark hosts the loader's engine, so it makes the loader's choice.
    const bool glib =
        std::any_of(argv + 1, argv + argc, [](const char* a) { return QByteArray(a) == "--glib"; });
    // The command line parser needs the application object, so the arguments are searched by hand
    // for this one flag. It is declared to the parser as well, or process would reject it as
    // unknown.
    if (!glib)
        useQtEventDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashmere-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the loader's line transfer of a generated Intel HEX file against the\n"
        "virtual bootloader target (run as its own process on a pseudo-terminal):\n"
        "  instant  the target answers at once: lines per second as a ratio to the\n"
        "           bare ping-pong of two plain processes, run in turn with the loader,\n"
        "           and the file's Intel HEX check as a share of its download time;\n"
        "  paced    both directions paced at 115200 baud, then at 921600: time against\n"
        "           the wire-bound ideal, loader CPU as a share of one core.\n"
        "Both give the loader's reaction time per line (median / 99th percentile, from\n"
        "the answer leaving the target to the next line's first byte arriving).\n"
        "Only the line phase is timed, not the handshake or the end-of-file wait.\n"
        "Exit status 0 when every goal is met, 1 when one is missed, 2 when a run fails."));
    parser.addHelpOption();
    const QString here = QCoreApplication::applicationDirPath();
    const QString defaultTarget = QDir::cleanPath(here + "/../sim/bootloader/flashmere-target-sim");
    const QString defaultPingPong = QDir::cleanPath(here + "/flashmere-pingpong");
    parser.addOptions({
        {"scenario", "instant, paced or both (default).", "name", "both"},
        {"lines", "Lines of the instant run's HEX file (default 65536).", "n", "65536"},
        {"paced-lines",
         QStringLiteral("Lines of the paced run's HEX file (default %1).").arg(PacedLinesShort),
         "n", QString::number(PacedLinesShort)},
        {"long",
         QStringLiteral("The paced run over %1 lines (about 275 s a round).").arg(PacedLinesLong)},
        {"rounds", "Rounds of each scenario (default 3).", "n", "3"},
        {"event-loop-target", "Run the target on its Qt event loop instead of its poll loop."},
        {"glib", "Leave the loader on the GLib event dispatcher."},
        {"target", "The target program (default " + defaultTarget + ").", "path", defaultTarget},
        {"pingpong", "The ping-pong program (default " + defaultPingPong + ").", "path",
         defaultPingPong},
    });
    parser.process(app);

    const QString scenario = parser.value("scenario");
    if (scenario != QLatin1String("instant") && scenario != QLatin1String("paced") &&
        scenario != QLatin1String("both"))
        fail(QStringLiteral("--scenario is instant, paced or both"));
    // Reads one numeric option. Text that is no number, zero and negative values are all refused,
    // so the divisions by line counts and the round loops below start from at least 1.
    const auto count = [&](const QString& name) {
        bool ok = false;
        const qint64 value = parser.value(name).toLongLong(&ok);
        if (!ok || value < 1)
            fail(QStringLiteral("--%1 needs a whole number of at least 1").arg(name));
        return value;
    };
    const qint64 instantLines = count("lines");
    // With --long the value of --paced-lines is not read, and so not checked either.
    const qint64 pacedLines = parser.isSet("long") ? PacedLinesLong : count("paced-lines");
    const qint64 rounds = count("rounds");
    // Both programs are needed whatever the scenario, since each round starts with the ping-pong.
    // Checking here avoids finding one missing halfway through.
    for (const char* program : {"target", "pingpong"})
        if (!QFileInfo(parser.value(program)).isExecutable())
            fail(QStringLiteral("no program at %1 (build flashmere-bench's dependencies, or "
                                "give --%2)")
                     .arg(parser.value(program), program));

    QTemporaryDir folder;
    if (!folder.isValid())
        fail(QStringLiteral("cannot make a temporary folder: %1").arg(folder.errorString()));

    // These two gather the verdict over all scenarios and each moves one way only: anyFailed to
    // true, allMet to false. A later good round cannot undo an earlier bad one.
    bool anyFailed = false;
    bool allMet = true;
    // Shared by the helpers below through references. prepare fills in the path, line count, file
    // size and baud rate, so it has to run before pingPong, lineLength or runScenario use them.
    ScenarioSettings settings;
    settings.targetProgram = parser.value("target");
    settings.folder = folder.path();
    settings.leanTarget = !parser.isSet("event-loop-target");
    // Each line as the loader sends it: without its CR LF.
    const auto lineLength = [&] {
        // The average length, rounded down. 999 lines of 43 characters and one of 11 make a file
        // of 44968 bytes; less 2000 for the line ends that is 42968, and over 1000 lines it gives
        // 42.
        return int((settings.fileBytes - 2 * settings.lines) / settings.lines);
    };
    // Runs the bare exchange with the same line count, line length and rate as the loader's run. A
    // failure is printed and remembered here, but the caller must still look at it and leave its
    // loop, as the speed is then meaningless.
    const auto pingPong = [&] {
        const PingPongResult limit =
            runPingPong(parser.value("pingpong"), settings.lines, lineLength(), settings.baud);
        if (!limit.failure.isEmpty()) {
            std::printf("  FAILED: %s\n", qPrintable(limit.failure));
            anyFailed = true;
        }
        return limit;
    };
    // Writes the file for one scenario and points the settings at it. The line count is taken from
    // what was written, not from what was asked for. The caller's heading ends without a line
    // break, and the text printed here completes it.
    const auto prepare = [&](qint64 lines, int baud) {
        settings.hexPath = folder.filePath(QStringLiteral("bench-%1.hex").arg(lines));
        BenchHexFile hex;
        QString error;
        if (!writeBenchHexFile(settings.hexPath, lines, &hex, &error))
            fail(QStringLiteral("cannot write %1: %2").arg(settings.hexPath, error));
        settings.lines = hex.lines;
        settings.fileBytes = hex.fileBytes;
        settings.baud = baud;
        std::printf("%lld lines (%lld data records), image %.1f KiB, file %lld bytes\n", hex.lines,
                    hex.dataRecords, hex.imageBytes / 1024.0, hex.fileBytes);
    };

    std::printf("flashmere-bench: target %s on its %s, loader on the %s event dispatcher\n",
                qPrintable(settings.targetProgram),
                settings.leanTarget ? "poll loop" : "event loop", glib ? "GLib" : "Qt");

    if (scenario != QLatin1String("paced")) {
        std::printf("\n(a) instant answers, %lld rounds of the ping-pong then the loader: ",
                    rounds);
        // A baud rate of 0 means no pacing: the answers come as soon as a line has been read.
        prepare(instantLines, 0);
        std::printf("  %-6s %-14s %-22s %-10s %-10s %-7s %-22s %s\n", "round", "ping-pong l/s",
                    "reaction med/p99 us", "loader l/s", "ratio", "CPU %", "reaction med/p99 us",
                    "loader share");
        std::vector<double> ratios;
        std::vector<double> checkShares;
        for (qint64 round = 1; round <= rounds; ++round) {
            const PingPongResult limit = pingPong();
            // Without the limit there is nothing to compare with, so the remaining rounds are
            // dropped. anyFailed is already set and the exit status will be 2.
            if (!limit.failure.isEmpty())
                break;
            const ScenarioResult result = runScenario(settings);
            // Timed by itself once the run is over, so the check is not part of phaseSeconds and
            // the share compares two separate times.
            const double checkSeconds = hexCheckSeconds(settings.hexPath);
            // A run without a line phase adds no share, though it does add a ratio of 0 below,
            // which pulls the median down.
            if (result.phaseSeconds > 0)
                checkShares.push_back(checkSeconds / result.phaseSeconds);
            const double linesPerSecond =
                result.phaseSeconds > 0 ? settings.lines / result.phaseSeconds : 0;
            // 20000 lines per second against the ping-pong's 25000 is 0.8, which just meets the
            // goal.
            const double ratio = linesPerSecond / limit.linesPerSecond;
            ratios.push_back(ratio);
            std::printf("  %-6lld %-14.0f %-22s %-10.0f %-10.3f %-7.1f %-22s %.2f\n", round,
                        limit.linesPerSecond, qPrintable(reactionText(limit.reaction)),
                        linesPerSecond, ratio, cpuPercentOf(result),
                        qPrintable(reactionText(result.reaction)), loaderShareOf(result));
            std::printf("         file check before it: %.3f s\n", checkSeconds);
            // Shows each round as it ends, even through a pipe.
            std::fflush(stdout);
            // reportFailures stands first on purpose. The other way round, an earlier failure
            // would short-circuit the expression and this round's messages would never be printed.
            anyFailed = !reportFailures(result) || anyFailed;
        }
        // With no round completed the median is 0 and the goal is missed. The check's share would
        // also be 0 and pass, but both are needed for allMet.
        const double ratio = median(ratios);
        const bool fast = ratio >= InstantRatioGoal;
        std::printf("  median loader / ping-pong: %.3f   goal >= %.2f   %s\n", ratio,
                    InstantRatioGoal, met(fast));
        const double checkShare = median(checkShares);
        const bool cheap = checkShare < CheckShareGoal;
        std::printf("  median file check / download: %.4f   goal < %.2f   %s\n", checkShare,
                    CheckShareGoal, met(cheap));
        allMet = allMet && fast && cheap;
    }

    // One paced scenario at the given rate. With judged false the same figures are shown without
    // goals and leave allMet alone, while a failed run still counts as a failure.
    const auto paced = [&](const char* label, int baud, bool judged) {
        std::printf("\n(%s) paced at %d baud, %lld rounds of the ping-pong then the loader, "
                    "each against the wire-bound ideal: ",
                    label, baud, rounds);
        prepare(pacedLines, baud);
        std::printf("  %-6s %-10s %-22s %-10s %-10s %-9s %-7s %-22s %s\n", "round", "ping-pong",
                    "reaction med/p99 us", "loader s", "ideal s", "loader", "CPU %",
                    "reaction med/p99 us", "loader share");
        std::vector<double> ratios;
        std::vector<double> toPingPong;
        std::vector<double> cpuPercents;
        // Every character sent and its answer character take ten bit times.
        const auto ideal = [baud](qint64 characters) { return double(characters) * 10 / baud; };
        for (qint64 round = 1; round <= rounds; ++round) {
            const PingPongResult limit = pingPong();
            if (!limit.failure.isEmpty())
                break;
            const ScenarioResult result = runScenario(settings);
            // One answer character is added for each send. A line of 43 characters with its answer
            // is 44 characters, or 440 bit times, about 3.82 ms at 115200 baud.
            const double loaderIdeal = ideal(result.bytesSent + result.sends);
            const double ratio = loaderIdeal > 0 ? result.phaseSeconds / loaderIdeal : 0;
            // The same ideal for the ping-pong. Its lines are all of one length, so the characters
            // follow from the line count, again with one answer for each line.
            const double pingPongRatio = limit.seconds / ideal(settings.lines * (lineLength() + 1));
            ratios.push_back(ratio);
            // Sets the loader's overhead against what the bare exchange also pays: 1.02 against
            // 1.01 gives about 1.01, so half of the extra 2 % belongs to the machine and not to
            // the loader.
            toPingPong.push_back(pingPongRatio > 0 ? ratio / pingPongRatio : 0);
            cpuPercents.push_back(cpuPercentOf(result));
            std::printf("  %-6lld %-10.4f %-22s %-10.3f %-10.3f %-9.4f %-7.2f %-22s %.3f\n", round,
                        limit.seconds / ideal(settings.lines * (lineLength() + 1)),
                        qPrintable(reactionText(limit.reaction)), result.phaseSeconds, loaderIdeal,
                        ratio, cpuPercentOf(result), qPrintable(reactionText(result.reaction)),
                        loaderShareOf(result));
            std::fflush(stdout);
            // As in the instant rounds, the call comes first so that it is made every time.
            anyFailed = !reportFailures(result) || anyFailed;
        }
        const double ratio = median(ratios);
        const double cpu = median(cpuPercents);
        // The test for more than 0 keeps a scenario without a completed round from passing, since
        // its median is 0.
        const bool close = ratio > 0 && ratio <= PacedRatioGoal;
        const bool light = cpu <= PacedCpuPercentGoal;
        // Goals only where the loader is judged; the other rate shows its figures.
        const auto goal = [judged](const QString& text, bool ok) {
            // Empty for a rate that is not judged, so the printed line simply ends after the
            // figure.
            return judged ? QStringLiteral("   goal %1   %2").arg(text, met(ok)) : QString();
        };
        std::printf("  median time / wire-bound ideal: %.4f%s\n", ratio,
                    qPrintable(goal(QStringLiteral("<= %1").arg(PacedRatioGoal), close)));
        std::printf("  median loader / ping-pong, both against the ideal: %.3f\n",
                    median(toPingPong));
        std::printf("  median loader CPU: %.2f %% of a core%s\n", cpu,
                    qPrintable(goal(QStringLiteral("<= %1 %").arg(PacedCpuPercentGoal), light)));
        // Returns before allMet is touched, so missing a goal at this rate does not change the
        // exit status.
        if (!judged)
            return;
        allMet = allMet && close && light;
    };
    if (scenario != QLatin1String("instant")) {
        // Only this rate can miss a goal. The faster one follows with the same number of lines, so
        // the two can be compared.
        paced("b", PacedBaud, true);
        paced("c", FastPacedBaud, false);
    }

    std::printf("\n%s\n", anyFailed ? "A RUN FAILED."
                          : allMet  ? "All goals met."
                                    : "A GOAL WAS MISSED.");
    // A failure is tested first, so 1 always means that every run completed and a goal was missed.
    return anyFailed ? 2 : allMet ? 0 : 1;
}
