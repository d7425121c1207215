/*
 * Checks how loader settings are read from and written to a sixteen-line text file, using real
 * files in temporary folders. Table rows supply file bytes or settings values, and the tests pass
 * them through LoadSettings and SaveSettings and compare the outcome with expected settings,
 * warnings or bytes. Most expected files are built from one default file by swapping a single
 * line, so the line numbers in the rows are the file's own. Loads that should fail mostly start
 * from settings with every field altered, which shows whether the defaults came back. The
 * permission and size-limit tests change process or folder state and must put it back before a
 * check can return early.
 */
#include "loadersettings.h"
#include "settingstext.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Test data columns hold their values in QVariant, so the type must be known to the meta-type
// system before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(LoaderSettings)

namespace {

// The file the program writes for the default settings.
const QByteArray DefaultFile = "0\r\n5\r\n\"\"\r\n\"@&$\"\r\n\"?\"\r\n\"$\"\r\n\"^\"\r\n\"%\"\r\n"
                               "\"#\"\r\n\"@\"\r\n\"-\"\r\n\"~\"\r\n\"\"\r\n\"*\"\r\n0\r\n1\r\n";

// Splitting after the final line end leaves an empty seventeenth piece, which is dropped. The
// other sixteen still carry the '\r' of their CRLF, and the loop cuts it off, so callers can join
// the lines again with either part replaced.
QList<QByteArray> DefaultLines() {
    QList<QByteArray> lines = DefaultFile.split('\n');
    lines.removeLast();
    for (QByteArray& line : lines)
        line.chop(1);
    return lines;
}

// The default file with line `number` (1-based) replaced.
QByteArray WithLine(int number, const QByteArray& text) {
    // The number must be 1 to 16, as it indexes the list directly. WithLine(16, "3") replaces
    // index 15, the final "1", and leaves the other fifteen lines as they are.
    QList<QByteArray> lines = DefaultLines();
    lines[number - 1] = text;
    return lines.join("\r\n") + "\r\n";
}

LoaderSettings Defaults() {
    return LoaderSettings{};
}

LoaderSettings Changed(const std::function<void(LoaderSettings&)>& change) {
    LoaderSettings settings;
    change(settings);
    return settings;
}

// Settings that differ from the defaults in every field, so a test can tell
// whether a failed load really put every field back.
LoaderSettings AllChanged() {
    // The values must also be ones that load again, because roundTrip saves and reloads them:
    // BaudIndex 9 is the highest that is accepted, and the two check values are the defaults 0 and
    // 1 swapped.
    return Changed([](LoaderSettings& s) {
        s.PortIndex = 3;
        s.BaudIndex = 9;
        s.ApplicationFilePath = "/a.hex";
        s.StartDownloadSequence = "x";
        s.BootloaderReadyChar = "x";
        s.JumpToBootloaderCommand = "x";
        s.BootloaderActiveChar = "x";
        s.PageErrorChar = "x";
        s.FileCompleteWithErrorsChar = "x";
        s.FileCompleteNoErrorsChar = "x";
        s.ChecksumErrorChar = "x";
        s.LineCompleteChar = "x";
        s.EepromFilePath = "/b.eep";
        s.EepromWriteChar = "x";
        s.DownloadEeprom = 1;
        s.DownloadApplication = 0;
    });
}

// The file is opened without the Text flag, so CRLF reaches the disk unchanged on every platform.
// It is closed when the function returns, so the bytes are written before the caller loads them. A
// failure here aborts the run, as the QVERIFY macros cannot return from a function with a value.
QString WriteFile(const QTemporaryDir& dir, const QByteArray& contents) {
    const QString path = dir.filePath("settings.txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write the test file");
    return path;
}

// A file that cannot be opened gives empty bytes, so comparing the result with non-empty contents
// also fails when the file is missing.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

// Qt Test calls the slot with the _data suffix first and then runs its partner once for every row.
// Tests that touch the disk make their own temporary folder, so rows do not depend on one another.
class TestLoaderSettings : public QObject {
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void loadWarningNamesThePath();
    void unreadableTargetsGiveDefaults_data();
    void unreadableTargetsGiveDefaults();
    void saveWritesTheDefaultFileExactly();
    void roundTrip_data();
    void roundTrip();
    void failedSave_data();
    void failedSave();
    void saveIntoAReadOnlyFolder();
    void damagedFileIsKept_data();
    void damagedFileIsKept();
    void windows1252BytesSurviveLoadAndSave_data();
    void windows1252BytesSurviveLoadAndSave();
    void pathsAreTheSystemsNames_data();
    void pathsAreTheSystemsNames();
    void aHugeLineIsRefused();
    void aFileWithoutReadPermissionIsLeftAlone();
    void defaultPathIsInTheProgramFolder();
};

void TestLoaderSettings::load_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<LoaderSettings>("expected");

    // Rows that must fail expect plain defaults. As load() starts from altered settings, a field
    // left over from before or from a half-read file shows up as a difference.
    const LoaderSettings failed = Defaults();
    QTest::newRow("defaults") << DefaultFile << true << Defaults();
    // Cutting two bytes removes only the last CRLF, so the sixteenth value ends at the end of the
    // file and must still count.
    QTest::newRow("no final line end") << DefaultFile.chopped(2) << true << Defaults();
    QTest::newRow("fifteen lines")
        << QByteArray("3\r\n9\r\n\"/a.hex\"\r\n") + DefaultLines().mid(3, 12).join("\r\n") + "\r\n"
        << false << failed;
    QTest::newRow("extra lines ignored")
        << WithLine(1, "2") + "7\r\n\"junk\"\r\n,,,\r\n"
        << true << Changed([](LoaderSettings& s) { s.PortIndex = 2; });
    QTest::newRow("commas and spaces in a path")
        << WithLine(3, "\"C:\\My Files\\fw, v2.hex\"") << true
        << Changed([](LoaderSettings& s) { s.ApplicationFilePath = "C:\\My Files\\fw, v2.hex"; });
    QTest::newRow("space as protocol character")
        << WithLine(12, "\" \"") << true
        << Changed([](LoaderSettings& s) { s.LineCompleteChar = " "; });
    QTest::newRow("several fields on one line, leading spaces")
        << QByteArray("  1,  2,   \"/x y.hex\", \"!\"\r\n") + DefaultLines().mid(4).join("\r\n") +
               "\r\n"
        << true << Changed([](LoaderSettings& s) {
               s.PortIndex = 1;
               s.BaudIndex = 2;
               s.ApplicationFilePath = "/x y.hex";
               s.StartDownloadSequence = "!";
           });
    QTest::newRow("unquoted text without its spaces")
        << WithLine(14, "  +  ") << true
        << Changed([](LoaderSettings& s) { s.EepromWriteChar = "+"; });
    QTest::newRow("LF line ends") << QByteArray(DefaultFile).replace("\r\n", "\n") << true
                                  << Defaults();
    // -1 stands for no selection and is valid. With the next row this fixes the edges: -1 passes
    // and 8 fails, just as -1 passes and 10 fails for BaudIndex.
    QTest::newRow("PortIndex -1") << WithLine(1, "-1") << true
                                  << Changed([](LoaderSettings& s) { s.PortIndex = -1; });
    QTest::newRow("PortIndex 8") << WithLine(1, "8") << false << failed;
    QTest::newRow("BaudIndex -1") << WithLine(2, "-1") << true
                                  << Changed([](LoaderSettings& s) { s.BaudIndex = -1; });
    QTest::newRow("BaudIndex 10") << WithLine(2, "10") << false << failed;
    QTest::newRow("letters in line 1 read as 0")
        << WithLine(1, "abc") << true << Changed([](LoaderSettings& s) { s.PortIndex = 0; });
    // 40000 is above 32767, the largest signed 16-bit value, and must fail instead of wrapping
    // round to a negative number.
    QTest::newRow("line 1 beyond 16 bits") << WithLine(1, "40000") << false << failed;
    QTest::newRow("line 2 with a fraction") << WithLine(2, "1.5") << false << failed;
    QTest::newRow("letters in line 15") << WithLine(15, "abc") << false << failed;
    QTest::newRow("empty line 16") << WithLine(16, "") << false << failed;
    QTest::newRow("greyed check boxes") << WithLine(15, "2").replace("\r\n1\r\n", "\r\n2\r\n")
                                        << true << Changed([](LoaderSettings& s) {
                                               s.DownloadEeprom = 2;
                                               s.DownloadApplication = 2;
                                           });
    QTest::newRow("check value 3") << WithLine(16, "3") << false << failed;
    // The outer quotes delimit the field and each doubled pair inside gives one quote, so the
    // stored text becomes say "hi".eep.
    QTest::newRow("doubled quote inside a value")
        << WithLine(13, "\"say \"\"hi\"\".eep\"") << true
        << Changed([](LoaderSettings& s) { s.EepromFilePath = "say \"hi\".eep"; });
    QTest::newRow("text after closing quote ignored")
        << WithLine(5, "\"!\"junk") << true
        << Changed([](LoaderSettings& s) { s.BootloaderReadyChar = "!"; });
    // Files written before quotes were doubled: a field runs to the last
    // quote of its line.
    QTest::newRow("a quote written without doubling")
        << WithLine(5, "\"\"\"") << true
        << Changed([](LoaderSettings& s) { s.BootloaderReadyChar = "\""; });
    // The last quote on the line closes the field, so the one before it belongs to the value:
    // /fw/a followed by a single quote.
    QTest::newRow("a value ending in a quote written without doubling")
        << WithLine(13, "\"/fw/a\"\"") << true
        << Changed([](LoaderSettings& s) { s.EepromFilePath = "/fw/a\""; });
    QTest::newRow("quotes inside a value written without doubling")
        << WithLine(13, "\"say \"hi\".eep\"") << true
        << Changed([](LoaderSettings& s) { s.EepromFilePath = "say \"hi\".eep"; });
    QTest::newRow("unterminated quote") << WithLine(16, "\"1") << false << failed;
    QTest::newRow("a quote is never closed on a later line")
        << WithLine(3, "\"/fw/a.hex") << false << failed;
    QTest::newRow("empty file") << QByteArray() << false << failed;
    // The byte E9 followed by a full stop is not valid UTF-8, so the path falls back to
    // Windows-1252, where E9 is é.
    QTest::newRow("Windows-1252 letter in a path")
        << WithLine(3, "\"/fw/caf\xE9.hex\"") << true
        << Changed([](LoaderSettings& s) { s.ApplicationFilePath = "/fw/café.hex"; });
    QTest::newRow("Windows-1252 sign as protocol character")
        << WithLine(12, "\"\xB0\"") << true
        << Changed([](LoaderSettings& s) { s.LineCompleteChar = "°"; });
    // The literal is split before the d because a hex escape takes in every hex digit that
    // follows: \xB3d would be read as one oversized escape.
    QTest::newRow("UTF-8 in a path")
        << WithLine(13, "\"/fw/\xC5\x82\xC3\xB3" "d\xC5\xBA.eep\"") << true
        << Changed([](LoaderSettings& s) { s.EepromFilePath = "/fw/łódź.eep"; });
}

void TestLoaderSettings::load() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, ok);
    QFETCH(LoaderSettings, expected);

    QTemporaryDir dir;
    const QString path = WriteFile(dir, contents);
    LoaderSettings settings = AllChanged();
    const SettingsFileResult result = LoadSettings(path, settings);
    QCOMPARE(result.ok, ok);
    // The warning must be empty exactly when the load succeeds, so a failure without a message
    // fails the test too.
    QCOMPARE(result.warning.isEmpty(), ok);
    QVERIFY(settings == expected);
}

void TestLoaderSettings::loadWarningNamesThePath() {
    QTemporaryDir dir;
    // The file is not created, so this is the load of a missing file. The expected text uses
    // native separators, which differ from the path's own on Windows.
    const QString path = dir.filePath("zentaq.txt");
    LoaderSettings settings = AllChanged();
    const SettingsFileResult result = LoadSettings(path, settings);
    QVERIFY(!result.ok);
    QCOMPARE(result.warning, "An error occured while loading file " +
                                 QDir::toNativeSeparators(path) +
                                 ". The default settings will be loaded instead.");
    QVERIFY(settings == Defaults());
}

void TestLoaderSettings::unreadableTargetsGiveDefaults_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("empty path") << QString();
    QTest::newRow("a directory") << QStringLiteral("folder");
#ifdef Q_OS_UNIX
    // Reading a device would never end; it must be refused, not waited on.
    QTest::newRow("a device") << QStringLiteral("/dev/zero");
#endif
}

void TestLoaderSettings::unreadableTargetsGiveDefaults() {
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    // An empty target must stay empty: joined to the temporary folder it would name that folder
    // and only repeat the directory case. An absolute target is used as it stands.
    const QString path = target.isEmpty() || target.startsWith('/') ? target : dir.filePath(target);
    LoaderSettings settings = AllChanged();
    QVERIFY(!LoadSettings(path, settings).ok);
    QVERIFY(settings == Defaults());
}

void TestLoaderSettings::saveWritesTheDefaultFileExactly() {
    QTemporaryDir dir;
    const QString path = dir.filePath("zentaq.txt");
    const SettingsFileResult result = SaveSettings(path, Defaults());
    QVERIFY(result.ok);
    QVERIFY(result.warning.isEmpty());
    QCOMPARE(ReadFile(path), DefaultFile);
}

void TestLoaderSettings::roundTrip_data() {
    QTest::addColumn<LoaderSettings>("settings");
    QTest::newRow("every field changed") << AllChanged();
    QTest::newRow("commas, spaces and non-ASCII in paths") << Changed([](LoaderSettings& s) {
        s.ApplicationFilePath = "/home/ana/fw, final/app v2.hex";
        s.EepromFilePath = "/home/ana/Ação/dados.eep";
    });
    // The letters ł and ź are not in Windows-1252 although € is, so the path survives only if it
    // is stored in another encoding.
    QTest::newRow("path the code page cannot hold")
        << Changed([](LoaderSettings& s) { s.ApplicationFilePath = "/home/jan/łódź/€.hex"; });
    // In Windows-1252 these two characters are the bytes C3 A9, which are also the UTF-8 form of
    // é. Stored that way, the path would come back as /fw/é.hex.
    QTest::newRow("code page text that looks like UTF-8")
        << Changed([](LoaderSettings& s) { s.ApplicationFilePath = "/fw/Ã©.hex"; });
    // Blanks, a comma or nothing at all must stay inside the quotes, otherwise they would be
    // trimmed, split into two fields or lost.
    QTest::newRow("spaces, commas and empty protocol texts") << Changed([](LoaderSettings& s) {
        s.StartDownloadSequence = " , ";
        s.LineCompleteChar = " ";
        s.PageErrorChar = "";
    });
    QTest::newRow("quotes inside values") << Changed([](LoaderSettings& s) {
        s.ApplicationFilePath = "/tmp/\"quoted\".hex";
        s.BootloaderReadyChar = "\"";
        s.ChecksumErrorChar = "\"\"";
    });
    QTest::newRow("no selection and greyed boxes") << Changed([](LoaderSettings& s) {
        s.PortIndex = -1;
        s.BaudIndex = -1;
        s.DownloadEeprom = 2;
        s.DownloadApplication = 2;
    });
}

void TestLoaderSettings::roundTrip() {
    QFETCH(LoaderSettings, settings);
    QTemporaryDir dir;
    const QString path = dir.filePath("round.txt");
    QVERIFY(SaveSettings(path, settings).ok);
    LoaderSettings read;
    QVERIFY(LoadSettings(path, read).ok);
    QVERIFY(read == settings);
}

void TestLoaderSettings::failedSave_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("sizeLimited");
    // The tests run as root, so file permissions would not stop the write;
    // these targets fail for root too.
    QTest::newRow("parent is a regular file") << QStringLiteral("old.txt/zentaq.txt") << false;
    QTest::newRow("directory in place of the file") << QStringLiteral("folder") << false;
#ifdef Q_OS_UNIX
    QTest::newRow("disk refuses the bytes") << QStringLiteral("old.txt") << true;
#endif
}

void TestLoaderSettings::failedSave() {
    QFETCH(QString, target);
    QFETCH(bool, sizeLimited);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QByteArray old = WithLine(3, "\"/previous/firmware.hex\"");
    {
        // The inner block closes the file, so the old bytes are on disk before the save starts and
        // before the size limit applies.
        QFile file(dir.filePath("old.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    const QString path = dir.filePath(target);

    SettingsFileResult result;
#ifdef Q_OS_UNIX
    if (sizeLimited) {
        // A file size limit makes every write past a few bytes fail, as a
        // full disk would; the old file must survive it whole.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going past the limit raises SIGXFSZ, whose default action ends the process. With the
        // signal ignored, the write returns an error that SaveSettings can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without privileges.
        limited.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &limited);
        result = SaveSettings(path, AllChanged());
        // The limit and the handler are restored before the checks below, because a failing check
        // returns at once and would leave the limit in force for later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    } else
#endif
    {
        Q_UNUSED(sizeLimited);
        result = SaveSettings(path, AllChanged());
    }

    QVERIFY(!result.ok);
    QCOMPARE(result.warning,
             "An error occured while saving file " + QDir::toNativeSeparators(path));
    // The old file must be unchanged in every row, also where it only serves as the parent or lies
    // beside the target.
    QCOMPARE(ReadFile(dir.filePath("old.txt")), old);
}

// The file may be writable where its folder is not (a shared install).
void TestLoaderSettings::saveIntoAReadOnlyFolder() {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString folder = dir.filePath("program");
    QVERIFY(QDir(dir.path()).mkdir("program"));
    const QString path = folder + "/zentaq.txt";
    // The file has to exist before the folder is locked, since nothing can be created there
    // afterwards.
    QVERIFY(SaveSettings(path, Defaults()).ok);
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ReadOther | QFile::WriteOther;
    const auto readOnlyFolder = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(path, all));
    // QTemporaryDir makes its folder accessible to the owner alone. Others need the execute bit to
    // pass through it to the file, or the child process below would fail for the wrong reason.
    QVERIFY(QFile::setPermissions(dir.path(), readOnlyFolder | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(folder, readOnlyFolder));

    bool saved = false;
    if (geteuid() != 0) {
        saved = SaveSettings(path, AllChanged()).ok;
    } else {
        // Root may create files in any folder: save as an ordinary user.
        const pid_t child = fork();
        if (child == 0) {
            // The group goes first: once the user is no longer root, the process may not change
            // its group. If either call fails, the child reports failure instead of testing as
            // root.
            const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
            // _exit leaves without running destructors or exit handlers. A normal return would let
            // the child's copy of the QTemporaryDir delete the folder the parent still needs, and
            // would run the remaining tests twice.
            _exit(dropped && SaveSettings(path, AllChanged()).ok ? 0 : 1);
        }
        int status = 0;
        QVERIFY(child > 0 && waitpid(child, &status, 0) == child);
        // The result comes back only through the exit code, so a child ended by a signal counts as
        // a failed save.
        saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Without write permission on the folder its file cannot be removed by an ordinary user, so
    // the permission returns before the checks and lets the temporary folder be cleaned up.
    QFile::setPermissions(folder, readOnlyFolder | QFile::WriteOwner);

    QVERIFY(saved);
    // The folder may hold nothing but the settings file, so a helper file left behind by the save
    // fails the test.
    QVERIFY(QDir(folder).entryList(QDir::Files) == QStringList{"zentaq.txt"});
    LoaderSettings read;
    QVERIFY(LoadSettings(path, read).ok);
    QVERIFY(read == AllChanged());
#else
    QSKIP("Unix permissions");
#endif
}

void TestLoaderSettings::damagedFileIsKept_data() {
    QTest::addColumn<bool>("olderBackup");
    QTest::newRow("first backup") << false;
    QTest::newRow("an older backup is replaced") << true;
}

void TestLoaderSettings::damagedFileIsKept() {
    QFETCH(bool, olderBackup);
    QTemporaryDir dir;
    // Fifteen good lines and a letter where the last check value belongs: enough to be a settings
    // file that is damaged, not one that is missing or unreadable.
    const QByteArray damaged = WithLine(16, "x");
    const QString path = WriteFile(dir, damaged);
    const QString backup = path + ".bak";
    if (olderBackup) {
        QFile older(backup);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("older");
    }
    LoaderSettings settings;
    const SettingsFileResult loaded = LoadSettings(path, settings);
    QVERIFY(!loaded.ok);
    QVERIFY(loaded.damaged);

    const SettingsFileResult kept = KeepDamagedSettingsFile(path);
    QVERIFY2(kept.ok, qPrintable(kept.warning));
    // The backup must hold the damaged bytes themselves, also when a file of that name was there
    // before, and the original name must be free afterwards.
    QCOMPARE(ReadFile(backup), damaged);
    QVERIFY(!QFile::exists(path));

    // A missing file is not damaged: there is nothing to keep.
    QVERIFY(!LoadSettings(path, settings).damaged);
}

void TestLoaderSettings::windows1252BytesSurviveLoadAndSave_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("wire"); // what the protocol text sends
    QByteArray everyHighByte;
    // The counter is an int because an 8-bit one would wrap from FF to 0 and the loop would not
    // end. The 128 bytes include the few, such as 81 and 8D, to which Windows-1252 assigns no
    // character.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        everyHighByte += char(byte);
    QTest::newRow("protocol character") << WithLine(12, "\"\xB0\"") << 12 << QByteArray("\xB0");
    QTest::newRow("every byte from 0x80") << WithLine(14, "\"" + everyHighByte + "\"") << 14
                                           << everyHighByte;
    // Bytes that happen to be valid UTF-8 are bytes all the same.
    QTest::newRow("jump command C3 A9")
        << WithLine(6, "\"\xC3\xA9\"") << 6 << QByteArray("\xC3\xA9");
}

// The protocol texts are wire bytes: what the file holds is sent byte for
// byte and written back byte for byte.
void TestLoaderSettings::windows1252BytesSurviveLoadAndSave() {
    QFETCH(QByteArray, contents);
    QFETCH(int, line);
    QFETCH(QByteArray, wire);
    QTemporaryDir dir;
    const QString path = WriteFile(dir, contents);
    LoaderSettings settings;
    QVERIFY(LoadSettings(path, settings).ok);
    const QString& text = line == 6    ? settings.JumpToBootloaderCommand
                          : line == 12 ? settings.LineCompleteChar
                                       : settings.EepromWriteChar;
    QCOMPARE(SettingsTextBytes(text), wire);
    QVERIFY(SaveSettings(path, settings).ok);
    QCOMPARE(ReadFile(path), contents);
}

void TestLoaderSettings::pathsAreTheSystemsNames_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("UTF-8, as the system names it")
        << QByteArray("/fw/caf\xC3\xA9.hex") << "/fw/café.hex" << QByteArray("/fw/caf\xC3\xA9.hex");
    // Loading accepts the old byte E9, but saving writes é as C3 A9. This is the one row whose
    // file changes across a load and save.
    QTest::newRow("Windows-1252 from an older save")
        << QByteArray("/fw/caf\xE9.hex") << "/fw/café.hex" << QByteArray("/fw/caf\xC3\xA9.hex");
    // The stored bytes are the UTF-8 form of Ã©. They must be decoded once only: treating the
    // result as Windows-1252 bytes and decoding again would name the different file é.hex.
    QTest::newRow("a name that reads as Windows-1252 text")
        << QByteArray("/fw/\xC3\x83\xC2\xA9.hex") << "/fw/Ã©.hex"
        << QByteArray("/fw/\xC3\x83\xC2\xA9.hex");
}

// A path is read and written as the file system's name, so that the file
// chosen is the file opened.
void TestLoaderSettings::pathsAreTheSystemsNames() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, path);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    const QString file = WriteFile(dir, WithLine(3, '"' + stored + '"'));
    LoaderSettings settings;
    QVERIFY(LoadSettings(file, settings).ok);
    QCOMPARE(settings.ApplicationFilePath, path);
    QCOMPARE(QFile::encodeName(settings.ApplicationFilePath), saved);
    QVERIFY(SaveSettings(file, settings).ok);
    QCOMPARE(ReadFile(file), WithLine(3, '"' + saved + '"'));
}

// A large file picked by mistake: its first line alone is 100 MB (a sparse
// file, so the disk is spared). It is refused without being gathered.
void TestLoaderSettings::aHugeLineIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("image.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0");
    QVERIFY(file.resize(100 * 1024 * 1024));
    // Resizing does not move the write position, which is still 1. Without the seek the remaining
    // lines would land right behind the "0" and the first line would be short.
    QVERIFY(file.seek(file.size()));
    file.write("\r\n" + DefaultLines().mid(1).join("\r\n") + "\r\n");
    file.close();

    LoaderSettings settings = AllChanged();
    const SettingsFileResult result = LoadSettings(path, settings);
    QVERIFY(!result.ok);
    QVERIFY(result.damaged);
    QVERIFY(settings == Defaults());
}

// A file this user may not read is no damaged file: it is neither moved
// aside nor replaced by a save, and the reason is given.
void TestLoaderSettings::aFileWithoutReadPermissionIsLeftAlone() {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    // Anyone may create files in the folder, so only the file's own mode
    // stands in the way.
    QVERIFY(QFile::setPermissions(dir.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    const QString path = WriteFile(dir, WithLine(1, "3"));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    // The load and the save run together and give one bool, because in a forked child a failed
    // QVERIFY would not reach the parent's results; the exit code does.
    const auto check = [&path] {
        LoaderSettings settings = AllChanged();
        const SettingsFileResult loaded = LoadSettings(path, settings);
        const SettingsFileResult saved = SaveSettings(path, AllChanged());
        return !loaded.ok && !loaded.damaged && loaded.detail.contains("Permission denied") &&
               settings == Defaults() && !saved.ok &&
               saved.warning == "An error occured while saving file " + path &&
               saved.detail.contains("Permission denied");
    };
    bool leftAlone = false;
    if (geteuid() != 0) {
        // With all permission bits cleared, even the owner is refused, so an ordinary user needs
        // no second process.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        leftAlone = check();
    } else {
        // Root reads every file: the owner is root and the reader nobody.
        const pid_t child = fork();
        if (child == 0) {
            const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
            _exit(dropped && check() ? 0 : 1);
        }
        int status = 0;
        QVERIFY(child > 0 && waitpid(child, &status, 0) == child);
        leftAlone = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The owner's access is restored before the result is checked, since ReadFile below needs it
    // to show that the contents are still the same.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(leftAlone);
    QCOMPARE(ReadFile(path), WithLine(1, "3"));
#else
    QSKIP("Unix permissions");
#endif
}

void TestLoaderSettings::defaultPathIsInTheProgramFolder() {
    QCOMPARE(DefaultSettingsPath("/opt/flashmere"), QStringLiteral("/opt/flashmere/zentaq.txt"));
}

// A QCoreApplication is enough for these tests, so they run without a display.
QTEST_GUILESS_MAIN(TestLoaderSettings)
#include "tst_loadersettings.moc"
