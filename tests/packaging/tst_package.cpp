// The Debian package: what it holds, what it depends on, and whether the
// desktop will take its menu entries and metadata.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int ProcessTimeoutMs = 120000;

struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run RunProgram(const QString& program, const QStringList& arguments,
               const QString& folder = QString()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(ProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {-1, process.readAll() + process.errorString().toUtf8()};
    return {process.exitCode(), process.readAll()};
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void holds_data();
    void holds();
    void dependsOnQt_data();
    void dependsOnQt();
    void desktopEntries_data();
    void desktopEntries();
    void metadataValid_data();
    void metadataValid();

private:
    QTemporaryDir m_work;
    QString m_package;
    QString m_unpacked;
    QStringList m_contents;
};

void TestPackage::initTestCase() {
    QVERIFY(m_work.isValid());
    const Run cpack = RunProgram(QStringLiteral(CPACK_COMMAND),
                                 {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"),
                                  m_work.path(), QStringLiteral("--config"),
                                  QStringLiteral(BUILD_DIR "/CPackConfig.cmake")});
    QVERIFY2(cpack.exitCode == 0, cpack.output.constData());
    const QStringList packages = QDir(m_work.path()).entryList({QStringLiteral("*.deb")});
    QCOMPARE(packages.size(), 1);
    m_package = QDir(m_work.path()).filePath(packages.first());

    const Run list = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_package});
    QVERIFY2(list.exitCode == 0, list.output.constData());
    // "-rwxr-xr-x root/root 185664 2026-12-15 21:28 ./usr/bin/Flashmere": the path is last.
    for (const QByteArray& line : list.output.split('\n'))
        if (!line.trimmed().isEmpty())
            m_contents << QString::fromUtf8(line.split(' ').last());

    m_unpacked = m_work.filePath(QStringLiteral("unpacked"));
    const Run unpack =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_package, m_unpacked});
    QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
}

void TestPackage::holds_data() {
    QTest::addColumn<QString>("path");
    for (const char* path : {
             "./usr/bin/MarnelOrvia",
             "./usr/bin/Flashmere",
             "./usr/bin/marnel-display-sim",
             "./usr/bin/flashmere-target-sim",
             "./usr/share/applications/org.marnelorvia.MarnelOrvia.desktop",
             "./usr/share/applications/org.marnelorvia.Flashmere.desktop",
             "./usr/share/icons/hicolor/scalable/apps/org.marnelorvia.MarnelOrvia.svg",
             "./usr/share/icons/hicolor/scalable/apps/org.marnelorvia.Flashmere.svg",
             "./usr/share/metainfo/org.marnelorvia.MarnelOrvia.metainfo.xml",
             "./usr/share/metainfo/org.marnelorvia.Flashmere.metainfo.xml",
             "./usr/share/man/man1/marnel-display-sim.1",
             "./usr/share/man/man1/flashmere-target-sim.1",
             "./usr/share/flashmere/zentaq.txt",
         })
        QTest::newRow(path) << QString::fromLatin1(path);
}

void TestPackage::holds() {
    QFETCH(QString, path);
    QVERIFY2(m_contents.contains(path), qPrintable(m_contents.join(QLatin1Char('\n'))));
}

void TestPackage::dependsOnQt_data() {
    QTest::addColumn<QString>("package");
    for (const char* package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6"})
        QTest::newRow(package) << QString::fromLatin1(package);
}

void TestPackage::dependsOnQt() {
    QFETCH(QString, package);
    const Run depends = RunProgram(QStringLiteral("dpkg-deb"),
                                   {QStringLiteral("-f"), m_package, QStringLiteral("Depends")});
    QVERIFY2(depends.exitCode == 0, depends.output.constData());
    const QRegularExpression named(QStringLiteral("(^|[ ,|])%1( |,|$)").arg(package));
    QVERIFY2(named.match(QString::fromUtf8(depends.output.trimmed())).hasMatch(),
             depends.output.constData());
}

void TestPackage::desktopEntries_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("program");
    QTest::newRow("MarnelOrvia") << "org.marnelorvia.MarnelOrvia"
                                 << "MarnelOrvia";
    QTest::newRow("Flashmere") << "org.marnelorvia.Flashmere"
                               << "Flashmere";
}

// An entry the menu shows: valid, under Development and Electronics, starting
// a program the package installs, with an icon it installs.
void TestPackage::desktopEntries() {
    QFETCH(QString, id);
    QFETCH(QString, program);
    const QString entry =
        QDir(m_unpacked).filePath(QStringLiteral("usr/share/applications/%1.desktop").arg(id));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const auto value = [&text](const QString& key) {
        const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key),
                                      QRegularExpression::MultilineOption);
        return line.match(text).captured(1).trimmed();
    };
    const QStringList categories = value(QStringLiteral("Categories")).split(QLatin1Char(';'));
    QVERIFY(categories.contains(QStringLiteral("Development")));
    QVERIFY(categories.contains(QStringLiteral("Electronics")));
    QCOMPARE(value(QStringLiteral("Exec")), program);
    QVERIFY(
        QFileInfo(QDir(m_unpacked).filePath(QStringLiteral("usr/bin/") + program)).isExecutable());
    QCOMPARE(value(QStringLiteral("Icon")), id);

    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (scripts/setup.sh installs it)");
    const Run validate = RunProgram(validator, {entry});
    QVERIFY2(validate.exitCode == 0 && validate.output.trimmed().isEmpty(),
             validate.output.constData());
}

void TestPackage::metadataValid_data() {
    QTest::addColumn<QString>("id");
    QTest::newRow("MarnelOrvia") << "org.marnelorvia.MarnelOrvia";
    QTest::newRow("Flashmere") << "org.marnelorvia.Flashmere";
}

void TestPackage::metadataValid() {
    QFETCH(QString, id);
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli is not installed (scripts/setup.sh installs it)");
    const QString metainfo =
        QDir(m_unpacked).filePath(QStringLiteral("usr/share/metainfo/%1.metainfo.xml").arg(id));
    const Run validate =
        RunProgram(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY2(validate.exitCode == 0, validate.output.constData());
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
