// The command line: what each argument sets, what is refused, and how the
// options are put over the settings read from the file.

#include "clioptions.h"
#include "exitcodes.h"
#include "settingstext.h"

#include <QTest>

// Runs the command-line helpers as plain functions: no port is opened and no file is read. Each
// slot ending in _data fills a table, and Qt Test calls the slot of the same name without that
// ending once per row. Most rows pass through parseCliOptions first; applyOptions then lays the
// result over a LoaderSettings, or effectivePolicy reduces it to one policy. The answer and
// exit-code helpers are called directly. The enums and the member pointer are declared as
// metatypes because table columns carry them.
Q_DECLARE_METATYPE(ErrorPolicy)
Q_DECLARE_METATYPE(LineAnswer)
Q_DECLARE_METATYPE(ExitCode)
using SettingsField = QString LoaderSettings::*;
// A pointer to one QString member lets a table row name the settings field that its option must
// change. The macro has to stand outside any namespace, as it specialises a Qt template.
Q_DECLARE_METATYPE(SettingsField)

namespace {

// Splits at blanks and drops empty parts, so args("") is an empty command line. An argument that
// itself holds a blank cannot be written this way; its row needs a QStringList.
QStringList args(const char* text) {
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class TestCliOptions : public QObject {
    Q_OBJECT

private slots:
    // The names column holds what PortChoice::name() must return, the devices column the stored
    // device field. Both lists are in the order of the resulting ports.
    void ports_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("devices");
        // Giving no port is not an error here: the parser returns an empty list.
        QTest::newRow("none: the settings file's")
            << args("a.hex") << QStringList{} << QStringList{};
        QTest::newRow("number") << args("--port 3 a.hex") << QStringList{"COM3"} << QStringList{""};
        QTest::newRow("COM name") << args("--port com12 a.hex") << QStringList{"COM12"}
                                  << QStringList{""};
        // Built as a list because args() would cut "Com 3" in two. Case and the blank are both
        // dropped on the way to COM3.
        QTest::newRow("the window's label")
            << QStringList{"--port", "Com 3", "a.hex"} << QStringList{"COM3"} << QStringList{""};
        QTest::newRow("the highest number")
            << args("--port 256 a.hex") << QStringList{"COM256"} << QStringList{""};
        // A path is kept as typed and serves as its own name.
        QTest::newRow("device path") << args("--port /dev/ttyUSB0 a.hex")
                                     << QStringList{"/dev/ttyUSB0"} << QStringList{"/dev/ttyUSB0"};
        // The ports stay in the order given, 2, the path, 1; they are neither sorted nor grouped
        // by kind.
        QTest::newRow("repeated, in order")
            << args("--port 2 --port /dev/ttyACM1 --port 1 a.hex")
            << QStringList{"COM2", "/dev/ttyACM1", "COM1"} << QStringList{"", "/dev/ttyACM1", ""};
        QTest::newRow("range") << args("--ports 1-4 a.hex")
                               << QStringList{"COM1", "COM2", "COM3", "COM4"}
                               << QStringList{"", "", "", ""};
        // Both ends of a range count: 1,3,5-6 gives 1, 3, 5 and 6.
        QTest::newRow("list and ranges")
            << args("--ports 1,3,5-6 a.hex") << QStringList{"COM1", "COM3", "COM5", "COM6"}
            << QStringList{"", "", "", ""};
    }
    void ports() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, names);
        QFETCH(QStringList, devices);
        const ParsedOptions parsed = parseCliOptions(arguments);
        // Compared first, so that a refused row shows the parser's message instead of a list
        // mismatch.
        QCOMPARE(parsed.error, QString());
        QStringList gotNames, gotDevices;
        for (const PortChoice& port : parsed.options.ports) {
            gotNames << port.name();
            gotDevices << port.device;
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotDevices, devices);
    }

    // The mentions column is a part of the message, not all of it: the wording may change as long
    // as the message still points to the culprit or the remedy.
    void refused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("unknown option") << args("--speed 9600 a.hex") << "speed";
        QTest::newRow("port 0") << args("--port 0 a.hex") << "--port 0";
        QTest::newRow("port too high") << args("--port 257 a.hex") << "from 1 to 256";
        // A range that runs downwards is refused, neither swapped nor taken as empty.
        QTest::newRow("backward range") << args("--ports 5-2 a.hex") << "--ports 5-2";
        QTest::newRow("range of words") << args("--ports a-b a.hex") << "--ports a-b";
        // The clash is found across the two options: 1-3 brings in COM2 again after --port 2.
        QTest::newRow("same port twice") << args("--port 2 --ports 1-3 a.hex") << "COM2";
        QTest::newRow("speed that is no number") << args("--baud fast a.hex") << "--baud fast";
        QTest::newRow("speed 0") << args("--baud 0 a.hex") << "--baud 0";
        // --reset needs --wait beside it. The next two rows give --wait, so that they are refused
        // for their own reason and not for this one.
        QTest::newRow("reset without the wait") << args("--reset dtr a.hex") << "--wait";
        QTest::newRow("unknown reset line") << args("--wait --reset dsr a.hex") << "--reset dsr";
        QTest::newRow("reset time 0")
            << args("--wait --reset rts --reset-time 0 a.hex") << "--reset-time 0";
        QTest::newRow("unknown policy") << args("--on-error retry a.hex") << "retry";
        QTest::newRow("two application files") << args("a.hex b.hex") << "--eeprom";
        QTest::newRow("option without its value") << args("a.hex --eeprom") << "eeprom";
        QTest::newRow("one file as both") << args("--eeprom x x") << "both";
        // The two texts differ, so comparing the arguments as typed would miss that they name one
        // file.
        QTest::newRow("one file as both, spelt twice") << args("--eeprom ./x x") << "both";
    }
    void refused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, mentions);
        const ParsedOptions parsed = parseCliOptions(arguments);
        // An accepted command line has an empty error, which contains none of the expected texts,
        // so wrongly accepting a row fails it too.
        QVERIFY2(parsed.error.contains(mentions), qPrintable(parsed.error));
    }

    // The two int columns application and eeprom are the download flags, 1 for chosen and 0 for
    // not.
    void overSettings_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("application");
        QTest::addColumn<QString>("applicationPath");
        QTest::addColumn<int>("eeprom");
        QTest::addColumn<QString>("eepromPath");
        QTest::addColumn<int>("baudIndex");
        // The settings file chose both of its own files at 9600.
        QTest::newRow("nothing given: the file's choice")
            << args("") << 1 << "file.hex" << 1 << "file.eep" << 3;
        // Naming one file on the command line replaces the whole choice: the EEPROM flag falls
        // from 1 to 0, while its path stays file.eep. The rate 115200 becomes index 9.
        QTest::newRow("application only")
            << args("new.hex --baud 115200") << 1 << "new.hex" << 0 << "file.eep" << 9;
        QTest::newRow("EEPROM only")
            << args("--eeprom new.eep") << 0 << "file.hex" << 1 << "new.eep" << 3;
        QTest::newRow("both") << args("--eeprom new.eep new.hex --baud 1200") << 1 << "new.hex" << 1
                              << "new.eep" << 0;
        // Any other rate goes to the port; no index changes it there.
        QTest::newRow("rate outside the list")
            << args("new.hex --baud 921600") << 1 << "new.hex" << 0 << "file.eep" << -1;
    }
    void overSettings() {
        QFETCH(QStringList, arguments);
        // Stands for the settings read from the file. Its paths and index differ from those the
        // options give, so each row shows which side won.
        LoaderSettings file;
        file.ApplicationFilePath = "file.hex";
        file.EepromFilePath = "file.eep";
        file.DownloadApplication = 1;
        file.DownloadEeprom = 1;
        file.BaudIndex = 3;
        const ParsedOptions parsed = parseCliOptions(arguments);
        QCOMPARE(parsed.error, QString());
        const LoaderSettings settings = applyOptions(parsed.options, file);
        // QTEST compares with the named column of the current row, so these columns need no
        // QFETCH.
        QTEST(settings.DownloadApplication, "application");
        QTEST(settings.ApplicationFilePath, "applicationPath");
        QTEST(settings.DownloadEeprom, "eeprom");
        QTEST(settings.EepromFilePath, "eepromPath");
        QTEST(settings.BaudIndex, "baudIndex");
    }

    // Each protocol option reaches its own field and no other.
    void protocolCharacters_data() {
        // The option is written without its leading dashes; the test puts them in front.
        QTest::addColumn<QString>("option");
        QTest::addColumn<SettingsField>("field");
        QTest::newRow("start") << "start-sequence" << &LoaderSettings::StartDownloadSequence;
        QTest::newRow("ready") << "ready-char" << &LoaderSettings::BootloaderReadyChar;
        QTest::newRow("jump") << "jump-command" << &LoaderSettings::JumpToBootloaderCommand;
        QTest::newRow("active") << "active-char" << &LoaderSettings::BootloaderActiveChar;
        QTest::newRow("page") << "page-error-char" << &LoaderSettings::PageErrorChar;
        QTest::newRow("with errors")
            << "complete-with-errors-char" << &LoaderSettings::FileCompleteWithErrorsChar;
        QTest::newRow("no errors")
            << "complete-no-errors-char" << &LoaderSettings::FileCompleteNoErrorsChar;
        QTest::newRow("checksum") << "checksum-error-char" << &LoaderSettings::ChecksumErrorChar;
        QTest::newRow("line") << "line-complete-char" << &LoaderSettings::LineCompleteChar;
        QTest::newRow("eeprom write") << "eeprom-write-char" << &LoaderSettings::EepromWriteChar;
    }
    void protocolCharacters() {
        QFETCH(QString, option);
        QFETCH(SettingsField, field);
        // Two characters on purpose of the check: the options ending in -char must take a longer
        // text as well.
        const ParsedOptions parsed =
            parseCliOptions({QStringLiteral("--") + option, QStringLiteral("Zz"), "a.hex"});
        QCOMPARE(parsed.error, QString());
        const LoaderSettings defaults;
        // Starts from the defaults and changes the one field and the path, so the comparison of
        // whole settings also catches a value that landed elsewhere. The download flags stay at
        // their defaults here, while naming a.hex sets them, so changing those defaults can upset
        // this test.
        LoaderSettings expected = defaults;
        expected.*field = QStringLiteral("Zz");
        expected.ApplicationFilePath = "a.hex";
        QVERIFY(applyOptions(parsed.options, defaults) == expected);
    }

    // A protocol text is the bytes of the argument, as the settings file's are
    // the bytes of the file: "é" given in UTF-8 goes out as C3 A9.
    void protocolTextsAreTheArgumentsBytes() {
        const ParsedOptions parsed = parseCliOptions(
            {QStringLiteral("--jump-command"), QString::fromUtf8("\xC3\xA9"), "a.hex"});
        QCOMPARE(parsed.error, QString());
        const LoaderSettings settings = applyOptions(parsed.options, LoaderSettings{});
        // Compared as bytes, because the argument is a single character in the QString but must
        // leave as two bytes.
        QCOMPARE(SettingsTextBytes(settings.JumpToBootloaderCommand), QByteArray("\xC3\xA9"));
    }

    void policy_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<ErrorPolicy>("policy");
        QTest::newRow("terminal: ask") << args("a.hex") << true << ErrorPolicy::Ask;
        QTest::newRow("no terminal: the safe answer")
            << args("a.hex") << false << ErrorPolicy::Abort;
        // Ask needs somebody to answer, so without a terminal even an explicit ask becomes Abort.
        QTest::newRow("ask without a terminal")
            << args("--on-error ask a.hex") << false << ErrorPolicy::Abort;
        QTest::newRow("chosen on a terminal")
            << args("--on-error skip a.hex") << true << ErrorPolicy::Skip;
        // Skip and Resend need nobody at the keyboard, so a missing terminal leaves this choice
        // alone.
        QTest::newRow("chosen without one")
            << args("--on-error resend a.hex") << false << ErrorPolicy::Resend;
    }
    void policy() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, interactive);
        const ParsedOptions parsed = parseCliOptions(arguments);
        QCOMPARE(parsed.error, QString());
        QTEST(effectivePolicy(parsed.options, interactive), "policy");
    }

    // What each policy answers, question after question about the same line.
    void policyAnswers_data() {
        // Element i of the answers is the reply to question i + 1 about the same line; the length
        // of the list sets how many questions are put.
        QTest::addColumn<ErrorPolicy>("policy");
        QTest::addColumn<QList<LineAnswer>>("answers");
        using A = QList<LineAnswer>;
        // Three resends, then Abort at the fourth question, so a line that keeps failing cannot be
        // sent for ever.
        QTest::newRow("resend, then give the line up")
            << ErrorPolicy::Resend
            << A{LineAnswer::Resend, LineAnswer::Resend, LineAnswer::Resend, LineAnswer::Abort};
        QTest::newRow("skip") << ErrorPolicy::Skip
                              << A{LineAnswer::Skip, LineAnswer::Skip, LineAnswer::Skip,
                                   LineAnswer::Skip};
        QTest::newRow("abort") << ErrorPolicy::Abort << A{LineAnswer::Abort};
    }
    void policyAnswers() {
        QFETCH(ErrorPolicy, policy);
        QFETCH(QList<LineAnswer>, answers);
        // Questions are counted from 1: for Resend, i = 3 asks for question 4 and must get Abort.
        for (qsizetype i = 0; i < answers.size(); ++i)
            QCOMPARE(policyAnswer(policy, int(i) + 1), answers[i]);
    }

    void typedAnswers_data() {
        QTest::addColumn<QString>("typed");
        // An int column, since LineAnswer has no value for a reply that was not understood; the
        // empty optional from parseLineAnswer is turned into -1.
        QTest::addColumn<int>("answer"); // -1: not understood
        QTest::newRow("r") << "r" << int(LineAnswer::Resend);
        QTest::newRow("word, any case, blanks") << " Skip " << int(LineAnswer::Skip);
        QTest::newRow("a") << "a" << int(LineAnswer::Abort);
        QTest::newRow("empty") << "" << -1;
        // The prompt follows a yes/no question: yes sends the line again.
        QTest::newRow("y") << "y" << int(LineAnswer::Resend);
        QTest::newRow("yes") << "Yes" << int(LineAnswer::Resend);
        // No gives up the download; it does not skip the line.
        QTest::newRow("n") << "n" << int(LineAnswer::Abort);
        QTest::newRow("no") << "no" << int(LineAnswer::Abort);
        // Beginning with a known word is not enough; the whole reply must match.
        QTest::newRow("longer than the word") << "resending" << -1;
    }
    void typedAnswers() {
        QFETCH(QString, typed);
        QFETCH(int, answer);
        const auto parsed = parseLineAnswer(typed);
        QCOMPARE(parsed ? int(*parsed) : -1, answer);
    }

    // A gang's status is its worst target's; a cancelled target (Ctrl+C after
    // another had failed) never hides a failure.
    void gangStatus_data() {
        QTest::addColumn<ExitCode>("first");
        QTest::addColumn<ExitCode>("second");
        QTest::addColumn<ExitCode>("worst");
        // Cancelled outranks Success, yet the rows below show it losing to PortError and
        // CompletedWithErrors.
        QTest::newRow("success, cancelled")
            << ExitCode::Success << ExitCode::Cancelled << ExitCode::Cancelled;
        QTest::newRow("port error, cancelled")
            << ExitCode::PortError << ExitCode::Cancelled << ExitCode::PortError;
        QTest::newRow("cancelled, completed with errors")
            << ExitCode::Cancelled << ExitCode::CompletedWithErrors
            << ExitCode::CompletedWithErrors;
        QTest::newRow("failures by number")
            << ExitCode::FileError << ExitCode::NoAnswer << ExitCode::FileError;
        QTest::newRow("usage above all")
            << ExitCode::Cancelled << ExitCode::Usage << ExitCode::Usage;
    }
    void gangStatus() {
        QFETCH(ExitCode, first);
        QFETCH(ExitCode, second);
        QFETCH(ExitCode, worst);
        QCOMPARE(worse(first, second), worst);
        // Asked both ways round, so a gang's status cannot depend on the order in which its
        // targets are compared.
        QCOMPARE(worse(second, first), worst);
    }
};

QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
