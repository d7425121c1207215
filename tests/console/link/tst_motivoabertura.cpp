/*
 * Checks the sentence the user reads when a serial port does not open, and the search for the
 * process that holds it. The text is tested from hand-filled facts and from real failed openings,
 * while the search runs on a made-up tree of processes and locks, so what runs on the machine does
 * not matter. The permission cases change the owner and mode of a real pseudo-terminal and are
 * skipped without root.
 */
#include "arvoredispositivos.h"
#include "deviceholder.h"
#include "link/motivoabertura.h"
#include "link/portas.h"
#include "link/portaserialqt.h"
#include "openfailurerow.h"
#include "twintable.h"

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
    // Must stay declared before pastas, whose initializer asks it for paths: members are built in
    // the order of declaration.
    QTemporaryDir pasta;
    portas::PastasSistema pastas{{pasta.filePath("lock")}, pasta.filePath("proc")};

    SistemaFalso() {
        for (const char* sub : {"lock", "proc", "dev"})
            QDir(pasta.path()).mkpath(sub);
        // An ordinary empty file is enough as the device here, since it only has to be something a
        // descriptor link can lead to.
        QFile no(dispositivo());
        no.open(QIODevice::WriteOnly);
    }
    QString dispositivo() const { return pasta.filePath("dev/ttyUSB0"); }

    // Lays out the parts of a /proc entry: the short name in comm, ended by a newline as the
    // kernel writes it, the open files as links under fd, and the program as the exe link.
    // Descriptor 0 leads to /dev/null in every entry, so having open files is not enough to count
    // as the holder.
    void processo(qint64 pid, const QByteArray& nome, bool abriuODispositivo = false,
                  const QString& programa = {}) {
        const QString dir = QStringLiteral("%1/%2").arg(pastas.proc).arg(pid);
        QDir().mkpath(dir + "/fd");
        QFile comm(dir + "/comm");
        comm.open(QIODevice::WriteOnly);
        comm.write(nome + '\n');
        QFile::link("/dev/null", dir + "/fd/0");
        if (abriuODispositivo)
            QFile::link(dispositivo(), dir + "/fd/5");
        if (!programa.isEmpty())
            QFile::link(programa, dir + "/exe");
    }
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
    // The rule both programs hold, from the table they share.
    void tabelaGemea_data() { addTwinRows(QStringLiteral("open-failure.txt")); }
    // A row whose node is "real" goes through an actual opening that must fail, so the facts are
    // gathered by the code under test. The other rows hand the facts over ready made and test the
    // wording alone. Both end in the same comparison with the console column.
    void tabelaGemea() {
        QFETCH(TwinRow, row);
        OpenFailureDevice aparelho(row);
        QString motivo;
        if (row["node"] == QLatin1String("real")) {
            QVERIFY2(aparelho.make(), qPrintable(aparelho.error));
            const QString dispositivo = aparelho.path();
            PortaSerialQt porta;
            PortaSerial::FalhaAbertura falha;
            QVERIFY(!porta.abrir(dispositivo, 9600, &falha));
            QVERIFY(!porta.estaAberta());
            const QString linha = portas::explicarFalhaAbertura(3, dispositivo, falha);
            QVERIFY2(linha.startsWith(QStringLiteral("COM 3: ")), qPrintable(linha));
            // Drops the prefix checked just above, "COM 3: ", which is 7 characters long, because
            // the table holds only the reason.
            motivo = linha.mid(7);
        } else {
            portas::DadosFalha dados;
            const QString dispositivo = aparelho.path();
            const OpenFailureFacts fatos(row, dispositivo);
            // A failure word that matches none of the three becomes Outra, so a misspelt word in
            // the table shows up as a wrong sentence, not as an error about the row.
            dados.tipo = fatos.failure == QLatin1String("permission")  ? TipoFalha::SemPermissao
                         : fatos.failure == QLatin1String("not found") ? TipoFalha::Inexistente
                         : fatos.failure == QLatin1String("settings")  ? TipoFalha::Configuracao
                                                                       : TipoFalha::Outra;
            dados.textoSistema = fatos.systemText;
            dados.dispositivo = dispositivo;
            dados.pasta = fatos.folder;
            dados.dispositivoSerial = fatos.serialDevice;
            // Without an owner in the row, the owner, group and mode keep the defaults of
            // DadosFalha.
            if (fatos.owner) {
                dados.dono = fatos.owner->user;
                dados.grupo = fatos.owner->group;
                dados.modo = fatos.owner->mode;
                dados.grupoPodeUsar = fatos.owner->groupMayReadWrite;
            }
            dados.podeUsar = fatos.mayUse;
            if (fatos.holder)
                dados.titular = portas::TitularPorta{fatos.holder->pid, fatos.holder->name};
            dados.modemManagerRodando = fatos.modemManagerRunning;
            dados.cdc = fatos.cdc;
            motivo = portas::motivoFalhaAbertura(dados);
        }
        QCOMPARE(motivo, aparelho.expected(row["console"]));
    }

    void caminhos_data() { addTwinRows(QStringLiteral("device-path.txt")); }
    void caminhos() {
        QFETCH(TwinRow, row);
        QCOMPARE(portas::caminhoDoDispositivo(row["name"]), row["means"]);
    }

    void titulares_data() {
        QTest::addColumn<QByteArray>("trava");  // empty: no lock file
        QTest::addColumn<bool>("travadorRoda"); // the process the lock names
        QTest::addColumn<bool>("outroAbriu");   // process 77 "picocom" has the device open
        QTest::addColumn<qint64>("pid");        // 0: nobody found
        QTest::addColumn<QString>("nome");
        QTest::newRow("trava do Qt") << QByteArray("4242\nFlashmere\nbancada\n") << true << false
                                     << qint64(4242) << "Flashmere";
        QTest::newRow("trava UUCP")
            << QByteArray("      4242\n") << true << false << qint64(4242) << "Flashmere";
        // The lock names 4242, but no such process is created, so the lock must be ignored and the
        // search go on to the open files, where 77 is found.
        QTest::newRow("trava velha, arquivo aberto achado")
            << QByteArray("4242\n") << false << true << qint64(77) << "picocom";
        QTest::newRow("sem trava, arquivo aberto achado")
            << QByteArray() << false << true << qint64(77) << "picocom";
        QTest::newRow("ninguém") << QByteArray() << false << false << qint64(0) << "";
        // The name has 18 characters, so comm can hold only "a-long-holder-n"; the whole name has
        // to come from the exe link.
        QTest::newRow("nome do programa inteiro")
            << QByteArray() << false << true << qint64(77) << "a-long-holder-name";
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
        if (nome.size() > 15) // the kernel's comm keeps 15 characters
            sistema.processo(77, nome.left(15).toUtf8(), outroAbriu, "/usr/bin/" + nome);
        else
            sistema.processo(77, "picocom", outroAbriu);
        sistema.processo(1, "systemd");
        const auto titular = portas::encontrarTitular(sistema.dispositivo(), sistema.pastas);
        QCOMPARE(titular.has_value(), pid != 0);
        if (titular) {
            QCOMPARE(titular->pid, pid);
            QCOMPARE(titular->nome, nome);
        }
        // In the row with the long name, 77 runs under that name and no picocom exists; in the
        // other rows it does. The length of the name therefore tells which answer is right.
        QCOMPARE(portas::processoEmExecucao("picocom", sistema.pastas), nome.size() <= 15);
        QVERIFY(!portas::processoEmExecucao("ModemManager", sistema.pastas));
    }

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
        // The device and the failure are both empty, so the number alone picks the sentence: 0
        // means no port was chosen, 5 a port with nothing behind it.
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
                             "\"dialout\" (GROUP=\"dialout\", MODE=\"0660\"); o usuário precisa "
                             "também estar nesse grupo.";
        QTest::newRow("dialout 0660")
            << QByteArray("dialout") << 0660
            << "ponha-o no grupo \"dialout\" (sudo adduser $USER dialout) e entre de novo na "
               "sessão.";
        QTest::newRow("root 0600")
            << QByteArray("root") << 0600
            << "O dispositivo pertence a root:root, com modo 0600, e " + udev;
        // The mode would let the group in, but the group is root, so joining it is not advised. In
        // the next row the group is fine and the mode is what fails: 0640 gives it reading without
        // writing.
        QTest::newRow("root 0660")
            << QByteArray("root") << 0660
            << "O dispositivo pertence a root:root, com modo 0660, e " + udev;
        QTest::newRow("dialout so le")
            << QByteArray("dialout") << 0640
            << "O dispositivo pertence a root:dialout, com modo 0640, e " + udev;
    }
    void dicaDePermissao() {
        QFETCH(QByteArray, grupo);
        QFETCH(int, modo);
        QFETCH(QString, dica);
        const struct group* g = ::getgrnam(grupo.constData());
        // Giving the node to another owner takes root, and getgrnam returns null where the system
        // has no such group.
        if (::geteuid() != 0 || !g)
            QSKIP("needs root and the group");
        PseudoTerminal terminal;
        QVERIFY(terminal.open());
        const QString no = terminal.devicePath();
        const QByteArray caminho = QFile::encodeName(no);
        QVERIFY(::chown(caminho.constData(), 0, g->gr_gid) == 0);
        QVERIFY(::chmod(caminho.constData(), mode_t(modo)) == 0);
        // The sentence has to be built as an ordinary user, because root may use the node whatever
        // its mode says.
        const QString linha = comoUsuarioComum([&] {
            return portas::explicarFalhaAbertura(2, no,
                                                 {QStringLiteral("Permission denied"), true});
        });
        QVERIFY2(linha.startsWith("COM 2: " + no + ": permissão negada. "), qPrintable(linha));
        // Only the start and the end of the line are compared; what stands between them is left
        // open.
        QVERIFY2(linha.endsWith(dica), qPrintable(linha));
    }

    // Qt SerialPort locks the device; a second opening in the same process is
    // refused as busy, and the console never names itself as the holder.
    void portaAbertaNesteProgramaNaoONomeia() {
        ArvoreDispositivos arvore;
        QVERIFY(arvore.conectar("ttyUSB0", "usb-A"));
        QSerialPort primeira(arvore.no("ttyUSB0"));
        // This port stays open to the end of the slot, which is what makes the second opening
        // fail.
        QVERIFY2(primeira.open(QIODevice::ReadWrite), qPrintable(primeira.errorString()));
        PortaSerialQt segunda;
        PortaSerial::FalhaAbertura falha;
        QVERIFY(!segunda.abrir(arvore.no("ttyUSB0"), 9600, &falha));
        QCOMPARE(
            portas::explicarFalhaAbertura(3, arvore.no("ttyUSB0"), falha),
            QStringLiteral("COM 3: %1 está em uso por outro programa.").arg(arvore.no("ttyUSB0")));
    }
};

QTEST_GUILESS_MAIN(TestMotivoAbertura)
#include "tst_motivoabertura.moc"
