/*
 * Turns the command line into the settings and decisions a download runs with. parseCliOptions
 * reads the arguments through Qt's parser and checks them one group at a time, stopping at the
 * first refusal with its text in ParsedOptions::error. applyOptions then lays the result over the
 * settings file's values, and effectivePolicy settles who answers a failed line. When such a
 * question comes up, policyAnswer or parseLineAnswer yields the LineAnswer. The option list in
 * addOptions serves both parsing and helpText, so an option that is accepted is also described.
 */
#include "clioptions.h"

#include "exitcodes.h"
#include "portnumbering.h"
#include "settingstext.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Ties an option's name to the settings field it fills. One row in the table below is enough for a
// new protocol option: addOptions declares it, parseCliOptions collects it and applyOptions writes
// it through the member pointer, none of them naming the field itself.
struct ProtocolOption {
    const char* name;
    QString LoaderSettings::*field;
    const char* what;
};

// Named as the virtual target names the same characters.
const ProtocolOption protocolOptions[] = {
    {"start-sequence", &LoaderSettings::StartDownloadSequence, "start download sequence"},
    {"ready-char", &LoaderSettings::BootloaderReadyChar, "bootloader ready character"},
    {"jump-command", &LoaderSettings::JumpToBootloaderCommand, "jump to bootloader command"},
    {"active-char", &LoaderSettings::BootloaderActiveChar, "bootloader active character"},
    {"page-error-char", &LoaderSettings::PageErrorChar, "page error character"},
    {"complete-with-errors-char", &LoaderSettings::FileCompleteWithErrorsChar,
     "file complete with errors character"},
    {"complete-no-errors-char", &LoaderSettings::FileCompleteNoErrorsChar,
     "file complete, no errors character"},
    {"checksum-error-char", &LoaderSettings::ChecksumErrorChar, "checksum error character"},
    {"line-complete-char", &LoaderSettings::LineCompleteChar, "line complete character"},
    {"eeprom-write-char", &LoaderSettings::EepromWriteChar, "EEPROM write command"},
};

// Called for parsing and again for the help text. The names declared here are repeated as strings
// in parseCliOptions; a name changed in one place only is unknown to the parser there, and isSet
// then answers false.
void addOptions(QCommandLineParser& parser) {
    // Without this mode Qt reads "-port" as the bundled short options p, o, r and t; with it
    // "-port 1" means the same as "--port 1".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The "[file]" syntax is only shown in the help; the parser itself takes any number of
    // positional arguments. parseCliOptions enforces the limit of one for a download and lets
    // --check have several.
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("The application file to download."),
                                 QStringLiteral("[file]"));
    // An entry with a third string takes a value, which that string names in the help; an entry
    // without one is a plain flag.
    parser.addOptions({
        {{"h", "help"}, "Show this help."},
        {"version", "Show the program's version."},
        {"settings",
         "Read this settings file instead of \"zentaq.txt\" in the files folder (see below). "
         "The file is never written.",
         "file"},
        {"eeprom", "Also download this EEPROM file (before the application file).", "file"},
        {"port",
         "A port number n from 1 to " + QString::number(LastPortNumber) +
             ", also written COMn or as the window's \"Com n\" (see Ports below), or a device "
             "path such as /dev/ttyUSB0. Give it more than once to flash several targets at "
             "once; naming one device twice is refused.",
         "n|device"},
        {"ports", "Port numbers to flash at once, such as 1-8 or 1,3,5-6.", "list"},
        {"baud",
         "The bit rate: one of " + BaudRateItems().join(", ") +
             ", or any other the port takes, such as 230400, 460800 or 921600.",
         "rate"},
        {"wait", "Wait for the bootloader to announce itself (reset the target) instead of sending "
                 "the jump command."},
        {"on-error",
         "How to answer a failed line: ask, resend, skip or abort (see below). Default: ask "
         "on a terminal, abort otherwise.",
         "policy"},
        {{"q", "quiet"}, "Print only the outcome."},
        {"json", "Write one JSON object per event on standard output."},
        {"list-ports",
         "List the numbered ports whose device is present, marking those this user may "
         "not open \"(no permission)\", and exit."},
    });
    parser.addOptions({
        {"check", "Only check the files named, Intel HEX ones record by record, and print a "
                  "summary of each (JSON with --json). Exit 0 when all are sound, else 5."},
        {"force", "Download a file that fails the Intel HEX check all the same."},
        {"log",
         "Append one JSON line per target and run to this production log: time, port, "
         "adapter serial number, each file's path, size and SHA-256, bootloader version, "
         "lines, re-sends, questions and answers, duration and outcome.",
         "file"},
        {"reset",
         "With --wait: pulse these modem lines of the adapter (dtr, rts or dtr-rts) once the "
         "port is open, to reset the target into its bootloader.",
         "lines"},
        {"reset-time",
         QStringLiteral("How long --reset asserts the lines, in milliseconds (default %1).")
             .arg(DefaultResetMilliseconds),
         "ms"},
    });
    // The defaults shown come from a freshly made LoaderSettings, so the help follows a change of
    // default by itself. Both texts go into one arg call, which replaces in a single pass: a
    // percent sign and digit inside one of them is not taken for a place marker.
    for (const ProtocolOption& option : protocolOptions)
        parser.addOption(
            {QString::fromLatin1(option.name),
             QStringLiteral("The %1 (default \"%2\").")
                 .arg(QString::fromLatin1(option.what), LoaderSettings{}.*option.field),
             QStringLiteral("text")});
}

// Sorts the text into a port number or a device path. "COM3" gives number 3 with no device,
// "/dev/ttyUSB0" gives number 0 with the path, and an empty text gives nothing.
std::optional<PortChoice> parsePort(const QString& text) {
    // "3", "COM3", or the window's own "Com 3".
    static const QRegularExpression number(QStringLiteral("^(?:com\\s*)?(\\d+)$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Blanks are trimmed for the number test only; a text that turns out to be a path is kept
    // exactly as given.
    const QRegularExpressionMatch match = number.match(text.trimmed());
    if (match.hasMatch()) {
        // Digits too long for an int make toInt return 0, so the range test below refuses them as
        // well. A text that looks like a number never falls through to become a device path: "0"
        // is an error, not a file called "0".
        const int n = match.captured(1).toInt();
        if (n < 1 || n > LastPortNumber)
            return std::nullopt;
        // The device stays empty for a numbered port, so "3", "COM3" and "Com 3" all give equal
        // PortChoice values and the search for duplicates in parseCliOptions finds them.
        return PortChoice{n, {}};
    }
    if (text.isEmpty())
        return std::nullopt;
    return PortChoice{0, text};
}

// Takes the four words exactly, in lower case and unshortened, unlike the answers typed at the
// terminal. Nothing is returned for other text, which the caller turns into its error message.
std::optional<ErrorPolicy> parsePolicy(const QString& text) {
    if (text == QLatin1String("ask"))
        return ErrorPolicy::Ask;
    if (text == QLatin1String("resend"))
        return ErrorPolicy::Resend;
    if (text == QLatin1String("skip"))
        return ErrorPolicy::Skip;
    if (text == QLatin1String("abort"))
        return ErrorPolicy::Abort;
    return std::nullopt;
}

} // namespace

// The name used in messages. Number 0 marks a choice made by device path, so the number is tested
// first.
QString PortChoice::name() const {
    if (number > 0)
        return QStringLiteral("COM%1").arg(number);
    // A settings file may leave the port list without a selection.
    return device.isEmpty() ? QStringLiteral("no port") : device;
}

// One bad part refuses the whole list, and an empty part is bad too, as in "1,,3" or an empty
// text. Numbers keep the order they were written in and repeats are kept: "1-3,2" gives 1, 2, 3,
// 2, and parseCliOptions then reports the second 2.
std::optional<QList<int>> parsePortRange(const QString& text) {
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char(','))) {
        static const QRegularExpression range(
            QStringLiteral("^\\s*(\\d+)\\s*(?:-\\s*(\\d+)\\s*)?$"));
        const QRegularExpressionMatch match = range.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        const int first = match.captured(1).toInt();
        // A part without a dash leaves the second group empty and stands for a range of one: "3"
        // runs from 3 to 3.
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // Also catches numbers that overflow, since toInt gives 0 for them: a first of 0 is below
        // 1, a last of 0 is below first. Testing the upper bound before the loop keeps a huge
        // range from being expanded.
        if (first < 1 || last < first || last > LastPortNumber)
            return std::nullopt;
        for (int n = first; n <= last; ++n)
            numbers << n;
    }
    return numbers;
}

// Callers look at `error` before using `options`, which is only partly filled after a refusal. The
// groups are checked in a fixed order, so of several mistakes the one tested first is reported,
// whatever its place on the command line.
ParsedOptions parseCliOptions(const QStringList& arguments) {
    ParsedOptions parsed;
    CliOptions& options = parsed.options;
    QCommandLineParser parser;
    addOptions(parser);
    // parse() reports a mistake by returning false, where process() would print it and end the
    // program. Qt skips the first entry as the program's name, and `arguments` comes without one,
    // so a name is put in front; otherwise the first real argument would be lost.
    if (!parser.parse(QStringList{QStringLiteral("flashmere-cli")} + arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    // Records the error and hands back a copy of the result. It does not leave parseCliOptions by
    // itself, so each use has to be written as `return fail(...)`.
    const auto fail = [&parsed](const QString& error) {
        parsed.error = error;
        return parsed;
    };

    // These flags are stored before any value is checked, and none of them cuts the parsing short.
    // "--help --port 0" therefore comes back with both help set and an error, and the caller
    // decides which counts.
    options.help = parser.isSet("help");
    options.version = parser.isSet("version");
    options.listPorts = parser.isSet("list-ports");
    options.wait = parser.isSet("wait");
    options.quiet = parser.isSet("quiet");
    options.json = parser.isSet("json");
    options.settingsPath = parser.value("settings");
    // value() gives an empty string both for an option left out and for one given an empty value,
    // so isSet has to tell them apart. Only the second is an error; an empty path otherwise means
    // the default file.
    if (parser.isSet("settings") && options.settingsPath.isEmpty())
        return fail(QStringLiteral("--settings needs a file"));

    options.check = parser.isSet("check");
    options.force = parser.isSet("force");
    options.logPath = parser.value("log");
    if (parser.isSet("log") && options.logPath.isEmpty())
        return fail(QStringLiteral("--log needs a file"));
    if (parser.isSet("reset")) {
        options.reset = parseResetLines(parser.value("reset"));
        if (!options.reset)
            return fail(
                QStringLiteral("--reset %1: dtr, rts or dtr-rts").arg(parser.value("reset")));
        // Relies on options.wait having been read above. The reset is tied to the wait handshake,
        // so without --wait the request is refused rather than ignored.
        if (!options.wait)
            return fail(QStringLiteral("--reset goes with --wait, which waits for the bootloader"));
    }
    // Left out, the option leaves resetMilliseconds at its default from CliOptions. Given text
    // that is no number, toInt stores 0 and clears `number`, and the refusal follows: "250" is
    // taken, while "0", "10001" and "1s" are not.
    if (parser.isSet("reset-time")) {
        bool number = false;
        options.resetMilliseconds = parser.value("reset-time").toInt(&number);
        if (!number || options.resetMilliseconds < 1 || options.resetMilliseconds > 10000)
            return fail(QStringLiteral("--reset-time %1: milliseconds from 1 to 10000")
                            .arg(parser.value("reset-time")));
    }
    // A check ends the parsing here. Every positional argument is a file to check, so the limit of
    // one application file below does not apply, and the port, rate, policy and protocol options
    // are not looked at.
    if (options.check) {
        options.checkFiles = parser.positionalArguments();
        if (options.checkFiles.isEmpty())
            return fail(QStringLiteral("--check needs the files to check"));
        return parsed;
    }

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1)
        return fail(
            QStringLiteral("one application file only; the EEPROM file goes with --eeprom"));
    // With no file named, applicationFile stays unset instead of becoming an empty path.
    // applyOptions depends on that difference to know whether the command line chose the files or
    // the settings file does.
    if (!files.isEmpty())
        options.applicationFile = files.first();
    if (parser.isSet("eeprom"))
        options.eepromFile = parser.value("eeprom");
    // The EEPROM image and the application are never the same bytes.
    if (options.applicationFile && options.eepromFile &&
        QFileInfo(*options.applicationFile).absoluteFilePath() ==
            QFileInfo(*options.eepromFile).absoluteFilePath())
        return fail(QStringLiteral("%1 is named as both the application file and the EEPROM "
                                   "file (--eeprom)")
                        .arg(*options.applicationFile));

    // The ports from all --port options come first, in the order given, followed by those from
    // --ports.
    for (const QString& value : parser.values("port")) {
        const auto port = parsePort(value);
        if (!port)
            return fail(QStringLiteral("--port %1: a number from 1 to %2 or a device path")
                            .arg(value)
                            .arg(LastPortNumber));
        options.ports << *port;
    }
    for (const QString& value : parser.values("ports")) {
        const auto numbers = parsePortRange(value);
        if (!numbers)
            return fail(
                QStringLiteral("--ports %1: numbers and ranges such as 1-8 or 1,3,5-6").arg(value));
        for (int n : *numbers)
            options.ports << PortChoice{n, {}};
    }
    // indexOf finds the first equal entry, so a different index means that an earlier one matches.
    // "--port 3 --ports 1-4" collects 3, 1, 2, 3, 4; the entry at index 3 is found at index 0 and
    // COM3 is reported. Choices are compared by number and by the path as written.
    for (qsizetype i = 0; i < options.ports.size(); ++i)
        if (options.ports.indexOf(options.ports[i]) != i)
            return fail(QStringLiteral("%1 is given twice").arg(options.ports[i].name()));

    if (parser.isSet("baud")) {
        const QString rate = parser.value("baud").trimmed();
        const qsizetype index = BaudRateItems().indexOf(rate);
        bool number = false;
        const qint32 other = rate.toInt(&number);
        // The list is tried first because a listed rate is a valid number too. A rate from the
        // list sets only baudIndex and any other positive one, such as 921600, only baudRate, so
        // the two are never both set. A number too large for 32 bits fails in toInt and is
        // refused.
        if (index >= 0)
            options.baudIndex = int(index);
        else if (number && other > 0)
            options.baudRate = other;
        else
            return fail(QStringLiteral("--baud %1: a bit rate such as 115200 or 921600")
                            .arg(parser.value("baud")));
    }
    // Left unset when the option is missing, so that effectivePolicy can choose by whether a
    // terminal is there.
    if (parser.isSet("on-error")) {
        options.onError = parsePolicy(parser.value("on-error"));
        if (!options.onError)
            return fail(QStringLiteral("--on-error %1: ask, resend, skip or abort")
                            .arg(parser.value("on-error")));
    }
    // A protocol text is wire bytes: those of the argument, as the system
    // gave them, shown as the settings file's texts are.
    for (const ProtocolOption& option : protocolOptions)
        if (parser.isSet(QString::fromLatin1(option.name)))
            options.protocol.append(
                {option.field, SettingsTextFromBytes(
                                   parser.value(QString::fromLatin1(option.name)).toLocal8Bit())});
    return parsed;
}

// Works on its own copy of the settings and returns it, so the caller's stay as they were read.
// What the command line did not give passes through unchanged.
LoaderSettings applyOptions(const CliOptions& options, LoaderSettings settings) {
    if (options.applicationFile || options.eepromFile) {
        // Naming either file replaces both switches, not just its own. With only "--eeprom
        // data.eep" the application is switched off, even if the settings file had it on, and
        // nothing is sent that was not named.
        settings.DownloadApplication = options.applicationFile ? 1 : 0;
        settings.DownloadEeprom = options.eepromFile ? 1 : 0;
        // A path that was not named keeps its value from the settings file; its switch is already
        // 0 by now.
        if (options.applicationFile)
            settings.ApplicationFilePath = *options.applicationFile;
        if (options.eepromFile)
            settings.EepromFilePath = *options.eepromFile;
    }
    if (options.baudIndex)
        settings.BaudIndex = *options.baudIndex;
    // No index: the port keeps the rate it was given (GangRun::Setup::baudRate).
    if (options.baudRate)
        settings.BaudIndex = -1;
    // Each entry carries its own member pointer, so this loop needs no knowledge of which protocol
    // texts exist.
    for (const auto& [field, value] : options.protocol)
        settings.*field = value;
    return settings;
}

// Without a terminal the result is never Ask, so a caller can rely on having someone to ask
// whenever it gets that value.
ErrorPolicy effectivePolicy(const CliOptions& options, bool interactive) {
    const ErrorPolicy chosen = options.onError ? *options.onError
                               : interactive   ? ErrorPolicy::Ask
                                               : ErrorPolicy::Abort;
    // The default above already avoids Ask off a terminal; this line covers an explicit
    // "--on-error ask" there. Resend, Skip and Abort pass through unchanged.
    return chosen == ErrorPolicy::Ask && !interactive ? ErrorPolicy::Abort : chosen;
}

QString helpText() {
    QCommandLineParser parser;
    addOptions(parser);
    QString text = parser.helpText();
    // Qt starts its text with the name the program was run by, which may be a long path. The
    // pattern is anchored to the beginning, so only that first word is replaced and the options'
    // descriptions are left alone.
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                 QStringLiteral("Usage: flashmere-cli"));
    // The option list and the exit code table are generated, but the prose between them is fixed
    // text. "up to three more rounds" restates ResendRounds, and the order of the exit codes
    // restates severity() in exitcodes.cpp, so a change to either needs one here too.
    return QStringLiteral(
               "Flashmere from the command line: sends an Intel HEX (or other text) file line by\n"
               "line to a target's serial bootloader, with the same engine and settings as the\n"
               "Flashmere window.\n\n") +
           text +
           QStringLiteral(
               "\nFiles folder: an installed copy (one that finds ../share/flashmere beside its\n"
               "own folder) uses the user's folder ~/.config/Flashmere (under $XDG_CONFIG_HOME\n"
               "when set), for root too. A copy that is not installed, such as a build, uses\n"
               "its own folder when it may create files there or its zentaq.txt there may be\n"
               "written, else the user's folder.\n"
               "\n"
               "Settings: \"zentaq.txt\" in the files folder is read as Flashmere reads it (a\n"
               "missing or damaged file gives the defaults, with a warning on standard error\n"
               "unless --quiet); an installed copy reads the shipped\n"
               "../share/flashmere/zentaq.txt until Flashmere has started once and made the\n"
               "user's own. The options above override single settings. Files named on the\n"
               "command line are exactly the files sent, and each is opened before the target\n"
               "is touched; with none, the settings file's choice is sent.\n"
               "\n"
               "Ports: a number opens the COMn link in the files folder or beside the program;\n"
               "without one, the device the port table (flashmere-ports.txt in the files\n"
               "folder) gives that number. The table numbers every ttyS UART, ttyACM and\n"
               "ttyUSB device once and keeps the number across replugs: by the device's\n"
               "/dev/serial/by-id name, or for a USB adapter without a serial number by its\n"
               "/dev/serial/by-path name (the socket it is in). A number whose device is\n"
               "unplugged opens no other device in its place. --list-ports shows the numbers.\n"
               "\n"
               "Failed lines: after a checksum error, a page error, or a line left without an\n"
               "answer, the window asks \"... Continue with download?\". Here --on-error answers:\n"
               "  resend  send the line again, up to three more rounds of sends; a line that\n"
               "          still fails is then given up as with abort\n"
               "  skip    Yes: leave the line and go on with the next one\n"
               "  abort   No: stop the download there, a failure (exit code 8); the default\n"
               "          off a terminal, the same as answering the window's question the\n"
               "          safe way\n"
               "  ask     ask on the terminal (y: resend, n: abort); the default when there\n"
               "          is one\n"
               "\n"
               "Output: on a terminal, one updating line per target with the file, the lines\n"
               "sent of the total, the percent, the lines per second and the time left;\n"
               "otherwise a plain line every few seconds and at each phase. Progress goes to\n"
               "standard error, the outcome texts to standard output. --json writes events\n"
               "{\"event\": \"phase\"|\"progress\"|\"question\"|\"answer\"|\"outcome\", \"port\": "
               "...}\n"
               "instead, each as it happens.\n"
               "\n"
               "Ctrl+C, SIGTERM or a hang-up cancels at the next check point, as Cancel does;\n"
               "a second one ends at once. Both close the files and ports.\n"
               "\n"
               "Several ports flash at once, each with its own download; one target's\n"
               "failure never stops the others. A table of each port's outcome, lines,\n"
               "re-sends and time follows, and the exit code is the worst of the targets'\n"
               "codes, in this order: 0, then 6 (cancelled), then 1 to 5, 7 and 8 by number,\n"
               "so that a failed target is never hidden by one that was cancelled.\n"
               "\n"
               "Each chosen file is read once, whole, before the port is opened: the check,\n"
               "the log's hash and the lines sent are that reading. A pipe, FIFO or device\n"
               "cannot be read so and is refused before the handshake (exit code 5).\n"
               "\n"
               "Exit codes:\n") +
           exitCodeTable() +
           QStringLiteral("\nExamples:\n"
                          "  flashmere-cli --port 1 --baud 115200 firmware.hex\n"
                          "  flashmere-cli --ports 1-8 --on-error abort --eeprom data.eep "
                          "firmware.hex\n"
                          "  flashmere-cli --list-ports\n");
}

// Keeps no count of its own: the caller passes it, starting at 1 and starting again for each new
// line.
LineAnswer policyAnswer(ErrorPolicy policy, int questionsForLine) {
    switch (policy) {
    case ErrorPolicy::Resend:
        // With ResendRounds at 3, questions 1, 2 and 3 about a line are answered with a re-send
        // and question 4 stops the download. This bound is what keeps a line that never succeeds
        // from being sent forever.
        return questionsForLine <= ResendRounds ? LineAnswer::Resend : LineAnswer::Abort;
    case ErrorPolicy::Skip:
        return LineAnswer::Skip;
    // Ask has no answer of its own here and falls to the same result as Abort, so a call made with
    // it by mistake stops the download instead of sending on.
    case ErrorPolicy::Ask:
    case ErrorPolicy::Abort:
        break;
    }
    return LineAnswer::Abort;
}

// Case and surrounding blanks do not matter. Nothing is returned for a text that is not
// understood, which leaves it to the caller to ask again.
std::optional<LineAnswer> parseLineAnswer(const QString& text) {
    const QString word = text.trimmed().toLower();
    // The window's question reads as yes or no; here yes sends the line again.
    if (word == QLatin1String("y") || word == QLatin1String("yes"))
        return LineAnswer::Resend;
    if (word == QLatin1String("n") || word == QLatin1String("no"))
        return LineAnswer::Abort;
    for (LineAnswer answer : {LineAnswer::Resend, LineAnswer::Skip, LineAnswer::Abort}) {
        const QString name = lineAnswerName(answer);
        // Any leading part of a name counts: "r", "res" and "resend" are all a re-send, while
        // "skipped" is longer than the name and matches nothing. Every string starts with the
        // empty one, so without the isEmpty test a bare Enter would be taken as Resend, the first
        // in the list.
        if (!word.isEmpty() && name.startsWith(word))
            return answer;
    }
    return std::nullopt;
}

// These words are also what parseLineAnswer matches against, so renaming one changes what can be
// typed. Their first letters have to stay different from each other, and from y and n, for the
// one-letter answers to work.
QString lineAnswerName(LineAnswer answer) {
    switch (answer) {
    case LineAnswer::Resend:
        return QStringLiteral("resend");
    case LineAnswer::Skip:
        return QStringLiteral("skip");
    case LineAnswer::Abort:
        break;
    }
    return QStringLiteral("abort");
}
