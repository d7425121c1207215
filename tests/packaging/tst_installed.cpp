// The Debian package, installed into a root of its own, used by a user outside
// "dialout" who may not write the program folder, and purged: its files go to
// the user's folder and load at the next start, the command line flashes the
// shipped example into the virtual target, and the purge leaves nothing.

#include "packagebuild.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

using packaging::ProcessTimeoutMs;
using packaging::Run;
using packaging::RunProgram;
const QString PackageName = QStringLiteral("marnelorvia-flashmere");

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process catches SIGTERM: from then on a close can be asked for
// (the loader catches it from its splash on, and closes from there as from
// its window, saving what it loaded).
bool CatchesSigterm(qint64 pid) {
    const QByteArray status = ReadAll(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("SigCgt:");
    if (at < 0)
        return false;
    const qsizetype end = status.indexOf('\n', at);
    const QByteArray mask = status.mid(at + 7, end - at - 7).trimmed();
    bool ok = false;
    const qulonglong caught = mask.toULongLong(&ok, 16);
    return ok && (caught & (1ULL << (SIGTERM - 1)));
}

// The Flashmere settings file with its port and speed lines replaced.
QByteArray LoaderSettingsFile(const QByteArray& port, const QByteArray& baud) {
    return port + "\r\n" + baud +
           "\r\n\"\"\r\n\"@&$\"\r\n\"?\"\r\n\"$\"\r\n\"^\"\r\n\"%\"\r\n"
           "\"#\"\r\n\"@\"\r\n\"-\"\r\n\"~\"\r\n\"\"\r\n\"*\"\r\n0\r\n1\r\n";
}

QByteArray ConsoleSettingsFile(int port) {
    return "[CONFIGURA\xC7\xD5"
           "ES]\r\nPorta serial - COM=" +
           QByteArray::number(port) + "\r\n";
}

// The files of a tree, but for the package database.
QStringList FilesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        if (!path.startsWith(QLatin1String("var")))
            files << path;
    }
    return files;
}

} // namespace

class TestInstalled : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void settingsLiveInUserFolder_data();
    void settingsLiveInUserFolder();
    void commandLineFlashesExample();
    void windowIconIsTheProgramsOwn_data();
    void windowIconIsTheProgramsOwn();
    void purgeLeavesNothing();

private:
    // Runs as an ordinary user outside "dialout" when the test runs as root.
    QStringList AsUser(const QStringList& command) const;
    void MakeOwnFolder(const QString& path);
    QString Installed(const QString& path) const { return QDir(m_system).filePath(path); }
    void ForgetUserFiles();

    QTemporaryDir m_root;
    QString m_system; // the root the package is installed into
    QString m_bin;
    QString m_home;
    QProcessEnvironment m_environment;
    const passwd* m_user = nullptr;
    bool m_purgeable = false;
};

void TestInstalled::initTestCase() {
    QVERIFY(m_root.isValid());
    // Others must reach the installed tree, as they reach /usr.
    QVERIFY(QFile::setPermissions(m_root.path(), QFile::permissions(m_root.path()) |
                                                     QFile::ExeOther | QFile::ReadOther));
    if (geteuid() == 0) {
        m_user = getpwnam("nobody");
        QVERIFY2(m_user, "no user 'nobody' to run the programs as");
    }

    QByteArray why;
    const QString package =
        packaging::BuildPackage(m_root.filePath(QStringLiteral("packages")), &why);
    QVERIFY2(!package.isEmpty(), why.constData());

    // A root with an empty package database: dpkg installs there as it does
    // into /, maintainer scripts and all, without touching the machine. The
    // libraries the package depends on are the machine's, outside that root.
    m_system = m_root.filePath(QStringLiteral("system"));
    const QString database = QDir(m_system).filePath(QStringLiteral("var/lib/dpkg"));
    for (const char* folder : {"info", "updates", "triggers"})
        QVERIFY(QDir().mkpath(QDir(database).filePath(QLatin1String(folder))));
    QFile status(QDir(database).filePath(QStringLiteral("status")));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.close();
    if (geteuid() == 0) {
        const Run install =
            RunProgram(QStringLiteral("dpkg"),
                       {QStringLiteral("--root=") + m_system, QStringLiteral("--force-depends"),
                        QStringLiteral("--install"), package});
        QVERIFY2(install.exitCode == 0, install.output.constData());
        m_purgeable = true;
    } else {
        // Only root installs packages: unpack it instead.
        const Run unpack =
            RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), package, m_system});
        QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
    }
    m_bin = Installed(QStringLiteral("usr/bin"));
    // Others may not write the program folder, as /usr/bin.
    QVERIFY(!(QFile::permissions(m_bin) & QFile::WriteOther));

    m_home = m_root.filePath(QStringLiteral("home"));
    MakeOwnFolder(m_home);
    const QString runtime = m_root.filePath(QStringLiteral("run"));
    MakeOwnFolder(runtime);
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), m_home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The user may not read the leak suppressions of a sanitizer build.
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
}

void TestInstalled::MakeOwnFolder(const QString& path) {
    QVERIFY(QDir().mkpath(path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (m_user)
        QVERIFY(::chown(QFile::encodeName(path).constData(), m_user->pw_uid, m_user->pw_gid) == 0);
}

void TestInstalled::ForgetUserFiles() {
    QVERIFY(QDir(QDir(m_home).filePath(QStringLiteral(".config"))).removeRecursively());
}

QStringList TestInstalled::AsUser(const QStringList& command) const {
    if (!m_user)
        return command;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                       QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")} +
           command;
}

void TestInstalled::settingsLiveInUserFolder_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("settingsFile"); // in the user's folder
    QTest::addColumn<QByteArray>("before");    // empty: a first start
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("Flashmere first start: shipped defaults, no warning")
        << "Flashmere"
        << ".config/Flashmere/zentaq.txt" << QByteArray() << LoaderSettingsFile("0", "5");
    QTest::newRow("Flashmere next start: saved settings loaded")
        << "Flashmere"
        << ".config/Flashmere/zentaq.txt" << LoaderSettingsFile("3", "9")
        << LoaderSettingsFile("3", "9");
    QTest::newRow("MarnelOrvia first start")
        << "MarnelOrvia"
        << ".config/MarnelOrvia/MarnelOrvia.INI" << QByteArray() << ConsoleSettingsFile(1);
    QTest::newRow("MarnelOrvia next start: saved port loaded")
        << "MarnelOrvia"
        << ".config/MarnelOrvia/MarnelOrvia.INI" << ConsoleSettingsFile(7)
        << ConsoleSettingsFile(7);
}

void TestInstalled::settingsLiveInUserFolder() {
    QFETCH(QString, program);
    QFETCH(QString, settingsFile);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    ForgetUserFiles();
    const QString settings = QDir(m_home).filePath(settingsFile);
    if (!before.isEmpty()) {
        MakeOwnFolder(QDir(m_home).filePath(QStringLiteral(".config")));
        MakeOwnFolder(QFileInfo(settings).path());
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        if (m_user)
            QVERIFY(::chown(QFile::encodeName(settings).constData(), m_user->pw_uid,
                            m_user->pw_gid) == 0);
    }

    QProcess run;
    run.setProcessEnvironment(m_environment);
    run.setWorkingDirectory(m_home);
    const QStringList command = AsUser({QDir(m_bin).filePath(program)});
    run.start(command.first(), command.mid(1));
    QVERIFY2(run.waitForStarted(), qPrintable(run.errorString()));
    const bool ready =
        QTest::qWaitFor([&] { return CatchesSigterm(run.processId()); }, ProcessTimeoutMs);
    if (!ready)
        run.kill();
    QVERIFY2(ready, "the program never came to catch SIGTERM");

    // The session ends the program: it closes its window and saves.
    QVERIFY(::kill(pid_t(run.processId()), SIGTERM) == 0);
    QVERIFY(run.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());

    QCOMPARE(ReadAll(settings), after);
    QVERIFY(!QFileInfo::exists(QDir(m_bin).filePath(QFileInfo(settings).fileName())));
}

// As the manual pages tell a user without hardware: the virtual target links
// itself into Flashmere's folder, the port list shows it (and marks a port the
// user may not open), and the shipped example goes into it.
void TestInstalled::commandLineFlashesExample() {
    ForgetUserFiles();
    const QString folder = QDir(m_home).filePath(QStringLiteral(".config/Flashmere"));

    QProcess target;
    target.setProcessEnvironment(m_environment);
    target.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command =
        AsUser({QDir(m_bin).filePath(QStringLiteral("flashmere-target-sim")),
                QStringLiteral("--port"), QStringLiteral("1")});
    target.start(command.first(), command.mid(1));
    QVERIFY2(target.waitForStarted(), qPrintable(target.errorString()));
    const QString link = QDir(folder).filePath(QStringLiteral("COM1"));
    const bool linked = QTest::qWaitFor([&] { return QFileInfo::exists(link); }, ProcessTimeoutMs);
    if (!linked)
        target.kill();
    QVERIFY2(linked, target.readAll().constData());

    // A terminal of ours, which the user may not open, as COM2.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0);
    QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const QString forbidden = QDir(folder).filePath(QStringLiteral("COM2"));
    QVERIFY(QFile::link(QString::fromLocal8Bit(::ptsname(terminal)), forbidden));

    const QString cli = QDir(m_bin).filePath(QStringLiteral("flashmere-cli"));
    const QStringList list = AsUser({cli, QStringLiteral("--list-ports")});
    const Run listed = RunProgram(list.first(), list.mid(1), m_environment);
    ::close(terminal);
    QVERIFY2(listed.exitCode == 0, listed.output.constData());
    const QStringList lines = QString::fromLocal8Bit(listed.output).split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(QStringLiteral("COM1  ") + link), listed.output.constData());
    if (m_user)
        QVERIFY2(lines.contains(QStringLiteral("COM2  %1  (no permission)").arg(forbidden)),
                 listed.output.constData());

    const QString examples =
        Installed(QStringLiteral("usr/share/doc/%1/examples").arg(PackageName));
    const QStringList flash =
        AsUser({cli, QStringLiteral("--quiet"), QStringLiteral("--port"), QStringLiteral("1"),
                QStringLiteral("--eeprom"), QDir(examples).filePath(QStringLiteral("blink.eep")),
                QDir(examples).filePath(QStringLiteral("blink.hex"))});
    const Run flashed = RunProgram(flash.first(), flash.mid(1), m_environment);

    QVERIFY(::kill(pid_t(target.processId()), SIGTERM) == 0);
    QVERIFY(target.waitForFinished(ProcessTimeoutMs));
    QVERIFY2(flashed.exitCode == 0, flashed.output + "\ntarget:\n" + target.readAll());
    QVERIFY2(!QFileInfo(link).isSymLink(), "the target left its link behind");
}

void TestInstalled::windowIconIsTheProgramsOwn_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("caption"); // how the main window's title starts
    QTest::newRow("Flashmere") << "Flashmere"
                               << "Flashmere - ";
    QTest::newRow("MarnelOrvia") << "MarnelOrvia"
                                 << "Marnel Orvia - ";
}

// The icon the desktop shows for a window is the one the program hands the X
// server; without one it draws a generic icon.
void TestInstalled::windowIconIsTheProgramsOwn() {
    QFETCH(QString, program);
    QFETCH(QString, caption);
    for (const char* tool : {"Xvfb", "xwininfo", "xprop"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("Xvfb, xwininfo or xprop is missing (scripts/setup.sh installs them)");
    ForgetUserFiles();

    QProcessEnvironment environment = m_environment;
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Where the desktop finds the installed icons, as it finds them in /usr/share.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                       Installed(QStringLiteral("usr/share")) + QStringLiteral(":/usr/share"));
    // Xvfb picks a free display itself and says which: xvfb-run -a guesses
    // from lock files, and two servers starting at once may guess the same.
    const QString script = QStringLiteral(R"(
        display=$(mktemp)
        Xvfb -displayfd 3 -nolisten tcp 3>"$display" 2>/dev/null & server=$!
        for i in $(seq 600); do [ -s "$display" ] && break; sleep 0.1; done
        export DISPLAY=:$(cat "$display"); rm -f "$display"
        "$1" & program=$!
        for i in $(seq 600); do
            window=$(xwininfo -root -tree | awk -v title="\"$2" 'index($0, title) { print $1; exit }')
            [ -n "$window" ] && break
            sleep 0.1
        done
        xprop -id "$window" _NET_WM_ICON | head -c 30; echo
        kill -TERM $program; wait $program; kill -TERM $server; wait $server)");
    const QStringList command =
        AsUser({QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                QDir(m_bin).filePath(program), caption});
    const Run run = RunProgram(command.first(), command.mid(1), environment);
    QVERIFY2(run.output.contains("_NET_WM_ICON(CARDINAL) = "), run.output.constData());
}

void TestInstalled::purgeLeavesNothing() {
    if (!m_purgeable)
        QSKIP("only root installs and purges packages");
    const Run purge = RunProgram(QStringLiteral("dpkg"), {QStringLiteral("--root=") + m_system,
                                                          QStringLiteral("--purge"), PackageName});
    QVERIFY2(purge.exitCode == 0, purge.output.constData());
    QCOMPARE(FilesUnder(m_system), QStringList());
}

QTEST_GUILESS_MAIN(TestInstalled)
#include "tst_installed.moc"
