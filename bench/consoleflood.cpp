// marnelorvia-bench: the console's receive path and message monitor under
// load, each figure beside a baseline run alternately in the same command:
//  - flood: a plain writer process sends valid messages at the full rate of
//    a 9600-baud line to the real console window on a pseudo-terminal; the
//    console's CPU share with the monitor shown, against the same flood with
//    the monitor hidden;
//  - paint: the monitor's paint with a 1 MB entry in view, against a view of
//    short entries;
//  - nocr: the console's peak memory growth while 32 MiB without a CR arrive
//    (behind an error box, then after it), against 1 MiB;
//  - scale: with 10^6 entries in the monitor, the memory each entry takes,
//    a keystroke near the top of the log, a scroll by one row, "Mostrar
//    horário" and a save, each against the same with 10^3 entries.

#include "benchsupport.h"
#include "windows/tform1.h"
#include "windows/tform3.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int CharactersPerSecond = 960; // 9600 baud, 8N1
constexpr double CpuPercentGoal = 2;
constexpr double BytesPerEntryGoal = 100;
constexpr double KeystrokeMsGoal = 50;
constexpr double ToggleMsGoal = 200;
constexpr double SaveMsGoal = 400; // the file written whole, flushed to the disk
constexpr double PaintMsGoal = 50;
constexpr double NoCrGrowthGoalMiB = 8; // bounded: far below the input

// Bytes the allocator has handed out and not yet had back.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

// A version answer: valid, logged, and asks nothing more of the console.
std::string message(long number) {
    char text[32];
    std::snprintf(text, sizeof text, "5;V1.30-%06ld;\r", number % 1000000);
    return text;
}

// The writer: waits for the go, then sends each message when a 9600-baud line
// would have finished the one before. Only plain system calls after fork().
[[noreturn]] void flood(int terminal, int go, const std::vector<std::string>& messages) {
    char byte = 0;
    if (::read(go, &byte, 1) != 1)
        ::_exit(1);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (const std::string& text : messages) {
        const long long ns =
            next.tv_nsec + (long long)text.size() * 1'000'000'000LL / CharactersPerSecond;
        next.tv_sec += time_t(ns / 1'000'000'000);
        next.tv_nsec = long(ns % 1'000'000'000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        if (::write(terminal, text.data(), text.size()) != ssize_t(text.size()))
            ::_exit(1);
    }
    ::_exit(0);
}

void runEvents(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether every row of the monitor's view that holds text has ink in
// `image`: a paint that drew nothing is no figure.
bool drewEveryRow(const MemoRegistro& memo, const QImage& image) {
    const int spacing = memo.fontMetrics().lineSpacing();
    const QRgb base = memo.palette().color(QPalette::Base).rgb();
    const QStringList rows = memo.fileirasEmVista();
    for (int r = 0; r < rows.size(); ++r) {
        if (rows[r].trimmed().isEmpty())
            continue;
        bool inked = false;
        const int top = MemoRegistro::Margem + r * spacing;
        for (int y = top; y < top + spacing && y < image.height() && !inked; ++y)
            for (int x = MemoRegistro::Margem; x < image.width() - MemoRegistro::Margem; ++x)
                if (qAbs(qGray(image.pixel(x, y)) - qGray(base)) > 60) {
                    inked = true;
                    break;
                }
        if (!inked)
            return false;
    }
    return !rows.isEmpty();
}

int entriesIn(const TForm3& monitor) {
    // The log starts with one empty line above the first entry.
    return int(monitor.Memo1->quantidadeLinhas()) - 1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The medians of a figure and of its baseline, their ratio, and the goal
// the figure is held to (at most `goal`).
bool verdict(const char* figure, const std::vector<double>& values, const char* baseline,
             const std::vector<double>& baselineValues, const char* unit, double goal) {
    const double a = median(values), b = median(baselineValues);
    std::printf("  median: %s %.3f %s, %s (baseline) %.3f %s, ratio %.2f   goal <= %.0f %s   %s\n",
                figure, a, unit, baseline, b, unit, b > 0 ? a / b : 0, goal, unit, met(a <= goal));
    std::fflush(stdout);
    return a <= goal;
}

struct Pty {
    int master = -1;
    QTemporaryDir folder;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (!folder.isValid() || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            !QFile::link(QString::fromLocal8Bit(ptsname(master)), folder.filePath("COM1")))
            fail(QStringLiteral("cannot set up a pseudo-terminal linked as COM1"));
    }
    ~Pty() { ::close(master); }
};

// Runs the event loop until `child` has ended; its exit status.
int waitWithEvents(pid_t child) {
    int status = 0;
    QTimer reaper;
    QEventLoop loop;
    QObject::connect(&reaper, &QTimer::timeout, [&] {
        if (waitpid(child, &status, WNOHANG) == child)
            loop.quit();
    });
    reaper.start(50);
    loop.exec();
    return status;
}

struct FloodRun {
    double cpuPercent = 0;
    bool complete = false;
};

// One flood of `messages` into a fresh console window.
FloodRun floodOnce(const std::vector<std::string>& messages, bool monitorShown) {
    Pty pty;
    int go[2];
    if (pipe(go) != 0)
        fail(QStringLiteral("cannot make a pipe"));
    const pid_t writer = fork();
    if (writer < 0)
        fail(QStringLiteral("cannot start the writer"));
    if (writer == 0)
        flood(pty.master, go[0], messages);
    ::close(go[0]);

    int boxes = 0;
    TForm1 form(pty.folder.path());
    form.definirExibirCaixa([&boxes](const CaixaMensagem&) { ++boxes; });
    form.show();
    if (monitorShown)
        form.Monitor1Click();
    form.btnAbrirClick();
    // The opening's read-back requests go out unanswered, and the port list
    // settles after its one-off look at the devices (a second at most).
    runEvents(1500);
    const int before = entriesIn(*form.monitor());

    QElapsedTimer wall;
    const double cpuAtStart = cpuSecondsNow();
    wall.start();
    if (::write(go[1], "g", 1) != 1)
        fail(QStringLiteral("cannot start the flood"));
    ::close(go[1]);
    const int status = waitWithEvents(writer);
    runEvents(100); // the last message's way through
    FloodRun run;
    run.cpuPercent = 100 * (cpuSecondsNow() - cpuAtStart) / (wall.nsecsElapsed() / 1e9);
    const TForm3& monitor = *form.monitor();
    const QString last = monitor.Memo1->linha(monitor.Memo1->quantidadeLinhas() - 1);
    run.complete =
        WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        entriesIn(monitor) - before == int(messages.size()) && boxes == 0 &&
        last == QStringLiteral("[<] ") + QString::fromLatin1(messages.back().c_str()).chopped(1);
    form.monitor()->hide();
    return run;
}

bool benchFlood(int seconds, int rounds) {
    std::vector<std::string> messages;
    for (long characters = 0, n = 1; characters < long(seconds) * CharactersPerSecond; ++n) {
        messages.push_back(message(n));
        characters += long(messages.back().size());
    }
    std::printf("flood: %zu messages in %d s at %d characters/s, %d rounds, platform %s\n",
                messages.size(), seconds, CharactersPerSecond, rounds,
                qPrintable(QGuiApplication::platformName()));
    std::vector<double> shown, hidden;
    bool complete = true;
    for (int round = 0; round < rounds; ++round) {
        for (bool monitorShown : {true, false}) {
            const FloodRun run = floodOnce(messages, monitorShown);
            complete = complete && run.complete;
            (monitorShown ? shown : hidden).push_back(run.cpuPercent);
            std::printf("  round %d, monitor %s: %.2f %% of a core%s\n", round + 1,
                        monitorShown ? "shown " : "hidden", run.cpuPercent,
                        run.complete ? "" : "  (NOT LOGGED WHOLE)");
            std::fflush(stdout);
        }
    }
    const bool fast =
        verdict("monitor shown", shown, "hidden", hidden, "% of a core", CpuPercentGoal);
    return complete && fast;
}

// A monitor shown with `entry` last in its log and in view; the time of each
// of `paints` repaints, after a first one that lays out what is in view.
std::vector<double> paintTimes(const QString& entry, int paints, double* firstMs) {
    TForm3 monitor;
    for (int i = 0; i < 20; ++i)
        monitor.RegistrarEnviado("3;1;");
    monitor.show();
    runEvents(200);
    QElapsedTimer t;
    t.start();
    monitor.Memo1->acrescentarLinha(entry);
    monitor.Memo1->atualizar(true);
    // grab() renders through the paint event, whatever the platform shows.
    QWidget* view = monitor.Memo1->viewport();
    const QImage first = view->grab().toImage();
    *firstMs = t.nsecsElapsed() / 1e6;
    // Each row must show its text, or the figures below time nothing.
    if (!drewEveryRow(*monitor.Memo1, first))
        fail(QStringLiteral("the monitor's paint left rows of text blank"));
    std::vector<double> times;
    for (int i = 0; i < paints; ++i) {
        t.start();
        const QImage image = view->grab().toImage();
        times.push_back(t.nsecsElapsed() / 1e6);
        if (!drewEveryRow(*monitor.Memo1, image))
            fail(QStringLiteral("the monitor's paint left rows of text blank"));
    }
    return times;
}

bool benchPaint(int rounds) {
    // No word boundary anywhere: the worst case for wrapping.
    const QString huge = QStringLiteral("[<] ") + QString(1 << 20, QLatin1Char('z'));
    const QString shortEntry = QStringLiteral("[<] 5;V1.30-000001;");
    std::printf("paint: the monitor with a 1 MB entry in view, against short entries, %d rounds\n",
                rounds);
    std::vector<double> big, small;
    for (int round = 0; round < rounds; ++round) {
        double firstBig = 0, firstSmall = 0;
        const std::vector<double> b = paintTimes(huge, 20, &firstBig);
        const std::vector<double> s = paintTimes(shortEntry, 20, &firstSmall);
        big.push_back(median(b));
        small.push_back(median(s));
        std::printf("  round %d: 1 MB entry %.3f ms per paint (first, laying it out: %.0f ms); "
                    "short entries %.3f ms\n",
                    round + 1, big.back(), firstBig, small.back());
        std::fflush(stdout);
    }
    return verdict("1 MB entry", big, "short entries", small, "ms per paint", PaintMsGoal);
}

// Peak resident size, from the kernel's high-water mark.
double peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024;
}

// The child of benchNoCr: a console window receives `bytes` without a CR,
// first with an error box up for two seconds, then after it; prints its
// peak memory growth in bytes.
int noCrChild(qint64 bytes) {
    Pty pty;
    AoFecharCaixa answer;
    TForm1 form(pty.folder.path());
    form.definirExibirCaixa(
        [&answer](const CaixaMensagem&, AoFecharCaixa aoFechar) { answer = std::move(aoFechar); });
    form.show();
    form.Monitor1Click();
    form.btnAbrirClick();
    runEvents(1500);
    const double before = peakResidentBytes();
    const pid_t writer = fork();
    if (writer == 0) {
        const std::string bad = "x;\r";
        if (::write(pty.master, bad.data(), bad.size()) != ssize_t(bad.size()))
            ::_exit(1);
        std::string block(64 * 1024, 'z');
        for (qint64 sent = 0; sent < bytes;) {
            const ssize_t n = ::write(pty.master, block.data(),
                                      size_t(std::min<qint64>(64 * 1024, bytes - sent)));
            if (n < 0 && errno != EINTR)
                ::_exit(1);
            sent += std::max<ssize_t>(n, 0);
        }
        ::_exit(0);
    }
    QTimer::singleShot(2000, [&answer] {
        if (answer)
            std::exchange(answer, {})();
    });
    const int status = waitWithEvents(writer);
    runEvents(500);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("%.0f %d\n", peakResidentBytes() - before, ok ? 1 : 0);
    return ok ? 0 : 2;
}

bool benchNoCr(const QString& program, int rounds) {
    constexpr qint64 Big = qint64(32) << 20, Small = qint64(1) << 20;
    std::printf("nocr: peak memory growth while bytes without a CR arrive (an error box up for "
                "the first 2 s), 32 MiB against 1 MiB, %d rounds\n",
                rounds);
    std::vector<double> big, small;
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        for (qint64 bytes : {Big, Small}) {
            QProcess child;
            child.start(program, {QStringLiteral("--nocr-child"), QString::number(bytes)});
            if (!child.waitForFinished(300000))
                fail(QStringLiteral("the no-CR run did not end"));
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            const double growth = fields.value(0).toDouble() / (1 << 20);
            ok = ok && child.exitCode() == 0 && fields.value(1) == "1";
            (bytes == Big ? big : small).push_back(growth);
            std::printf("  round %d, %2lld MiB: peak grew %.1f MiB%s\n", round + 1, bytes >> 20,
                        growth, child.exitCode() == 0 ? "" : "  (FAILED)");
            std::fflush(stdout);
        }
    }
    const bool bounded = verdict("32 MiB grew", big, "1 MiB", small, "MiB", NoCrGrowthGoalMiB);
    return ok && bounded;
}

struct ScaleRun {
    double bytesPerEntry = 0;
    double keystrokeMs = 0;
    double scrollMs = 0;
    double toggleMs = 0;
    double saveMs = 0;
    bool drawn = true;
};

double msOf(const std::function<void()>& action) {
    QElapsedTimer t;
    t.start();
    action();
    return t.nsecsElapsed() / 1e6;
}

// A console whose monitor holds `entries` entries, filled as the receive
// path fills it, shown; then the operator's actions on it, each with the
// repaint it causes, each checked to have drawn its rows.
ScaleRun scaleOnce(long entries) {
    ScaleRun run;
    malloc_trim(0);
    TForm1 form(QDir::tempPath());
    QTemporaryDir folder;
    const QString saved = folder.filePath(QStringLiteral("monitor.txt"));
    form.monitor()->definirPedirCaminho(
        [&saved](TForm3::AoEscolherCaminho choose) { choose(saved); });
    int boxes = 0;
    form.definirExibirCaixa([&boxes](const CaixaMensagem&) { ++boxes; });
    form.show();
    form.Monitor1Click();
    runEvents(50);
    const double heapShown = heapInUse();
    for (long entry = 1; entry <= entries; ++entry) {
        const std::string text = message(entry);
        form.RegistrarRecebido(QByteArray(text.data(), qsizetype(text.size())));
        if (entry % 1000 == 0)
            QCoreApplication::processEvents();
    }
    runEvents(250); // the view catches up
    run.bytesPerEntry = (heapInUse() - heapShown) / double(entries);

    TForm3& monitor = *form.monitor();
    MemoRegistro& memo = *monitor.Memo1;
    QWidget* view = memo.viewport();
    const auto drawn = [&] {
        memo.clearFocus();
        QCoreApplication::processEvents();
        const bool ok = drewEveryRow(memo, view->grab().toImage());
        memo.setFocus();
        return ok;
    };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&memo, &event);
    };
    memo.setFocus();
    // To the top of the log, the caret on the third line, then one key.
    press(Qt::Key_Home, Qt::ControlModifier, {});
    press(Qt::Key_Down, Qt::NoModifier, {});
    press(Qt::Key_Down, Qt::NoModifier, {});
    QCoreApplication::processEvents();
    run.keystrokeMs = msOf([&] {
        press(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::processEvents();
    });
    run.drawn = drawn() && memo.linha(2).startsWith(u'x');
    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    run.scrollMs = msOf([&] {
        memo.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCoreApplication::processEvents();
    });
    run.drawn = drawn() && run.drawn;
    run.toggleMs = msOf([&] {
        monitor.findChild<QAction*>(QStringLiteral("MostrarHorario1"))->setChecked(true);
        QCoreApplication::processEvents();
    });
    run.drawn = drawn() && run.drawn && memo.fileirasEmVista().value(0).contains(u':');
    run.saveMs =
        msOf([&] { monitor.findChild<QAction*>(QStringLiteral("SalvarComo1"))->trigger(); });
    run.drawn = run.drawn && boxes == 0 && QFileInfo(saved).size() > entries * 20;
    return run;
}

bool benchScale(long largest, int rounds) {
    const long small = 1000;
    std::printf("scale: the monitor with %ld entries, against %ld, %d rounds\n", largest, small,
                rounds);
    std::vector<ScaleRun> big, little;
    bool drawn = true;
    for (int round = 0; round < rounds; ++round) {
        for (const long entries : {largest, small}) {
            const ScaleRun run = scaleOnce(entries);
            drawn = drawn && run.drawn;
            (entries == largest ? big : little).push_back(run);
            std::printf("  round %d, %7ld entries: %.0f B per entry; keystroke %.2f ms, scroll "
                        "%.2f ms, times shown %.1f ms, save %.1f ms%s\n",
                        round + 1, entries, run.bytesPerEntry, run.keystrokeMs, run.scrollMs,
                        run.toggleMs, run.saveMs, run.drawn ? "" : "  (ROWS NOT DRAWN)");
            std::fflush(stdout);
        }
    }
    const auto column = [](const std::vector<ScaleRun>& runs, double ScaleRun::*field) {
        std::vector<double> values;
        for (const ScaleRun& run : runs)
            values.push_back(run.*field);
        return values;
    };
    bool met = true;
    const auto judge = [&](const char* figure, double ScaleRun::*field, const char* unit,
                           double goal) {
        met = verdict(figure, column(big, field), "10^3 entries", column(little, field), unit,
                      goal) &&
              met;
    };
    judge("memory per entry", &ScaleRun::bytesPerEntry, "B", BytesPerEntryGoal);
    judge("keystroke", &ScaleRun::keystrokeMs, "ms", KeystrokeMsGoal);
    judge("scroll", &ScaleRun::scrollMs, "ms", KeystrokeMsGoal);
    judge("Mostrar horario", &ScaleRun::toggleMs, "ms", ToggleMsGoal);
    judge("save", &ScaleRun::saveMs, "ms", SaveMsGoal);
    // A figure whose paint drew nothing times nothing.
    if (!drawn)
        std::printf("  A PAINT LEFT ROWS BLANK: the times above do not count\n");
    return met && drawn;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marnelorvia-bench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The console's receive path and monitor under load, each beside a baseline run\n"
        "alternately: CPU under a 9600-baud flood with the monitor shown (goal <= 2 % of\n"
        "a core; baseline: hidden), paint with a 1 MB entry in view (goal < 50 ms;\n"
        "baseline: short entries), peak memory growth under 32 MiB without a CR (goal\n"
        "<= 8 MiB; baseline: 1 MiB), and with 10^6 monitor entries against 10^3: the\n"
        "memory per entry (goal <= 100 bytes), a keystroke and a scroll (goal <= 50 ms),\n"
        "\"Mostrar horario\" (goal <= 200 ms) and a save (goal <= 400 ms). Runs\n"
        "offscreen unless QT_QPA_PLATFORM says otherwise; for a real X server run it\n"
        "under xvfb-run with QT_QPA_PLATFORM=xcb."));
    parser.addHelpOption();
    parser.addOptions({
        {"seconds", "Length of each flood (default 30).", "s", "30"},
        {"rounds", "Alternations of each figure and its baseline (default 3).", "n", "3"},
        {"entries", "Largest fill of the monitor (default 1000000).", "n", "1000000"},
        {"only", "Run one part: flood, paint, nocr or scale.", "part"},
        {"nocr-child", "(internal) one run of the no-CR part.", "bytes"},
    });
    parser.process(app);
    if (parser.isSet("nocr-child"))
        return noCrChild(parser.value("nocr-child").toLongLong());
    const int seconds = parser.value("seconds").toInt();
    const int rounds = parser.value("rounds").toInt();
    const long largest = parser.value("entries").toLong();
    const QString only = parser.value("only");
    if (seconds < 1 || rounds < 1 || largest < 1)
        fail(QStringLiteral("--seconds, --rounds and --entries need whole numbers of at least 1"));
    const QStringList parts{"flood", "paint", "nocr", "scale"};
    if (!only.isEmpty() && !parts.contains(only))
        fail(QStringLiteral("--only takes flood, paint, nocr or scale"));
    const auto runs = [&only](const char* part) { return only.isEmpty() || only == part; };

    bool allMet = true;
    if (runs("flood"))
        allMet = benchFlood(seconds, rounds) && allMet;
    if (runs("paint"))
        allMet = benchPaint(rounds) && allMet;
    if (runs("nocr"))
        allMet = benchNoCr(QCoreApplication::applicationFilePath(), rounds) && allMet;
    if (runs("scale"))
        allMet = benchScale(largest, rounds) && allMet;
    std::printf("\n%s\n", allMet ? "All goals met." : "A GOAL WAS MISSED.");
    return allMet ? 0 : 1;
}
