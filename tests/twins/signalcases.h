// The cases of signals.txt as each side's tests use them, and what a test
// needs to see a real process's handling of a signal from outside.
#pragma once

#include "twintable.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

struct SignalCase {
    int number = 0;
    bool inheritedIgnored = false;
    QString moment; // "at start" or "box up"
    bool ends = false;

    // A signal of the three that the case leaves to its default: it ends the
    // program afterwards, the way the case's own signal would have.
    int other() const { return number == SIGTERM ? SIGINT : SIGTERM; }
};
Q_DECLARE_METATYPE(SignalCase)

inline SignalCase signalCaseOf(const TwinRow& row) {
    SignalCase c;
    const QString name = row["signal"];
    c.number = name == u"SIGTERM"  ? SIGTERM
               : name == u"SIGINT" ? SIGINT
               : name == u"SIGHUP" ? SIGHUP
                                   : 0;
    const QString inherited = row["inherited"];
    c.inheritedIgnored = inherited == u"ignored";
    c.moment = row["moment"];
    const QString outcome = row["outcome"];
    c.ends = outcome == u"ends";
    if (c.number == 0 || (!c.inheritedIgnored && inherited != u"default") ||
        (c.moment != u"at start" && c.moment != u"box up") || (!c.ends && outcome != u"stays"))
        qFatal("signals.txt:%d: a value no side knows", row.lineNumber);
    return c;
}

// A data function's rows: the cases of signals.txt at the moments this side
// has, in a column "signalCase".
inline void addSignalCases(const QStringList& moments) {
    QTest::addColumn<SignalCase>("signalCase");
    const TwinTable table = readTwinTable(QStringLiteral("signals.txt"));
    for (const TwinRow& row : table.rows) {
        const SignalCase c = signalCaseOf(row);
        if (!moments.contains(c.moment))
            continue;
        const QString tag = QStringLiteral("signals.txt:%1 %2 %3 %4")
                                .arg(row.lineNumber)
                                .arg(row["signal"], row["inherited"], c.moment);
        QTest::newRow(qPrintable(tag)) << c;
    }
}

// One of the signal masks of /proc/PID/status ("SigCgt", "SigIgn").
inline quint64 signalMask(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = status.readAll();
    const QByteArray key = QByteArray(field) + ':';
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return 0;
    const qsizetype end = text.indexOf('\n', at);
    return text.mid(at + key.size(), end - at - key.size()).trimmed().toULongLong(nullptr, 16);
}

inline bool inMask(quint64 mask, int number) {
    return mask & (quint64(1) << (number - 1));
}

// The program is ready for the case: it catches every one of the three
// signals that it was not started ignoring.
inline bool catchesItsSignals(qint64 pid, const SignalCase& c) {
    const quint64 caught = signalMask(pid, "SigCgt");
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        if (!(c.inheritedIgnored && number == c.number) && !inMask(caught, number))
            return false;
    return true;
}

// Starts `process` with the case's signal ignored when the case inherits it
// so: the handling a program is started with survives exec, as under nohup.
inline void inheritSignal(QProcess& process, const SignalCase& c) {
    if (!c.inheritedIgnored)
        return;
    const int number = c.number;
    process.setChildProcessModifier([number] { ::signal(number, SIG_IGN); });
}

// A copy of a program in a folder of its own: a copy that is not installed
// keeps its files beside itself, so each run has a files folder of its own.
struct ProgramCopy {
    QTemporaryDir folder;
    QString path;
    explicit ProgramCopy(const QString& program) {
        path = folder.filePath(QFileInfo(program).fileName());
        if (!QFile::copy(program, path))
            qFatal("cannot copy %s", qPrintable(program));
    }
    QString file(const QString& name) const { return folder.filePath(name); }
};

// How a real process met one case.
struct SignalRun {
    bool ready = false;      // it came to catch its signals
    bool keptIgnored = true; // an inherited ignored signal was still ignored then
    bool stayed = false;     // it was still running after the signal
    bool normalExit = false;
    int exitCode = -1;
    QByteArray errors;
};

// Starts the program as the case says, waits until it catches its signals
// (and `started` holds, if given), sends the case's signal, and for a case
// that stays checks that it goes on (`stillWorking` may look closer) before
// ending it with another signal.
inline SignalRun runSignalCase(const QString& program, const QStringList& arguments,
                               const SignalCase& c, const std::function<bool()>& stillWorking = {},
                               const std::function<bool()>& started = {}) {
    SignalRun run;
    QProcess process;
    inheritSignal(process, c);
    process.start(program, arguments);
    if (!process.waitForStarted())
        qFatal("cannot start %s", qPrintable(program));
    const qint64 pid = process.processId();
    run.ready = QTest::qWaitFor(
        [&] { return catchesItsSignals(pid, c) && (!started || started()); }, 10000);
    if (run.ready) {
        if (c.inheritedIgnored)
            run.keptIgnored = inMask(signalMask(pid, "SigIgn"), c.number) &&
                              !inMask(signalMask(pid, "SigCgt"), c.number);
        ::kill(pid_t(pid), c.number);
        if (!c.ends) {
            run.stayed = !process.waitForFinished(300) && (!stillWorking || stillWorking());
            ::kill(pid_t(pid), c.other());
        }
    }
    if (!run.ready || !process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    run.normalExit = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError();
    return run;
}

// A copy of the program run at start for its case; a case the program stays
// through must leave `closingFile`, which it writes as it closes, unwritten.
inline SignalRun runCopyAtStart(const ProgramCopy& copy, const QString& closingFile,
                                const SignalCase& c) {
    return runSignalCase(copy.path, {}, c, [&] { return !QFileInfo::exists(closingFile); });
}

// This process's disposition of the case's signal set as the case inherits
// it, for as long as the object lives; the one before is put back after.
class InheritedDisposition {
public:
    explicit InheritedDisposition(const SignalCase& c)
        : m_number(c.number),
          m_before(std::signal(c.number, c.inheritedIgnored ? SIG_IGN : SIG_DFL)) {}
    ~InheritedDisposition() { std::signal(m_number, m_before == SIG_ERR ? SIG_DFL : m_before); }
    InheritedDisposition(const InheritedDisposition&) = delete;
    InheritedDisposition& operator=(const InheritedDisposition&) = delete;

private:
    int m_number;
    void (*m_before)(int);
};

// What a run must show for its case, for programs that end with status 0.
#define VERIFY_SIGNAL_RUN(run, c)                                                                  \
    do {                                                                                           \
        QVERIFY2((run).ready, "the program never caught its signals");                             \
        QVERIFY2((run).keptIgnored, "an inherited ignored signal was caught");                     \
        if (!(c).ends)                                                                             \
            QVERIFY2((run).stayed, "the ignored signal ended the program");                        \
        QVERIFY2((run).normalExit, "killed by the signal instead of ending by itself");            \
        QVERIFY2((run).exitCode == 0, (run).errors.constData());                                   \
    } while (false)
