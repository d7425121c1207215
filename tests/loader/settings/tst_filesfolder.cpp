#include "filesfolder.h"
#include "loadersettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& contents) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

} // namespace

class TestFilesFolder : public QObject {
    Q_OBJECT
private slots:
    void choosesByWritability_data();
    void choosesByWritability();
    void prepare_data();
    void prepare();
    void shippedSettingsAreTheDefaults();
};

void TestFilesFolder::choosesByWritability_data() {
    QTest::addColumn<bool>("programFolderWritable");
    QTest::addColumn<QString>("userFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("build or portable copy") << true << "/home/u/.config/Flashmere"
                                            << "/opt/fm";
    QTest::newRow("installed") << false << "/home/u/.config/Flashmere"
                               << "/home/u/.config/Flashmere";
    QTest::newRow("no user folder known") << false << ""
                                          << "/opt/fm";
}

void TestFilesFolder::choosesByWritability() {
    QFETCH(bool, programFolderWritable);
    QFETCH(QString, userFolder);
    QFETCH(QString, expected);
    QString asked;
    const QString chosen =
        ChooseFilesFolder(QStringLiteral("/opt/fm"), userFolder, [&](const QString& folder) {
            asked = folder;
            return programFolderWritable;
        });
    QCOMPARE(chosen, expected);
    if (!userFolder.isEmpty())
        QCOMPARE(asked, QStringLiteral("/opt/fm"));
}

void TestFilesFolder::prepare_data() {
    QTest::addColumn<bool>("inProgramFolder");
    QTest::addColumn<QByteArray>("existing"); // empty: no settings file yet
    QTest::addColumn<bool>("shipped");
    QTest::addColumn<QByteArray>("expected"); // empty: still no settings file

    const QByteArray shipped = "shipped defaults\r\n";
    const QByteArray own = "the user's own\r\n";
    QTest::newRow("first use: shipped copied") << false << QByteArray() << true << shipped;
    QTest::newRow("later use: user's file kept") << false << own << true << own;
    QTest::newRow("nothing shipped: load reports the missing file")
        << false << QByteArray() << false << QByteArray();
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
        QVERIFY(QFile::setPermissions(shippedPath, QFile::ReadOwner | QFile::ReadOther));
    }
    // The user's folder does not exist before its first use.
    const QString filesFolder =
        inProgramFolder ? programFolder : root.filePath(QStringLiteral("config/Flashmere"));
    if (!existing.isEmpty()) {
        QVERIFY(QDir().mkpath(filesFolder));
        Write(DefaultSettingsPath(filesFolder), existing);
    }

    PrepareFilesFolder(filesFolder, programFolder, shippedPath);

    QVERIFY(QFileInfo(filesFolder).isDir());
    const QString settings = DefaultSettingsPath(filesFolder);
    QCOMPARE(QFileInfo::exists(settings), !expected.isEmpty());
    QCOMPARE(ReadAll(settings), expected);
    if (!expected.isEmpty())
        QVERIFY(QFile::permissions(settings).testFlag(QFile::WriteOwner));
}

// The file the package ships is what the program itself writes for its defaults.
void TestFilesFolder::shippedSettingsAreTheDefaults() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString saved = dir.filePath(QStringLiteral("zentaq.txt"));
    QVERIFY(SaveSettings(saved, LoaderSettings{}).ok);
    QCOMPARE(ReadAll(QStringLiteral(SHIPPED_SETTINGS)), ReadAll(saved));
}

QTEST_GUILESS_MAIN(TestFilesFolder)
#include "tst_filesfolder.moc"
