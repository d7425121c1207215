#include "bancada.h"
#include "windows/tform2.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

namespace {

QStringList linhasDo(const TForm3& monitor) {
    return monitor.Memo1->linhas();
}

// The about window that is up, if any.
TForm2* sobreAberto(const TForm1& janela) {
    TForm2* sobre = janela.findChild<TForm2*>(QStringLiteral("Form2"));
    return sobre && sobre->isVisible() ? sobre : nullptr;
}

// A click that goes the way the operator's does, through the window system,
// so a modal window can stop it.
void clicarPeloSistema(QWidget* alvo) {
    QWindow* janela = alvo->window()->windowHandle();
    QTest::mouseClick(janela, Qt::LeftButton, {},
                      alvo->mapTo(alvo->window(), alvo->rect().center()));
}

} // namespace

class TestMonitorSobre : public QObject {
    Q_OBJECT
private slots:
    void entradas_data() {
        QTest::addColumn<QByteArrayList>("enviados");
        QTest::addColumn<QByteArrayList>("recebidos");
        QTest::addColumn<QStringList>("linhas");
        QTest::newRow("comecam abaixo da linha vazia")
            << QByteArrayList{"3;1;"} << QByteArrayList{"6;1;ABC;\r"}
            << QStringList{"", "[>] 3;1;", "[<] 6;1;ABC;"};
        QTest::newRow("leitura vazia")
            << QByteArrayList{} << QByteArrayList{""} << QStringList{"", "[<] "};
        QTest::newRow("CR LF fecha a entrada")
            << QByteArrayList{} << QByteArrayList{"5;V;\r\n"} << QStringList{"", "[<] 5;V;"};
        QTest::newRow("byte de controle fica visivel")
            << QByteArrayList{} << QByteArrayList{"\n6;1;A;\r"}
            << QStringList{"", "[<] \u240A6;1;A;"};
        QTest::newRow("Windows-1252") << QByteArrayList{"1;1;vers\xE3o \x80;"} << QByteArrayList{}
                                      << QStringList{"", "[>] 1;1;versão €;"};
    }
    void entradas() {
        QFETCH(QByteArrayList, enviados);
        QFETCH(QByteArrayList, recebidos);
        QFETCH(QStringList, linhas);
        TForm3 monitor;
        for (const QByteArray& q : enviados)
            monitor.RegistrarEnviado(q);
        for (const QByteArray& t : recebidos)
            monitor.RegistrarRecebido(t);
        QCOMPARE(linhasDo(monitor), linhas);
    }

    void limparEDuploClique() {
        TForm3 monitor;
        monitor.RegistrarEnviado("5;");
        monitor.findChild<QAction*>("Limpar1")->trigger();
        monitor.RegistrarEnviado("3;0;");
        QCOMPARE(linhasDo(monitor), QStringList{"[>] 3;0;"});
        monitor.show();
        QTest::mouseDClick(monitor.Memo1->viewport(), Qt::LeftButton);
        QCOMPARE(monitor.Memo1->toPlainText(), QString());
        monitor.RegistrarRecebido("6;1;A;\r");
        QCOMPARE(linhasDo(monitor), QStringList{"[<] 6;1;A;"});
    }

    // The view catches up with a burst of entries a moment later: at the end
    // if the operator left it there, where it was otherwise.
    void segueOFimSoSeEstavaLa_data() {
        QTest::addColumn<bool>("estavaNoFim");
        QTest::newRow("no fim") << true;
        QTest::newRow("rolado para cima") << false;
    }
    void segueOFimSoSeEstavaLa() {
        QFETCH(bool, estavaNoFim);
        TForm3 monitor;
        monitor.show();
        QScrollBar* barra = monitor.Memo1->verticalScrollBar();
        for (int i = 0; i < 50; ++i)
            monitor.RegistrarEnviado("3;1;");
        QTRY_COMPARE(barra->maximum() + barra->pageStep(), 51);
        QCOMPARE(barra->value(), barra->maximum());
        if (!estavaNoFim)
            barra->setValue(10);
        for (int i = 0; i < 50; ++i)
            monitor.RegistrarRecebido("5;V;\r");
        QTRY_COMPARE(barra->maximum() + barra->pageStep(), 101);
        QCOMPARE(barra->value(), estavaNoFim ? barra->maximum() : 10);
        QCOMPARE(monitor.Memo1->linha(100), QStringLiteral("[<] 5;V;"));
    }

    void fecharSoEsconde() {
        Bancada b;
        b.abrir();
        b.janela->move(40, 30);
        b.janela->findChild<QAction*>("Monitor1")->trigger();
        TForm3* monitor = b.janela->monitor();
        QVERIFY(monitor->isVisible());
        QTRY_COMPARE(
            monitor->frameGeometry().topLeft(),
            QPoint(b.janela->frameGeometry().left(), b.janela->frameGeometry().bottom() + 1));
        QCOMPARE(monitor->windowTitle(), QStringLiteral("Monitor de mensagens"));
        QCOMPARE(monitor->Memo1->size(), QSize(624, 110));
        b.clicar("btnAcenderBacklight");
        monitor->findChild<QAction*>("Sair1")->trigger();
        QVERIFY(!monitor->isVisible());
        b.clicar("btnApagarBacklight");
        b.janela->Monitor1Click();
        QVERIFY(monitor->isVisible());
        QCOMPARE(b.monitor(), (QStringList{"", "[>] 3;1;", "[>] 3;0;"}));
    }

    void sobreFeitoDeNovoACadaVez() {
        Bancada b;
        QVERIFY(QTest::qWaitForWindowExposed(b.janela.get()));
        QList<QPointer<TForm2>> vistos;
        for (int vez = 0; vez < 2; ++vez) {
            b.janela->findChild<QAction*>("Sobre1")->trigger();
            TForm2* sobre = sobreAberto(*b.janela);
            QVERIFY(sobre);
            vistos.append(sobre);
            QCOMPARE(sobre->windowTitle(), QStringLiteral("Sobre"));
            QCOMPARE(sobre->size(), QSize(341, 152));
            QCOMPARE(sobre->findChild<QLabel*>("lbl2")->text(),
                     QStringLiteral("Orvia - Versão 1.0.0.2"));
            QCOMPARE(sobre->findChild<QLabel*>("lbl1")->text(),
                     QStringLiteral("Arquivo programa destinado a comunicação com Display USB"));
            if (vez == 0)
                QTest::mouseClick(sobre->findChild<QPushButton*>("btn1"), Qt::LeftButton);
            else
                sobre->close();                  // the title-bar close box
            QTRY_VERIFY(vistos.last().isNull()); // destroyed when closed
        }
    }

    // While the about window is up, clicks on the main window and the
    // monitor do nothing; once it is closed they work again.
    void sobreBloqueiaAsOutrasJanelas() {
        Bancada b;
        b.janela->Monitor1Click();
        QVERIFY(QTest::qWaitForWindowExposed(b.janela.get()));
        QVERIFY(QTest::qWaitForWindowExposed(b.janela->monitor()));
        auto* acender = b.w<QPushButton>("btnAcenderBacklight");
        clicarPeloSistema(acender);
        QCOMPARE(b.monitor().size(), 2); // the click gets through while nothing is modal

        b.janela->Sobre1Click();
        TForm2* sobre = sobreAberto(*b.janela);
        QVERIFY(sobre);
        QVERIFY(QTest::qWaitForWindowExposed(sobre));
        clicarPeloSistema(acender);
        QTest::mouseDClick(b.janela->monitor()->windowHandle(), Qt::LeftButton, {},
                           b.janela->monitor()->Memo1->geometry().center());
        QCOMPARE(b.monitor().size(), 2);
        sobre->close();
        QTRY_VERIFY(!sobreAberto(*b.janela));
        clicarPeloSistema(acender);
        QCOMPARE(b.monitor().size(), 3);
    }

    void leituraContinuaComOSobreAberto() {
        Bancada b;
        b.abrir();
        b.janela->Sobre1Click();
        QVERIFY(sobreAberto(*b.janela));
        b.janela->Timer2Timer();
        QCOMPARE(b.porta->escritos, QList<QByteArray>{"6;1;\r"});
        b.porta->chegar("6;1;SOBRE;\r");
        QCOMPARE(b.janela->editDaLinha(1)->text(), QStringLiteral("SOBRE"));
        QCOMPARE(b.monitor().last(), QStringLiteral("[<] 6;1;SOBRE;"));
    }
};

QTEST_MAIN(TestMonitorSobre)
#include "tst_monitor_sobre.moc"
