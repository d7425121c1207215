/*
 * Builds a temporary install tree for each row of a table and checks which folder chooseLinkFolder
 * picks for a program's links: the program's own or the user's. A row sets the install mark, the
 * folder's permissions and the settings file, and names the expected choice for root and for an
 * ordinary user. Run as root, the test checks both, the second in a forked child that gives up its
 * rights; run as anyone else, it checks the user's choice alone. The same seven cases run for two
 * programs whose install marks differ in kind.
 */
#include "common/programfolder.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const QFile::Permissions ReadAndEnter = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions ReadOnly = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
// Without execute bits (0666) this suits files; a folder needs ReadAndEnter (0555) added before it
// can be entered, which makes 0777.
const QFile::Permissions EveryoneWrites = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;

// The mark's path is relative to the program's folder: from prefix/bin it leads to
// prefix/share/applications.
const ServedProgram Console{"MarnelOrvia", "../../console",
                            "../share/applications/org.marnelorvia.MarnelOrvia.desktop",
                            MarkKind::File, "MarnelOrvia.INI"};
const ServedProgram Loader{"Flashmere", "../../loader", "../share/flashmere", MarkKind::Folder,
                           "zentaq.txt"};

void createFile(const QString& path, QFile::Permissions permissions) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// Whether `check` holds for an unprivileged user, run in a child process that
// drops root's rights for good.
bool trueAsNobody(const std::function<bool()>& check) {
    const pid_t child = fork();
    // The group goes first, because a process that has given up root's user ID may no longer
    // change it. _exit skips destructors and exit handlers, so the child does not delete the
    // temporary folder the parent still uses.
    if (child == 0)
        _exit(setgid(65534) == 0 && setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    // A failed fork, a failed drop of rights or a crash in the child all count as false.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

class TestProgramFolder : public QObject {
    Q_OBJECT
private slots:
    void followsTheProgramsRule_data();
    void followsTheProgramsRule();
};

void TestProgramFolder::followsTheProgramsRule_data() {
    QTest::addColumn<bool>("console");         // else the loader
    QTest::addColumn<QString>("mark");         // "", "right" or "wrong kind" (file for folder...)
    QTest::addColumn<bool>("folderWritable");  // for anyone
    QTest::addColumn<QString>("settingsFile"); // "", "writable" or "read-only"
    QTest::addColumn<QString>("forRoot");      // "program" or "user"
    QTest::addColumn<QString>("forUser");

    for (const bool console : {true, false}) {
        const char* who = console ? "console: " : "loader: ";
        // Fills the first column, so each row below streams the other five in the order they were
        // declared.
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(who + QString::fromLatin1(name))) << console;
        };
        row("installed") << "right" << false << ""
                         << "user"
                         << "user";
        row("installed in a writable prefix") << "right" << true << "writable"
                                              << "user"
                                              << "user";
        row("build") << "" << true << ""
                     << "program"
                     << "program";
        row("mark of the wrong kind is no install") << "wrong kind" << true << ""
                                                    << "program"
                                                    << "program";
        // A writable settings file is enough to keep the links beside the program, even where the
        // folder itself is read-only. The next two rows take that file's write permission away,
        // then the file, and the user's choice changes.
        row("read-only folder, writable settings file") << "" << false << "writable"
                                                        << "program"
                                                        << "program";
        row("read-only folder, read-only settings file") << "" << false << "read-only"
                                                         << "program"
                                                         << "user";
        row("read-only folder, no settings file") << "" << false << ""
                                                  << "program"
                                                  << "user";
    }
}

// Each row as root and as an ordinary user: root may write everywhere, so only
// being installed keeps its links out of the program's folder (/usr/bin).
void TestProgramFolder::followsTheProgramsRule() {
    QFETCH(bool, console);
    QFETCH(QString, mark);
    QFETCH(bool, folderWritable);
    QFETCH(QString, settingsFile);
    QFETCH(QString, forRoot);
    QFETCH(QString, forUser);
    const ServedProgram& program = console ? Console : Loader;

    // prefix/bin is the program's folder, prefix/share holds the install's mark.
    QTemporaryDir root;
    // QTemporaryDir creates its folder for the owner alone; without this the unprivileged child
    // could not reach anything inside it.
    QVERIFY(QFile::setPermissions(root.path(), ReadAndEnter | QFile::WriteOwner));
    const QDir prefix(root.filePath("prefix"));
    const QString programFolder = prefix.filePath("bin");
    const QString userFolder = root.filePath("home/.config/" + program.name);
    const QString markPath = QDir::cleanPath(QDir(programFolder).filePath(program.installMark));
    // Makes the mark's parent folder but not the mark, so a row with an empty mark stays
    // uninstalled.
    QVERIFY(prefix.mkpath("bin") && prefix.mkpath(QFileInfo(markPath).path()));
    // For the loader, whose mark is a folder, "right" makes a folder and "wrong kind" a file; for
    // the console, "right" makes a file and "wrong kind" a folder.
    if (!mark.isEmpty()) {
        // The wrong kind: a file where a folder is looked for, or the other way round.
        if ((program.markKind == MarkKind::Folder) == (mark == "right"))
            QVERIFY(QDir().mkdir(markPath));
        else
            createFile(markPath, EveryoneWrites);
    }
    if (!settingsFile.isEmpty())
        createFile(QDir(programFolder).filePath(program.settingsFile),
                   settingsFile == "writable" ? EveryoneWrites : ReadOnly);
    // Comes after the files are created, since an ordinary user could not add them to a read-only
    // folder.
    QVERIFY(QFile::setPermissions(programFolder,
                                  folderWritable ? EveryoneWrites | ReadAndEnter : ReadAndEnter));
    // Runs before the temporary folder's destructor, which needs write access here to delete the
    // contents when the test is not run as root.
    const auto restore =
        qScopeGuard([&] { QFile::setPermissions(programFolder, EveryoneWrites | ReadAndEnter); });

    // Shortens the two expected paths to the table's words; any other path is returned whole, so a
    // failed comparison prints it.
    const auto chosen = [&] {
        const QString folder = chooseLinkFolder(programFolder, userFolder, program);
        return folder == programFolder ? QStringLiteral("program")
               : folder == userFolder  ? QStringLiteral("user")
                                       : folder;
    };
    if (geteuid() != 0) {
        QCOMPARE(chosen(), forUser);
        return;
    }
    QCOMPARE(chosen(), forRoot);
    QVERIFY2(trueAsNobody([&] { return chosen() == forUser; }), "as an ordinary user");
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
