#include "common/pseudoterminal.h"
#include "display/virtualdisplay.h"
#include "link/cp1252.h"
#include "windows/editrotulado.h"
#include "windows/tform1.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

namespace {

// The real main window and serial port on a pseudo-terminal linked as COM1
// in its program folder; the boxes are recorded.
struct Ligacao {
    QTemporaryDir pasta;
    std::unique_ptr<TForm1> janela;
    QList<CaixaMensagem> caixas;

    void criarJanela() {
        janela = std::make_unique<TForm1>(pasta.path());
        janela->definirExibirCaixa([this](const CaixaMensagem& c) { caixas << c; });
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

} // namespace

class TestConsoleE2E : public QObject {
    Q_OBJECT
private slots:
    void respostaDaLinha3ComALinha1Pendente() {
        Ligacao l;
        ModuloRoteirizado pedidos;
        QString erro;
        QVERIFY2(pedidos.ligar(l.com1(), &erro), qPrintable(erro));
        PseudoTerminal& modulo = pedidos.modulo;
        l.criarJanela();
        l.janela->btnAbrirClick();
        QVERIFY(l.aberta());
        QTRY_COMPARE(pedidos.lista(), QByteArrayList{"6;1;"});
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
        QString erro;
        QVERIFY2(pedidos.ligar(l.com1(), &erro), qPrintable(erro));
        l.criarJanela();
        l.janela->btnAbrirClick();
        QTRY_COMPARE(pedidos.lista(), QByteArrayList{"6;1;"});
        QTest::qWait(400);
        QCOMPARE(pedidos.lista(), QByteArrayList{"6;1;"});
        QVERIFY(l.caixas.isEmpty());
        QCOMPARE(l.janela->PassoLeitura, 1);
    }

    // The far end goes while the read-back waits: closed once, reported
    // once, and the event loop is not kept busy by the dead port.
    void perdaDoDispositivo() {
        Ligacao l;
        ModuloRoteirizado pedidos;
        QString erro;
        QVERIFY2(pedidos.ligar(l.com1(), &erro), qPrintable(erro));
        PseudoTerminal& modulo = pedidos.modulo;
        l.criarJanela();
        l.janela->btnAbrirClick();
        QTRY_COMPARE(pedidos.lista(), QByteArrayList{"6;1;"});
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
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->indiceTamanho(), 7, 5000);
        QCOMPARE(l.janela->PassoLeitura, 0);
        // 20 x 4 differs from the 16 x 4 selected at start, so the new size empties the edits.
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(l.linha(n), QString());

        // Read back again, now that the size matches: the lines stay.
        l.janela->btnFecharClick();
        l.janela->btnAbrirClick();
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->PassoLeitura, 0, 5000);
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

    void modulo16x2Com16x4EscolhidoEsvazia() {
        Ligacao l;
        VirtualDisplay modulo(DisplayOptions{16, 2});
        QVERIFY(modulo.start(l.com1()));
        l.criarJanela();
        l.janela->btnAbrirClick();
        QTRY_COMPARE_WITH_TIMEOUT(l.janela->indiceTamanho(), 4, 5000);
        QCOMPARE(l.janela->PassoLeitura, 0);
        for (int n = 1; n <= 4; ++n)
            QCOMPARE(l.linha(n), QString());
        QVERIFY(l.caixas.isEmpty());
    }
};

QTEST_MAIN(TestConsoleE2E)
#include "tst_console_e2e.moc"
