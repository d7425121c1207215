// The loader's documentation picture: the main window with its outcome box
// after the example firmware went into the virtual target.

#include "pictures.h"

#include "bootloader/virtualtarget.h"
#include "downloadengine.h"
#include "form1.h"
#include "loadersettings.h"
#include "settingcontrols.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

constexpr int DownloadTimeoutMs = 60000;

bool fail(const QString& why) {
    QTextStream(stderr) << "screenshots: " << why << Qt::endl;
    return false;
}

} // namespace

bool takeLoaderPictures(const QDir& folder) {
    QApplication::setApplicationName(QLatin1String(ProgramTitle));

    // The window shows the files' paths: copy the examples into the home
    // folder, so the picture names no folder of the machine it was taken on.
    const QDir home = QDir::home();
    const QString firmwareName = QStringLiteral("firmware");
    if (home.exists(firmwareName))
        return fail(home.filePath(firmwareName) + QStringLiteral(" is in the way"));
    home.mkpath(firmwareName);
    const QDir firmware(home.filePath(firmwareName));
    struct Cleanup {
        QDir folder;
        ~Cleanup() { folder.removeRecursively(); }
    } cleanup{firmware};
    for (const char* name : {"blink.hex", "blink.eep"})
        if (!QFile::copy(QStringLiteral(EXAMPLES_DIR "/") + QLatin1String(name),
                         firmware.filePath(QLatin1String(name))))
            return fail(QStringLiteral("cannot copy the example %1").arg(QLatin1String(name)));

    // A fresh program folder with the virtual target on its COM1.
    QTemporaryDir programFolder;
    VirtualTarget target;
    QString error;
    if (!programFolder.isValid() ||
        !target.start(programFolder.filePath(QStringLiteral("COM1")), &error))
        return fail(QStringLiteral("virtual target: ") + error);

    Form1Environment environment;
    environment.programFolder = programFolder.path();
    environment.version = {PROJECT_VERSION_MAJOR, PROJECT_VERSION_MINOR, PROJECT_VERSION_PATCH};
    Form1 window(environment);
    window.Timer2.stop();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return fail(QStringLiteral("the loader's window was never shown"));
    window.Combo2->setCurrentText(QStringLiteral("115200"));
    window.Text1->setText(firmware.filePath(QStringLiteral("blink.hex")));
    window.FlashCheck->setValue(1);
    window.Text11->setText(firmware.filePath(QStringLiteral("blink.eep")));
    window.EepromCheck->setValue(1);

    // The outcome box runs modally: picture the screen under the window from
    // inside its loop, box and all.
    QPixmap picture;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &window, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        look.stop();
        // Give the server the box's first frame before reading the screen.
        QTest::qWait(300);
        picture = QGuiApplication::primaryScreen()->grabWindow(
            0, window.frameGeometry().x(), window.frameGeometry().y(),
            window.frameGeometry().width(), window.frameGeometry().height());
        box->accept();
    });
    look.start(50);
    QTimer::singleShot(DownloadTimeoutMs, &window, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->reject();
        window.Command4->click();
    });
    window.Command2->click();
    if (!QTest::qWaitFor([&] { return !window.Engine().isRunning(); }, DownloadTimeoutMs))
        return fail(QStringLiteral("the download never ended"));
    if (picture.isNull() || target.filesCompleted() != 2)
        return fail(QStringLiteral("the download did not complete: ") + window.Label2->text());
    return savePicture(picture, folder, "flashmere-download.png");
}
