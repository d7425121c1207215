#include "arquivos.h"
#include "sessaofalsa.h"

#include "link/arquivoconfiguracao.h"

#include <QFile>
#include <QTest>

namespace {

// Puts the read-back at `passo` the way the module would, then forgets what
// that logged and wrote; Timer2 as the row says.
void colocarEm(Sessao& s, int passo, bool timerAtivo) {
    s.abrir();
    if (passo == 0)
        s.porta.chegar("7;16;4;\r\n");
    for (int i = 1; i < passo; ++i)
        s.porta.chegar("6;1;x;\r\n");
    QCOMPARE(s.sessao.PassoLeitura(), passo);
    s.timer2.m_ativo = timerAtivo;
    s.porta.escritos.clear();
    s.sessao.registro().limpar();
    s.visao.linhas = QStringList{"a", "b", "c", "d"};
}

struct HorarioFixo : Horario {
    QTime hora{12, 0};
    QTime agora() const override { return hora; }
};

QByteArray lerIni(const Sessao& s) {
    return lerArquivo(s.caminhoIni());
}

} // namespace

// The session's rules in virtual time: a fake port, Timer2 fired by hand and
// a clock the test moves.
class TestSessao : public QObject {
    Q_OBJECT
private slots:
    void tique_data() {
        QTest::addColumn<int>("passo");
        QTest::addColumn<QByteArray>("pedido");
        QTest::newRow("parado") << 0 << QByteArray();
        QTest::newRow("linha 1") << 1 << QByteArray("6;1;\r");
        QTest::newRow("linha 4") << 4 << QByteArray("6;4;\r");
        QTest::newRow("tamanho") << 5 << QByteArray("7;\r");
        QTest::newRow("alem do fim") << 6 << QByteArray();
    }
    void tique() {
        QFETCH(int, passo);
        QFETCH(QByteArray, pedido);
        Sessao s;
        colocarEm(s, passo, true);
        s.timer2.disparar();
        QCOMPARE(s.porta.escritos, pedido.isEmpty() ? QList<QByteArray>{} : QList{pedido});
        QVERIFY(!s.timer2.ativo());
        QCOMPARE(s.sessao.PassoLeitura(), passo);
        QCOMPARE(s.monitor(), QStringList{}); // requests are not logged
    }

    void primeiroTiqueNaoEnvia() {
        Sessao s;
        QVERIFY(s.timer2.ativo());
        s.timer2.disparar();
        QVERIFY(s.porta.escritos.isEmpty());
    }

    void resposta_data() {
        QTest::addColumn<int>("passo");
        QTest::addColumn<QByteArray>("recebido");
        QTest::addColumn<int>("passoDepois");
        QTest::addColumn<bool>("timerDepois");
        QTest::addColumn<QStringList>("linhasDepois");
        QTest::addColumn<int>("tamanhoDepois");
        const QStringList iguais{"a", "b", "c", "d"};
        const QStringList vazias{"", "", "", ""};
        QTest::newRow("linha pedida") << 1 << QByteArray("6;1;HELLO           ;\r") << 2 << true
                                      << QStringList{"HELLO           ", "b", "c", "d"} << 5;
        QTest::newRow("linha 3 com a 1 pendente")
            << 1 << QByteArray("6;3;X;\r") << 2 << true << QStringList{"a", "b", "X", "d"} << 5;
        QTest::newRow("sem ; final esvazia a linha")
            << 2 << QByteArray("6;2;ABC\r") << 3 << true << QStringList{"a", "", "c", "d"} << 5;
        QTest::newRow("parado recomeca")
            << 0 << QByteArray("6;4;Z;\r") << 1 << true << QStringList{"a", "b", "c", "Z"} << 5;
        QTest::newRow("no passo do tamanho")
            << 5 << QByteArray("6;1;Q;\r") << 6 << true << QStringList{"Q", "b", "c", "d"} << 5;
        QTest::newRow("linha 9 nao conta")
            << 2 << QByteArray("6;9;X;\r") << 2 << false << iguais << 5;
        QTest::newRow("versao so no monitor")
            << 2 << QByteArray("5;Marnel VD 1.0;\r") << 2 << false << iguais << 5;
        QTest::newRow("mesmo tamanho mantem as linhas")
            << 5 << QByteArray("7;16;4;\r") << 0 << false << iguais << 5;
        // The new size empties the panel; the lines are read again into it.
        QTest::newRow("outro tamanho le de novo")
            << 5 << QByteArray("7;16;2;\r") << 1 << true << vazias << 4;
        QTest::newRow("20 x 2") << 5 << QByteArray("7;20;2;\r") << 1 << true << vazias << 6;
        QTest::newRow("tamanho desconhecido encerra")
            << 5 << QByteArray("7;10;2;\r") << 0 << false << iguais << 5;
        QTest::newRow("tamanho fora da leitura so encerra")
            << 2 << QByteArray("7;40;4;\r") << 0 << false << vazias << 9;
        QTest::newRow("Windows-1252")
            << 1 << QByteArray("6;1;Ol\xE1 \x80\x81\x9F;\r") << 2 << true
            << QStringList{QStringLiteral("Olá €\u0081Ÿ"), "b", "c", "d"} << 5;
    }
    void resposta() {
        QFETCH(int, passo);
        QFETCH(QByteArray, recebido);
        QFETCH(int, passoDepois);
        QFETCH(bool, timerDepois);
        QFETCH(QStringList, linhasDepois);
        QFETCH(int, tamanhoDepois);
        Sessao s;
        colocarEm(s, passo, false);
        s.porta.chegar(recebido);
        QCOMPARE(s.sessao.PassoLeitura(), passoDepois);
        QCOMPARE(s.timer2.ativo(), timerDepois);
        QCOMPARE(s.visao.linhas, linhasDepois);
        QCOMPARE(s.visao.tamanho, tamanhoDepois);
        QCOMPARE(s.monitor().last(), "[<] " + cp1252::paraTextoVisivel(recebido.chopped(1)));
        QVERIFY(s.visao.caixas.isEmpty());
        QVERIFY(s.porta.escritos.isEmpty());
    }

    // A bad field stops that message: nothing changes and the read-back stalls.
    void erroDeConversao_data() {
        QTest::addColumn<QByteArray>("recebido");
        QTest::addColumn<QString>("campo");
        QTest::newRow("tamanho sem ; final") << QByteArray("7;16;2\r") << "\"linhas\"";
        QTest::newRow("leitura vazia") << QByteArray("\r") << "\"código\"";
        QTest::newRow("LF solto antes do codigo") << QByteArray("\n6;1;A;\r") << "\"código\"";
        QTest::newRow("linha nao numerica") << QByteArray("6;x;A;\r") << "\"linha\"";
    }
    void erroDeConversao() {
        QFETCH(QByteArray, recebido);
        QFETCH(QString, campo);
        Sessao s;
        colocarEm(s, 3, false);
        s.porta.chegar(recebido);
        QCOMPARE(s.visao.caixas.size(), 1);
        QVERIFY2(s.visao.caixas.first().contains(campo), qPrintable(s.visao.caixas.first()));
        QCOMPARE(s.sessao.PassoLeitura(), 3);
        QVERIFY(!s.timer2.ativo());
        QCOMPARE(s.visao.linhas, (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(s.monitor().size(), 1); // logged before it was parsed
    }

    void variasMensagensNumaLeituraEmOrdem() {
        Sessao s;
        colocarEm(s, 1, false);
        s.porta.chegar("6;1;A;\r6;2;B;\r\n6;3;");
        QCOMPARE(s.visao.linhas, (QStringList{"A", "B", "c", "d"}));
        QCOMPARE(s.sessao.PassoLeitura(), 3);
        s.porta.chegar("C;\r");
        QCOMPARE(s.visao.linhas, (QStringList{"A", "B", "C", "d"}));
        QCOMPARE(s.monitor(), (QStringList{"[<] 6;1;A;", "[<] 6;2;B;", "[<] 6;3;C;"}));
        QVERIFY(s.visao.caixas.isEmpty());
    }

    // Nothing is received or judged while a box is up; what came meanwhile,
    // and what followed the bad message in its read, is handled once the box
    // is answered, with no new byte needed. A valid message among them
    // re-arms the box for the next malformed one.
    void recebidoComACaixaAberta_data() {
        QTest::addColumn<QByteArray>("primeira");
        QTest::addColumn<bool>("tiqueComACaixa");
        QTest::addColumn<QByteArrayList>("comACaixa");
        QTest::addColumn<QStringList>("linhasDepois");
        QTest::addColumn<int>("passoDepois");
        QTest::addColumn<QStringList>("monitorDepois");
        QTest::addColumn<int>("caixas");
        QTest::newRow("resposta ao Timer2 com a caixa aberta")
            << QByteArray("6;1;A;\rx;\r") << true << QByteArrayList{"6;2;B;\r"}
            << QStringList{"A", "B", "c", "d"} << 3
            << QStringList{"[<] 6;1;A;", "[<] x;", "[<] 6;2;B;"} << 1;
        QTest::newRow("erro depois de uma valida que esperou")
            << QByteArray("x;\r6;1;A;\ry;\r6;2;B;\r") << false << QByteArrayList{}
            << QStringList{"A", "b", "c", "d"} << 2 << QStringList{"[<] x;", "[<] 6;1;A;", "[<] y;"}
            << 2;
        QTest::newRow("lixo seguido com a caixa aberta")
            << QByteArray("7;x;4;\r") << false << QByteArrayList{"x;\r", "\r", "6;1;A;\r"}
            << QStringList{"A", "b", "c", "d"} << 2
            << QStringList{"[<] 7;x;4;", "[<] x;", "[<] ", "[<] 6;1;A;"} << 1;
    }
    void recebidoComACaixaAberta() {
        QFETCH(QByteArray, primeira);
        QFETCH(bool, tiqueComACaixa);
        QFETCH(QByteArrayList, comACaixa);
        QFETCH(QStringList, linhasDepois);
        QFETCH(int, passoDepois);
        QFETCH(QStringList, monitorDepois);
        QFETCH(int, caixas);
        Sessao s;
        colocarEm(s, 1, false);
        s.porta.chegar(primeira);
        QVERIFY(s.sessao.caixaAberta());
        const QStringList monitorAoAbrir = s.monitor();
        const QStringList linhasAoAbrir = s.visao.linhas;
        if (tiqueComACaixa) {
            s.timer2.m_ativo = true;
            s.timer2.disparar();
            QCOMPARE(s.porta.escritos, QList<QByteArray>{"6;2;\r"});
        }
        for (const QByteArray& bytes : comACaixa)
            s.porta.chegar(bytes);
        QCOMPARE(s.monitor(), monitorAoAbrir);
        QCOMPARE(s.visao.linhas, linhasAoAbrir);

        s.responder();
        QCOMPARE(s.visao.caixas.size(), caixas);
        QCOMPARE(s.visao.linhas, linhasDepois);
        QCOMPARE(s.sessao.PassoLeitura(), passoDepois);
        QCOMPARE(s.monitor(), monitorDepois);
    }

    // While a box is up the port takes only a bounded amount from the
    // device; the rest waits in the operating system.
    void leituraLimitadaComACaixa() {
        Sessao s;
        s.abrir();
        QCOMPARE(s.porta.limiteLeitura, 0);
        s.porta.chegar("x;\r");
        QCOMPARE(s.porta.limiteLeitura, Receptor::LimiteSemCr);
        s.responder();
        QCOMPARE(s.porta.limiteLeitura, 0);
    }

    // A module at the wrong baud rate sends nothing but garbage: one box,
    // then only the monitor, so "Fechar serial" stays within reach. A valid
    // message, or a second without a malformed one, brings the box back.
    void caixaDeErroRearma_data() {
        QTest::addColumn<QList<std::pair<qint64, QByteArray>>>("chegadas"); // ms, bytes
        QTest::addColumn<int>("caixas");
        using L = QList<std::pair<qint64, QByteArray>>;
        QTest::newRow("lixo seguido")
            << L{{0, "x;\r"}, {100, "\x8E\xF3\r"}, {900, "\x01;\r"}, {1800, "y;\r"}, {2700, "z;\r"}}
            << 1;
        QTest::newRow("um erro por minuto")
            << L{{0, "x;\r"}, {60000, "y;\r"}, {120000, "z;\r"}} << 3;
        QTest::newRow("um segundo exato sem erro")
            << L{{0, "x;\r"}, {999, "y;\r"}, {1999, "z;\r"}} << 2;
        QTest::newRow("valida rearma") << L{{0, "x;\r"}, {10, "5;V1;\r"}, {20, "y;\r"}} << 2;
    }
    void caixaDeErroRearma() {
        using L = QList<std::pair<qint64, QByteArray>>;
        QFETCH(L, chegadas);
        QFETCH(int, caixas);
        Sessao s;
        s.abrir();
        for (const auto& [ms, bytes] : chegadas) {
            s.relogio.ms = ms;
            s.porta.chegar(bytes);
            if (s.sessao.caixaAberta())
                s.responder();
        }
        QCOMPARE(s.visao.caixas.size(), caixas);
        QCOMPARE(s.monitor().size(), chegadas.size());
    }

    // The time a box is up belongs to the storm: garbage that waited behind
    // it raises no box when the box is answered late.
    void lixoQueEsperouACaixaNaoAbreOutra() {
        Sessao s;
        s.abrir();
        s.porta.chegar("x;\r");
        s.porta.chegar("y;\r");
        s.relogio.ms = 30000;
        s.responder();
        QCOMPARE(s.visao.caixas.size(), 1);
        QCOMPARE(s.monitor().last(), "[<] y;");
    }

    // Bytes that never see a CR are bounded; what is dropped shows in the
    // monitor as its head and its count.
    void semCrDescartadoNoMonitor() {
        Sessao s;
        colocarEm(s, 1, false);
        s.porta.chegar(QByteArray(3000, 'z'));
        s.porta.chegar(QByteArray(3000, 'z'));
        QCOMPARE(s.monitor(), (QStringList{"[<] " + QString(Descarte::TamanhoCabeca, 'z') +
                                           "…   (descartados 4096 bytes sem CR)"}));
        s.porta.chegar("6;1;A;\r");
        QCOMPARE(s.monitor().last(), "[<] " + QString(6000 - 4096, 'z') + "6;1;A;");
    }

    // A run without a CR however long, in however many reads, is one report
    // that grows; the next run has its own.
    void corridaLongaUmRelato() {
        Sessao s;
        colocarEm(s, 1, false);
        for (int i = 0; i < 10; ++i)
            s.porta.chegar(QByteArray(4096, 'z'));
        s.porta.chegar("5;V;\r");
        s.porta.chegar(QByteArray(5000, 'y'));
        const QString z = "[<] " + QString(Descarte::TamanhoCabeca, 'z');
        const QString y = "[<] " + QString(Descarte::TamanhoCabeca, 'y');
        QCOMPARE(s.monitor(), (QStringList{z + "…   (descartados 40960 bytes sem CR)", "[<] 5;V;",
                                           y + "…   (descartados 4096 bytes sem CR)"}));
    }

    // Within one read the drop report comes after the messages before it,
    // and the run's next report updates it.
    void descarteNaOrdemDosBytes() {
        Sessao s;
        colocarEm(s, 0, false);
        s.porta.chegar("5;V;\r" + QByteArray(5000, 'z'));
        s.porta.chegar(QByteArray(4000, 'z'));
        const QString z = "[<] " + QString(Descarte::TamanhoCabeca, 'z');
        QCOMPARE(s.monitor(), (QStringList{"[<] 5;V;", z + "…   (descartados 8192 bytes sem CR)"}));
        s.porta.chegar("\r");
        QCOMPARE(s.monitor().size(), 3);
        QCOMPARE(s.monitor().last(), "[<] " + QString(808, 'z'));
    }

    // An entry bears the time its bytes were read, not the time it was
    // handled behind a box.
    void horarioDaChegada() {
        Sessao s;
        HorarioFixo horario;
        s.sessao.definirHorario(horario);
        s.sessao.registro().definirMostrarHorario(true);
        s.abrir();
        horario.hora = QTime(10, 0, 0);
        s.porta.chegar("x;\r6;1;A;\r");
        horario.hora = QTime(10, 0, 5);
        s.porta.chegar("6;2;B;\r"); // waits in the port while the box is up
        horario.hora = QTime(10, 0, 9);
        s.responder();
        QCOMPARE(s.monitor(), (QStringList{"10:00:00.000 [<] x;", "10:00:00.000 [<] 6;1;A;",
                                           "10:00:09.000 [<] 6;2;B;"}));
        s.sessao.enviarComando("3;1;");
        QCOMPARE(s.monitor().last(), "10:00:09.000 [>] 3;1;");
    }

    // A failed save is one more box: it waits for the one that is up, and
    // nothing received is judged while it is up.
    void salvarQueFalhaEsperaAVez() {
        Sessao s;
        s.abrir();
        s.porta.chegar("x;\r");
        const QString caminho = s.pasta.filePath(QStringLiteral("nao/ha/monitor.txt"));
        s.sessao.salvarRegistro(caminho);
        QCOMPARE(s.visao.caixas.size(), 1);
        s.responder();
        QCOMPARE(s.visao.caixas.size(), 2);
        QCOMPARE(s.visao.caixas.last(),
                 QStringLiteral("Não foi possível salvar o registro em \"%1\": a pasta não existe")
                     .arg(caminho));
        s.porta.chegar("y;\r");
        QCOMPARE(s.monitor(), QStringList{"[<] x;"});
        s.responder();
        QCOMPARE(s.monitor().last(), "[<] y;");
    }

    void salvarGravaORegistro() {
        Sessao s;
        s.abrir();
        s.porta.chegar("5;V;\r");
        s.sessao.enviarComando("3;1;");
        const QString caminho = s.pasta.filePath(QStringLiteral("monitor.txt"));
        s.sessao.salvarRegistro(caminho);
        QVERIFY(s.visao.caixas.isEmpty());
        QCOMPARE(lerArquivo(caminho), QByteArray("[<] 5;V;\n[>] 3;1;\n"));
    }

    void leituraCompletaPassoAPasso() {
        Sessao s;
        s.abrir();
        const QList<QByteArray> respostas{"6;1;L1;\r", "6;2;L2;\r", "6;3;L3;\r", "6;4;L4;\r",
                                          "7;20;4;\r"};
        const QList<QByteArray> pedidos{"6;1;\r", "6;2;\r", "6;3;\r", "6;4;\r", "7;\r"};
        for (int i = 0; i < pedidos.size(); ++i) {
            QVERIFY(s.timer2.ativo());
            s.timer2.disparar();
            QCOMPARE(s.porta.escritos.takeFirst(), pedidos[i]);
            s.porta.chegar(respostas[i]);
        }
        // The new size emptied the lines: they are read again into its panel,
        // and the size, now matching, ends the chain.
        QCOMPARE(s.visao.tamanho, 7);
        QCOMPARE(s.visao.linhas, (QStringList{"", "", "", ""}));
        for (int i = 0; i < pedidos.size(); ++i) {
            QVERIFY(s.timer2.ativo());
            s.timer2.disparar();
            QCOMPARE(s.porta.escritos.takeFirst(), pedidos[i]);
            s.porta.chegar(respostas[i]);
        }
        QCOMPARE(s.sessao.PassoLeitura(), 0);
        QVERIFY(!s.timer2.ativo());
        QCOMPARE(s.visao.linhas, (QStringList{"L1", "L2", "L3", "L4"}));
    }

    // A module whose size answer changes at every request is read again
    // once, into the panel of the size it reported first, and then left.
    void releituraUmaVezPorMudanca() {
        Sessao s;
        s.abrir();
        const QList<QByteArray> tamanhos{"7;8;1;\r", "7;40;2;\r", "7;8;1;\r"};
        int pedidosDeTamanho = 0;
        for (int tique = 0; tique < 30 && s.timer2.ativo(); ++tique) {
            s.timer2.disparar();
            const QByteArray pedido = s.porta.escritos.takeFirst();
            if (pedido == "7;\r")
                s.porta.chegar(tamanhos[pedidosDeTamanho++ % tamanhos.size()]);
            else
                s.porta.chegar("6;" + pedido.mid(2, 2) + "L;\r");
        }
        QCOMPARE(pedidosDeTamanho, 2);
        QCOMPARE(s.sessao.PassoLeitura(), 0);
        QVERIFY(!s.timer2.ativo());
        QCOMPARE(s.visao.tamanho, 9); // the second answer still selects its size
        // The next open reads again.
        s.abrir();
        QCOMPARE(s.sessao.PassoLeitura(), 1);
        QVERIFY(s.timer2.ativo());
    }

    // What arrived before a close or a device loss is not judged once the
    // port is closed: a size answer held behind a box must not select a size
    // and empty the panel of a closed port.
    void nadaJulgadoComAPortaFechada_data() {
        QTest::addColumn<bool>("perda");
        QTest::addColumn<bool>("jaLido"); // already taken from the port, behind the bad message
        QTest::newRow("perda, no receptor") << true << true;
        QTest::newRow("perda, na porta") << true << false;
        QTest::newRow("fechar, no receptor") << false << true;
        QTest::newRow("fechar, na porta") << false << false;
    }
    void nadaJulgadoComAPortaFechada() {
        QFETCH(bool, perda);
        QFETCH(bool, jaLido);
        Sessao s;
        colocarEm(s, 5, false);
        if (jaLido) {
            s.porta.chegar("x;\r7;20;2;\r");
        } else {
            s.porta.chegar("x;\r");
            s.porta.chegar("7;20;2;\r");
        }
        QVERIFY(s.sessao.caixaAberta());
        if (perda)
            s.porta.perderDispositivo(QStringLiteral("Input/output error"));
        else
            s.sessao.fechar();
        QVERIFY(!s.visao.aberta);
        while (s.sessao.caixaAberta())
            s.responder();
        QCOMPARE(s.visao.caixas.size(), perda ? 2 : 1);
        QCOMPARE(s.visao.tamanho, 5);
        QCOMPARE(s.visao.linhas, (QStringList{"a", "b", "c", "d"}));
        QVERIFY(!s.visao.aberta);
        // Taken from the port, it arrived: logged, not judged.
        QCOMPARE(s.monitor(),
                 jaLido ? (QStringList{"[<] x;", "[<] 7;20;2;"}) : QStringList{"[<] x;"});

        // The next open starts clean.
        s.abrir();
        s.porta.chegar("6;1;A;\r");
        QCOMPARE(s.monitor().last(), "[<] 6;1;A;");
        QCOMPARE(s.visao.linhas.first(), "A");
    }

    void perdaDoDispositivoUmaCaixa() {
        Sessao s;
        s.abrir();
        s.porta.perderDispositivo(QStringLiteral("Input/output error"));
        QCOMPARE(s.visao.caixas,
                 QStringList{"A porta serial COM 1 foi fechada: o dispositivo deixou de responder "
                             "ou foi desconectado"});
        QVERIFY(!s.visao.aberta);
    }

    // The failed-open reason reaches the operator started from the desktop
    // menu too: in the monitor, and behind the plain box's details.
    void falhaNaAberturaNoMonitor() {
        Sessao s;
        s.porta.falhaNaAbertura = PortaSerial::FalhaAbertura{QStringLiteral("No such file"), false};
        s.sessao.abrir(3, QStringLiteral("/nao/existe/ttyUSB9"), 9600);
        QCOMPARE(s.visao.caixas, QStringList{"Falha na abertura da porta serial..."});
        QCOMPARE(s.visao.detalhes.size(), 1);
        QVERIFY2(s.visao.detalhes.first().contains("COM 3") &&
                     "[x] " + s.visao.detalhes.first() == s.monitor().last(),
                 qPrintable(s.visao.detalhes.first()));
        QCOMPARE(s.monitor().size(), 1);
        QVERIFY2(s.monitor().last().startsWith("[x] ") && s.monitor().last().contains("COM 3"),
                 qPrintable(s.monitor().last()));
        QVERIFY(!s.visao.aberta);
        QCOMPARE(s.sessao.PassoLeitura(), 0);
    }

    // Closing with a box up waits for its answer, then closes by itself and
    // writes the selection of that moment, once.
    void fecharComACaixaAberta() {
        Sessao s;
        s.abrir();
        s.porta.chegar("x;\r");
        QVERIFY(!s.sessao.pedirFechamento(4));
        QVERIFY(!QFile::exists(s.caminhoIni()));
        s.responder();
        QCOMPARE(s.visao.fechamentos, 1);
        QVERIFY(s.sessao.pedirFechamento(9));
        QCOMPARE(lerIni(s), configuracao::conteudoPara(9));
        QVERIFY(s.sessao.pedirFechamento(2));
        QCOMPARE(lerIni(s), configuracao::conteudoPara(9));
    }

    void gravacaoQueFalhaAvisaEFecha() {
        Sessao s;
        QVERIFY(QDir().mkpath(s.caminhoIni())); // a folder where the file should go
        QVERIFY(!s.sessao.pedirFechamento(3));
        QCOMPARE(s.visao.caixas.size(), 1);
        QVERIFY2(s.visao.caixas.first().startsWith("Unable to write to "),
                 qPrintable(s.visao.caixas.first()));
        s.responder();
        QCOMPARE(s.visao.fechamentos, 1);
        QVERIFY(s.sessao.pedirFechamento(3));
        QCOMPARE(s.visao.caixas.size(), 1);
    }

    // A termination signal: the boxes are dismissed, the settings written
    // once, and the window closes; nothing is shown or judged afterwards.
    void encerrarComCaixas() {
        Sessao s;
        s.abrir();
        s.porta.chegar("x;\r");
        s.porta.perderDispositivo(QStringLiteral("Input/output error")); // a second box waits
        s.sessao.encerrar(6);
        QCOMPARE(s.visao.recolhidas, 1);
        QCOMPARE(s.visao.fechamentos, 1);
        QCOMPARE(lerIni(s), configuracao::conteudoPara(6));
        QVERIFY(!s.sessao.caixaAberta());
        s.responder(); // the late answer of the box taken down
        QCOMPARE(s.visao.caixas.size(), 1);
        QVERIFY(s.sessao.pedirFechamento(2));
        QCOMPARE(lerIni(s), configuracao::conteudoPara(6));
    }
};

QTEST_GUILESS_MAIN(TestSessao)
#include "tst_sessao.moc"
