#include "windows/tform1.h"
#include "windows/traducao.h"
#include "windows/versao.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(TituloAplicacao));
    QApplication::setApplicationVersion(QString::fromLatin1(VersaoPrograma));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/marnelorvia/marnelorvia.xpm")));
    carregarTraducaoDoQt(app, pastaTraducoesDoQt());

    // The settings file and the COMn port links live beside the program.
    TForm1 janela(QCoreApplication::applicationDirPath());
    janela.show();
    return app.exec();
}
