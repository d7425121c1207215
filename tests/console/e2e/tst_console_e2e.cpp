#include "common/pseudoterminal.h"
#include "display/virtualdisplay.h"
#include "link/cp1252.h"
#include "windows/editrotulado.h"
#include "windows/tform1.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

// The real main window and serial port on a pseudo-terminal linked as COM1
// in its program folder; the boxes are recorded, or real ones.
struct Ligacao {
    QTemporaryDir pasta;
    std::unique_ptr<TForm1> janela;
    QList<CaixaMensagem> caixas;

    void criarJanela(bool caixasReais = false) {
        janela = std::make_unique<TForm1>(pasta.path());
        if (!caixasReais)
            janela->definirExibirCaixa(
                [this](const CaixaMensagem& c, AoFecharCaixa) { caixas << c; });
        janela->show();
        QCOMPARE(janela->findChild<QComboBox*>("ComboBox1")->currentText(),
                 QStringLiteral("COM 1"));
    }
    QString com1() const { return pasta.filePath(QStringLiteral("COM1")); }
    QString linha(int n) const { return janela->editDaLinha(n)->text(); }
    bool aberta() const { return !janela->findChild<QPushButton*>("btnAbrir")->isEnabled(); }
};

// A module played by the test on a bare pseudo-terminal: it records what the
// console sent and answers only what the test writes.
struct ModuloRoteirizado {
    PseudoTerminal modulo;
    QByteArray bytes;

    bool ligar(const QString& link, QString* erro) {
        QObject::connect(&modulo, &PseudoTerminal::received,
                         [this](const QByteArray& b) { bytes += b; });
        return modulo.open(erro) && modulo.linkAs(link, erro);
    }
    // What the console sent, cut into frames.
    QByteArrayList lista() const {
        QByteArrayList quadros = bytes.split('\r');
        quadros.removeLast();
        return quadros;
    }
};

// The console opened on the scripted module, its first request sent.
bool abrirNoModulo(Ligacao& l, ModuloRoteirizado& pedidos, bool caixasReais = false) {
    QString erro;
    if (!pedidos.ligar(l.com1(), &erro)) {
        qWarning().noquote() << erro;
        return false;
    }
    l.criarJanela(caixasReais);
    l.janela->btnAbrirClick();
    return QTest::qWaitFor([&] { return pedidos.lista() == QByteArrayList{"6;1;"}; });
}

} // namespace

class TestConsoleE2E : public QObject {
    Q_OBJECT
private slots:
    void respostaDaLinha3ComALinha1Pendente() {
        Ligacao l;
        ModuloRoteirizado pedidos;
        QVERIFY(abrirNoModulo(l, pedidos));
        PseudoTerminal& modulo = pedidos.modulo;
        modulo.write("6;3;X;\r");
        QTRY_COMPARE(pedidos.lista(), (QByteArrayList{"6;1;", "6;2;"}));
        QCOMPARE(l.linha(3), QStringLiteral("X"));
        // Two answers in one go are both taken, in order.
        modulo.write("6;2;B;\r6;1;A;\r");
        QTRY_COMPARE(pedidos.lista(), (QByteArrayList{"6;1;", "6;2;", "6;4;"}));
        QCOMPARE(l.linha(1), QStringLiteral("A"));
        QCOMPARE(l.linha(2), QStringLiteral("B"));
        QVERIFY(l.caixas.isEmpty());
    }

    void moduloMudoParaNoPrimeiroPedido() {
        Ligacao l;
        ModuloRoteirizado pedidos;
        QVERIFY(abrirNoModulo(l, pedidos));
        QTest::qWait(400);
        QCOMPARE(pedidos.lista(), QByteArrayList{"6;1;"});
        QVERIFY(l.caixas.isEmpty());
        QCOMPARE(l.janela->sessao().PassoLeitura(), 1);
    }

    // The far end goes while the read-back waits: closed once, reported
    // once, and the event loop is not kept busy by the dead port.
    void perdaDoDispositivo() {
        Ligacao l;
        ModuloRoteirizado pedidos;
        QVERIFY(abrirNoModulo(l, pedidos));
        PseudoTerminal& modulo = pedidos.modulo;
        modulo.close();
        QTRY_COMPARE(l.caixas.size(), 1);
        QVERIFY2(l.caixas.first().texto.contains(QStringLiteral("COM 1")),
                 qPrintable(l.caixas.first().texto));
        QCOMPARE(l.caixas.first().titulo, QStringLiteral("Marnel Orvia"));
        QVERIFY(!l.aberta());
        QVERIFY(!l.janela->findChild<QPushButton*>("btnVersao")->isEnabled());

        const std::clock_t antes = std::clock();
        QTest::qWait(300);
        const double cpuSegundos = double(std::clock() - antes) / CLOCKS_PER_SEC;
        QCOMPARE(l.caixas.size(), 1);
        QVERIFY2(cpuSegundos < 0.1, qPrintable(QString::number(cpuSegundos)));

        // The device comes back: it opens again.
        QVERIFY(modulo.open() && modulo.linkAs(l.com1()));
        l.janela->btnAbrirClick();
        QVERIFY(l.aberta());
    }

    void leituraCompletaDoModuloVirtual() {
        Ligacao l;
        VirtualDisplay modulo(DisplayOptions{20, 4});
        QString erro;
        QVERIFY2(modulo.start(l.com1(), &erro), qPrintable(erro));
        l.criarJanela();
        l.janela->findChild<QPushButton*>("btnAbrir")->click();
        // 20 x 4 differs from the 16 x 4 selected at start: the lines are read
        // again into the new panel, on the first open.
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->indiceTamanho(), 7, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->sessao().PassoLeitura(), 0, 5000);
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(l.linha(n), cp1252::paraTexto(modulo.lineText(n)));
        QVERIFY(!l.linha(1).trimmed().isEmpty());

        // Commands reach the module as it understands them.
        l.janela->editDaLinha(2)->setText(QStringLiteral("Olá"));
        l.janela->findChild<QPushButton*>("btnEnviarLinha2")->click();
        l.janela->findChild<QPushButton*>("btnApagarBacklight")->click();
        QTRY_VERIFY(!modulo.backlight());
        QCOMPARE(modulo.lineText(2), QByteArray("Ol\xE1") + QByteArray(17, ' '));
        QVERIFY(l.caixas.isEmpty());
    }

    void modulo16x2LidoNoPainelNovo() {
        Ligacao l;
        VirtualDisplay modulo(DisplayOptions{16, 2});
        QVERIFY(modulo.start(l.com1()));
        l.criarJanela();
        l.janela->btnAbrirClick();
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->indiceTamanho(), 4, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->sessao().PassoLeitura(), 0, 5000);
        QCOMPARE(l.linha(1), cp1252::paraTexto(modulo.lineText(1)));
        QCOMPARE(l.linha(2), cp1252::paraTexto(modulo.lineText(2)));
        QVERIFY(!l.linha(1).trimmed().isEmpty());
        QVERIFY(l.caixas.isEmpty());
    }

    // The real error box, up while the module goes on talking: nothing is
    // taken meanwhile; once it is answered what waited is handled at once,
    // and "Fechar serial" can be clicked.
    void caixaRealComOModuloFalando() {
        Ligacao l;
        ModuloRoteirizado pedidos;
        QVERIFY(abrirNoModulo(l, pedidos, true));
        QVERIFY(QTest::qWaitForWindowExposed(l.janela.get()));
        PseudoTerminal& modulo = pedidos.modulo;
        modulo.write("6;1;A;\r\xF3\x8E;\r");
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QCOMPARE(l.linha(1), QStringLiteral("A"));
        QCOMPARE(caixa->buttons().size(), 1);

        // The read-back goes on; the answer and more garbage wait in the port.
        QTRY_COMPARE(pedidos.lista(), (QByteArrayList{"6;1;", "6;2;"}));
        modulo.write("6;2;B;\r");
        modulo.write("\x8E\x01;\r\xF3;\r");
        QTest::qWait(200);
        QCOMPARE(l.linha(2), QString());
        QCOMPARE(QApplication::activeModalWidget(), caixa);

        // The valid answer that waited re-arms the box: the garbage after it
        // raises one more, and what waited behind that one is only logged.
        QTest::mouseClick(caixa->buttons().first(), Qt::LeftButton);
        QTRY_COMPARE(l.linha(2), QStringLiteral("B"));
        QTRY_VERIFY(l.janela->caixaAberta());
        caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(caixa);
        QTest::mouseClick(caixa->buttons().first(), Qt::LeftButton);
        QTRY_COMPARE(pedidos.lista(), (QByteArrayList{"6;1;", "6;2;", "6;3;"}));
        QTRY_COMPARE(QApplication::activeModalWidget(), nullptr);
        QVERIFY(!l.janela->caixaAberta());

        modulo.write("\xF3\x8E\r");
        QTest::qWait(100);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        auto* fechar = l.janela->findChild<QPushButton*>("btnFechar");
        QTest::mouseClick(l.janela->windowHandle(), Qt::LeftButton, {},
                          fechar->mapTo(l.janela.get(), fechar->rect().center()));
        QVERIFY(!l.aberta());
    }
};

QTEST_MAIN(TestConsoleE2E)
#include "tst_console_e2e.moc"
