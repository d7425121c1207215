/*
 * Checks the monitor's log in memory and the writing of a whole file to disk. Entries go into a
 * RegistroMonitor with a time and a text, and are read back line by line or as the UTF-8 bytes a
 * save would hold. The disk tests call gravarArquivoInteiro directly, which yields nothing on
 * success and a reason on failure, then look at the folder for what it left behind. Tables supply
 * the rows of the tests that have a _data twin, and every row builds its own log or temporary
 * folder.
 */
#include "arquivos.h"
#include "comousuario.h"
#include "link/receptor.h"
#include "sessao/registromonitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Files of a folder, hidden ones too: a left-over temporary file shows here.
QStringList arquivosDe(const QString& pasta) {
    return QDir(pasta).entryList(QDir::Files | QDir::Hidden);
}

// Makes writing a file longer than `limite` bytes fail with EFBIG while it
// lives, the way a disk that fills up halfway through does.
struct TamanhoLimitado {
    rlimit antes{};
    explicit TamanhoLimitado(rlim_t limite) {
        ::getrlimit(RLIMIT_FSIZE, &antes);
        // Going over the limit also raises SIGXFSZ, which by default ends the process; with it
        // ignored, the write returns the error instead. The signal stays ignored after this object
        // is gone, as the destructor restores only the limit.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit novo = antes;
        // Only the soft limit moves. An unprivileged process may not raise a lowered hard limit,
        // so lowering that too would keep the destructor from restoring it.
        novo.rlim_cur = limite;
        ::setrlimit(RLIMIT_FSIZE, &novo);
    }
    ~TamanhoLimitado() { ::setrlimit(RLIMIT_FSIZE, &antes); }
};

// Picks the obstacle that falhaDizPorqueENaoMudaNada sets up. DiscoCheio fails at the first byte
// written, ArquivoCortado only after part of the text has gone out.
enum class Falha { PastaInexistente, PastaSoLeitura, DiscoCheio, ArquivoCortado, EhPasta };

} // namespace

class TestRegistroMonitor : public QObject {
    Q_OBJECT
private slots:
    void paraSalvar_data() {
        QTest::addColumn<bool>("comHorario");
        QTest::addColumn<QStringList>("entradas");
        QTest::addColumn<QByteArray>("arquivo");
        const QStringList marcas{"[>] 3;1;", "[<] 6;1;ABC;",
                                 "[x] 1;1;x;   (não enviado: porta fechada)"};
        QTest::newRow("sem horario") << false << marcas
                                     << QByteArray("[>] 3;1;\n[<] 6;1;ABC;\n"
                                                   "[x] 1;1;x;   (n\xC3\xA3o enviado: porta "
                                                   "fechada)\n");
        // Entry i gets the i-th time of the list in paraSalvar(), so 9:5:3 and 7 ms must come out
        // padded as 09:05:03.007.
        QTest::newRow("com horario")
            << true << marcas
            << QByteArray("00:00:00.000 [>] 3;1;\n09:05:03.007 [<] 6;1;ABC;\n"
                          "23:59:59.999 [x] 1;1;x;   (n\xC3\xA3o enviado: porta fechada)\n");
        // 4 + 100000 characters, all ASCII, so Latin-1 and UTF-8 give the same bytes and the row
        // expects them uncut plus one newline.
        const QString longa = QStringLiteral("[<] ") + QString(100000, u'a');
        QTest::newRow("entrada longa") << false << QStringList{longa} << (longa.toLatin1() + '\n');
        QTest::newRow("fora do ASCII em UTF-8")
            << false
            << QStringList{QStringLiteral("[>] 1;1;versão €;"), QStringLiteral("[<] \u240A")}
            << QByteArray("[>] 1;1;vers\xC3\xA3o \xE2\x82\xAC;\n[<] \xE2\x90\x8A\n");
        // No entries give no bytes at all, not even a newline, with the time switched on.
        QTest::newRow("registro vazio") << true << QStringList{} << QByteArray();
    }
    void paraSalvar() {
        QFETCH(bool, comHorario);
        QFETCH(QStringList, entradas);
        QFETCH(QByteArray, arquivo);
        const QList<QTime> horas{QTime(0, 0), QTime(9, 5, 3, 7), QTime(23, 59, 59, 999)};
        RegistroMonitor registro;
        for (qsizetype i = 0; i < entradas.size(); ++i)
            registro.acrescentar(horas.value(i, QTime(12, 0)), entradas[i]);
        // Switched on after the entries are in: the log must keep each time even while it is
        // hidden, and apply the choice when it renders.
        registro.definirMostrarHorario(comHorario);
        QCOMPARE(registro.paraSalvar(), arquivo);
    }

    // A run's drop report is rewritten as its bytes keep coming, while it is
    // the last entry; it keeps the time the run began.
    void descarteAtualizaSoASuaEntrada() {
        RegistroMonitor registro;
        registro.registrarDescartado(QTime(10, 0, 0, 1), Descarte{"ab", 4096, false});
        // Updates entry 0 in place: the count goes from 4096 to 8192, and the 10:00:01 given here
        // appears nowhere.
        registro.registrarDescartado(QTime(10, 0, 1), Descarte{"ab", 8192, true});
        registro.registrarEnviado(QTime(10, 0, 2), "3;1;");
        // Marked as a continuation like the one before, but the last entry is now the sent
        // command, so this opens a third entry with its own time and entry 0 stays at 8192.
        registro.registrarDescartado(QTime(10, 0, 3), Descarte{"ab", 12288, true});
        registro.definirMostrarHorario(true);
        QCOMPARE(registro.quantidade(), 3);
        QCOMPARE(registro.linha(0),
                 QStringLiteral("10:00:00.001 [<] ab…   (descartados 8192 bytes sem CR)"));
        QCOMPARE(registro.linha(1), QStringLiteral("10:00:02.000 [>] 3;1;"));
        QCOMPARE(registro.linha(2),
                 QStringLiteral("10:00:03.000 [<] ab…   (descartados 12288 bytes sem CR)"));
        registro.limpar();
        // Also marked as a continuation, but the log was just emptied and has no entry to update,
        // so it must start one.
        registro.registrarDescartado(QTime(11, 0), Descarte{"ab", 16384, true});
        QCOMPARE(registro.quantidade(), 1);
    }

    // The log keeps its newest entries: at the bound the oldest go, a
    // sixty-fourth of it at a time, and the note says how many.
    void limiteDescartaAsMaisAntigas_data() {
        QTest::addColumn<qsizetype>("limiteEntradas");
        QTest::addColumn<qsizetype>("limiteBytes");
        QTest::addColumn<int>("entradas");
        QTest::addColumn<qsizetype>("ficam");
        // "[>] 3;1;NNNN" is 12 bytes.
        QTest::newRow("pelo numero de entradas")
            << qsizetype(640) << qsizetype(1 << 20) << 641 << qsizetype(630);
        // 533 entries make 6396 bytes and fit; the 534th makes 6408. The cut goes down to 6400 -
        // 6400/64 = 6300 bytes, which is 525 entries. By number, the 641st entry likewise cuts 640
        // to 640 - 10 = 630, so 11 go.
        QTest::newRow("pelos bytes") << qsizetype(1000) << qsizetype(6400) << 534 << qsizetype(525);
        // Exactly at the bound nothing is dropped; only going past it cuts.
        QTest::newRow("abaixo do limite")
            << qsizetype(640) << qsizetype(1 << 20) << 640 << qsizetype(640);
    }
    void limiteDescartaAsMaisAntigas() {
        QFETCH(qsizetype, limiteEntradas);
        QFETCH(qsizetype, limiteBytes);
        QFETCH(int, entradas);
        QFETCH(qsizetype, ficam);
        RegistroMonitor registro(limiteEntradas, limiteBytes);
        int avisos = 0;
        registro.aoMudar = [&](RegistroMonitor::Mudanca m) {
            avisos += m == RegistroMonitor::Mudanca::AntigasDescartadas;
        };
        // Counting from 1000 keeps every number at four digits, so all entries weigh the same and
        // each text tells which entry survived.
        for (int i = 0; i < entradas; ++i)
            registro.registrarEnviado(QTime(12, 0), "3;1;" + QByteArray::number(1000 + i));
        QCOMPARE(registro.quantidade(), ficam);
        QVERIFY(registro.quantidade() <= limiteEntradas);
        QVERIFY(registro.bytesDeTexto() <= limiteBytes);
        QCOMPARE(registro.descartadas(), entradas - ficam);
        QCOMPARE(avisos, ficam < entradas ? 1 : 0);
        // Read through primeira() and fim() rather than from 0. With 641 entries the last is 1640
        // and the oldest kept is 1011.
        QCOMPARE(registro.linha(registro.fim() - 1), "[>] 3;1;" + QString::number(999 + entradas));
        QCOMPARE(registro.linha(registro.primeira()),
                 "[>] 3;1;" + QString::number(1000 + entradas - ficam));
        // The text ends in a newline, so split() adds an empty last piece: 630 entries, the note
        // and that piece make 632.
        const QList<QByteArray> salvo = registro.paraSalvar().split('\n');
        if (ficam < entradas) {
            QVERIFY2(salvo.first().startsWith("(" + QByteArray::number(entradas - ficam) +
                                              " entradas mais antigas descartadas"),
                     salvo.first().constData());
            QCOMPARE(salvo.size(), ficam + 2);
        } else {
            QVERIFY(registro.nota().isEmpty());
            QCOMPARE(salvo.size(), ficam + 1);
        }
    }

    void gravaPorCimaDeUmArquivo() {
        QTemporaryDir pasta;
        const QString caminho = pasta.filePath(QStringLiteral("registro.txt"));
        // Longer than the new text, so any old bytes left behind would show in the comparison.
        gravarArquivo(caminho, QByteArray(5000, 'v'));
        // Set explicitly so that the expected mode does not depend on the umask; saving over the
        // file must keep it.
        QVERIFY(::chmod(QFile::encodeName(caminho).constData(), 0640) == 0);
        QCOMPARE(gravarArquivoInteiro(caminho, "novo\n"), std::nullopt);
        QCOMPARE(lerArquivo(caminho), QByteArray("novo\n"));
        struct stat estado {};
        QVERIFY(::stat(QFile::encodeName(caminho).constData(), &estado) == 0);
        QCOMPARE(estado.st_mode & 0777, mode_t(0640));
        QCOMPARE(arquivosDe(pasta.path()), QStringList{"registro.txt"});
    }

    void falhaDizPorqueENaoMudaNada_data() {
        QTest::addColumn<Falha>("falha");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("pasta inexistente") << Falha::PastaInexistente << "a pasta não existe";
        QTest::newRow("pasta so de leitura, usuario comum")
            << Falha::PastaSoLeitura << "sem permissão para gravar ali";
        QTest::newRow("disco cheio: /dev/full") << Falha::DiscoCheio << "o disco está cheio";
        QTest::newRow("falha no meio: o arquivo antigo fica")
            << Falha::ArquivoCortado << "o arquivo passaria do tamanho permitido";
        QTest::newRow("o nome e de uma pasta") << Falha::EhPasta << "o nome é de uma pasta";
    }
    void falhaDizPorqueENaoMudaNada() {
        QFETCH(Falha, falha);
        QFETCH(QString, motivo);
        QTemporaryDir pasta;
        const QString existente = pasta.filePath(QStringLiteral("registro.txt"));
        const QByteArray antigo(1000, 'v');
        gravarArquivo(existente, antigo);
        const QByteArray novo(4096, 'n');
        // A save that succeeds becomes "gravou", which matches no expected reason, so the row
        // fails with a readable comparison.
        QString obtido;
        switch (falha) {
        case Falha::PastaInexistente:
            obtido = gravarArquivoInteiro(pasta.filePath(QStringLiteral("nao/ha.txt")), novo)
                         .value_or(QStringLiteral("gravou"));
            break;
        case Falha::PastaSoLeitura:
            // Root writes anywhere; the operator does not.
            QVERIFY(::chmod(QFile::encodeName(pasta.path()).constData(), 0755) == 0);
            obtido = comoUsuarioComum([&] {
                return gravarArquivoInteiro(existente, novo).value_or(QStringLiteral("gravou"));
            });
            break;
        case Falha::DiscoCheio:
            obtido = gravarArquivoInteiro(QStringLiteral("/dev/full"), novo)
                         .value_or(QStringLiteral("gravou"));
            break;
        case Falha::ArquivoCortado: {
            // The bound lies between the old 1000 bytes and the new 4096, so the write breaks off
            // midway. The case's braces end the limit before the checks, since it holds for every
            // file the process writes.
            const TamanhoLimitado limite(2000);
            obtido = gravarArquivoInteiro(existente, novo).value_or(QStringLiteral("gravou"));
            break;
        }
        case Falha::EhPasta:
            obtido = gravarArquivoInteiro(pasta.path(), novo).value_or(QStringLiteral("gravou"));
            break;
        }
        QCOMPARE(obtido, motivo);
        // Checked in every row, also where the target was another path: the old content stays and
        // no temporary file remains beside it.
        QCOMPARE(lerArquivo(existente), antigo);
        QCOMPARE(arquivosDe(pasta.path()), QStringList{"registro.txt"});
    }
};

QTEST_GUILESS_MAIN(TestRegistroMonitor)
#include "tst_registromonitor.moc"
