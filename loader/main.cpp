#include "filesfolder.h"
#include "form1.h"
#include "programicon.h"
#include "qtserialportcontrol.h"

#include <QApplication>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include "closeonsignal.h"
#endif

int main(int argc, char* argv[]) {
    useQtEventDispatcher();
    QApplication app(argc, argv);
    // The name also names the user's folder: ~/.config/Flashmere on Linux.
    QApplication::setApplicationName(QLatin1String(ProgramTitle));
    QApplication::setApplicationVersion(QStringLiteral(FLASHMERE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(FLASHMERE_DESKTOP_ID));
    QApplication::setWindowIcon(ProgramIcon());

    const QString programFolder = QApplication::applicationDirPath();
    const QString filesFolder = ChooseFilesFolder(
        programFolder, QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
        QStringLiteral(FLASHMERE_DATA_FROM_PROGRAM));
    PrepareFilesFolder(
        filesFolder, programFolder,
        ShippedSettingsPath(programFolder, QStringLiteral(FLASHMERE_DATA_FROM_PROGRAM)));

    Form1Environment environment;
    environment.programFolder = filesFolder;
    environment.version = {FLASHMERE_VERSION_MAJOR, FLASHMERE_VERSION_MINOR,
                           FLASHMERE_VERSION_PATCH};

    Form1 window(environment);
#ifdef Q_OS_UNIX
    // Before the splash: the session may end the program at any moment.
    CloseOnTerminationSignals(window);
#endif
    window.Load(); // shows the window once the splash and the settings are done
    return QApplication::exec();
}
