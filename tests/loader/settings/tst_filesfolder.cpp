/*
 * Checks which folder the program keeps its files in, and how that folder is made ready.
 * ChooseFilesFolder is run on a made-up install tree whose permissions vary by row, as root where
 * possible and as an ordinary user in a forked child. PrepareFilesFolder is then checked for
 * creating the folder and for copying the shipped settings only when the user has none. The last
 * test ties the shipped file to what SaveSettings writes for the defaults.
 */
#include "filesfolder.h"
#include "loadersettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A file that cannot be opened reads as empty, so callers that must tell missing from empty check
// for existence as well.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mode 0555: the folder can be entered and listed, but nobody except root can create files in it.
const QFile::Permissions ReadAndEnter = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions ReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
// Mode 0666, without the right to enter. For a folder it is combined with ReadAndEnter, which
// gives 0777.
const QFile::Permissions EveryoneWrites = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;

// A failed QVERIFY marks the test as failed but returns from this helper only; the calling test
// runs on.
void Write(const QString& path, const QByteArray& contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class TestFilesFolder : public QObject {
    Q_OBJECT
private slots:
    void choosesTheFolder_data();
    void choosesTheFolder();
    void prepare_data();
    void prepare();
    void shippedSettingsAreTheDefaults();
};

// The two last columns give the expected choice for root and for an ordinary user; they differ
// where only the permissions speak against the program's folder.
void TestFilesFolder::choosesTheFolder_data() {
    QTest::addColumn<bool>("installed");       // the data folder lies where the install puts it
    QTest::addColumn<bool>("folderWritable");  // for anyone
    QTest::addColumn<QString>("settingsFile"); // "", "writable" or "read-only"
    QTest::addColumn<QString>("forRoot");      // "program" or "user"
    QTest::addColumn<QString>("forUser");

    // Root could write to the program's folder here, yet an installed program must use the user's
    // folder.
    QTest::newRow("installed") << true << false << ""
                               << "user"
                               << "user";
    // Being installed outweighs a folder and a settings file that anyone may write.
    QTest::newRow("installed in a writable prefix") << true << true << "writable"
                                                    << "user"
                                                    << "user";
    QTest::newRow("build or portable copy") << false << true << ""
                                            << "program"
                                            << "program";
    // The folder takes no new files, but the settings file in it can be rewritten, and that is
    // enough to stay.
    QTest::newRow("read-only folder, writable settings file") << false << false << "writable"
                                                              << "program"
                                                              << "program";
    QTest::newRow("read-only folder, read-only settings file") << false << false << "read-only"
                                                               << "program"
                                                               << "user";
    // An ordinary user could not create the file, so it moves to the user's folder; root could and
    // stays.
    QTest::newRow("read-only folder, no settings file") << false << false << ""
                                                        << "program"
                                                        << "user";
}

// Each row as root and as an ordinary user: root may write everywhere, so
// only being installed keeps it out of the program's folder.
void TestFilesFolder::choosesTheFolder() {
#ifdef Q_OS_UNIX
    QFETCH(bool, installed);
    QFETCH(bool, folderWritable);
    QFETCH(QString, settingsFile);
    QFETCH(QString, forRoot);
    QFETCH(QString, forUser);

    QTemporaryDir root;
    // QTemporaryDir lets only its owner in. Without opening it up, the child running as another
    // user could not reach the program's folder at all.
    QVERIFY(QFile::setPermissions(root.path(), ReadAndEnter | QFile::WriteOwner));
    const QString programFolder = root.filePath("prefix/bin");
    const QString userFolder = root.filePath("home/.config/Flashmere");
    QVERIFY(QDir().mkpath(programFolder));
    QVERIFY(QFile::setPermissions(root.filePath("prefix"), ReadAndEnter | QFile::WriteOwner));
    // This is where "../share/flashmere" leads from prefix/bin; its presence is what marks the
    // program as installed.
    if (installed)
        QVERIFY(QDir().mkpath(root.filePath("prefix/share/flashmere")));
    if (!settingsFile.isEmpty()) {
        Write(DefaultSettingsPath(programFolder), "settings\r\n");
        QVERIFY(QFile::setPermissions(DefaultSettingsPath(programFolder),
                                      settingsFile == "writable" ? EveryoneWrites : ReadOnly));
    }
    // Comes after the settings file is written, because a user other than root could not create it
    // in a read-only folder.
    QVERIFY(QFile::setPermissions(programFolder,
                                  folderWritable ? EveryoneWrites | ReadAndEnter : ReadAndEnter));

    // Turns the path into the table's word. An unexpected path is returned in full, so a failing
    // comparison shows it.
    const auto chosen = [&] {
        const QString folder = ChooseFilesFolder(programFolder, userFolder, "../share/flashmere");
        return folder == programFolder ? QStringLiteral("program")
               : folder == userFolder  ? QStringLiteral("user")
                                       : folder;
    };
    // Root checks its own answer first, then forks a child that becomes an ordinary user for the
    // second column.
    if (geteuid() == 0) {
        QCOMPARE(chosen(), forRoot);
        const pid_t child = fork();
        if (child == 0) {
            // Group before user, since the right to change the group is lost together with root.
            const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
            // Leaves without running destructors; otherwise the child would delete the temporary
            // tree under the parent.
            _exit(dropped && chosen() == forUser ? 0 : 1);
        }
        int status = 0;
        QVERIFY(child > 0 && waitpid(child, &status, 0) == child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "as an ordinary user");
    } else {
        QCOMPARE(chosen(), forUser);
    }
    // Makes the folder writable again, so an ordinary user can delete its contents at cleanup.
    QFile::setPermissions(programFolder, EveryoneWrites | ReadAndEnter);
#else
    QSKIP("Unix permissions");
#endif
}

// An empty QByteArray stands for "no settings file", both before the call and after it.
void TestFilesFolder::prepare_data() {
    QTest::addColumn<bool>("inProgramFolder");
    QTest::addColumn<QByteArray>("existing"); // empty: no settings file yet
    QTest::addColumn<bool>("shipped");
    QTest::addColumn<QByteArray>("expected"); // empty: still no settings file

    const QByteArray shipped = "shipped defaults\r\n";
    const QByteArray own = "the user's own\r\n";
    QTest::newRow("first use: shipped copied") << false << QByteArray() << true << shipped;
    QTest::newRow("later use: user's file kept") << false << own << true << own;
    // With nothing to copy, no file may be invented; the folder is still created.
    QTest::newRow("nothing shipped: load reports the missing file")
        << false << QByteArray() << false << QByteArray();
    // A shipped file exists here, but it is copied only into a user's folder.
    QTest::newRow("program folder: as before, nothing copied")
        << true << QByteArray() << true << QByteArray();
    QTest::newRow("program folder: its file kept") << true << own << true << own;
}

void TestFilesFolder::prepare() {
    QFETCH(bool, inProgramFolder);
    QFETCH(QByteArray, existing);
    QFETCH(bool, shipped);
    QFETCH(QByteArray, expected);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString programFolder = root.filePath(QStringLiteral("bin"));
    const QString shippedPath = root.filePath(QStringLiteral("share/zentaq.txt"));
    QVERIFY(QDir().mkpath(programFolder));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("share"))));
    if (shipped) {
        // Installed data files may be read-only; the user's copy must not be.
        Write(shippedPath, "shipped defaults\r\n");
        // The copy could inherit this missing write permission, as QFile::copy takes the
        // permissions along; the last check of the test looks for that.
        QVERIFY(QFile::setPermissions(shippedPath, QFile::ReadOwner | QFile::ReadOther));
    }
    // The user's folder does not exist before its first use.
    const QString filesFolder =
        inProgramFolder ? programFolder : root.filePath(QStringLiteral("config/Flashmere"));
    // Only a row with a file of its own creates the folder beforehand; otherwise
    // PrepareFilesFolder has to do it.
    if (!existing.isEmpty()) {
        QVERIFY(QDir().mkpath(filesFolder));
        Write(DefaultSettingsPath(filesFolder), existing);
    }

    PrepareFilesFolder(filesFolder, programFolder, shippedPath);

    QVERIFY(QFileInfo(filesFolder).isDir());
    const QString settings = DefaultSettingsPath(filesFolder);
    // Existence is checked on its own because ReadAll returns the same for a missing file as for
    // an empty one.
    QCOMPARE(QFileInfo::exists(settings), !expected.isEmpty());
    QCOMPARE(ReadAll(settings), expected);
    // The user's copy must be writable even if the shipped file was not, or later settings could
    // not be saved.
    if (!expected.isEmpty())
        QVERIFY(QFile::permissions(settings).testFlag(QFile::WriteOwner));
}

// The file the package ships is what the program itself writes for its defaults.
void TestFilesFolder::shippedSettingsAreTheDefaults() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("zentaq.txt"));
    QVERIFY(SaveSettings(saved, LoaderSettings{}).ok);
    // SHIPPED_SETTINGS is a path set by the build. The comparison is byte for byte, so a changed
    // default needs the shipped file changed with it.
    QCOMPARE(ReadAll(QStringLiteral(SHIPPED_SETTINGS)), ReadAll(saved));
}

// No window is involved, so the test runs without a display.
QTEST_GUILESS_MAIN(TestFilesFolder)
#include "tst_filesfolder.moc"
