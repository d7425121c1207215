// Run in the test machine: the loader's own main window on Com 1, linked to
// the device under test, with the virtual target at the far end. It starts a
// download of a long file and has the adapter pulled in the middle of it
// ("PULL"), then replugged ("REPLUG"), and downloads a short file.
//   kernel-loader-window DEVICE LONG-FILE SHORT-FILE
// The host acts on the marks; what the window showed is printed for it.
#include "downloadengine.h"
#include "form1.h"
#include "serialportcontrol.h"
#include "settingcontrols.h"
#include "windowfakes.h"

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

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments();
    QTemporaryDir folder;
    if (args.size() != 4 || !QFile::link(args[1], folder.filePath(QStringLiteral("COM1")))) {
        std::fprintf(stderr, "usage: kernel-loader-window DEVICE LONG-FILE SHORT-FILE\n");
        return 2;
    }
    RecordingMessages messages;
    Form1Environment environment;
    environment.programFolder = folder.path();
    environment.version = {1, 0, 0};
    environment.messages = &messages;
    Form1 form(environment);
    form.Timer2.stop();
    form.show();
    const auto listedPresent = [&] {
        return form.Combo1->itemData(0, Qt::FontRole).value<QFont>().bold();
    };
    const auto download = [&](const QString& file, const QString& when, bool pull) {
        messages.shown.clear();
        form.Text1->setText(file);
        form.FlashCheck->setValue(1);
        QTest::mouseClick(form.Command2, Qt::LeftButton);
        if (pull)
            mark(QStringLiteral("PULL us0"));
        if (!QTest::qWaitFor([&] { return !form.Engine().isRunning(); }, 60000))
            mark(QStringLiteral("CHECK-FAIL the window's download %1 never ended").arg(when));
        // Long enough for a second box, had the loss been reported twice.
        QTest::qWait(1500);
        mark(QStringLiteral("WINDOW-PORT %1 %2")
                 .arg(when, form.Port().isPortOpen() ? "open" : "closed"));
        mark(QStringLiteral("WINDOW-BOXES %1 %2").arg(when).arg(messages.shown.size()));
        for (const MessageRequest& box : messages.shown)
            mark(QStringLiteral("WINDOW-BOX %1 %2").arg(when, box.text));
    };
    download(args[2], QStringLiteral("unplug"), true);
    const bool gone = QTest::qWaitFor([&] { return !listedPresent(); }, 3000);
    mark(QStringLiteral("WINDOW-LISTED-GONE %1").arg(gone ? "yes" : "no"));
    mark(QStringLiteral("REPLUG us0"));
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(args[1]); }, 15000))
        mark(QStringLiteral("CHECK-FAIL %1 not back for the window").arg(args[1]));
    QElapsedTimer sinceBack;
    sinceBack.start();
    const bool listed = QTest::qWaitFor([&] { return listedPresent(); }, 5000);
    mark(QStringLiteral("WINDOW-LISTED %1 %2").arg(listed ? "yes" : "no").arg(sinceBack.elapsed()));
    download(args[3], QStringLiteral("replugged"), false);
    return 0;
}
