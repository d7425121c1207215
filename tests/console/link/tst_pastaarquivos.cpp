#include "link/arquivoconfiguracao.h"
#include "link/pastaarquivos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Runs `escolha` in a child process as the unprivileged user "nobody" and
// returns what it chose.
QString comoUsuarioComum(const std::function<QString()>& escolha) {
    int canal[2];
    if (::pipe(canal) != 0)
        return QStringLiteral("<pipe>");
    const pid_t filho = ::fork();
    if (filho == 0) {
        ::close(canal[0]);
        constexpr uid_t Ninguem = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(Ninguem) != 0 || ::setuid(Ninguem) != 0)
            ::_exit(2);
        const QByteArray escolhida = escolha().toUtf8();
        const bool ok = ::write(canal[1], escolhida.constData(), size_t(escolhida.size())) ==
                        ssize_t(escolhida.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(canal[1]);
    QByteArray lido;
    char bloco[512];
    for (ssize_t n; (n = ::read(canal[0], bloco, sizeof bloco)) > 0;)
        lido.append(bloco, n);
    ::close(canal[0]);
    int estado = 0;
    ::waitpid(filho, &estado, 0);
    if (!WIFEXITED(estado) || WEXITSTATUS(estado) != 0)
        return QStringLiteral("<filho falhou>");
    return QString::fromUtf8(lido);
}
#endif

} // namespace

class TestPastaArquivos : public QObject {
    Q_OBJECT
private slots:
    void escolher_data() {
        QTest::addColumn<bool>("instalado");
        QTest::addColumn<bool>("pastaGravavel");
        QTest::addColumn<bool>("iniGravavel");
        QTest::addColumn<QString>("pastaUsuario");
        QTest::addColumn<QString>("esperada");
        const QString usuario = QStringLiteral("/home/u/.config/MarnelOrvia");
        QTest::newRow("build ou copia portatil") << false << true << false << usuario << "/opt/mo";
        QTest::newRow("pasta so de leitura") << false << false << false << usuario << usuario;
        QTest::newRow("so o arquivo gravavel") << false << false << true << usuario << "/opt/mo";
        QTest::newRow("instalado, mesmo gravavel") << true << true << true << usuario << usuario;
        QTest::newRow("nenhuma pasta do usuario") << true << false << false << ""
                                                  << "/opt/mo";
    }
    void escolher() {
        QFETCH(bool, instalado);
        QFETCH(bool, pastaGravavel);
        QFETCH(bool, iniGravavel);
        QFETCH(QString, pastaUsuario);
        QFETCH(QString, esperada);
        QCOMPARE(pastaarquivos::escolher(QStringLiteral("/opt/mo"), pastaUsuario,
                                         {instalado, pastaGravavel, iniGravavel}),
                 esperada);
    }

    // The rule on a real tree: a program folder owned by root (0755),
    // beside an install's files or not, with or without its settings file.
    // Root may write anywhere, so only the install keeps it out.
    void naArvoreReal_data() {
        QTest::addColumn<bool>("instalado");
        QTest::addColumn<QString>("ini"); // "" none, "dir", or the file's mode in octal
        QTest::addColumn<bool>("programaParaRoot");
        QTest::addColumn<bool>("programaParaUsuario");
        QTest::newRow("build, sem ini") << false << "" << true << false;
        QTest::newRow("build, ini gravavel por todos") << false << "666" << true << true;
        QTest::newRow("build, ini so do root") << false << "644" << true << false;
        QTest::newRow("build, ini e uma pasta") << false << "dir" << true << false;
        QTest::newRow("instalado, sem ini") << true << "" << false << false;
        QTest::newRow("instalado, ini gravavel por todos") << true << "666" << false << false;
    }
    void naArvoreReal() {
#ifdef Q_OS_UNIX
        QFETCH(bool, instalado);
        QFETCH(QString, ini);
        QFETCH(bool, programaParaRoot);
        QFETCH(bool, programaParaUsuario);
        if (::geteuid() != 0)
            QSKIP("needs root to own the program folder and to become another user");
        QTemporaryDir raiz;
        QVERIFY(QFile::setPermissions(raiz.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString programa = raiz.filePath(QStringLiteral("prefixo/bin"));
        QVERIFY(QDir().mkpath(programa));
        for (const QString& p : {raiz.filePath("prefixo"), programa})
            QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
        if (instalado) {
            const QString marca = QDir(programa).filePath(pastaarquivos::marcaInstalacao());
            QVERIFY(QDir().mkpath(QFileInfo(marca).path()));
            QFile arquivo(marca);
            QVERIFY(arquivo.open(QIODevice::WriteOnly));
        }
        const QString caminhoIni = configuracao::caminhoArquivo(programa);
        if (ini == "dir") {
            QVERIFY(QDir().mkpath(caminhoIni));
        } else if (!ini.isEmpty()) {
            QVERIFY(configuracao::gravarPorta(caminhoIni, 3));
            QVERIFY(::chmod(QFile::encodeName(caminhoIni).constData(), ini.toUInt(nullptr, 8)) ==
                    0);
        }
        const QString usuario = raiz.filePath(QStringLiteral("config/MarnelOrvia"));
        const auto escolha = [&] { return pastaarquivos::escolher(programa, usuario); };
        QCOMPARE(escolha(), programaParaRoot ? programa : usuario);
        QCOMPARE(comoUsuarioComum(escolha), programaParaUsuario ? programa : usuario);
#else
        QSKIP("needs POSIX users");
#endif
    }

    void preparar_data() {
        QTest::addColumn<bool>("naPastaPrograma");
        QTest::newRow("user folder created on first use") << false;
        QTest::newRow("program folder left alone") << true;
    }
    void preparar() {
        QFETCH(bool, naPastaPrograma);
        QTemporaryDir raiz;
        QVERIFY(raiz.isValid());
        const QString pastaPrograma = raiz.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(pastaPrograma));
        const QString pastaArquivos =
            naPastaPrograma ? pastaPrograma : raiz.filePath(QStringLiteral("config/MarnelOrvia"));

        pastaarquivos::preparar(pastaArquivos, pastaPrograma);

        QVERIFY(QFileInfo(pastaArquivos).isDir());
        QCOMPARE(QDir(pastaPrograma).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), {});
    }
};

QTEST_GUILESS_MAIN(TestPastaArquivos)
#include "tst_pastaarquivos.moc"
