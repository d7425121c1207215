// flashmere-target-sim: a virtual target microcontroller with a resident
// serial bootloader, on a pseudo-terminal linked as COMn beside Flashmere.

#include "bootloader/virtualtarget.h"
#include "common/programfolder.h"
#include "common/signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Built on the first call and shared by everything that prints. Callers end a line with Qt::endl,
// which also flushes, so output appears at once even through a pipe.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

// Status 2 marks a bad option or a failed start. Because the function never returns, callers need
// no fallback value after it.
[[noreturn]] void fail(const QString& text) {
    QTextStream(stderr) << "flashmere-target-sim: " << text << Qt::endl;
    std::exit(2);
}

// Ties an option name to a field of TargetProtocol through a pointer to member, so declaring,
// describing and reading the option need no code of their own.
struct CharacterOption {
    const char* name;
    QByteArray TargetProtocol::*field;
    const char* what;
};

// main walks this table twice, once to declare the options and once to read them, so a new
// protocol character needs only a row here. A name must not repeat another option's name, since
// the parser refuses duplicates.
const CharacterOption characterOptions[] = {
    {"jump-command", &TargetProtocol::jumpCommand, "jump to bootloader command"},
    {"active-char", &TargetProtocol::activeChar, "bootloader active character"},
    {"start-sequence", &TargetProtocol::startSequence, "start download sequence"},
    {"ready-char", &TargetProtocol::readyChar, "bootloader ready character"},
    {"eeprom-write-char", &TargetProtocol::eepromWriteChar, "EEPROM write command"},
    {"line-complete-char", &TargetProtocol::lineCompleteChar, "line complete character"},
    {"page-error-char", &TargetProtocol::pageErrorChar, "page error character"},
    {"checksum-error-char", &TargetProtocol::checksumErrorChar, "checksum error character"},
    {"complete-with-errors-char", &TargetProtocol::completeWithErrorsChar,
     "file complete with errors character"},
    {"complete-no-errors-char", &TargetProtocol::completeNoErrorsChar,
     "file complete, no errors character"},
};

// An absent option gives 0, which the callers use as "off"; a given value must reach the minimum
// or the program ends. With a minimum of 1, leaving out --baud gives 0 but an explicit "--baud 0"
// is refused.
int numberOption(const QCommandLineParser& parser, const QString& name, int minimum) {
    if (!parser.isSet(name))
        return 0;
    bool ok = false;
    // toInt returns 0 on failure, so only `ok` tells a real 0 from bad text. Empty text, "12ms"
    // and a number too large for int all clear it.
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum)
        fail(QStringLiteral("--%1 needs a whole number of at least %2").arg(name).arg(minimum));
    return value;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("flashmere-target-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A virtual target microcontroller with a resident serial bootloader, for trying\n"
        "Flashmere without hardware. It opens a pseudo-terminal and links it as\n"
        "<folder>/COM<port>. Send SIGUSR1 (or press Enter) to reset the target into\n"
        "its bootloader; SIGINT or SIGTERM remove the link and end the program."));
    parser.addHelpOption();
    // Worked out before parsing because it becomes the option's default, which
    // parser.value("folder") returns when the option is absent.
    const QString defaultFolder = linkFolderOf(
        {QStringLiteral("Flashmere"), QStringLiteral("../../loader"),
         QStringLiteral("../share/flashmere"), MarkKind::Folder, QStringLiteral("zentaq.txt")});
    parser.addOptions({
        {"folder",
         "Folder of the COM link. Default: Flashmere's files folder. For an installed "
         "Flashmere (one that finds ../share/flashmere from its own folder) that is the user's "
         "folder ~/.config/Flashmere ($XDG_CONFIG_HOME/Flashmere when set), for root too; for "
         "any other copy, such as a build, Flashmere's own folder when it may write there or its "
         "settings file there exists and is writable, else the user's folder.",
         "dir", defaultFolder},
        {"port", "Port number n of the link COMn (default 1).", "n", "1"},
        {"reset", "Start in the bootloader and announce it, as after a reset."},
        {"version",
         "Version text after the ready character: none, V1.27, V1.29 or V1.30 "
         "(default), or any other text.",
         "text", "V1.30"},
        {"delay", "Delay every answer by this many milliseconds.", "ms"},
        {"baud", "Pace both directions as an 8N1 line at this rate.", "rate"},
        {"silent", "Never answer anything."},
        {"no-handover", "The application acknowledges the jump but never hands over."},
        {"checksum-error-line", "Answer the first send of line n with a checksum error.", "n"},
        {"page-error-line", "Answer line n with a page error.", "n"},
        {"drop-answer-line", "Send no answer to the first send of line n.", "n"},
        {"flash-out", "Write the flash image as Intel HEX to this file.", "file"},
        {"eeprom-out", "Write the EEPROM image as Intel HEX to this file.", "file"},
        {"quiet", "Print no line per record, only the other events."},
        {"lean",
         "Serve the terminal from a plain poll loop instead of the event loop, so that the "
         "target adds as little latency as it can (for benchmarks). Enter does not reset it."},
    });
    // The default shown in the help is read from a fresh TargetProtocol, so it follows the
    // initialisers in the struct: "$" for jump-command, for example.
    for (const CharacterOption& option : characterOptions)
        parser.addOption(
            {option.name,
             QStringLiteral("The %1 (default \"%2\").")
                 .arg(option.what, QString::fromLatin1(TargetProtocol{}.*option.field)),
             "text"});
    // Prints the help or reports an unknown option and ends the program itself, so the code below
    // sees only options declared above.
    parser.process(app);

    TargetProtocol protocol;
    // These options are declared without a default value, so reading an absent one would give
    // empty text and wipe the field's own default. Hence the isSet test; an option given as empty
    // text still empties the field. Latin-1 makes each character up to U+00FF one byte on the
    // line.
    for (const CharacterOption& option : characterOptions)
        if (parser.isSet(option.name))
            protocol.*option.field = parser.value(option.name).toLatin1();

    TargetBehaviour behaviour;
    behaviour.startInBootloader = parser.isSet("reset");
    const QString version = parser.value("version");
    // The option's own default supplies V1.30 when nothing is given, so this assignment replaces
    // the struct's default in every case.
    behaviour.version = version == QLatin1String("none") ? QByteArray() : version.toLatin1();
    behaviour.silent = parser.isSet("silent");
    behaviour.noHandover = parser.isSet("no-handover");
    behaviour.checksumErrorLine = numberOption(parser, "checksum-error-line", 1);
    behaviour.pageErrorLine = numberOption(parser, "page-error-line", 1);
    behaviour.dropAnswerLine = numberOption(parser, "drop-answer-line", 1);
    // isSet looks only at the command line and ignores the declared default "1", so numberOption
    // would return 0 for an absent port; the 1 has to be supplied here.
    const int port = parser.isSet("port") ? numberOption(parser, "port", 1) : 1;
    const int delay = numberOption(parser, "delay", 0);
    const int baud = numberOption(parser, "baud", 1);
    const QString flashOut = parser.value("flash-out");
    const QString eepromOut = parser.value("eeprom-out");
    const bool quiet = parser.isSet("quiet");
    const bool lean = parser.isSet("lean");

    VirtualTarget target(protocol, behaviour);
    target.setAnswerDelay(delay);
    target.setBaud(baud);
    // A paced line wakes every few tens of microseconds; the kernel's default
    // timer slack (50 us) would add that much to each character's time.
    if (baud > 0)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    // Log times count from this point, not from the start of the process.
    QElapsedTimer clock;
    clock.start();
    // Seconds with three decimals, padded to eight characters: 1234 ms prints as "[   1.234]".
    const auto print = [&](const QString& text) {
        out() << QStringLiteral("[%1] ").arg(clock.elapsed() / 1000.0, 8, 'f', 3) << text
              << Qt::endl;
    };
    // Runs after each completed file and once more at the end, replacing the whole output file
    // each time. An empty path means that image was not asked for. A failed write is printed and
    // the target carries on.
    const auto writeImages = [&] {
        QString error;
        if (!flashOut.isEmpty() && !target.flashImage().writeIntelHex(flashOut, &error))
            print(error);
        if (!eepromOut.isEmpty() && !target.eepromImage().writeIntelHex(eepromOut, &error))
            print(error);
    };

    QObject::connect(&target, &VirtualTarget::eventOccurred, [&](const TargetEvent& event) {
        // Only accepted records are hidden by --quiet; rejected records and dropped answers are
        // still printed.
        const bool perRecord = event.kind == TargetEvent::RecordAccepted;
        if (!quiet || !perRecord)
            print(event.describe());
    });
    QObject::connect(&target, &VirtualTarget::fileCompleted, [&](bool, bool) {
        // Saved before the summary is printed, so the files are already up to date when the line
        // appears. The sizes in that line count addresses written, not the span they cover: 16
        // bytes at 0 and 16 at 0x1000 make 32.
        writeImages();
        print(QStringLiteral("%1 lines received, %2 re-sent; flash %3 bytes, EEPROM %4 bytes")
                  .arg(target.linesReceived())
                  .arg(target.resends())
                  .arg(target.flashImage().size())
                  .arg(target.eepromImage().size()));
        const ReactionTimes& reactions = target.reactionTimes();
        // Without measurements there is no percentile to show, so the line is left out. The times
        // are in nanoseconds: 85300 prints as 85.3 us.
        if (reactions.count() > 0)
            print(QStringLiteral("reaction to %1 line answers: median %2 us, 99th percentile %3 "
                                 "us, total %4 s")
                      .arg(reactions.count())
                      .arg(reactions.percentileNs(0.5) / 1e3, 0, 'f', 1)
                      .arg(reactions.percentileNs(0.99) / 1e3, 0, 'f', 1)
                      .arg(reactions.totalNs() / 1e9, 0, 'f', 3));
        // Emptied after each file so that the next report covers only the next file.
        target.clearReactionTimes();
    });

    const QString link = QDir(parser.value("folder")).filePath(QStringLiteral("COM%1").arg(port));
    // All the texts go into one arg() call, which substitutes them in a single pass, so a "%1"
    // inside the folder or version text stays as it is. A baud or delay of 0 reads as off here.
    print(QStringLiteral("target on %1, %2, version %3, %4%5")
              .arg(link,
                   behaviour.startInBootloader ? QStringLiteral("starting in the bootloader")
                                               : QStringLiteral("application running"),
                   behaviour.version.isEmpty() ? QStringLiteral("none")
                                               : QString::fromLatin1(behaviour.version),
                   baud ? QStringLiteral("paced at %1 baud").arg(baud) : QStringLiteral("unpaced"),
                   delay ? QStringLiteral(", answers %1 ms late").arg(delay) : QString()));
    QString error;
    if (!target.start(link, &error))
        fail(error);

    // This path never enters app.exec(), so it sets up neither the signal watcher nor the keyboard
    // notifier and hands the signals to the serving call instead. It has to repeat the closing
    // steps from the end of main.
    if (lean) {
        target.serveWithoutEventLoop({SIGINT, SIGTERM, SIGHUP, SIGUSR1});
        print(QStringLiteral("stopping"));
        target.stop();
        writeImages();
        return 0;
    }

    SignalWatcher unixSignals;
    if (!unixSignals.watch({SIGINT, SIGTERM, SIGHUP, SIGUSR1}))
        fail(QStringLiteral("cannot watch for signals"));
    QObject::connect(&unixSignals, &SignalWatcher::caught, [&](int number) {
        // SIGUSR1 is the only signal that keeps the program running. Any other signal added to the
        // watched list ends it unless it gets a branch here.
        if (number == SIGUSR1) {
            target.reset();
            return;
        }
        print(QStringLiteral("stopping"));
        // Only asks the event loop to end; stopping the target and the last image write follow
        // once exec() has returned.
        QCoreApplication::quit();
    });

    // Enter on a terminal resets the target, for trying the wait handshake by hand.
    QSocketNotifier keyboard(STDIN_FILENO, QSocketNotifier::Read);
    // Left off when standard input is redirected, so newlines in a pipe or file cannot reset the
    // target.
    keyboard.setEnabled(::isatty(STDIN_FILENO) == 1);
    QObject::connect(&keyboard, &QSocketNotifier::activated, [&] {
        char buffer[256];
        // The bytes must be read even though only a newline matters, since the notifier keeps
        // firing while input is waiting. Several newlines in one read make one reset.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or an error leaves the descriptor readable for good; without switching the
        // notifier off the event loop would spin.
        if (n <= 0)
            keyboard.setEnabled(false);
        else if (QByteArray(buffer, n).contains('\n'))
            target.reset();
    });

    const int status = app.exec();
    target.stop();
    // Writes the images again so that data from a file still under way at the end is kept too.
    writeImages();
    return status;
}
