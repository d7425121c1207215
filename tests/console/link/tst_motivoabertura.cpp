/*
 * Checks the sentence a user reads when a serial port does not open, from plain text building up
 * to real openings. The motivos rows fill a DadosFalha by hand and compare the text, while
 * titulares looks for the process holding a device in an invented proc and lock tree. The later
 * tests call explicarFalhaAbertura, which has to find out such facts for itself. Trees are
 * temporary and built anew for each row, so no row depends on another. The permission rows need
 * root, because they give a node away and then ask as an ordinary user.
 */
#include "arvoredispositivos.h"
#include "link/motivoabertura.h"

#include "comousuario.h"

#include <QCoreApplication>
#include <QSerialPort>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>

using portas::TipoFalha;

namespace {

// A /proc and lock folder of our own.
struct SistemaFalso {
    // Must stay declared before pastas, whose paths are computed from it during construction. Its
    // destructor deletes the whole tree at the end of the row.
    QTemporaryDir pasta;
    portas::PastasSistema pastas{{pasta.filePath("lock")}, pasta.filePath("proc")};

    SistemaFalso() {
        for (const char* sub : {"lock", "proc", "dev"})
            QDir(pasta.path()).mkpath(sub);
        // An empty ordinary file plays the device: the lookup tests need a path that processes can
        // link to, not a port that opens.
        QFile no(dispositivo());
        no.open(QIODevice::WriteOnly);
    }
    QString dispositivo() const { return pasta.filePath("dev/ttyUSB0"); }

    // Builds the part of a process folder that the lookup needs: comm holds the name and fd holds
    // one symbolic link per open file. With pid 77 and abriuODispositivo set, proc/77/fd/5 leads
    // to the device. Call it before the lookup, which sees only the tree as it is then.
    void processo(qint64 pid, const QByteArray& nome, bool abriuODispositivo = false) {
        const QString dir = QStringLiteral("%1/%2").arg(pastas.proc).arg(pid);
        QDir().mkpath(dir + "/fd");
        QFile comm(dir + "/comm");
        comm.open(QIODevice::WriteOnly);
        // The kernel ends comm with a newline, so the reader has to strip it before names can
        // compare equal. The file is closed, and so flushed, when the function returns.
        comm.write(nome + '\n');
        // Every process gets one link that is not the device, so having open files is not enough
        // to be taken for the holder.
        QFile::link("/dev/null", dir + "/fd/0");
        if (abriuODispositivo)
            QFile::link(dispositivo(), dir + "/fd/5");
    }
    // The file name is LCK.. plus the last part of dispositivo(), so the two must change together
    // or the lock belongs to another device.
    void trava(const QByteArray& conteudo) {
        QFile arquivo(pastas.travas.first() + "/LCK..ttyUSB0");
        arquivo.open(QIODevice::WriteOnly);
        arquivo.write(conteudo);
    }
};

} // namespace

class TestMotivoAbertura : public QObject {
    Q_OBJECT
private slots:
    // Several rows share the SemPermissao type, because a busy port and a forbidden one are
    // reported alike; podeUsar, the holder and ModemManager tell them apart.
    void motivos_data() {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("titular"); // empty: none found
        QTest::addColumn<bool>("podeUsar");
        QTest::addColumn<QString>("dispositivo");
        QTest::addColumn<bool>("modemManager");
        QTest::addColumn<QString>("motivo");

        // The column is an int, so the enumerator is cast here and cast back in motivos().
        const int semPermissao = int(TipoFalha::SemPermissao);
        const QString dicaUdev =
            "Espere alguns segundos e tente de novo; para afastar o ModemManager do dispositivo "
            "de vez, dê a ele a propriedade udev ID_MM_DEVICE_IGNORE=1 (veja o README).";
        // With podeUsar false the text is about the user's rights, and the group hint comes from
        // the grupo and grupoPodeUsar values set in motivos().
        QTest::newRow("sem acesso")
            << semPermissao << "" << false << "/dev/ttyUSB0" << false
            << "/dev/ttyUSB0: permissão negada. O usuário não pode usar portas seriais: ponha-o "
               "no grupo \"dialout\" (sudo adduser $USER dialout) e entre de novo na sessão.";
        QTest::newRow("aberta por um programa conhecido")
            << semPermissao << "Flashmere" << true << "/dev/ttyUSB0" << false
            << "/dev/ttyUSB0 está em uso por outro programa: Flashmere (processo 4242).";
        QTest::newRow("aberta pelo ModemManager")
            << semPermissao << "ModemManager" << true << "/dev/ttyACM0" << true
            << "/dev/ttyACM0 está ocupado: o ModemManager (processo 4242) o está sondando como "
               "modem. " +
                   dicaUdev;
        // No holder was found here, so the text only says "provavelmente" and gives no process
        // number, unlike the row before.
        QTest::newRow("CDC ocupado com o ModemManager rodando")
            << semPermissao << "" << true << "/dev/ttyACM0" << true
            << "/dev/ttyACM0 está ocupado, provavelmente porque o ModemManager o está sondando "
               "como modem. " +
                   dicaUdev;
        // Same facts as the previous row except for the node name: ttyUSB0 leaves cdc false, and a
        // running ModemManager alone is then not blamed.
        QTest::newRow("adaptador ocupado com o ModemManager rodando")
            << semPermissao << "" << true << "/dev/ttyUSB0" << true
            << "/dev/ttyUSB0 está em uso por outro programa.";
        QTest::newRow("desconectado")
            << int(TipoFalha::Inexistente) << "" << true << "/dev/ttyUSB0" << false
            << "/dev/ttyUSB0: o dispositivo não existe. Está conectado?";
        // The system's own text is set for every row but must show only in this one, where no
        // better explanation exists.
        QTest::newRow("outra falha") << int(TipoFalha::Outra) << "" << true << "/dev/ttyS0" << false
                                     << "/dev/ttyS0: Inappropriate ioctl for device";
    }
    void motivos() {
        QFETCH(int, tipo);
        QFETCH(QString, titular);
        QFETCH(bool, podeUsar);
        QFETCH(QString, dispositivo);
        QFETCH(bool, modemManager);
        QFETCH(QString, motivo);
        portas::DadosFalha dados;
        dados.tipo = TipoFalha(tipo);
        dados.textoSistema = "Inappropriate ioctl for device";
        dados.dispositivo = dispositivo;
        // An empty name leaves the optional unset, which is how "no holder found" is expressed.
        // The fixed 4242 is the number the expected texts quote.
        if (!titular.isEmpty())
            dados.titular = portas::TitularPorta{4242, titular};
        dados.podeUsar = podeUsar;
        dados.grupo = "dialout";
        dados.grupoPodeUsar = true;
        // Derived from the name, so a row chooses between the two kinds of adapter just by its
        // dispositivo column: ttyACM0 gives true, ttyUSB0 false.
        dados.cdc = dispositivo.contains("ttyACM");
        dados.modemManagerRodando = modemManager;
        QCOMPARE(portas::motivoFalhaAbertura(dados), motivo);
    }

    // Covers both sources of a holder and their order: the lock file first, then the open files of
    // the processes.
    void titulares_data() {
        QTest::addColumn<QByteArray>("trava");  // empty: no lock file
        QTest::addColumn<bool>("travadorRoda"); // the process the lock names
        QTest::addColumn<bool>("outroAbriu");   // process 77 "picocom" has the device open
        QTest::addColumn<qint64>("pid");        // 0: nobody found
        QTest::addColumn<QString>("nome");
        QTest::newRow("trava do Qt") << QByteArray("4242\nFlashmere\nbancada\n") << true << false
                                     << qint64(4242) << "Flashmere";
        // The UUCP form pads the number to ten characters, here six spaces and four digits, and
        // carries no name, so "Flashmere" can only come from the process's comm.
        QTest::newRow("trava UUCP")
            << QByteArray("      4242\n") << true << false << qint64(4242) << "Flashmere";
        // The lock names 4242, but that process has no folder in the tree, so the lock is passed
        // over and the open file of process 77 decides.
        QTest::newRow("trava velha, arquivo aberto achado")
            << QByteArray("4242\n") << false << true << qint64(77) << "picocom";
        QTest::newRow("sem trava, arquivo aberto achado")
            << QByteArray() << false << true << qint64(77) << "picocom";
        QTest::newRow("ninguém") << QByteArray() << false << false << qint64(0) << "";
    }
    void titulares() {
        QFETCH(QByteArray, trava);
        QFETCH(bool, travadorRoda);
        QFETCH(bool, outroAbriu);
        QFETCH(qint64, pid);
        QFETCH(QString, nome);
        SistemaFalso sistema;
        if (!trava.isEmpty())
            sistema.trava(trava);
        if (travadorRoda)
            sistema.processo(4242, "Flashmere");
        // Process 77 exists in every row and holds the device only when outroAbriu is set, so the
        // last row proves that merely running does not make it the holder.
        sistema.processo(77, "picocom", outroAbriu);
        sistema.processo(1, "systemd");
        const auto titular = portas::encontrarTitular(sistema.dispositivo(), sistema.pastas);
        // A pid of 0 in the row stands for an empty result; the fields are read only when there is
        // one.
        QCOMPARE(titular.has_value(), pid != 0);
        if (titular) {
            QCOMPARE(titular->pid, pid);
            QCOMPARE(titular->nome, nome);
        }
        // Looks by name through the same tree: picocom is there in each row, ModemManager in none.
        QVERIFY(portas::processoEmExecucao("picocom", sistema.pastas));
        QVERIFY(!portas::processoEmExecucao("ModemManager", sistema.pastas));
    }

    // Number 0 means no choice was made, while 5 is a valid choice with an empty device path. Both
    // are answered without any failure data.
    void semDispositivo_data() {
        QTest::addColumn<int>("numero");
        QTest::addColumn<QString>("linha");
        QTest::newRow("nenhuma porta") << 0 << "Nenhuma porta serial selecionada.";
        QTest::newRow("número sem dispositivo")
            << 5 << "COM 5: nenhum dispositivo tem este número.";
    }
    void semDispositivo() {
        QFETCH(int, numero);
        QFETCH(QString, linha);
        QCOMPARE(portas::explicarFalhaAbertura(numero, {}, {}), linha);
    }

    // A user who may not use the node is told to join its group only when
    // that group may read and write it and is not root; otherwise who owns
    // it, its mode, and the udev way.
    void dicaDePermissao_data() {
        QTest::addColumn<QByteArray>("grupo");
        QTest::addColumn<int>("modo");
        QTest::addColumn<QString>("dica");
        const QString udev = "nenhum grupo pode usá-lo: uma regra udev pode dá-lo ao grupo "
                             "\"dialout\" (GROUP=\"dialout\", MODE=\"0660\").";
        QTest::newRow("dialout 0660")
            << QByteArray("dialout") << 0660
            << "ponha-o no grupo \"dialout\" (sudo adduser $USER dialout) e entre de novo na "
               "sessão.";
        QTest::newRow("root 0600")
            << QByteArray("root") << 0600
            << "O dispositivo pertence a root:root, com modo 0600, e " + udev;
        // The mode would let the group in, but the group is root, so joining it is not advised and
        // the udev way is given instead.
        QTest::newRow("root 0660")
            << QByteArray("root") << 0660
            << "O dispositivo pertence a root:root, com modo 0660, e " + udev;
        // In 0640 the group digit 4 means read only; a port needs writing too, so membership in
        // dialout would not help.
        QTest::newRow("dialout so le")
            << QByteArray("dialout") << 0640
            << "O dispositivo pertence a root:dialout, com modo 0640, e " + udev;
    }
    void dicaDePermissao() {
        QFETCH(QByteArray, grupo);
        QFETCH(int, modo);
        QFETCH(QString, dica);
        const struct group* g = ::getgrnam(grupo.constData());
        // Giving the file to another group and becoming another user both need root, and a system
        // may lack the dialout group.
        if (::geteuid() != 0 || !g)
            QSKIP("needs root and the group");
        QTemporaryDir pasta;
        // Temporary folders are open to their owner alone; without this the ordinary user could
        // not reach the node, and its owner and mode would stay hidden.
        QVERIFY(::chmod(QFile::encodeName(pasta.path()).constData(), 0755) == 0);
        const QString no = pasta.filePath("ttyUSB0");
        QFile arquivo(no);
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
        const QByteArray caminho = QFile::encodeName(no);
        QVERIFY(::chown(caminho.constData(), 0, g->gr_gid) == 0);
        QVERIFY(::chmod(caminho.constData(), mode_t(modo)) == 0);
        // Must run as the ordinary user: root passes every mode check, so the answer would not be
        // about permission at all.
        const QString linha = comoUsuarioComum([&] {
            return portas::explicarFalhaAbertura(2, no,
                                                 {QStringLiteral("Permission denied"), true});
        });
        // Start and end are checked apart, which leaves the wording between them free.
        QVERIFY2(linha.startsWith("COM 2: " + no + ": permissão negada. "), qPrintable(linha));
        QVERIFY2(linha.endsWith(dica), qPrintable(linha));
    }

    // Qt SerialPort locks the device; a second opening names the first holder.
    void portaAbertaEmOutroLugarNomeiaOTitular() {
        ArvoreDispositivos arvore;
        QVERIFY(arvore.conectar("ttyUSB0", "usb-A"));
        QSerialPort primeira(arvore.no("ttyUSB0"));
        QVERIFY2(primeira.open(QIODevice::ReadWrite), qPrintable(primeira.errorString()));
        // Both ports live in this process, so the holder to be named is the test itself. The first
        // one must stay open until the explanation is made, or there is nobody to find.
        QSerialPort segunda(arvore.no("ttyUSB0"));
        QVERIFY(!segunda.open(QIODevice::ReadWrite));
        // Copies the text and the kind of error right after the failed opening, before anything
        // else can change them.
        const PortaSerial::FalhaAbertura falha{segunda.errorString(),
                                               segunda.error() == QSerialPort::PermissionError};
        const QString linha = portas::explicarFalhaAbertura(3, arvore.no("ttyUSB0"), falha);
        const QString inicio =
            QStringLiteral("COM 3: %1 está em uso por outro programa: ").arg(arvore.no("ttyUSB0"));
        QVERIFY2(linha.startsWith(inicio), qPrintable(linha));
        // The program name before the number is not compared, since it depends on how the test
        // binary is called.
        QVERIFY2(linha.endsWith(
                     QStringLiteral("(processo %1).").arg(QCoreApplication::applicationPid())),
                 qPrintable(linha));
    }
};

QTEST_GUILESS_MAIN(TestMotivoAbertura)
#include "tst_motivoabertura.moc"
