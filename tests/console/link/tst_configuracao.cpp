/*
 * Checks how the serial port number is read from and written to an INI settings file. Parsing is
 * tested on bytes in memory, one row per input; the other tests pass the path from caminhoArquivo
 * to lerPorta or gravarPorta inside a temporary folder. Two write tests make the system refuse
 * part of the work, through a file-size limit or folder permissions, and then compare the file's
 * bytes. The limits and permissions they change are put back before the results are checked.
 */
#include "arquivos.h"
#include "link/arquivoconfiguracao.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// The optional travels through QTest's data table as a QVariant, so its type must be known to the
// meta-object system.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// The literal is split after \xD5 because a hex escape takes in every hex digit that follows: the
// E of "ES" would make it \xD5E, too large for a char.
const QByteArray SecaoCp1252 = "[CONFIGURA\xC7\xD5"
                               "ES]";

#ifdef Q_OS_LINUX
// For as long as it lives, this thread is held to the files' permissions
// even when it runs as root (which would pass over a read-only folder).
class SemPassarPorCimaDasPermissoes {
public:
    SemPassarPorCimaDasPermissoes() {
        // Version 3 passes 64 capability bits as two 32-bit halves, hence the arrays of two. The
        // pid stays 0, which means the calling thread.
        m_cabecalho.version = _LINUX_CAPABILITY_VERSION_3;
        m_ok = syscall(SYS_capget, &m_cabecalho, m_original) == 0;
        __user_cap_data_struct reduzido[2] = {m_original[0], m_original[1]};
        // The permitted set keeps the bits and a copy is edited, so the destructor can raise them
        // again from m_original. The three capability numbers are below 32 and sit in the first
        // half.
        reduzido[0].effective &=
            ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_ok = m_ok && syscall(SYS_capset, &m_cabecalho, reduzido) == 0;
    }
    ~SemPassarPorCimaDasPermissoes() { syscall(SYS_capset, &m_cabecalho, m_original); }
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_cabecalho{};
    __user_cap_data_struct m_original[2]{};
    bool m_ok = false;
};
#endif

} // namespace

class TestConfiguracao : public QObject {
    Q_OBJECT
private slots:
    void lerPorta_data() {
        QTest::addColumn<QByteArray>("conteudo");
        QTest::addColumn<std::optional<int>>("porta");
        const std::optional<int> nenhuma;
        // The number is taken without a range check, so 0 and 17 come through as written; an empty
        // or non-numeric value gives no port rather than 0.
        QTest::newRow("5") << SecaoCp1252 + "\r\nPorta serial - COM=5\r\n" << std::optional(5);
        QTest::newRow("0") << SecaoCp1252 + "\r\nPorta serial - COM=0\r\n" << std::optional(0);
        QTest::newRow("17") << SecaoCp1252 + "\r\nPorta serial - COM=17\r\n" << std::optional(17);
        QTest::newRow("vazio") << SecaoCp1252 + "\r\nPorta serial - COM=\r\n" << nenhuma;
        QTest::newRow("letras") << SecaoCp1252 + "\r\nPorta serial - COM=abc\r\n" << nenhuma;
        QTest::newRow("sem a chave") << SecaoCp1252 + "\r\nOutra=3\r\n" << nenhuma;
        QTest::newRow("chave noutra secao")
            << QByteArray("[OUTRA]\r\nPorta serial - COM=3\r\n") << nenhuma;
        // Case is ignored for the accented letters too: \xE7\xF5 are the CP1252 lower-case forms
        // of \xC7\xD5.
        QTest::newRow("maiusculas e minusculas") << QByteArray("[configura\xE7\xF5"
                                                               "es]\r\nPORTA SERIAL - com=9\r\n")
                                                 << std::optional(9);
        QTest::newRow("brancos em volta") << SecaoCp1252 + "\r\n  Porta serial - COM = 4 \r\n"
                                          << std::optional(4);
        QTest::newRow("so LF") << SecaoCp1252 + "\nPorta serial - COM=6\n" << std::optional(6);
        QTest::newRow("outras secoes e chaves")
            << "[A]\r\nx=1\r\n" + SecaoCp1252 +
                   "\r\n;comentario\r\nY=2\r\nPorta serial - COM=12\r\n"
            << std::optional(12);
        QTest::newRow("arquivo vazio") << QByteArray() << nenhuma;
    }
    void lerPorta() {
        QFETCH(QByteArray, conteudo);
        QFETCH(std::optional<int>, porta);
        const configuracao::LeituraPorta lida = configuracao::lerPortaDeConteudo(conteudo);
        QVERIFY(lida.arquivoExiste);
        QCOMPARE(lida.porta, porta);
    }

    // A folder in the file's place is no settings file: the start is as
    // with none (COM 1), not as with an unreadable one (COM 7).
    void arquivoAusente_data() {
        QTest::addColumn<bool>("pastaNoLugar");
        QTest::newRow("nada") << false;
        QTest::newRow("uma pasta") << true;
    }
    void arquivoAusente() {
        QFETCH(bool, pastaNoLugar);
        QTemporaryDir pasta;
        const QString caminho = configuracao::caminhoArquivo(pasta.path());
        if (pastaNoLugar)
            QVERIFY(QDir().mkpath(caminho));
        const auto lida = configuracao::lerPorta(caminho);
        QVERIFY(!lida.arquivoExiste);
        QVERIFY(!lida.porta);
    }

    void gravaExatamenteDuasLinhas() {
        QTemporaryDir pasta;
        const QString caminho = configuracao::caminhoArquivo(pasta.path());
        // Another section before the port and another key after it show that gravarPorta replaces
        // the whole file instead of editing one line.
        gravarArquivo(caminho,
                      "[A]\r\nx=1\r\n" + SecaoCp1252 + "\r\nPorta serial - COM=3\r\nY=2\r\n");
        QVERIFY(configuracao::gravarPorta(caminho, 7));
        QCOMPARE(lerArquivo(caminho), QByteArray("[CONFIGURA\xC7\xD5"
                                                 "ES]\r\nPorta serial - COM=7\r\n"));
        // mid(1, 13) steps over the bracket: 9 letters of CONFIGURA, 2 accented bytes and "ES"
        // make 13.
        QCOMPARE(SecaoCp1252.mid(1, 13).toHex(' '),
                 QByteArray("43 4f 4e 46 49 47 55 52 41 c7 d5 45 53"));
        QVERIFY(configuracao::gravarPorta(caminho, 0));
        QCOMPARE(lerArquivo(caminho), SecaoCp1252 + "\r\nPorta serial - COM=0\r\n");
        QCOMPARE(configuracao::lerPorta(caminho).porta, std::optional(0));
    }

    void falhaNaGravacaoDeixaOArquivoAntigo() {
#ifdef Q_OS_UNIX
        // Even root cannot write past the file-size limit, so this fails for everyone.
        QTemporaryDir pasta;
        const QString caminho = configuracao::caminhoArquivo(pasta.path());
        const QByteArray antigo = SecaoCp1252 + "\r\nPorta serial - COM=5\r\n";
        gravarArquivo(caminho, antigo);
        struct rlimit original {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
        // Writing past the limit raises SIGXFSZ, which by default ends the process; ignored, it
        // leaves a failed write that gravarPorta can report.
        const auto sinalAnterior = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit zero = original;
        // The hard limit stays as it was, so even an unprivileged process can raise the soft one
        // again.
        zero.rlim_cur = 0;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &zero), 0);
        const bool gravou = configuracao::gravarPorta(caminho, 9);
        // A failing check returns from the method at once, so checking before this point would
        // leave the limit and the handler in force for later tests.
        setrlimit(RLIMIT_FSIZE, &original);
        std::signal(SIGXFSZ, sinalAnterior);
        QVERIFY(!gravou);
        QCOMPARE(lerArquivo(caminho), antigo);
        QCOMPARE(QDir(pasta.path()).entryList(QDir::Files), QStringList{"MarnelOrvia.INI"});
#else
        QSKIP("needs a file-size limit");
#endif
    }

    // The folder takes no new file, the file itself is writable: it is
    // rewritten, as deleting and writing it would manage too.
    void pastaSoDeLeituraComArquivoGravavel() {
#ifdef Q_OS_LINUX
        QTemporaryDir pasta;
        const QString caminho = configuracao::caminhoArquivo(pasta.path());
        gravarArquivo(caminho, SecaoCp1252 + "\r\nPorta serial - COM=5\r\n");
        QVERIFY(QFile::setPermissions(caminho, QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ReadOther | QFile::WriteOther));
        // A folder without write permission refuses new entries, while writing into an existing
        // file depends on that file's own mode.
        QVERIFY(QFile::setPermissions(pasta.path(), QFile::ReadOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::ExeOther));
        // Both start at the value that fails the checks, so a step that did not run cannot pass.
        bool gravou = false;
        bool criouNaPasta = true;
        {
            SemPassarPorCimaDasPermissoes comoUmUsuario;
            QVERIFY(comoUmUsuario.ok());
            QFile teste(pasta.filePath("teste"));
            criouNaPasta = teste.open(QIODevice::WriteOnly);
            gravou = configuracao::gravarPorta(caminho, 9);
        }
        // QTemporaryDir needs write permission on the folder to delete the file in it.
        QFile::setPermissions(pasta.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!criouNaPasta); // the folder really is closed to new files
        QVERIFY(gravou);
        QCOMPARE(lerArquivo(caminho), SecaoCp1252 + "\r\nPorta serial - COM=9\r\n");
#else
        QSKIP("needs Linux permissions");
#endif
    }

    void pastaInexistenteFalha() {
        QTemporaryDir pasta;
        // The subfolder is not created, so this shows that gravarPorta reports a missing folder as
        // a failure.
        const QString caminho = configuracao::caminhoArquivo(pasta.filePath("nao-existe"));
        QVERIFY(!configuracao::gravarPorta(caminho, 1));
        QCOMPARE(configuracao::mensagemFalhaGravacao(caminho),
                 "Unable to write to " + QDir::toNativeSeparators(caminho));
    }
};

QTEST_GUILESS_MAIN(TestConfiguracao)
#include "tst_configuracao.moc"
