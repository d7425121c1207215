#include "filesfolder.h"
#include "form1.h"
#include "programicon.h"
#include "qtserialportcontrol.h"

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include "closeonsignal.h"
#endif

namespace {

// --help and --version are answered on the terminal, without a window (and
// without a display); the window itself takes no arguments.
bool AnsweredOnTheTerminal(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("%s %s\n", ProgramTitle, FLASHMERE_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: %s [--help] [--version]\n"
                        "A firmware loader: sends Intel HEX (or other text) files line by line to "
                        "a\nmicrocontroller's serial bootloader, in a window. It takes no other "
                        "arguments;\nflashmere-cli downloads from the command line.\n",
                        ProgramTitle);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (AnsweredOnTheTerminal(argc, argv))
        return 0;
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
