/*
 * Checks the read-back that asks the display for its four lines and then for its size.
 * PassoLeitura 1 to 4 stands for the line to request, 5 for the size and 0 for idle. A tick of
 * Timer2 writes one request and stops the timer; an accepted line answer moves the step on and
 * starts it again, so requests and answers alternate. Most tests set a step with colocarEm, hand
 * bytes to the fake port, then compare the step, timer, edits, boxes and monitor.
 */
#include "bancada.h"
#include "windows/editrotulado.h"

#include <QTimer>

namespace {

QTimer* timer2(const Bancada& b) {
    return b.janela->findChild<QTimer*>(QStringLiteral("Timer2"));
}

// Puts the read-back where a row of the table starts; the port is open and
// nothing has been written yet.
void colocarEm(Bancada& b, int passo, bool timerAtivo) {
    // Opening starts a read-back of its own, so the step and the timer can be forced only after
    // it.
    b.abrir();
    b.janela->PassoLeitura = passo;
    if (timerAtivo)
        timer2(b)->start();
    else
        timer2(b)->stop();
}

QStringList linhas(const Bancada& b) {
    QStringList textos;
    for (int n = 1; n <= 4; ++n)
        textos << b.janela->editDaLinha(n)->text();
    return textos;
}

} // namespace

// The read-back runs in virtual time: the test fires the ticks itself.
class TestLeitura : public QObject {
    Q_OBJECT
private slots:
    void tique_data() {
        QTest::addColumn<int>("passo");
        QTest::addColumn<QByteArray>("pedido");
        // Steps without a request, 0 and 6, write nothing, but the tick still stops the timer.
        QTest::newRow("parado") << 0 << QByteArray();
        QTest::newRow("linha 1") << 1 << QByteArray("6;1;\r");
        QTest::newRow("linha 4") << 4 << QByteArray("6;4;\r");
        QTest::newRow("tamanho") << 5 << QByteArray("7;\r");
        QTest::newRow("alem do fim") << 6 << QByteArray();
    }
    void tique() {
        QFETCH(int, passo);
        QFETCH(QByteArray, pedido);
        Bancada b;
        colocarEm(b, passo, true);
        b.janela->Timer2Timer();
        QCOMPARE(b.porta->escritos, pedido.isEmpty() ? QList<QByteArray>{} : QList{pedido});
        QVERIFY(!timer2(b)->isActive());
        // The tick leaves the step alone; it is the answer that moves it on.
        QCOMPARE(b.janela->PassoLeitura, passo);
        QCOMPARE(b.monitor(), QStringList{""}); // requests are not logged
    }

    void resposta_data() {
        QTest::addColumn<int>("passo");
        QTest::addColumn<QByteArray>("recebido");
        QTest::addColumn<int>("passoDepois");
        QTest::addColumn<bool>("timerDepois");
        QTest::addColumn<QStringList>("linhasDepois");
        QTest::addColumn<int>("tamanhoDepois");
        const QStringList iguais{"a", "b", "c", "d"};
        QTest::newRow("linha pedida") << 1 << QByteArray("6;1;HELLO           ;\r") << 2 << true
                                      << QStringList{"HELLO           ", "b", "c", "d"} << 5;
        QTest::newRow("linha 3 com a 1 pendente")
            << 1 << QByteArray("6;3;X;\r") << 2 << true << QStringList{"a", "b", "X", "d"} << 5;
        // A field counts only when a semicolon closes it. ABC has none, so the text is taken as
        // empty, yet the answer still moves the step from 2 to 3.
        QTest::newRow("sem ; final esvazia a linha")
            << 2 << QByteArray("6;2;ABC\r") << 3 << true << QStringList{"a", "", "c", "d"} << 5;
        // An unrequested line while idle takes the step from 0 to 1 and starts the timer, which
        // sets off a whole read-back.
        QTest::newRow("parado recomeca")
            << 0 << QByteArray("6;4;Z;\r") << 1 << true << QStringList{"a", "b", "c", "Z"} << 5;
        // The step goes past the size to 6, where the next tick finds nothing to ask and stops the
        // timer.
        QTest::newRow("no passo do tamanho")
            << 5 << QByteArray("6;1;Q;\r") << 6 << true << QStringList{"Q", "b", "c", "d"} << 5;
        // A line number outside 1 to 4 is only logged: the step stays at 2 and the timer stays
        // stopped.
        QTest::newRow("linha 9 nao conta")
            << 2 << QByteArray("6;9;X;\r") << 2 << false << iguais << 5;
        QTest::newRow("versao so no monitor")
            << 2 << QByteArray("5;Marnel VD 1.0;\r") << 2 << false << iguais << 5;
        // 16 x 4 is index 5, the size already selected, so the chain ends at step 0 with the lines
        // kept.
        QTest::newRow("mesmo tamanho mantem as linhas")
            << 5 << QByteArray("7;16;4;\r") << 0 << false << iguais << 5;
        // The new size empties the panel; the lines are read again into it.
        QTest::newRow("outro tamanho le de novo")
            << 5 << QByteArray("7;16;2;\r") << 1 << true << QStringList{"", "", "", ""} << 4;
        QTest::newRow("20 x 2") << 5 << QByteArray("7;20;2;\r") << 1 << true
                                << QStringList{"", "", "", ""} << 6;
        QTest::newRow("tamanho desconhecido encerra")
            << 5 << QByteArray("7;10;2;\r") << 0 << false << iguais << 5;
        // The size is applied and empties the lines, but they are read again only when the size
        // arrives at step 5. From step 2 the read-back just ends at 0.
        QTest::newRow("tamanho fora da leitura so encerra")
            << 2 << QByteArray("7;40;4;\r") << 0 << false << QStringList{"", "", "", ""} << 9;
    }
    void resposta() {
        QFETCH(int, passo);
        QFETCH(QByteArray, recebido);
        QFETCH(int, passoDepois);
        QFETCH(bool, timerDepois);
        QFETCH(QStringList, linhasDepois);
        QFETCH(int, tamanhoDepois);
        Bancada b;
        colocarEm(b, passo, false);
        // Four different letters tell an untouched line from an emptied one or from one that got
        // another line's text.
        for (int n = 1; n <= 4; ++n)
            b.janela->editDaLinha(n)->setText(QStringList{"a", "b", "c", "d"}[n - 1]);
        b.porta->chegar(recebido);
        QCOMPARE(b.janela->PassoLeitura, passoDepois);
        QCOMPARE(timer2(b)->isActive(), timerDepois);
        QCOMPARE(linhas(b), linhasDepois);
        QCOMPARE(b.janela->indiceTamanho(), tamanhoDepois);
        // Each row ends in exactly one CR, which the monitor leaves out, so one byte is cut before
        // comparing.
        QCOMPARE(b.monitor().last(), "[<] " + QString::fromLatin1(recebido.chopped(1)));
        QVERIFY(b.caixas.isEmpty());
        // An answer may start the timer but writes nothing itself; the next request waits for a
        // tick.
        QVERIFY(b.porta->escritos.isEmpty());
    }

    // A bad field stops that message: nothing changes and the read-back stalls.
    void erroDeConversao_data() {
        QTest::addColumn<QByteArray>("recebido");
        QTest::addColumn<QString>("campo");
        // The unclosed last field reads as empty here too, but a number cannot be empty, so it
        // raises the box where a text would just be blank.
        QTest::newRow("tamanho sem ; final") << QByteArray("7;16;2\r") << "\"linhas\"";
        QTest::newRow("leitura vazia") << QByteArray("\r") << "\"código\"";
        // An LF is skipped only right after a CR. Standing alone it becomes part of the code, and
        // LF followed by 6 is not a number.
        QTest::newRow("LF solto antes do codigo") << QByteArray("\n6;1;A;\r") << "\"código\"";
        QTest::newRow("linha nao numerica") << QByteArray("6;x;A;\r") << "\"linha\"";
    }
    void erroDeConversao() {
        QFETCH(QByteArray, recebido);
        QFETCH(QString, campo);
        Bancada b;
        colocarEm(b, 3, false);
        b.janela->editDaLinha(1)->setText("antes");
        b.porta->chegar(recebido);
        QCOMPARE(b.caixas.size(), 1);
        QCOMPARE(b.caixas.first().titulo, QStringLiteral("Marnel Orvia"));
        QCOMPARE(b.caixas.first().icone, QMessageBox::Critical);
        QVERIFY2(b.caixas.first().texto.contains(campo), qPrintable(b.caixas.first().texto));
        QVERIFY(b.caixas.first().texto.endsWith(u'.'));
        QCOMPARE(b.janela->PassoLeitura, 3);
        QVERIFY(!timer2(b)->isActive());
        QCOMPARE(b.janela->editDaLinha(1)->text(), QStringLiteral("antes"));
        // The empty first line of the monitor plus the bad message.
        QCOMPARE(b.monitor().size(), 2); // logged before it was parsed
    }

    void variasMensagensNumaLeituraEmOrdem() {
        Bancada b;
        colocarEm(b, 1, false);
        // Two whole messages move the step from 1 to 3. The LF after the second CR is ignored, and
        // the unfinished third message is kept until its CR comes in the next read.
        b.porta->chegar("6;1;A;\r6;2;B;\r\n6;3;");
        QCOMPARE(linhas(b), (QStringList{"A", "B", "", ""}));
        QCOMPARE(b.janela->PassoLeitura, 3);
        b.porta->chegar("C;\r");
        QCOMPARE(linhas(b), (QStringList{"A", "B", "C", ""}));
        QCOMPARE(b.monitor(), (QStringList{"", "[<] 6;1;A;", "[<] 6;2;B;", "[<] 6;3;C;"}));
        QVERIFY(b.caixas.isEmpty());
    }

    // Nothing is received or judged while a box is up; what came meanwhile,
    // and what followed the bad message in its read, is handled once the box
    // closes, with no new byte needed. Malformed messages among them are
    // only logged: one box at a time.
    void recebidoComACaixaAberta_data() {
        QTest::addColumn<QByteArray>("primeira");
        QTest::addColumn<bool>("tiqueComACaixa");
        QTest::addColumn<QByteArrayList>("comACaixa");
        QTest::addColumn<QStringList>("linhasDepois");
        QTest::addColumn<int>("passoDepois");
        QTest::addColumn<QStringList>("monitorDepois");
        QTest::newRow("resposta ao Timer2 com a caixa aberta")
            << QByteArray("6;1;A;\rx;\r") << true << QByteArrayList{"6;2;B;\r"}
            << QStringList{"A", "B", "", ""} << 3
            << QStringList{"", "[<] 6;1;A;", "[<] x;", "[<] 6;2;B;"};
        QTest::newRow("resto da mesma leitura")
            << QByteArray("x;\r6;1;A;\ry;\r6;2;B;\r") << false << QByteArrayList{}
            << QStringList{"A", "B", "", ""} << 3
            << QStringList{"", "[<] x;", "[<] 6;1;A;", "[<] y;", "[<] 6;2;B;"};
        // The lone CR at the end is an empty message. It cannot be parsed, so it is logged as a
        // bare prefix, without a second box.
        QTest::newRow("lixo com a caixa aberta")
            << QByteArray("7;x;4;\r") << false << QByteArrayList{"6;1;A;\r", "x;\r6;2;B;\r", "\r"}
            << QStringList{"A", "B", "", ""} << 3
            << QStringList{"", "[<] 7;x;4;", "[<] 6;1;A;", "[<] x;", "[<] 6;2;B;", "[<] "};
    }
    void recebidoComACaixaAberta() {
        QFETCH(QByteArray, primeira);
        QFETCH(bool, tiqueComACaixa);
        QFETCH(QByteArrayList, comACaixa);
        QFETCH(QStringList, linhasDepois);
        QFETCH(int, passoDepois);
        QFETCH(QStringList, monitorDepois);
        Bancada b;
        colocarEm(b, 1, false);
        QStringList monitorAoAbrir;
        QStringList linhasAoAbrir;
        // Runs when the box shows. The copies taken here are the yardstick for proving that later
        // bytes change nothing while it is up.
        b.aoExibir = [&](const CaixaMensagem&) {
            monitorAoAbrir = b.monitor();
            linhasAoAbrir = linhas(b);
        };
        b.porta->chegar(primeira);
        QVERIFY(b.janela->caixaAberta());
        // Only receiving is held back by the box; a tick still writes its request.
        if (tiqueComACaixa) {
            b.janela->Timer2Timer();
            QCOMPARE(b.porta->escritos, QList<QByteArray>{"6;2;\r"});
        }
        for (const QByteArray& bytes : comACaixa)
            b.porta->chegar(bytes);
        QCOMPARE(b.monitor(), monitorAoAbrir);
        QCOMPARE(linhas(b), linhasAoAbrir);

        b.fecharCaixa();
        QVERIFY(!b.porta->temBytesEsperando());
        QCOMPARE(b.caixas.size(), 1);
        QVERIFY(!b.janela->caixaAberta());
        QCOMPARE(linhas(b), linhasDepois);
        QCOMPARE(b.janela->PassoLeitura, passoDepois);
        QCOMPARE(b.monitor(), monitorDepois);
    }

    // A module at the wrong baud rate sends nothing but garbage: one box,
    // then only the monitor, so "Fechar serial" stays within reach. Once the
    // module makes sense again, the next bad message has its box.
    void lixoSemFimUmaCaixaSo() {
        Bancada b;
        colocarEm(b, 1, false);
        b.porta->chegar("\xF0\x0F;\r");
        b.fecharCaixa();
        for (int leitura = 0; leitura < 20; ++leitura) {
            // Each read carries two bad messages, one per CR, so the loop adds 40 entries to the
            // two already there.
            b.porta->chegar("\x8E\xF3\r\x01;\r");
            QVERIFY(!b.janela->caixaAberta());
        }
        QCOMPARE(b.caixas.size(), 1);
        QCOMPARE(b.monitor().size(), 2 + 2 * 20);
        b.clicar("btnFechar");
        QVERIFY(!b.porta->estaAberta());

        // Reopening the port also restores the box: the first bad message afterwards raises the
        // second one.
        b.abrir();
        b.porta->chegar("x;\r");
        QCOMPARE(b.caixas.size(), 2);
        b.fecharCaixa();
        // One message that parses is enough for the next bad one to raise a box again, the third.
        b.porta->chegar("6;1;A;\r");
        b.porta->chegar("x;\r");
        QCOMPARE(b.caixas.size(), 3);
    }

    // Bytes that never see a CR are bounded; what is dropped shows in the monitor.
    void semCrDescartadoNoMonitor() {
        Bancada b;
        colocarEm(b, 1, false);
        b.porta->chegar(QByteArray(3000, 'z'));
        b.porta->chegar(QByteArray(3000, 'z'));
        // Two reads of 3000 bytes leave a single entry for what was dropped, below the empty first
        // line.
        QCOMPARE(b.monitor().size(), 2);
        QVERIFY2(b.monitor().last().startsWith("[<] zzz"), qPrintable(b.monitor().last()));
        QVERIFY2(b.monitor().last().endsWith("(descartados 4096 bytes sem CR)"),
                 qPrintable(b.monitor().last().right(60)));
        b.porta->chegar("6;1;A;\r");
        // Of 6000 bytes 4096 were dropped, so the remaining 1904 stay in front and become the
        // start of the next message that gets its CR.
        QCOMPARE(b.monitor().last(), "[<] " + QString(6000 - 4096, 'z') + "6;1;A;");
    }

    void leituraCompletaPassoAPasso() {
        Bancada b;
        b.abrir();
        const QList<QByteArray> respostas{"6;1;L1;\r", "6;2;L2;\r", "6;3;L3;\r", "6;4;L4;\r",
                                          "7;20;4;\r"};
        const QList<QByteArray> pedidos{"6;1;\r", "6;2;\r", "6;3;\r", "6;4;\r", "7;\r"};
        for (int i = 0; i < pedidos.size(); ++i) {
            QVERIFY(timer2(b)->isActive());
            b.janela->Timer2Timer();
            // Taking the request out leaves the list empty, so the next round sees only what its
            // own tick wrote.
            QCOMPARE(b.porta->escritos.takeFirst(), pedidos[i]);
            b.porta->chegar(respostas[i]);
        }
        // The new size emptied the lines: they are read again into its panel,
        // and the size, now matching, ends the chain.
        QCOMPARE(b.janela->indiceTamanho(), 7);
        QCOMPARE(linhas(b), (QStringList{"", "", "", ""}));
        for (int i = 0; i < pedidos.size(); ++i) {
            QVERIFY(timer2(b)->isActive());
            b.janela->Timer2Timer();
            QCOMPARE(b.porta->escritos.takeFirst(), pedidos[i]);
            b.porta->chegar(respostas[i]);
        }
        QCOMPARE(b.janela->PassoLeitura, 0);
        QVERIFY(!timer2(b)->isActive());
        QCOMPARE(b.janela->indiceTamanho(), 7);
        QCOMPARE(linhas(b), (QStringList{"L1", "L2", "L3", "L4"}));
    }

    void textoRecebidoPassaPorWindows1252() {
        Bancada b;
        colocarEm(b, 1, false);
        // In Windows-1252 byte 80 is the euro sign and 9F is Ÿ, while 81 has no character and
        // passes as U+0081. All three must survive the way in and the way out.
        const QByteArray texto("Ol\xE1 \x80\x81\x9F");
        b.porta->chegar("6;1;" + texto + ";\r");
        QCOMPARE(b.janela->editDaLinha(1)->text(), QStringLiteral("Olá €\u0081Ÿ"));
        b.porta->escritos.clear();
        // Index 4 is 16 x 2. Choosing it empties the lines, so the text has to be set again
        // afterwards.
        b.janela->selecionarTamanho(4);
        b.janela->editDaLinha(1)->definirTextoRecebido(QStringLiteral("Olá €\u0081Ÿ"));
        b.janela->btnEnviarLinha1Click();
        // The text is 7 bytes long, so 9 spaces fill it up to the 16 columns of the line.
        QCOMPARE(b.porta->escritos, QList<QByteArray>{"1;1;" + texto + QByteArray(9, ' ') + ";\r"});
    }
};

QTEST_MAIN(TestLeitura)
#include "tst_leitura.moc"
