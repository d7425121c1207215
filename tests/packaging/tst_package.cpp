// The Debian package: what it holds, what it depends on, whether the desktop
// will take its menu entries and metadata, and whether lintian passes it.

#include "packagebuild.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

using packaging::Run;

// The shared function takes an environment before the folder; this one fills in the inherited
// environment so that calls here can name a folder directly. With no folder the tool runs in the
// test's own working directory.
Run RunProgram(const QString& program, const QStringList& arguments,
               const QString& folder = QString()) {
    return packaging::RunProgram(program, arguments, QProcessEnvironment::systemEnvironment(),
                                 folder);
}

} // namespace

// Qt Test runs initTestCase first and runs none of the other slots if it fails, so they can rely
// on its package, listing and unpacked tree. They only read these, which keeps them independent of
// each other's order. Each slot ending in _data supplies the rows for the slot of the same name.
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
    void control_data();
    void control();
    void oneVersion_data();
    void oneVersion();
    void lintianPasses();

private:
    // Holds the package and the unpacked tree, and deletes both when the test object goes.
    QTemporaryDir m_work;
    QString m_package;
    QString m_unpacked;
    // Paths in the form dpkg-deb lists them, with "./" in front; the rows of holds_data must be
    // spelled the same way.
    QStringList m_contents;
};

void TestPackage::initTestCase() {
    QVERIFY(m_work.isValid());
    QByteArray why;
    // BuildPackage accepts exactly one .deb in the folder, so it gets a fresh temporary one where
    // no earlier package can be counted.
    m_package = packaging::BuildPackage(m_work.path(), &why);
    QVERIFY2(!m_package.isEmpty(), why.constData());

    const Run list = RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_package});
    QVERIFY2(list.exitCode == 0, list.output.constData());
    // "-rwxr-xr-x root/root 185664 2026-12-15 21:28 ./usr/bin/Flashmere": the path is last.
    for (const QByteArray& line : list.output.split('\n'))
        if (!line.trimmed().isEmpty())
            m_contents << QString::fromUtf8(line.split(' ').last());

    // Extraction with -x runs no maintainer scripts and needs no root, so the files can be
    // examined as an ordinary user.
    m_unpacked = m_work.filePath(QStringLiteral("unpacked"));
    const Run unpack =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_package, m_unpacked});
    QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
}

// Each path is both the row's name and its value, so a failure names the missing file. The
// bootloader row exists only when SHIPS_AVR_BOOTLOADER is defined at compile time.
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
             "./usr/bin/flashmere-cli",
             "./usr/share/man/man1/MarnelOrvia.1.gz",
             "./usr/share/man/man1/Flashmere.1.gz",
             "./usr/share/man/man1/flashmere-cli.1.gz",
             "./usr/share/man/man1/marnel-display-sim.1.gz",
             "./usr/share/man/man1/flashmere-target-sim.1.gz",
             "./usr/share/flashmere/zentaq.txt",
             "./usr/share/doc/marnelorvia-flashmere/copyright",
             "./usr/share/doc/marnelorvia-flashmere/changelog.Debian.gz",
             "./usr/share/doc/marnelorvia-flashmere/examples/blink.hex",
             "./usr/share/doc/marnelorvia-flashmere/examples/blink.eep",
#ifdef SHIPS_AVR_BOOTLOADER
             "./usr/share/flashmere/bootloader/flashmere-bootloader-atmega328p.hex",
#endif
         })
        QTest::newRow(path) << QString::fromLatin1(path);
}

void TestPackage::holds() {
    QFETCH(QString, path);
    // Compares whole list entries, so a longer path that merely starts with the wanted one does
    // not count. A failure prints the full listing.
    QVERIFY2(m_contents.contains(path), qPrintable(m_contents.join(QLatin1Char('\n'))));
}

void TestPackage::dependsOnQt_data() {
    QTest::addColumn<QString>("package");
    for (const char* package : {"libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6"})
        QTest::newRow(package) << QString::fromLatin1(package);
}

void TestPackage::dependsOnQt() {
    QFETCH(QString, package);
    // Asked for a single field, dpkg-deb prints its value without the field name.
    const Run depends = RunProgram(QStringLiteral("dpkg-deb"),
                                   {QStringLiteral("-f"), m_package, QStringLiteral("Depends")});
    QVERIFY2(depends.exitCode == 0, depends.output.constData());
    // The name must stand alone between separators: "libqt6core6 (>= 6)" matches libqt6core6,
    // while a longer name that begins with it does not. The names are inserted unescaped, which
    // works because they hold only letters and digits.
    const QRegularExpression named(QStringLiteral("(^|[ ,|])%1( |,|$)").arg(package));
    QVERIFY2(named.match(QString::fromUtf8(depends.output.trimmed())).hasMatch(),
             depends.output.constData());
}

// The id names both the .desktop file and the icon; the program is both the Exec value and the
// file under usr/bin.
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
    // Multiline matching lets ^ and $ stand for the ends of each line, so "Exec=Flashmere" yields
    // "Flashmere". The first line with the key wins, and a missing key gives an empty string,
    // which fails the comparisons below.
    const auto value = [&text](const QString& key) {
        const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key),
                                      QRegularExpression::MultilineOption);
        return line.match(text).captured(1).trimmed();
    };
    // A closing semicolon only adds an empty last item: "Development;Electronics;" splits into the
    // two names and "".
    const QStringList categories = value(QStringLiteral("Categories")).split(QLatin1Char(';'));
    QVERIFY(categories.contains(QStringLiteral("Development")));
    QVERIFY(categories.contains(QStringLiteral("Electronics")));
    // Must be the bare program name; an Exec line with arguments or a full path fails here.
    QCOMPARE(value(QStringLiteral("Exec")), program);
    QVERIFY(
        QFileInfo(QDir(m_unpacked).filePath(QStringLiteral("usr/bin/") + program)).isExecutable());
    QCOMPARE(value(QStringLiteral("Icon")), id);

    // The optional validator comes last, so the checks above have already run when its absence
    // skips the rest.
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (scripts/setup.sh installs it)");
    const Run validate = RunProgram(validator, {entry});
    // The output must be empty too, so a remark printed along with exit code 0 still fails.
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
    // With --no-net the result does not depend on a network connection or on remote pages being
    // up.
    const Run validate =
        RunProgram(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
    QVERIFY2(validate.exitCode == 0, validate.output.constData());
}

// Each pattern is matched against the trimmed value of one control field. An empty value matches
// none of them, so a missing field fails.
void TestPackage::control_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("a maintainer with an address") << "Maintainer"
                                                  << "^[^<>]+ <[^@ ]+@[^@ ]+>$";
    // With X.Y as the project version, the field must read exactly X.Y-1. Escaping keeps the dots
    // from matching other characters.
    QTest::newRow("the project's version, first revision")
        << "Version" << QStringLiteral("^%1-1$").arg(QRegularExpression::escape(PROJECT_VERSION));
    // Qt's own texts in the console, in Portuguese.
    QTest::newRow("Qt's translations recommended") << "Recommends"
                                                   << "(^|, )qt6-translations-l10n(,|$)";
    // The window icons: found in the icon theme, drawn by Qt's SVG plugin.
    QTest::newRow("the icon theme") << "Depends"
                                    << "(^|, )hicolor-icon-theme(,|$)";
    // Unlike the pattern in dependsOnQt, this one wants a comma or the end right after the name,
    // so an entry with a version constraint in parentheses would not match.
    QTest::newRow("SVG icons drawn") << "Depends"
                                     << "(^|, )libqt6svg6(,|$)";
}

void TestPackage::control() {
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    const Run value =
        RunProgram(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_package, field});
    QVERIFY2(value.exitCode == 0, value.output.constData());
    QVERIFY2(
        QRegularExpression(pattern).match(QString::fromUtf8(value.output.trimmed())).hasMatch(),
        value.output.constData());
}

// Commands use paths relative to the unpacked tree, which oneVersion makes the working folder. The
// patterns are not multiline, so ^ means the start of the whole output.
void TestPackage::oneVersion_data() {
    QTest::addColumn<QString>("command"); // prints the text that names the version
    QTest::addColumn<QString>("pattern");
    const QString version = QRegularExpression::escape(PROJECT_VERSION);
    for (const char* page : {"MarnelOrvia", "Flashmere", "flashmere-cli", "marnel-display-sim",
                             "flashmere-target-sim"})
        QTest::newRow(page) << QStringLiteral("zcat usr/share/man/man1/%1.1.gz | head -1").arg(page)
                            << QStringLiteral("^\\.TH \\S+ 1 \"[^\"]+\" \"MarnelOrvia and "
                                              "Flashmere %1\"")
                                   .arg(version);
    // The space after "<release" keeps grep from picking up the enclosing <releases> element. The
    // pattern is unanchored, so one release line with this version is enough.
    for (const char* id : {"org.marnelorvia.MarnelOrvia", "org.marnelorvia.Flashmere"})
        QTest::newRow(id)
            << QStringLiteral("grep '<release ' usr/share/metainfo/%1.metainfo.xml").arg(id)
            << QStringLiteral("<release version=\"%1\"").arg(version);
    // The whole changelog is printed, but ^ ties the match to its first line, so the topmost entry
    // must carry the version.
    QTest::newRow("changelog") << "zcat usr/share/doc/marnelorvia-flashmere/changelog.Debian.gz"
                               << QStringLiteral("^marnelorvia-flashmere \\(%1-1\\)").arg(version);
    // Runs the unpacked program itself. Standard error is merged into the output, so an extra line
    // there would break the match as well.
    QTest::newRow("flashmere-cli --version")
        << "usr/bin/flashmere-cli --version" << QStringLiteral("^flashmere-cli %1$").arg(version);
}

void TestPackage::oneVersion() {
    QFETCH(QString, command);
    QFETCH(QString, pattern);
    // A shell is needed for the pipes and quotes. A pipeline reports the exit code of its last
    // command, so when zcat fails before "head -1" the code can still be 0, and it is the pattern
    // below that catches the empty or wrong text.
    const Run run = RunProgram(QStringLiteral("sh"), {QStringLiteral("-c"), command}, m_unpacked);
    QVERIFY2(run.exitCode == 0, run.output.constData());
    QVERIFY2(QRegularExpression(pattern).match(QString::fromUtf8(run.output.trimmed())).hasMatch(),
             run.output.constData());
}

// Every error fails, and so does every warning or hardening tag (information
// only, to lintian) not kept with its reason in lintian-kept.txt beside this
// test.
void TestPackage::lintianPasses() {
#ifndef PACKAGE_BUILD_FLAGS
    QSKIP("a sanitizer or debug build: lintian judges the normal build's package");
#endif
    const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
    if (lintian.isEmpty())
        QSKIP("lintian is not installed (scripts/setup.sh installs it)");
    // Read from the source tree at run time, so that folder must still be there when the test
    // runs.
    QFile keptFile(QStringLiteral(SOURCE_DIR "/lintian-kept.txt"));
    QVERIFY(keptFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList kept;
    for (const QByteArray& line : keptFile.readAll().split('\n')) {
        // Everything from the first # on is the reason: "some-tag # why" keeps "some-tag". Blank
        // lines and lines that are all comment come out empty and are skipped.
        const QByteArray tag = line.split('#').first().trimmed();
        if (!tag.isEmpty())
            kept << QString::fromUtf8(tag);
    }

    // Without --display-info lintian leaves out the "I:" lines, and hardening tags of that level
    // would go unnoticed. It needs --allow-root when the tests run as root.
    const Run run = RunProgram(
        lintian, {QStringLiteral("--display-info"), QStringLiteral("--allow-root"), m_package});
    // "W: marnelorvia-flashmere: some-tag [usr/bin/Flashmere]"
    static const QRegularExpression tagLine(QStringLiteral("^([EWI]): \\S+: (\\S+)"),
                                            QRegularExpression::MultilineOption);
    QStringList refused;
    for (auto it = tagLine.globalMatch(QString::fromUtf8(run.output)); it.hasNext();) {
        // For the sample line above, the captures are "W" and "some-tag"; the bracketed file is
        // left out, so a kept tag is accepted for whichever file it is reported.
        const QRegularExpressionMatch match = it.next();
        const QString level = match.captured(1);
        const QString tag = match.captured(2);
        // Errors and warnings are judged whatever their tag, information lines only for hardening
        // tags. Listing an error's tag as kept gets it past this loop, but not past the exit code
        // check at the end.
        const bool judged =
            level != QLatin1String("I") || tag.startsWith(QLatin1String("hardening-"));
        if (judged && !kept.contains(tag))
            refused << match.captured(0);
    }
    QVERIFY2(refused.isEmpty(), qPrintable(QString::fromUtf8(run.output)));
    // lintian itself ran (it fails only on errors, refused above).
    QVERIFY2(run.exitCode == 0, run.output.constData());
}

// Starts a QCoreApplication, so the test needs no display; the work is done in child processes.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
