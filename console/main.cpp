#include "link/pastaarquivos.h"
#include "windows/tform1.h"
#include "windows/traducao.h"
#include "windows/versao.h"

#include <QApplication>
#include <QIcon>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include "fecharaosinal.h"
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The name without its space names the user's folder: ~/.config/MarnelOrvia.
    QApplication::setApplicationName(QStringLiteral("MarnelOrvia"));
    QApplication::setApplicationVersion(QString::fromLatin1(VersaoPrograma));
    QApplication::setDesktopFileName(QStringLiteral(MARNELORVIA_DESKTOP_ID));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(MARNELORVIA_DESKTOP_ID),
                         QIcon(QStringLiteral(":/marnelorvia/marnelorvia.xpm"))));
    carregarTraducaoDoQt(app, pastaTraducoesDoQt());

    // The settings file and the COMn port links: the user's folder when
    // installed, else beside the program where it may be written.
    const QString pastaPrograma = QCoreApplication::applicationDirPath();
    const QString pastaArquivos = pastaarquivos::escolher(
        pastaPrograma, QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    pastaarquivos::preparar(pastaArquivos, pastaPrograma);

    TForm1 janela(pastaArquivos);
    janela.show();
#ifdef Q_OS_UNIX
    fecharAoReceberSinal(janela, [&janela] { janela.encerrar(); });
#endif
    return app.exec();
}
