// flashmere-cli: downloads firmware through a target's serial bootloader from
// the command line, one target or a gang of them, on Flashmere's engine.

#include "clioptions.h"
#include "downloadtimers.h"
#include "filecheck.h"
#include "filesfolder.h"
#include "gangrun.h"
#include "portlookup.h"
#include "productionlog.h"
#include "reporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

#ifdef Q_OS_UNIX
#include "common/signalwatcher.h"
#include "terminalasker.h"

#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

bool isTerminal(FILE* stream) {
#ifdef Q_OS_UNIX
    // fileno gives the descriptor behind the C stream, which is what isatty needs.
    return ::isatty(::fileno(stream)) == 1;
#else
    Q_UNUSED(stream);
    // Without a Unix terminal interface the answer is no, which leads to plain output and no
    // questions.
    return false;
#endif
}

int terminalWidth() {
#ifdef Q_OS_UNIX
    // The size is asked of stderr, the same stream that decides on the Terminal mode below. If it
    // cannot be read, as when stderr is a pipe, the width is 0.
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0)
        return size.ws_col;
#endif
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashmere-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FLASHMERE_VERSION));

    // Straight to the descriptors, without the C library's buffer: each event
    // reaches a pipe as it happens, and outcomes and progress keep their order.
    QFile out, err;
    out.open(::fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(::fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
#ifdef Q_OS_UNIX
    // A reader that went away is no reason to leave a target half written.
    ::signal(SIGPIPE, SIG_IGN);
#endif

    // Prints the complaint and hands back the exit code, so that a caller can report and leave
    // main in one statement.
    const auto usageError = [&err](const QString& error) {
        err.write(QStringLiteral("flashmere-cli: %1\nTry 'flashmere-cli --help'.\n")
                      .arg(error)
                      .toLocal8Bit());
        return int(ExitCode::Usage);
    };
    // The first argument is the program's own name and is dropped.
    const ParsedOptions parsed = parseCliOptions(app.arguments().mid(1));
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    const CliOptions& options = parsed.options;
    // The requests that download nothing are served in a fixed order: help, version, port list,
    // file check. The first one set wins, and none of them reads the settings or opens the log.
    if (options.help) {
        out.write(helpText().toLocal8Bit());
        return 0;
    }
    if (options.version) {
        out.write(QStringLiteral("flashmere-cli %1\n").arg(FLASHMERE_VERSION).toLocal8Bit());
        return 0;
    }
    // Flashmere's files, in the folder the window chooses by the same rule.
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString folder = ChooseFilesFolder(
        programFolder,
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("Flashmere")),
        QStringLiteral(FLASHMERE_DATA_FROM_PROGRAM));
    if (options.listPorts) {
        out.write(portListingText(listPorts(folder)).toLocal8Bit());
        return 0;
    }
    if (options.check)
        return int(runFileCheck(options.checkFiles, options.json, out));

    LoaderSettings fileSettings;
    QString settingsPath =
        options.settingsPath.isEmpty() ? DefaultSettingsPath(folder) : options.settingsPath;
    // Before Flashmere's first start the user's folder holds no settings yet:
    // the shipped defaults stand in, read and never written.
    const QString shipped =
        ShippedSettingsPath(programFolder, QStringLiteral(FLASHMERE_DATA_FROM_PROGRAM));
    // A path given on the command line is never replaced by the defaults, even if nothing is
    // there; the warning below then tells of it. The defaults are also left alone when they do not
    // exist, so that the warning names the user's own path.
    if (options.settingsPath.isEmpty() && folder != programFolder &&
        !QFileInfo::exists(settingsPath) && QFileInfo::exists(shipped))
        settingsPath = shipped;
    // Settings that fail to load do not end the run: it goes on with what fileSettings holds,
    // after a warning unless quiet was asked for.
    const SettingsFileResult loaded = LoadSettings(settingsPath, fileSettings);
    if (!loaded.ok && !options.quiet)
        err.write((loaded.warning + QLatin1Char('\n')).toLocal8Bit());

    GangRun::Setup setup;
    setup.settings = applyOptions(options, fileSettings);
    // Without a port on the command line the settings' port is used. PortIndex counts from zero
    // and port numbers from one, so index 2 becomes port number 3.
    setup.ports = options.ports.isEmpty() ? QList<PortChoice>{{setup.settings.PortIndex + 1, {}}}
                                          : options.ports;
    // Two targets on one device would write into each other's download. This comes before the log
    // is opened, so a usage error here creates no log file.
    if (const QString twice = sameDeviceTwice(setup.ports, folder); !twice.isEmpty())
        return usageError(twice);
    setup.programFolder = folder;
    setup.wait = options.wait;
    setup.baudRate = options.baudRate;
    setup.reset = options.reset;
    setup.resetMilliseconds = options.resetMilliseconds;
    ProductionLog productionLog;
    QString logError;
    // The log is opened before any target starts: a path that cannot be used ends the command
    // while nothing has been downloaded yet.
    if (!options.logPath.isEmpty() && !productionLog.open(options.logPath, &logError)) {
        err.write(QStringLiteral("flashmere-cli: --log %1: %2\n")
                      .arg(options.logPath, logError)
                      .toLocal8Bit());
        return int(ExitCode::Usage);
    }
    setup.force = options.force;
    // Both streams count: with stdin redirected from a file the run is not interactive, even if
    // stderr is a terminal.
    const bool interactive = isTerminal(stdin) && isTerminal(stderr);
#ifdef Q_OS_UNIX
    setup.policy = effectivePolicy(options, interactive);
#else
    // No asker is built on this platform, so the policy is chosen as for a run with nobody to ask.
    setup.policy = effectivePolicy(options, false);
#endif

    QStringList names;
    for (const PortChoice& port : setup.ports)
        names << port.name();
    // The first match wins: JSON output goes before quiet, and both go before the look at stderr.
    const Reporter::Mode mode = options.json         ? Reporter::Mode::Json
                                : options.quiet      ? Reporter::Mode::Quiet
                                : isTerminal(stderr) ? Reporter::Mode::Terminal
                                                     : Reporter::Mode::Plain;
    Reporter reporter(mode, out, err, names);
    reporter.setWidth(terminalWidth());

    // The clock, the reporter and the asker are declared ahead of the gang, which keeps using
    // them. Locals are destroyed in reverse order, so the gang goes first and its destructor can
    // still withdraw a question.
    SteadyClock clock;
    QuestionAsker* asker = nullptr;
#ifdef Q_OS_UNIX
    TerminalAsker terminalAsker(reporter);
    if (setup.policy == ErrorPolicy::Ask)
        asker = &terminalAsker;
#endif
    GangRun gang(setup, clock, reporter, asker);
    std::optional<GangLogger> logger;
    // Built before the gang starts, because the logger takes its start time when it is
    // constructed.
    if (!options.logPath.isEmpty())
        logger.emplace(gang, setup.ports);
    QObject::connect(&gang, &GangRun::finished, &app, [&](int code) {
        // A run whose trace is lost is not a clean run.
        if (logger && !logger->write(productionLog, &logError)) {
            err.write(QStringLiteral("flashmere-cli: --log %1: %2\n")
                          .arg(options.logPath, logError)
                          .toLocal8Bit());
            // A failed log turns Success into FileError, while a code that ranks worse than
            // FileError is kept.
            code = int(worse(ExitCode(code), ExitCode::FileError));
        }
        // exit() has an effect only while the event loop runs. The gang queues its finished
        // signal, so this works even when every target ended inside start().
        QCoreApplication::exit(code);
    });

#ifdef Q_OS_UNIX
    SignalWatcher unixSignals;
    // A closed terminal is one more way of asking to stop.
    unixSignals.watch({SIGINT, SIGTERM, SIGHUP});
    // The three signals share one counter in the gang: SIGTERM after Ctrl+C is a second interrupt
    // and ends the targets at once.
    QObject::connect(&unixSignals, &SignalWatcher::caught, &gang, &GangRun::interrupt);
#endif

    gang.start();
    return QCoreApplication::exec();
}
