// The console's documentation pictures: the main window after a read-back
// from the virtual display module, the about window, the message monitor, and
// the whole screen with the main window and the monitor.

#include "pictures.h"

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

} // namespace

bool takeConsolePictures(const QDir& saida) {
    QApplication::setApplicationName(QString::fromUtf8(TituloAplicacao));
    QApplication::setApplicationVersion(QString::fromLatin1(VersaoPrograma));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/marnelorvia/marnelorvia.xpm")));

    // A fresh program folder: no settings, so the console starts on COM 1.
    QTemporaryDir pastaPrograma;
    VirtualDisplay modulo{DisplayOptions{}};
    QString falha;
    if (!pastaPrograma.isValid() ||
        !modulo.start(pastaPrograma.filePath(QStringLiteral("COM1")), &falha)) {
        erro() << "screenshots: virtual display: " << falha << Qt::endl;
        return false;
    }

    TForm1 janela(pastaPrograma.path());
    // A box would stop the pictures; report it instead of waiting for a click.
    bool houveCaixa = false;
    janela.definirExibirCaixa([&](const CaixaMensagem& caixa) {
        houveCaixa = true;
        erro() << "screenshots: box: " << caixa.texto << ' ' << caixa.detalhe << Qt::endl;
    });
    janela.show();
    if (!QTest::qWaitForWindowExposed(&janela)) {
        erro() << "screenshots: the main window was never shown" << Qt::endl;
        return false;
    }

    janela.findChild<QPushButton*>(QStringLiteral("btnAbrir"))->click();
    if (!esperarLeitura(janela) || houveCaixa) {
        erro() << "screenshots: the read-back did not complete" << Qt::endl;
        return false;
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
        erro() << "screenshots: the monitor was never shown" << Qt::endl;
        return false;
    }
    // Give the server the windows' first frames before reading the screen.
    QTest::qWait(300);

    return savePicture(janela.grab(), saida, "marnelorvia-main.png") &&
           savePicture(sobre, saida, "marnelorvia-sobre.png") &&
           savePicture(monitor->grab(), saida, "marnelorvia-monitor.png") &&
           savePicture(QGuiApplication::primaryScreen()->grabWindow(0), saida,
                       "marnelorvia-desktop.png");
}
