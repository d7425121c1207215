// marnelorvia-bench: the console's receive path and message monitor under a
// flood. A plain writer process sends valid messages at the full rate of a
// 9600-baud line to the real console window, with the monitor shown, on a
// pseudo-terminal. It prints the console's CPU share over the flood, then fills
// the monitor to 10^5 and 10^6 entries and prints the memory each entry takes.

#include "benchsupport.h"
#include "windows/tform1.h"
#include "windows/tform3.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int CharactersPerSecond = 960; // 9600 baud, 8N1
constexpr double CpuPercentGoal = 2;
constexpr double BytesPerEntryGoal = 200;

// Bytes the allocator has handed out and not yet had back.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

double residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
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

int entriesIn(const TForm3& monitor) {
    // The log starts with one empty line above the first entry.
    return int(monitor.Memo1->quantidadeLinhas()) - 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marnelorvia-bench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The console under a receive flood at 9600 baud, monitor shown: its CPU share\n"
        "(goal <= 2 % of a core), then the memory per monitor entry at 10^5 and 10^6\n"
        "entries (goal <= 200 bytes). Runs offscreen unless QT_QPA_PLATFORM says otherwise."));
    parser.addHelpOption();
    parser.addOptions({
        {"seconds", "Length of the flood (default 30).", "s", "30"},
        {"entries", "Largest fill of the monitor (default 1000000).", "n", "1000000"},
    });
    parser.process(app);
    const int seconds = parser.value("seconds").toInt();
    const long largest = parser.value("entries").toLong();
    if (seconds < 1 || largest < 1)
        fail(QStringLiteral("--seconds and --entries need whole numbers of at least 1"));

    std::vector<std::string> messages;
    for (long characters = 0, n = 1; characters < long(seconds) * CharactersPerSecond; ++n) {
        messages.push_back(message(n));
        characters += long(messages.back().size());
    }

    QTemporaryDir folder;
    const int device = posix_openpt(O_RDWR | O_NOCTTY);
    if (!folder.isValid() || device < 0 || grantpt(device) != 0 || unlockpt(device) != 0 ||
        !QFile::link(QString::fromLocal8Bit(ptsname(device)), folder.filePath("COM1")))
        fail(QStringLiteral("cannot set up a pseudo-terminal linked as COM1"));
    int go[2];
    if (pipe(go) != 0)
        fail(QStringLiteral("cannot make a pipe"));
    const pid_t writer = fork();
    if (writer < 0)
        fail(QStringLiteral("cannot start the writer"));
    if (writer == 0)
        flood(device, go[0], messages);
    ::close(go[0]);

    int boxes = 0;
    TForm1 form(folder.path());
    form.definirExibirCaixa([&boxes](const CaixaMensagem&) { ++boxes; });
    form.show();
    form.Monitor1Click();
    form.btnAbrirClick();
    // The opening's read-back requests go out unanswered, and the port list
    // settles after its one-off look at the devices (a second at most).
    runEvents(1500);
    const int before = entriesIn(*form.monitor());

    std::printf("marnelorvia-bench: %zu messages in %d s at %d characters/s, monitor shown\n",
                messages.size(), seconds, CharactersPerSecond);
    std::fflush(stdout);
    QElapsedTimer wall;
    const double cpuAtStart = cpuSecondsNow();
    wall.start();
    if (::write(go[1], "g", 1) != 1)
        fail(QStringLiteral("cannot start the flood"));
    int status = 0;
    QTimer reaper;
    QEventLoop flooding;
    QObject::connect(&reaper, &QTimer::timeout, [&] {
        if (waitpid(writer, &status, WNOHANG) == writer)
            flooding.quit();
    });
    reaper.start(100);
    flooding.exec();
    runEvents(100); // the last message's way through
    const double cpuSeconds = cpuSecondsNow() - cpuAtStart;
    const double wallSeconds = wall.nsecsElapsed() / 1e9;

    const TForm3& monitor = *form.monitor();
    const int logged = entriesIn(monitor) - before;
    const QString last = monitor.Memo1->linha(monitor.Memo1->quantidadeLinhas() - 1);
    const QString expectedLast =
        QStringLiteral("[<] ") + QString::fromLatin1(messages.back().c_str()).chopped(1);
    const bool complete = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                          logged == int(messages.size()) && last == expectedLast && boxes == 0;
    const double cpuPercent = 100 * cpuSeconds / wallSeconds;
    std::printf("  flood: %.1f s, %d of %zu messages logged, last \"%s\", %d boxes\n", wallSeconds,
                logged, messages.size(), qPrintable(last), boxes);
    std::printf("  console CPU: %.3f s, %.2f %% of a core   goal <= %.0f %%   %s\n", cpuSeconds,
                cpuPercent, CpuPercentGoal, met(cpuPercent <= CpuPercentGoal));
    std::fflush(stdout);

    // The monitor filled directly, as the receive path fills it, shown all along.
    form.monitor()->Limpar1Click();
    runEvents(50);
    const double heapAtStart = heapInUse();
    const double residentAtStart = residentBytes();
    QElapsedTimer filling;
    filling.start();
    bool light = true;
    for (long entry = 1, mark = 100000; entry <= largest; ++entry) {
        const std::string text = message(entry);
        form.RegistrarRecebido(QByteArray(text.data(), qsizetype(text.size())));
        if (entry % 1000 == 0)
            QCoreApplication::processEvents();
        if (entry == mark || entry == largest) {
            QCoreApplication::processEvents();
            const double perEntry = (heapInUse() - heapAtStart) / double(entry);
            std::printf("  %8ld entries: %.0f bytes each on the heap (%.0f resident), "
                        "%.1f s to fill   goal <= %.0f   %s\n",
                        entry, perEntry, (residentBytes() - residentAtStart) / double(entry),
                        filling.nsecsElapsed() / 1e9, BytesPerEntryGoal,
                        met(perEntry <= BytesPerEntryGoal));
            std::fflush(stdout);
            light = light && perEntry <= BytesPerEntryGoal;
            mark *= 10;
        }
    }
    const bool allMet = complete && cpuPercent <= CpuPercentGoal && light;
    std::printf("\n%s\n", !complete ? "THE FLOOD WAS NOT LOGGED WHOLE."
                          : allMet  ? "All goals met."
                                    : "A GOAL WAS MISSED.");
    ::close(device);
    return !complete ? 2 : allMet ? 0 : 1;
}
