// Run in the test machine: the console's own main window opens its port
// (COM 1, linked to the device under test) a few times, reads the module
// back, and closes it. The lines' changes are judged on the host from the
// emulator's trace; this program only marks when each open and close happen.
#include "windows/editrotulado.h"
#include "windows/tform1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

void mark(const char* what, int cycle, const QString& detail = {}) {
    std::printf("CONSOLE-%s %d %s\n", what, cycle, qPrintable(detail));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: kernel-console-open DEVICE CYCLES\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!QFile::link(QString::fromLocal8Bit(argv[1]), folder.filePath(QStringLiteral("COM1")))) {
        std::fprintf(stderr, "cannot link COM1 to %s\n", argv[1]);
        return 2;
    }
    TForm1 window(folder.path());
    QList<CaixaMensagem> boxes;
    window.definirExibirCaixa([&](const CaixaMensagem& c) { boxes << c; });
    window.show();
    const int cycles = QString::fromLatin1(argv[2]).toInt();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        mark("OPEN", cycle);
        window.btnAbrirClick();
        // The module's first line read back shows the port works both ways.
        const bool read = QTest::qWaitFor([&] { return !window.editDaLinha(1)->text().isEmpty(); },
                                          5000);
        mark("READ", cycle, read ? window.editDaLinha(1)->text() : QStringLiteral("(nothing)"));
        QTest::qWait(300);
        window.btnFecharClick();
        mark("CLOSED", cycle);
        QTest::qWait(500);
    }
    for (const CaixaMensagem& box : boxes)
        mark("BOX", 0, box.texto);
    return boxes.isEmpty() ? 0 : 1;
}
