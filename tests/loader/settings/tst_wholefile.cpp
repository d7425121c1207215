/*
 * Runs the rows of a shared table against three ways of replacing a file: WriteWholeFile itself,
 * SaveSettings and the port table's refresh. Each row names its writer, and cases() fills a
 * WholeFileWriter with the matching file name, contents and write call. checkWriteWholeRow then
 * judges them all by the same rules.
 */
#include "loadersettings.h"
#include "portnumbering.h"
#include "wholefile.h"
#include "writewhole.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct NoPorts : SystemPortSource {
    QList<SystemPort> systemPorts() const override { return {}; }
};

// The bytes come from a real save, so the expected contents follow the file format by themselves.
// A failed save gives empty bytes.
QByteArray SettingsBytes(const LoaderSettings& settings) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.txt"));
    return SaveSettings(path, settings).ok ? writewhole::readAll(path) : QByteArray();
}

} // namespace

// The loader's side of write-whole.txt: the function itself, the settings
// file and the port table.
class TestWholeFile : public QObject {
    Q_OBJECT

private slots:
    void cases_data() { addTwinRows(QStringLiteral("write-whole.txt")); }
    void cases();
};

void TestWholeFile::cases() {
    QFETCH(TwinRow, row);
    WholeFileWriter writer;
    const QString kind = row["writer"];
    if (kind == u"function") {
        writewhole::useFunction(writer, row, WriteWholeFile);
    } else if (kind == u"settings") {
        LoaderSettings changed;
        changed.PortIndex = 3;
        changed.ApplicationFilePath = QStringLiteral("/fw/app.hex");
        writer.fileName = QStringLiteral("zentaq.txt");
        writer.oldContents = SettingsBytes(LoaderSettings{});
        writer.newContents = SettingsBytes(changed);
        // The settings are captured by value because the call is made after this block, when the
        // local variable is gone. No value means success; otherwise the text is the reason.
        writer.write = [changed](const QString& path) -> std::optional<QString> {
            const SettingsFileResult saved = SaveSettings(path, changed);
            if (saved.ok)
                return std::nullopt;
            return saved.detail;
        };
    } else if (kind == u"port table") {
        // Nothing is read back from refresh() here, so a fixed text is supplied.
        writewhole::usePortTable(
            writer, QLatin1String(PortTableFileName), "junk",
            [](const QString& folder) {
                QTemporaryDir root;
                NoPorts none;
                PortNumbering({folder}, root.path(), &none).refresh();
            },
            QStringLiteral("the table was not written again"));
    } else {
        QFAIL(qPrintable(QStringLiteral("no writer '%1' in the loader").arg(kind)));
    }
    checkWriteWholeRow(row, writer, QStringLiteral("reason"));
}

QTEST_GUILESS_MAIN(TestWholeFile)
#include "tst_wholefile.moc"
