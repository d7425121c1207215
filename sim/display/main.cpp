// marnel-display-sim: a virtual display module on a pseudo-terminal, linked
// as COM<n> beside the console so that "COM n" in the console reaches it.

#include "common/programfolder.h"
#include "common/signalwatcher.h"
#include "display/lcdview.h"
#include "display/textformat.h"
#include "display/virtualdisplay.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTextStream>
#include <QVBoxLayout>

#include <csignal>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {
constexpr auto programName = "marnel-display-sim";
constexpr auto consoleName = "MarnelOrvia";

// One stream for the whole program, built at first use. Text stays in its buffer until Qt::endl or
// flush(), so a message that must appear at once needs one of them.
QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

QTextStream& err() {
    static QTextStream stream(stderr);
    return stream;
}

// What the command line asks for. `send` without a value means the option was absent, while an
// option given as an empty string holds an empty array. `display` goes to VirtualDisplay; the rest
// is for main().
struct Settings {
    DisplayOptions display;
    QString folder; // empty: next to the console
    int port = 1;
    std::optional<QByteArray> send;
    bool text = false;
};

// Parses before any QApplication exists, because the kind of application
// (with or without windows) depends on the options.
std::optional<Settings> parseArguments(const QStringList& arguments, int* exitCode) {
    // Nullopt tells main() to end with *exitCode: 0 after the help text, 2 after a bad argument.
    // On success *exitCode is not written.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A virtual character-LCD display module on a pseudo-terminal.\n"
                       "It links the terminal as COM<n> in a folder (by default the console's\n"
                       "files folder), so that the console's \"COM n\" opens it."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption folder(
        QStringLiteral("folder"),
        QStringLiteral(
            "Create the COM link in <dir>. Default: %1's files folder. For an installed %1 "
            "(one that finds ../share/applications/org.marnelorvia.MarnelOrvia.desktop from its "
            "own folder) that is the user's folder "
            "~/.config/%1 ($XDG_CONFIG_HOME/%1 when set), for root too; for any other copy, such "
            "as a build, %1's own folder when it may write there or its settings file there "
            "exists and is writable, else the user's folder.")
            .arg(QLatin1String(consoleName)),
        QStringLiteral("dir"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Link as COM<n>, 1 to 16. Default: 1."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption columns(QStringLiteral("columns"),
                                     QStringLiteral("Columns, 1 to 40. Default: 16."),
                                     QStringLiteral("c"), QStringLiteral("16"));
    const QCommandLineOption lines(QStringLiteral("lines"),
                                   QStringLiteral("Lines, 1 to 4. Default: 4."),
                                   QStringLiteral("l"), QStringLiteral("4"));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Answer <ms> after each request. Default: 0."),
                                   QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("Apply commands but never answer."));
    const QCommandLineOption send(
        QStringLiteral("send"),
        QStringLiteral("Send <bytes> towards the console once started; escapes \\r \\n \\t "
                       "\\0 \\\\ \\xHH. The bytes wait in the line until the console reads."),
        QStringLiteral("bytes"));
    const QCommandLineOption text(
        QStringLiteral("text"),
        QStringLiteral("No window: print the display and the traffic to the terminal."));
    parser.addOptions({help, folder, port, columns, lines, delay, silent, send, text});

    const auto fail = [exitCode](const QString& why) -> std::optional<Settings> {
        err() << programName << ": " << why << "\nTry '" << programName << " --help'.\n";
        err().flush();
        *exitCode = 2;
        return std::nullopt;
    };
    // parse() hands errors back, where process() would print them and exit by itself, leaving the
    // exit code out of our hands.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Checked before the values, so `--port 99 --help` shows the help and gives 0. An unknown
    // option beside --help has already failed above with 2.
    if (parser.isSet(help)) {
        // No application object exists yet to name the program in the usage line.
        out() << parser.helpText().replace(QLatin1String("<executable_name>"),
                                           QLatin1String(programName));
        out().flush();
        *exitCode = 0;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));

    // Both limits are included. Text that is no whole number or does not fit an int clears `ok`,
    // so `--port 2x` and `--port 17` both end as nullopt. An option left out goes the same way
    // with its default text, such as "16" for the columns.
    const auto integer = [&parser](const QCommandLineOption& option, int low,
                                   int high) -> std::optional<int> {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < low || value > high)
            return std::nullopt;
        return value;
    };
    Settings settings;
    const auto portValue = integer(port, 1, 16);
    if (!portValue)
        return fail(QStringLiteral("--port must be a number from 1 to 16"));
    settings.port = *portValue;
    // The limits are the module's own, so a geometry accepted here passes through its clamping
    // unchanged.
    const auto columnsValue = integer(columns, 1, DisplayModule::maxColumns);
    const auto linesValue = integer(lines, 1, DisplayModule::maxLines);
    if (!columnsValue || !linesValue)
        return fail(QStringLiteral("the display is 1 to %1 columns by 1 to %2 lines")
                        .arg(DisplayModule::maxColumns)
                        .arg(DisplayModule::maxLines));
    settings.display.columns = *columnsValue;
    settings.display.lines = *linesValue;
    // At most ten minutes. With 0 an answer goes out straight from the handling of its frame, with
    // no timer.
    const auto delayValue = integer(delay, 0, 600000);
    if (!delayValue)
        return fail(QStringLiteral("--delay must be a number of milliseconds, 0 to 600000"));
    settings.display.answerDelayMs = *delayValue;
    settings.display.silent = parser.isSet(silent);
    if (parser.isSet(send)) {
        QString why;
        settings.send = unescapeBytes(parser.value(send), &why);
        if (!settings.send)
            return fail(QStringLiteral("--send: %1").arg(why));
    }
    settings.folder = parser.value(folder);
    settings.text = parser.isSet(text);
    return settings;
}

// Tells whether a QApplication can be expected to start; Qt aborts the process when its platform
// plugin cannot, which is too late for a fallback to text. The platform name is compared by its
// start because arguments may follow it: `vnc:size=640x480` passes with neither display variable
// set.
bool graphicalDisplayAvailable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (const char* headless : {"offscreen", "minimal", "vnc", "linuxfb", "eglfs"})
        if (platform.startsWith(headless))
            return true;
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

// The block printed at the end shows the greeting, which the display's constructor wrote before
// anything could listen. For one frame the output is the frame, the display if it changed, then
// the answer, which comes later when there is a delay. Bytes from sendRaw() raise no answerSent,
// so they do not appear here. The lambda for stateChanged refers to `display`, whose own end also
// ends the connection.
void printTraffic(VirtualDisplay& display) {
    QObject::connect(&display, &VirtualDisplay::frameReceived, [](const QByteArray& frame) {
        out() << "[<] " << escapeBytes(frame) << Qt::endl;
    });
    QObject::connect(&display, &VirtualDisplay::answerSent, [](const QByteArray& bytes) {
        out() << "[>] " << escapeBytes(bytes) << Qt::endl;
    });
    QObject::connect(&display, &VirtualDisplay::stateChanged,
                     [&display] { out() << renderDisplayText(display.module()) << Qt::endl; });
    out() << renderDisplayText(display.module()) << Qt::endl;
}

// The LCD view keeps a reference to the display's module, so the window must be gone before
// `display` is. Its child widgets belong to it and are deleted with it.
std::unique_ptr<QWidget> makeWindow(VirtualDisplay& display, const QString& linkName) {
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("displaySimWindow"));
    window->setWindowTitle(QStringLiteral("Virtual display - %1").arg(linkName));
    auto* layout = new QVBoxLayout(window.get());
    auto* lcd = new LcdView(display.module(), window.get());
    auto* status = new QLabel(window.get());
    status->setObjectName(QStringLiteral("statusLabel"));
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(lcd, 0, Qt::AlignCenter);
    layout->addWidget(status);
    // The window takes its size from the size hints, so it grows or shrinks when a refresh
    // announces another geometry.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    const QString where =
        QStringLiteral("%1 \u2192 %2").arg(display.linkPath(), display.devicePath());
    status->setText(where);
    // Naming the receiver `lcd` here, and `status` below, cuts the connection when the widget is
    // deleted, so a late signal finds nobody.
    QObject::connect(&display, &VirtualDisplay::stateChanged, lcd, &LcdView::refresh);
    QObject::connect(
        &display, &VirtualDisplay::frameReceived, status, [status, where](const QByteArray& frame) {
            status->setText(QStringLiteral("%1\nlast frame: %2").arg(where, escapeBytes(frame)));
        });
    return window;
}
} // namespace

int main(int argc, char** argv) {
    // Gathered by hand because QCoreApplication::arguments() works only once an application object
    // exists.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments += QString::fromLocal8Bit(argv[i]);
    int exitCode = 0;
    std::optional<Settings> settings = parseArguments(arguments, &exitCode);
    if (!settings)
        return exitCode;

    // Changed in the settings, not just reported, because the choice of application and of output
    // below both look at `text`.
    if (!settings->text && !graphicalDisplayAvailable()) {
        err() << programName
              << ": no graphical display (DISPLAY or WAYLAND_DISPLAY unset); using --text mode\n";
        err().flush();
        settings->text = true;
    }
    // Locals are destroyed in reverse order, so the application outlives the display, its timers
    // and the window.
    std::unique_ptr<QCoreApplication> app;
    if (settings->text)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    // Ctrl+C and kills end the event loop, so the link is removed on the normal way out.
    SignalWatcher unixSignals;
    QObject::connect(&unixSignals, &SignalWatcher::caught, app.get(), &QCoreApplication::quit);
    if (!unixSignals.watch({SIGINT, SIGTERM, SIGHUP})) {
        err() << programName << ": cannot watch for signals; Ctrl+C would leave the link behind\n";
        return 1;
    }

    const QString folder =
        settings->folder.isEmpty()
            ? linkFolderOf(
                  {QLatin1String(consoleName), QStringLiteral("../../console"),
                   QStringLiteral("../share/applications/org.marnelorvia.MarnelOrvia.desktop"),
                   MarkKind::File, QStringLiteral("MarnelOrvia.INI")})
            : settings->folder;
    const QString linkName = QStringLiteral("COM%1").arg(settings->port);
    // A --folder of `sim` with `--port 3` gives `sim/COM3`.
    const QString linkPath = QDir(folder).filePath(linkName);
    VirtualDisplay display(settings->display);
    QString error;
    if (!QFileInfo(folder).isDir()) {
        err() << programName << ": the folder " << folder
              << " does not exist (build the console first, or pass --folder)\n";
        return 1;
    }
    if (!display.start(linkPath, &error)) {
        err() << programName << ": " << error << '\n';
        return 1;
    }
    out() << programName << ": " << linkPath << " -> " << display.devicePath() << " ("
          << display.columns() << " x " << display.lines() << ")" << Qt::endl;

    std::unique_ptr<QWidget> window;
    if (settings->text) {
        printTraffic(display);
    } else {
        window = makeWindow(display, linkName);
        window->show();
    }
    // Comes after start(), since the bytes need an open terminal. They ignore --silent and
    // --delay.
    if (settings->send)
        display.sendRaw(*settings->send);

    // Runs until a watched signal or, with a window, until it is closed: QApplication quits with
    // its last window.
    const int result = app->exec();
    // The window goes first, while the module it draws still exists. stop() then removes the link
    // before the exit code is returned.
    window.reset();
    display.stop();
    return result;
}
