// Run in the test machine: the console's own main window on COM 1, linked to
// the device under test, with the virtual display module at the far end.
//   kernel-console-window DEVICE cycles N   open, read back, close, N times
//   kernel-console-window DEVICE unplug     open, have the adapter pulled,
//                                           then replugged, and open again
// It prints marks; the host judges the modem lines from the emulator's trace,
// and acts on "PULL" and "REPLUG".
#include "windows/editrotulado.h"
#include "windows/tform1.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

void mark(const QString& text) {
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

struct Console {
    QTemporaryDir folder;
    std::unique_ptr<TForm1> window;
    QList<CaixaMensagem> boxes;

    bool start(const QString& device) {
        if (!QFile::link(device, folder.filePath(QStringLiteral("COM1"))))
            return false;
        window = std::make_unique<TForm1>(folder.path());
        window->definirExibirCaixa([this](const CaixaMensagem& c) { boxes << c; });
        window->show();
        return true;
    }
    bool open() const { return !window->findChild<QPushButton*>("btnAbrir")->isEnabled(); }
    bool listedPresent() const {
        const QComboBox* combo = window->findChild<QComboBox*>("ComboBox1");
        return combo->itemData(0, Qt::FontRole).value<QFont>().bold();
    }
    // The module's first line read back shows the port works both ways.
    QString openAndReadBack(int cycle) {
        window->editDaLinha(1)->clear();
        mark(QStringLiteral("CONSOLE-OPEN %1").arg(cycle));
        window->btnAbrirClick();
        const bool read =
            QTest::qWaitFor([&] { return !window->editDaLinha(1)->text().isEmpty(); }, 5000);
        const QString line = read ? window->editDaLinha(1)->text() : QStringLiteral("(nothing)");
        mark(QStringLiteral("CONSOLE-READ %1 %2").arg(cycle).arg(line));
        return line;
    }
    void reportBoxes(const QString& when) {
        mark(QStringLiteral("CONSOLE-BOXES %1 %2").arg(when).arg(boxes.size()));
        for (const CaixaMensagem& box : boxes)
            mark(QStringLiteral("CONSOLE-BOX %1 %2").arg(when, box.texto));
        boxes.clear();
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    Console console;
    if (args.size() < 3 || !console.start(args[1])) {
        std::fprintf(stderr, "usage: kernel-console-window DEVICE cycles N | unplug\n");
        return 2;
    }
    if (args[2] == QLatin1String("cycles")) {
        const int cycles = args.value(3).toInt();
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            console.openAndReadBack(cycle);
            QTest::qWait(300);
            console.window->btnFecharClick();
            mark(QStringLiteral("CONSOLE-CLOSED %1").arg(cycle));
            QTest::qWait(500);
        }
        console.reportBoxes(QStringLiteral("cycles"));
        return 0;
    }
    console.openAndReadBack(1);
    mark(QStringLiteral("PULL us1"));
    const bool closed = QTest::qWaitFor([&] { return !console.open(); }, 10000);
    // Long enough for a second box, had the loss been reported twice.
    QTest::qWait(1500);
    mark(QStringLiteral("CONSOLE-PORT unplug %1").arg(closed ? "closed" : "open"));
    console.reportBoxes(QStringLiteral("unplug"));
    const bool gone = QTest::qWaitFor([&] { return !console.listedPresent(); }, 3000);
    mark(QStringLiteral("CONSOLE-LISTED-GONE %1").arg(gone ? "yes" : "no"));
    mark(QStringLiteral("REPLUG us1"));
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(args[1]); }, 15000))
        mark(QStringLiteral("CHECK-FAIL %1 not back for the console").arg(args[1]));
    QElapsedTimer sinceBack;
    sinceBack.start();
    const bool listed = QTest::qWaitFor([&] { return console.listedPresent(); }, 5000);
    mark(
        QStringLiteral("CONSOLE-LISTED %1 %2").arg(listed ? "yes" : "no").arg(sinceBack.elapsed()));
    console.openAndReadBack(2);
    console.window->btnFecharClick();
    console.reportBoxes(QStringLiteral("replugged"));
    return 0;
}
