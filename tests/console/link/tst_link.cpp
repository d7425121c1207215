/*
 * Checks the pieces between the console and the serial line without opening a port. On the way
 * out, text and settings become semicolon-separated frames, and paraEnvio adds the closing CR. On
 * the way in, Receptor collects reads of whatever size and cuts them at CR, and analisar turns one
 * such message into a line, a size, another code or a conversion error. The remaining tests cover
 * the CP1252 conversion, the lookup of a reported display size, and the rules for fatal port
 * errors and a full write queue. Most tests are tables whose rows hold the input and the exact
 * result.
 */
#include "link/cp1252.h"
#include "link/mensagem.h"
#include "link/portaserialqt.h"
#include "link/quadros.h"
#include "link/receptor.h"
#include "panel/tabelatamanhos.h"

#include <QTest>

using namespace mensagens;

// Needed for the column of size indexes, where an empty optional stands for a size that has no
// entry in the table.
Q_DECLARE_METATYPE(std::optional<int>)

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void quadrosFixos_data() {
        QTest::addColumn<QByteArray>("quadro");
        QTest::addColumn<QByteArray>("esperado");
        // The position in this list is the size index, so the order matters: tamanho(4) must give
        // "0;16;2;". The loop runs to QuantidadeTamanhos, so a size added to the table needs its
        // frame added here as well.
        const QList<QByteArray> tamanhos{"0;8;1;",  "0;12;2;", "0;12;3;", "0;16;1;", "0;16;2;",
                                         "0;16;4;", "0;20;2;", "0;20;4;", "0;24;2;", "0;40;2;"};
        for (int i = 0; i < QuantidadeTamanhos; ++i)
            QTest::addRow("tamanho %d", i) << quadros::tamanho(i) << tamanhos[i];
        for (int n = 0; n <= 4; ++n)
            QTest::addRow("limpar %d", n)
                << quadros::limpar(n) << "2;" + QByteArray::number(n) + ';';
        QTest::newRow("backlight apagado") << quadros::backlight(false) << QByteArray("3;0;");
        QTest::newRow("backlight aceso") << quadros::backlight(true) << QByteArray("3;1;");
        // The number sent is not the position of the mode in a sequence: the three modes give 0, 2
        // and 3, with 1 left out.
        QTest::newRow("cursor desligado")
            << quadros::cursor(quadros::ModoCursor::Desligado) << QByteArray("4;0;");
        QTest::newRow("cursor ligado")
            << quadros::cursor(quadros::ModoCursor::Ligado) << QByteArray("4;2;");
        QTest::newRow("cursor piscando")
            << quadros::cursor(quadros::ModoCursor::Piscando) << QByteArray("4;3;");
        QTest::newRow("versao") << quadros::versao() << QByteArray("5;");
        for (int n = 1; n <= 4; ++n)
            QTest::addRow("pedir linha %d", n)
                << quadros::pedirLinha(n) << "6;" + QByteArray::number(n) + ';';
        QTest::newRow("pedir tamanho") << quadros::pedirTamanho() << QByteArray("7;");
        // An index of -1 gives an empty frame instead of reading before the start of the table.
        QTest::newRow("sem linha na tabela") << quadros::tamanho(-1) << QByteArray();
    }
    void quadrosFixos() {
        QFETCH(QByteArray, quadro);
        QFETCH(QByteArray, esperado);
        QCOMPARE(quadro, esperado);
    }

    void backlightAcesoNoFio() {
        // The frame functions leave the terminator out; paraEnvio appends it. "3;1;" is 33 3B 31
        // 3B, and 0D is the CR that ends it on the wire.
        QCOMPARE(quadros::paraEnvio(quadros::backlight(true)), QByteArray("\x33\x3B\x31\x3B\x0D"));
    }

    void quadroDeLinha_data() {
        QTest::addColumn<int>("linha");
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<int>("colunas");
        QTest::addColumn<QByteArray>("esperado");
        // Text is padded with spaces up to the width: "Ola" has 3 characters, so 13 spaces make
        // 16. An empty text therefore still sends a full line of spaces, which overwrites what the
        // line showed.
        QTest::newRow("16 x 2, Ola")
            << 1 << QByteArray("Ola") << 16 << "1;1;Ola" + QByteArray(13, ' ') + ';';
        QTest::newRow("8 x 1, vazia")
            << 1 << QByteArray() << 8 << "1;1;" + QByteArray(8, ' ') + ';';
        QTest::newRow("40 x 2, vazia")
            << 2 << QByteArray() << 40 << "1;2;" + QByteArray(40, ' ') + ';';
        // The width is a minimum and not a cut: 20 characters at width 16 go out whole, without
        // padding.
        QTest::newRow("mais longa que a largura vai inteira")
            << 1 << QByteArray("ABCDEFGHIJKLMNOPQRST") << 16
            << QByteArray("1;1;ABCDEFGHIJKLMNOPQRST;");
        QTest::newRow("espacos iniciais ficam")
            << 3 << QByteArray("  x") << 12 << "1;3;  x" + QByteArray(9, ' ') + ';';
        QTest::newRow("so espacos e preenchida")
            << 4 << QByteArray("   ") << 20 << "1;4;" + QByteArray(20, ' ') + ';';
        // The separator is not escaped inside the text. "a;b" counts as 3 characters and gets one
        // space at width 4, while analisar would end such a text at its first semicolon.
        QTest::newRow("ponto e virgula passa")
            << 2 << QByteArray("a;b") << 4 << QByteArray("1;2;a;b ;");
    }
    void quadroDeLinha() {
        QFETCH(int, linha);
        QFETCH(QByteArray, texto);
        QFETCH(int, colunas);
        QFETCH(QByteArray, esperado);
        QCOMPARE(quadros::linha(linha, texto, colunas), esperado);
    }

    void tamanhoAPartirDoRelatado_data() {
        QTest::addColumn<int>("colunas");
        QTest::addColumn<int>("linhas");
        QTest::addColumn<std::optional<int>>("indice");
        const std::optional<int> nenhum;
        // The line count is not compared exactly for every width: 8 x 2 still finds the 8 x 1
        // entry, 24 x 9 finds 24 x 2 and 40 x 4 finds 40 x 2. At 12, 16 and 20 columns an unlisted
        // count, such as 16 x 3, finds nothing.
        QTest::newRow("8 x 2 -> 8 x 1") << 8 << 2 << std::optional(0);
        QTest::newRow("12 x 2") << 12 << 2 << std::optional(1);
        QTest::newRow("12 x 3") << 12 << 3 << std::optional(2);
        QTest::newRow("12 x 1") << 12 << 1 << nenhum;
        QTest::newRow("16 x 1") << 16 << 1 << std::optional(3);
        QTest::newRow("16 x 2") << 16 << 2 << std::optional(4);
        QTest::newRow("16 x 4") << 16 << 4 << std::optional(5);
        QTest::newRow("16 x 3") << 16 << 3 << nenhum;
        QTest::newRow("20 x 2") << 20 << 2 << std::optional(6);
        QTest::newRow("20 x 4") << 20 << 4 << std::optional(7);
        QTest::newRow("20 x 3") << 20 << 3 << nenhum;
        QTest::newRow("24 x 9") << 24 << 9 << std::optional(8);
        QTest::newRow("40 x 4") << 40 << 4 << std::optional(9);
        QTest::newRow("10 x 2") << 10 << 2 << nenhum;
        QTest::newRow("0 x 0") << 0 << 0 << nenhum;
    }
    void tamanhoAPartirDoRelatado() {
        QFETCH(int, colunas);
        QFETCH(int, linhas);
        QFETCH(std::optional<int>, indice);
        QCOMPARE(BuscarTamanhoDisplay(colunas, linhas), indice);
    }

    void analisarMensagem_data() {
        QTest::addColumn<QByteArray>("texto");
        QTest::addColumn<QString>("resultado"); // a compact rendering of the parsed message
        QTest::newRow("linha") << QByteArray("6;2;ABC;\r") << "linha 2 [ABC]";
        QTest::newRow("linha para no primeiro ;") << QByteArray("6;2;AB;CD;\r") << "linha 2 [AB]";
        // The text counts only when a semicolon closes it: "ABC" followed directly by CR yields an
        // empty text, not "ABC" and not an error.
        QTest::newRow("texto sem ; final e vazio") << QByteArray("6;2;ABC\r") << "linha 2 []";
        QTest::newRow("texto vazio") << QByteArray("6;1;;\r") << "linha 1 []";
        QTest::newRow("espacos ficam")
            << QByteArray("6;1;HELLO           ;\r") << "linha 1 [HELLO           ]";
        QTest::newRow("linha fora de 1-4") << QByteArray("6;9;X;\r") << "linha 9 [X]";
        QTest::newRow("tamanho") << QByteArray("7;16;4;\r") << "tamanho 16 x 4";
        QTest::newRow("so a primeira mensagem") << QByteArray("6;1;A;\r6;2;B;\r") << "linha 1 [A]";
        QTest::newRow("versao") << QByteArray("5;Marnel VD 1.0;\r") << "outra 5";
        QTest::newRow("outro codigo") << QByteArray("42;\r") << "outra 42";
        // A number needs its closing semicolon too, but here the lack is an error: the 2 before CR
        // is not read, and the error carries an empty value.
        QTest::newRow("tamanho sem ; final") << QByteArray("7;16;2\r") << "erro linhas []";
        QTest::newRow("colunas nao numericas") << QByteArray("7;x;2;\r") << "erro colunas [x]";
        QTest::newRow("linha nao numerica") << QByteArray("6;a;X;\r") << "erro linha [a]";
        QTest::newRow("codigo sem ;") << QByteArray("6\r") << "erro código []";
        QTest::newRow("leitura vazia") << QByteArray("\r") << "erro código []";
        QTest::newRow("nada") << QByteArray() << "erro código []";
        // Numbers are taken strictly: a leading LF or space makes the field invalid instead of
        // being skipped, and the error keeps the offending bytes.
        QTest::newRow("LF antes do codigo") << QByteArray("\n6;1;A;\r") << "erro código [\n6]";
        QTest::newRow("branco no numero") << QByteArray(" 6;1;A;\r") << "erro código [ 6]";
        // 99999999999 consists of digits but exceeds a 32-bit int, so it is reported as a
        // conversion error instead of wrapping round.
        QTest::newRow("numero grande demais")
            << QByteArray("99999999999;\r") << "erro código [99999999999]";
    }
    void analisarMensagem() {
        QFETCH(QByteArray, texto);
        QFETCH(QString, resultado);
        const Mensagem m = analisar(texto);
        // The variant is flattened to one string so that a single column can describe its four
        // alternatives. An alternative not handled below would leave this empty and fail the
        // comparison. Latin-1 maps bytes to characters one to one, so no byte is lost in the
        // rendering.
        QString obtido;
        if (const auto* l = std::get_if<LinhaRecebida>(&m))
            obtido =
                QStringLiteral("linha %1 [%2]").arg(l->linha).arg(QString::fromLatin1(l->texto));
        else if (const auto* t = std::get_if<TamanhoRecebido>(&m))
            obtido = QStringLiteral("tamanho %1 x %2").arg(t->colunas).arg(t->linhas);
        else if (const auto* o = std::get_if<OutraMensagem>(&m))
            obtido = QStringLiteral("outra %1").arg(o->codigo);
        else if (const auto* e = std::get_if<ErroConversao>(&m))
            obtido = QStringLiteral("erro %1 [%2]").arg(e->campo, QString::fromLatin1(e->valor));
        QCOMPARE(obtido, resultado);
    }

    void erroDeConversaoNomeiaOCampo() {
        // The 16 converts and the x4 does not, so the error must name "linhas" and not "colunas".
        // std::get throws if analisar returned another alternative.
        const auto erro = std::get<ErroConversao>(analisar("7;16;x4;\r"));
        QVERIFY2(erro.texto().contains(QStringLiteral("\"linhas\"")), qPrintable(erro.texto()));
        QVERIFY(erro.texto().contains(QStringLiteral("'x4'")));
        QVERIFY(!erro.texto().endsWith(u'.'));
        const auto vazio = std::get<ErroConversao>(analisar("\r"));
        QVERIFY2(vazio.texto().contains(QStringLiteral("\"código\"")), qPrintable(vazio.texto()));
    }

    // Reads as the port delivers them, in chunks; every message comes out
    // whole and in order; only a run too long to wait for its CR is dropped.
    void cortarMensagens_data() {
        QTest::addColumn<QByteArrayList>("leituras");
        QTest::addColumn<QByteArrayList>("mensagens");
        QTest::addColumn<QByteArray>("restoAoFim"); // what a final "\r" completes
        QTest::addColumn<qsizetype>("descartados"); // waited too long for a CR
        QTest::newRow("uma") << QByteArrayList{"6;1;A;\r"} << QByteArrayList{"6;1;A;\r"}
                             << QByteArray("\r") << qsizetype(0);
        QTest::newRow("duas numa leitura")
            << QByteArrayList{"6;1;A;\r6;2;B;\r"} << QByteArrayList{"6;1;A;\r", "6;2;B;\r"}
            << QByteArray("\r") << qsizetype(0);
        QTest::newRow("cauda espera seu CR")
            << QByteArrayList{"6;1;A;\r6;2;", "B;\r"} << QByteArrayList{"6;1;A;\r", "6;2;B;\r"}
            << QByteArray("\r") << qsizetype(0);
        // An LF that arrives in the same read as its CR stays at the end of that message, so the
        // next one starts clean at its code.
        QTest::newRow("CR LF") << QByteArrayList{"6;1;A;\r\n6;2;B;\r\n"}
                               << QByteArrayList{"6;1;A;\r\n", "6;2;B;\r\n"} << QByteArray("\r")
                               << qsizetype(0);
        // Here the message has already been taken when the LF arrives, so the LF is dropped; left
        // in front, it would make the next code unreadable for analisar.
        QTest::newRow("LF na leitura seguinte")
            << QByteArrayList{"6;1;A;\r", "\n6;2;B;\r"} << QByteArrayList{"6;1;A;\r", "6;2;B;\r"}
            << QByteArray("\r") << qsizetype(0);
        QTest::newRow("LF solto fica na mensagem")
            << QByteArrayList{"\n6;1;A;\r"} << QByteArrayList{"\n6;1;A;\r"} << QByteArray("\r")
            << qsizetype(0);
        QTest::newRow("sem CR nada sai") << QByteArrayList{"6;1;", "A;"} << QByteArrayList{}
                                         << QByteArray("6;1;A;\r") << qsizetype(0);
        QTest::newRow("CR sozinho")
            << QByteArrayList{"\r"} << QByteArrayList{"\r"} << QByteArray("\r") << qsizetype(0);
        const qsizetype limite = Receptor::LimiteSemCr;
        QTest::newRow("o limite sem CR ainda fica")
            << QByteArrayList{QByteArray(limite, 'a')} << QByteArrayList{}
            << QByteArray(limite, 'a') + '\r' << qsizetype(0);
        // Overflow empties a full buffer and goes on collecting: of limite + 1 bytes the first
        // limite go and the last one stays, to be ended by the next CR.
        QTest::newRow("um alem do limite") << QByteArrayList{QByteArray(limite + 1, 'a')}
                                           << QByteArrayList{} << QByteArray("a\r") << limite;
        // 50 reads of 100 bytes make 5000. One buffer of limite goes and the rest stays, which
        // holds as long as the limit lies between 2500 and 4999.
        QTest::newRow("alem do limite em muitas leituras")
            << QByteArrayList(50, QByteArray(100, 'a')) << QByteArrayList{}
            << QByteArray(5000 - limite, 'a') + '\r' << limite;
        QTest::newRow("mensagens antes do lixo ficam")
            << QByteArrayList{"6;1;A;\r6;2;B;\r" + QByteArray(limite + 10, 'x')}
            << QByteArrayList{"6;1;A;\r", "6;2;B;\r"} << QByteArray(10, 'x') + '\r' << limite;
        // The first read drops one buffer and leaves another full one waiting. The 6 of the next
        // message no longer fits, so that buffer goes too and the message comes out whole: 2 *
        // limite dropped in all.
        QTest::newRow("lixo e depois uma mensagem")
            << QByteArrayList{QByteArray(2 * limite, 'x'), "6;1;A;\r"} << QByteArrayList{"6;1;A;\r"}
            << QByteArray("\r") << 2 * limite;
        // The module keeps what its buffer holds whatever the reads were:
        // 100000 bytes and a CR pass or go alike in one read or two.
        const qsizetype mantidos = (100000 - 1) % limite + 1;
        // Subtracting 1 before the remainder and adding it after makes an exact multiple keep a
        // full buffer rather than nothing. With a limit of 3000, for example, 99999 % 3000 + 1 =
        // 1000 bytes stay and 99000 go; the CR itself does not count.
        QTest::newRow("longa com CR numa leitura")
            << QByteArrayList{QByteArray(100000, 'a') + '\r'}
            << QByteArrayList{QByteArray(mantidos, 'a') + '\r'} << QByteArray("\r")
            << 100000 - mantidos;
        QTest::newRow("longa com CR em duas leituras")
            << QByteArrayList{QByteArray(99999, 'a'), "a\r"}
            << QByteArrayList{QByteArray(mantidos, 'a') + '\r'} << QByteArray("\r")
            << 100000 - mantidos;
        // The two reads add up to exactly 2 * limite, so one buffer is dropped and the second is
        // full but not yet over the limit.
        QTest::newRow("o dobro do limite numa leitura ou em duas")
            << QByteArrayList{QByteArray(5000, 'a'), QByteArray(2 * limite - 5000, 'a')}
            << QByteArrayList{} << QByteArray(limite, 'a') + '\r' << limite;
    }

    void cortarMensagens() {
        QFETCH(QByteArrayList, leituras);
        QFETCH(QByteArrayList, mensagens);
        QFETCH(QByteArray, restoAoFim);
        QFETCH(qsizetype, descartados);
        Receptor receptor;
        QByteArrayList obtidas;
        qint64 jogados = 0;
        qint64 daCorrida = 0; // a run's reports count from its start
        for (const QByteArray& leitura : leituras) {
            for (const Descarte& descarte : receptor.acrescentar(leitura)) {
                // Only a head of what went is kept, however much went.
                QCOMPARE(descarte.cabeca.size(),
                         std::min(descarte.quantidade, qint64(Descarte::TamanhoCabeca)));
                // Within one run the reported quantity is cumulative, so a continuation adds only
                // its growth: reports of 3000 and then 6000 count as 3000 + 3000, not 9000. A
                // report that starts a new run counts in full.
                jogados += descarte.quantidade - (descarte.continuacao ? daCorrida : 0);
                daCorrida = descarte.quantidade;
            }
            // The queue is drained after each read, as the position of the read boundaries is part
            // of what the rows test, the LF cases above all.
            while (auto m = receptor.proximaMensagem())
                obtidas.append(*m);
        }
        QCOMPARE(obtidas, mensagens);
        QCOMPARE(jogados, qint64(descartados));
        // A last CR brings out what was still waiting. With nothing waiting the result is a bare
        // "\r"; "nada" differs from every expected value, so a missing message cannot pass.
        receptor.acrescentar("\r");
        QCOMPARE(receptor.proximaMensagem().value_or("nada"), restoAoFim);
        QVERIFY(!receptor.proximaMensagem());
    }

    void cp1252IdaEVolta() {
        QByteArray todos;
        for (int b = 0; b < 256; ++b)
            todos.append(char(b));
        // The round trip covers all 256 values, including the zero byte and the five that CP1252
        // leaves undefined, so bytes from the module survive being turned into text and back.
        QCOMPARE(cp1252::paraBytes(cp1252::paraTexto(todos)), todos);
        QCOMPARE(cp1252::paraTexto("\x80\x8A\x9F\xC7\xE9"), QStringLiteral("€ŠŸÇé"));
        QCOMPARE(cp1252::paraBytes(QStringLiteral("versão €…")), QByteArray("vers\xE3o \x80\x85"));
        // Characters outside CP1252 become one question mark each. The emoji takes two UTF-16
        // units but must still give a single one.
        QCOMPARE(cp1252::paraBytes(QStringLiteral("Ω😀")), QByteArray("??"));
        QCOMPARE(cp1252::paraTextoVisivel("a\r\nb"), QStringLiteral("a\u240D\u240Ab"));
    }

    void politicaDeErros_data() {
        QTest::addColumn<QSerialPort::SerialPortError>("erro");
        QTest::addColumn<bool>("fatal");
        // Fatal errors are those after which the port cannot go on: failed reads or writes and a
        // device that is gone. An unsupported operation or a timeout leaves it usable.
        QTest::newRow("leitura (pty fechado)") << QSerialPort::ReadError << true;
        QTest::newRow("recurso (USB tirado)") << QSerialPort::ResourceError << true;
        QTest::newRow("escrita") << QSerialPort::WriteError << true;
        QTest::newRow("sem linhas de modem") << QSerialPort::UnsupportedOperationError << false;
        QTest::newRow("tempo esgotado") << QSerialPort::TimeoutError << false;
        QTest::newRow("nenhum") << QSerialPort::NoError << false;
    }
    void politicaDeErros() {
        QFETCH(QSerialPort::SerialPortError, erro);
        QFETCH(bool, fatal);
        QCOMPARE(politica::erroFatal(erro), fatal);
    }

    void filaDeEscrita_data() {
        QTest::addColumn<qint64>("pendentes");
        QTest::addColumn<qint64>("msSemProgresso");
        QTest::addColumn<bool>("cheia");
        const qint64 limite = politica::LimiteFilaBytes;
        const qint64 prazo = politica::TempoLimiteEscritaMs;
        QTest::newRow("vazia") << qint64(0) << prazo * 10 << false;
        // The test offers 10 new bytes, so limite - 10 pending fills the queue exactly and still
        // fits, however long the line has stood still.
        QTest::newRow("cabe") << limite - 10 << prazo * 10 << false;
        // Two conditions must meet before the queue counts as full: the new bytes do not fit and
        // the line has made no progress for the whole time limit. At prazo - 1 it may still be
        // moving; at prazo it counts as stopped.
        QTest::newRow("nao cabe mas a linha anda") << limite << prazo - 1 << false;
        QTest::newRow("nao cabe e parou") << limite << prazo << true;
    }
    void filaDeEscrita() {
        QFETCH(qint64, pendentes);
        QFETCH(qint64, msSemProgresso);
        QFETCH(bool, cheia);
        QCOMPARE(politica::filaCheia(pendentes, 10, msSemProgresso), cheia);
    }
};

// No window is needed here, so the test runs on a QCoreApplication and works without a display.
QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
