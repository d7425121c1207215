// The installed programs, run from a temporary prefix by a user who may not
// write there: their files go to the user's folder and load at the next start.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int ProcessTimeoutMs = 60000;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process catches SIGTERM: the programs start catching it once
// their window is up, so this is the moment a close can be asked for. A box
// at start (a settings warning) keeps it from coming.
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

} // namespace

class TestInstalled : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void settingsLiveInUserFolder_data();
    void settingsLiveInUserFolder();

private:
    // Runs as an ordinary user when the test runs as root; `command` first.
    QStringList AsUser(const QStringList& command) const;
    void MakeOwnFolder(const QString& path);

    QTemporaryDir m_root;
    QString m_bin;
    QString m_home;
    QProcessEnvironment m_environment;
    const passwd* m_user = nullptr;
};

void TestInstalled::initTestCase() {
    QVERIFY(m_root.isValid());
    // Others must reach the prefix, as they reach /usr.
    QVERIFY(QFile::setPermissions(m_root.path(), QFile::permissions(m_root.path()) |
                                                     QFile::ExeOther | QFile::ReadOther));
    if (geteuid() == 0) {
        m_user = getpwnam("nobody");
        QVERIFY2(m_user, "no user 'nobody' to run the programs as");
    }

    const QString prefix = m_root.filePath(QStringLiteral("prefix"));
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(BUILD_DIR),
                   QStringLiteral("--prefix"), prefix});
    QVERIFY(install.waitForFinished(ProcessTimeoutMs));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    // Read-only, as /usr/bin is to its users.
    m_bin = QDir(prefix).filePath(QStringLiteral("bin"));
    QVERIFY(QFile::setPermissions(m_bin, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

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

    const QString config = QDir(m_home).filePath(QStringLiteral(".config"));
    QVERIFY(QDir(config).removeRecursively());
    const QString settings = QDir(m_home).filePath(settingsFile);
    if (!before.isEmpty()) {
        MakeOwnFolder(config);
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
    QVERIFY2(ready, "the window never came up (a box at start?)");

    // The session ends the program: it closes its window and saves.
    QVERIFY(::kill(pid_t(run.processId()), SIGTERM) == 0);
    QVERIFY(run.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());

    QCOMPARE(ReadAll(settings), after);
    QVERIFY(!QFileInfo::exists(QDir(m_bin).filePath(QFileInfo(settings).fileName())));
}

QTEST_GUILESS_MAIN(TestInstalled)
#include "tst_installed.moc"
