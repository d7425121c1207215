#include "form1.h"
#include "qtserialportcontrol.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    useQtEventDispatcher();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QLatin1String(ProgramTitle));
    QApplication::setApplicationVersion(QStringLiteral(FLASHMERE_VERSION));

    Form1Environment environment;
    environment.programFolder = QApplication::applicationDirPath();
    environment.version = {FLASHMERE_VERSION_MAJOR, FLASHMERE_VERSION_MINOR,
                           FLASHMERE_VERSION_PATCH};

    Form1 window(environment);
    window.Load();
    window.show();
    return QApplication::exec();
}
