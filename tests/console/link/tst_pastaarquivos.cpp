/*
 * Checks which folder holds the program's files: its own or one in the user's settings. The rule
 * is tried first on plain true or false facts, then on a real folder tree where escolher has to
 * find those facts itself, once as root and once as an ordinary user. The last test covers
 * preparar, which comes after the choice and must make the chosen folder exist.
 */
#include "link/arquivoconfiguracao.h"
#include "link/pastaarquivos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include "comousuario.h"

#include <sys/stat.h>
#endif

class TestPastaArquivos : public QObject {
    Q_OBJECT
private slots:
    // The program folder is chosen when it or its settings file can be written, unless the program
    // is installed; an empty user folder overrides even that.
    void escolher_data() {
        QTest::addColumn<bool>("instalado");
        QTest::addColumn<bool>("pastaGravavel");
        QTest::addColumn<bool>("iniGravavel");
        QTest::addColumn<QString>("pastaUsuario");
        QTest::addColumn<QString>("esperada");
        const QString usuario = QStringLiteral("/home/u/.config/MarnelOrvia");
        QTest::newRow("build ou copia portatil") << false << true << false << usuario << "/opt/mo";
        QTest::newRow("pasta so de leitura") << false << false << false << usuario << usuario;
        // The folder refuses new files, but an existing settings file that can be written is
        // enough to stay there.
        QTest::newRow("so o arquivo gravavel") << false << false << true << usuario << "/opt/mo";
        QTest::newRow("instalado, mesmo gravavel") << true << true << true << usuario << usuario;
        // With nowhere else to go, the program folder is returned although it is installed and not
        // writable.
        QTest::newRow("nenhuma pasta do usuario") << true << false << false << ""
                                                  << "/opt/mo";
    }
    void escolher() {
        QFETCH(bool, instalado);
        QFETCH(bool, pastaGravavel);
        QFETCH(bool, iniGravavel);
        QFETCH(QString, pastaUsuario);
        QFETCH(QString, esperada);
        // This overload gets the facts as arguments, so /opt/mo need not exist.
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
        // The ordinary user cannot create files in the folder, yet may write this one, so both
        // users get the program folder.
        QTest::newRow("build, ini gravavel por todos") << false << "666" << true << true;
        QTest::newRow("build, ini so do root") << false << "644" << true << false;
        // A folder standing where the settings file should be does not count as a file that can be
        // written; root still qualifies through the program folder itself.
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
        // Run by anyone else, the tree would belong to the very user who is meant to be kept out.
        if (::geteuid() != 0)
            QSKIP("needs root to own the program folder and to become another user");
        QTemporaryDir raiz;
        // Temporary folders admit only their owner; others must be able to pass through, or the
        // second call would fail for the wrong reason.
        QVERIFY(QFile::setPermissions(raiz.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        const QString programa = raiz.filePath(QStringLiteral("prefixo/bin"));
        QVERIFY(QDir().mkpath(programa));
        // mkpath leaves the modes to the umask, so they are set explicitly on both levels.
        for (const QString& p : {raiz.filePath("prefixo"), programa})
            QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther));
        if (instalado) {
            // The marker's path is relative to the program folder and may leave it, so its parent
            // folder is created first.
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
            // The text is read as octal: "666" becomes 0666, writable by all, and "644" by the
            // owner only. The mode is set after writing, so the umask has no say.
            QVERIFY(::chmod(QFile::encodeName(caminhoIni).constData(), ini.toUInt(nullptr, 8)) ==
                    0);
        }
        const QString usuario = raiz.filePath(QStringLiteral("config/MarnelOrvia"));
        // This overload examines the disk with the rights of whoever calls it, so one lambda can
        // give two answers.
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
        // Nothing may be left in the program folder, not even a file used to test writing,
        // whichever folder was chosen.
        QCOMPARE(QDir(pastaPrograma).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), {});
    }
};

QTEST_GUILESS_MAIN(TestPastaArquivos)
#include "tst_pastaarquivos.moc"
