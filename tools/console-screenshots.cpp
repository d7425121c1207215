// Takes the console's documentation pictures: the main window after a
// read-back from the virtual display module, the about window, the message
// monitor, and the whole screen with the main window and the monitor.
// Run it from the top of the tree on an X server, e.g.
//   xvfb-run -a -s '-screen 0 1280x1024x24' build/tools/console-screenshots docs

#include "display/virtualdisplay.h"
#include "windows/editrotulado.h"
#include "windows/tform1.h"
#include "windows/tform3.h"
#include "windows/versao.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int EsperaMaximaMs = 10000;

QTextStream& erro() {
    static QTextStream fluxo(stderr);
    return fluxo;
}

bool leituraCompleta(const TForm1& janela) {
    if (janela.sessao().PassoLeitura() != 0)
        return false;
    for (int linha = 1; linha <= 4; ++linha)
        if (janela.editDaLinha(linha)->text().isEmpty())
            return false;
    return true;
}

// Every received text lands in the monitor before the window handles it, so
// the check runs once the event loop is back, after the handling.
bool esperarLeitura(TForm1& janela) {
    QEventLoop laco;
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, &laco, [&laco] { laco.exit(1); });
    QObject::connect(
        janela.monitor()->Memo1, &MemoRegistro::linhasMudaram, &laco,
        [&] {
            if (leituraCompleta(janela))
                laco.exit(0);
        },
        Qt::QueuedConnection);
    limite.start(EsperaMaximaMs);
    return leituraCompleta(janela) || laco.exec() == 0;
}

bool gravar(const QPixmap& imagem, const QDir& pasta, const char* nome) {
    const QString caminho = pasta.filePath(QString::fromLatin1(nome));
    if (imagem.isNull() || !imagem.save(caminho, "PNG")) {
        erro() << "console-screenshots: cannot write " << caminho << Qt::endl;
        return false;
    }
    QTextStream(stdout) << caminho << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        erro() << "usage: console-screenshots <output folder>" << Qt::endl;
        return 2;
    }
    QApplication::setApplicationName(QString::fromUtf8(TituloAplicacao));
    QApplication::setApplicationVersion(QString::fromLatin1(VersaoPrograma));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/marnelorvia/marnelorvia.xpm")));

    QDir saida(QString::fromLocal8Bit(argv[1]));
    if (!saida.mkpath(QStringLiteral("."))) {
        erro() << "console-screenshots: cannot create " << saida.path() << Qt::endl;
        return 1;
    }

    // A fresh program folder: no settings, so the console starts on COM 1.
    QTemporaryDir pastaPrograma;
    VirtualDisplay modulo{DisplayOptions{}};
    QString falha;
    if (!pastaPrograma.isValid() ||
        !modulo.start(pastaPrograma.filePath(QStringLiteral("COM1")), &falha)) {
        erro() << "console-screenshots: virtual display: " << falha << Qt::endl;
        return 1;
    }

    TForm1 janela(pastaPrograma.path());
    // A box would stop the pictures; report it instead of waiting for a click.
    bool houveCaixa = false;
    janela.definirExibirCaixa([&](const CaixaMensagem& caixa) {
        houveCaixa = true;
        erro() << "console-screenshots: box: " << caixa.texto << ' ' << caixa.detalhe << Qt::endl;
    });
    janela.show();
    if (!QTest::qWaitForWindowExposed(&janela)) {
        erro() << "console-screenshots: the main window was never shown" << Qt::endl;
        return 1;
    }

    janela.findChild<QPushButton*>(QStringLiteral("btnAbrir"))->click();
    if (!esperarLeitura(janela) || houveCaixa) {
        erro() << "console-screenshots: the read-back did not complete" << Qt::endl;
        return 1;
    }

    // The about window runs modally: picture it from inside its own loop.
    QPixmap sobre;
    QTimer::singleShot(0, &janela, [&] {
        if (auto* caixa = janela.findChild<QDialog*>(QStringLiteral("Form2"))) {
            sobre = caixa->grab();
            caixa->accept();
        }
    });
    janela.Sobre1Click();

    janela.Monitor1Click();
    TForm3* monitor = janela.monitor();
    if (!QTest::qWaitForWindowExposed(monitor)) {
        erro() << "console-screenshots: the monitor was never shown" << Qt::endl;
        return 1;
    }
    // Give the server the windows' first frames before reading the screen.
    QTest::qWait(300);

    const bool ok =
        gravar(janela.grab(), saida, "marnelorvia-main.png") &&
        gravar(sobre, saida, "marnelorvia-sobre.png") &&
        gravar(monitor->grab(), saida, "marnelorvia-monitor.png") &&
        gravar(QGuiApplication::primaryScreen()->grabWindow(0), saida, "marnelorvia-desktop.png");
    return ok ? 0 : 1;
}
