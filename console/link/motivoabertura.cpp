/*
 * Turns a failed serial port opening into one Portuguese sentence for the operator.
 * explicarFalhaAbertura resolves the device name, gathers facts about the node into a DadosFalha,
 * and hands it to motivoFalhaAbertura, which only chooses the wording and touches neither the disk
 * nor other processes. For a node that the user may use but that was refused, the holder is sought
 * first in the lock files and then in the open descriptors listed under the proc folder. Nothing
 * is kept between calls, so each answer describes the system at the moment of asking, and a
 * process may end halfway through the search.
 */
#include "link/motivoabertura.h"

#include "link/portas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <utility>

namespace portas {

namespace {

// Compared both with the holder's name and with the kernel's command names; at 12 characters it
// fits in the 15 the kernel keeps, so both comparisons see it whole.
const QString ModemManager = QStringLiteral("ModemManager");

// Gives an empty string when the process has ended or its entry cannot be read; titularDaTrava
// relies on that to recognise a stale lock. The trim removes the newline that ends the entry.
QString nomeDoComando(qint64 pid, const PastasSistema& pastas) {
    QFile comm(QDir(pastas.proc).filePath(QStringLiteral("%1/comm").arg(pid)));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The kernel keeps 15 characters of a command name; the program file, or the
// name it was started by, gives the rest.
QString nomeDoPrograma(qint64 pid, const PastasSistema& pastas) {
    const QString comando = nomeDoComando(pid, pastas);
    constexpr qsizetype LimiteComm = 15;
    // A name shorter than the limit cannot have been cut, so the extra reads are spared.
    if (comando.size() < LimiteComm)
        return comando;
    const QDir processo(QDir(pastas.proc).filePath(QString::number(pid)));
    // The exe link comes first because it names the real program file, but it is often unreadable
    // for another user's process; the name is then empty and fails the length test below.
    QStringList candidatos{
        QFileInfo(QFileInfo(processo.filePath(QStringLiteral("exe"))).symLinkTarget()).fileName()};
    QFile cmdline(processo.filePath(QStringLiteral("cmdline")));
    // Arguments are separated by NUL bytes. The first two are taken because a script run by an
    // interpreter has its own name in the second.
    if (cmdline.open(QIODevice::ReadOnly))
        for (const QByteArray& argumento : cmdline.readAll().split('\0').mid(0, 2))
            candidatos.append(QFileInfo(QString::fromLocal8Bit(argumento)).fileName());
    // A candidate counts only if it extends the cut name: "gnome-terminal-" accepts
    // "gnome-terminal-server" but not "bash". This keeps an unrelated argument from being reported
    // as the program.
    for (const QString& candidato : candidatos)
        if (candidato.size() > comando.size() && candidato.startsWith(comando))
            return candidato;
    return comando;
}

// Kept as text because the entries of the proc folder are compared as text too.
QString pidProprio() {
    return QString::number(QCoreApplication::applicationPid());
}

} // namespace

QString textoDoSistemaEmPortugues(const QString& textoSistema) {
    static const std::pair<int, const char*> traducoes[] = {
        {ENOENT, "o dispositivo não existe"},
        {EACCES, "permissão negada"},
        {EPERM, "operação não permitida"},
        {EBUSY, "o dispositivo está ocupado"},
        {EAGAIN, "o dispositivo está ocupado no momento; tente de novo"},
        {EISDIR, "é uma pasta, não um dispositivo serial"},
        {ENOTTY, "o dispositivo não aceita as operações de uma porta serial"},
        {EIO, "erro de entrada e saída no dispositivo"},
        {ENXIO, "não há dispositivo por trás deste nome"},
        {ENODEV, "não há dispositivo por trás deste nome"},
        {EINVAL, "o dispositivo recusou a configuração da porta"},
        {EROFS, "o dispositivo só pode ser lido"},
        {ETXTBSY, "o dispositivo está ocupado"},
    };
    // The errno itself is not available here, only its text, so each known errno is turned into
    // text by the same strerror and compared. This works in whatever language the system's
    // messages are, as long as both texts were made under the same locale.
    for (const auto& [erro, texto] : traducoes)
        if (textoSistema == QString::fromLocal8Bit(std::strerror(erro)))
            return QString::fromUtf8(texto);
    // An unknown text is replaced rather than passed on, so the operator gets no sentence in mixed
    // languages.
    return QStringLiteral("o sistema recusou a abertura do dispositivo");
}

namespace {

// "136" or "136-143", as the kernel's list of terminal drivers writes numbers.
bool naFaixa(const QByteArray& faixa, unsigned int valor) {
    const QList<QByteArray> pontas = faixa.split('-');
    bool primeiroOk = false, ultimoOk = false;
    const unsigned int primeiro = pontas.value(0).toUInt(&primeiroOk);
    const unsigned int ultimo = pontas.size() > 1 ? pontas.value(1).toUInt(&ultimoOk) : primeiro;
    // Both ends are included: "136-143" accepts 136 and 143, and a lone "4" accepts just 4. A
    // range with an unreadable end, such as "64-", matches nothing.
    return primeiroOk && (pontas.size() == 1 || ultimoOk) && valor >= primeiro && valor <= ultimo;
}

// The proc folder also holds entries such as "sys" and "tty"; only names that read as a number are
// processes.
QStringList processos(const PastasSistema& pastas) {
    QStringList pids;
    for (const QString& entrada : QDir(pastas.proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ehPid = false;
        entrada.toLongLong(&ehPid);
        if (ehPid)
            pids.append(entrada);
    }
    return pids;
}

// Lock files are named after the node ("LCK..ttyUSB0"), or by Qt after the
// path it was given, below /dev and with its slashes made underscores.
QStringList nomesDeTrava(const QString& dispositivo, const QString& canonico) {
    // For "/dev/pts/2" the canonical file name gives "LCK..2" and the path gives "LCK..pts_2"; for
    // "/dev/ttyUSB0" both ways give "LCK..ttyUSB0", which is listed once. Through a link the two
    // differ, as the first follows the link and the second keeps the name given.
    QString dado = dispositivo;
    if (dado.startsWith(QStringLiteral("/dev/")))
        dado.remove(0, 5);
    dado.replace(u'/', u'_');
    QStringList nomes{QStringLiteral("LCK..") + QFileInfo(canonico).fileName()};
    if (!nomes.contains(QStringLiteral("LCK..") + dado))
        nomes.append(QStringLiteral("LCK..") + dado);
    return nomes;
}

// The lock file holds the PID as its first line, whether written the UUCP way
// (padded decimal) or by Qt (PID, program name, host).
std::optional<TitularPorta> titularDaTrava(const QStringList& nomes, const PastasSistema& pastas) {
    for (const QString& pasta : pastas.travas) {
        for (const QString& nome : nomes) {
            QFile trava(QDir(pasta).filePath(nome));
            if (!trava.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> linhas = trava.readAll().split('\n');
            bool ehPid = false;
            const qint64 pid = linhas.value(0).trimmed().toLongLong(&ehPid);
            // The first line may be padded with blanks, hence the trim before the conversion. A
            // lock that is unreadable as a PID, or is this process's own, does not end the search:
            // the next name or folder may hold another.
            if (!ehPid || pid <= 0 || QString::number(pid) == pidProprio())
                continue;
            QString comando = nomeDoPrograma(pid, pastas);
            // The process exists but its command name could not be read, so the second line of the
            // lock, where Qt puts the program name, stands in. Without the check for the process's
            // folder, a stale Qt lock would name a program that no longer runs.
            if (comando.isEmpty() &&
                QFileInfo::exists(QDir(pastas.proc).filePath(QString::number(pid))))
                comando = QString::fromLocal8Bit(linhas.value(1)).trimmed();
            // A lock left by a process that has ended holds nothing.
            if (!comando.isEmpty())
                return TitularPorta{pid, comando};
        }
    }
    return std::nullopt;
}

// The terminal a pseudo-terminal master descriptor leads to, as its fdinfo
// tells; -1 when unknown.
int indiceDoMestre(const PastasSistema& pastas, const QString& pid, const QString& fd) {
    QFile info(QDir(pastas.proc).filePath(pid + QStringLiteral("/fdinfo/") + fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linha : info.readAll().split('\n'))
        if (linha.startsWith("tty-index:")) {
            bool ok = false;
            // The number starts after the 10 characters of "tty-index:".
            const int indice = linha.mid(10).trimmed().toInt(&ok);
            return ok ? indice : -1;
        }
    return -1;
}

// Processes whose descriptors this user may not list are skipped, so an empty result does not
// prove that the device is free.
std::optional<TitularPorta> titularDosArquivosAbertos(const QString& canonico,
                                                      const PastasSistema& pastas) {
    const QString proprio = pidProprio();
    bool ehPts = false;
    // For "/dev/pts/3" the index is 3, read after the 9 characters of the prefix. For other
    // devices ehPts stays false.
    int indicePts =
        canonico.startsWith(QStringLiteral("/dev/pts/")) ? canonico.mid(9).toInt(&ehPts) : 0;
    if (!ehPts)
        indicePts = -2; // matches no master
    const QByteArray procurado = QFile::encodeName(canonico);
    for (const QString& pid : processos(pastas)) {
        if (pid == proprio)
            continue;
        // Read with plain system calls: a machine has thousands of open files.
        const QByteArray pasta = QFile::encodeName(QDir(pastas.proc).filePath(pid + "/fd"));
        DIR* descritores = ::opendir(pasta.constData());
        if (!descritores)
            continue;
        bool abriu = false;
        bool outraPonta = false;
        char alvo[4096];
        // The whole list is read before deciding, because the master descriptor may come after the
        // one that points at the device.
        while (const dirent* entrada = ::readdir(descritores)) {
            const ssize_t tamanho =
                ::readlinkat(::dirfd(descritores), entrada->d_name, alvo, sizeof alvo);
            // The entries "." and ".." are not links and fail here, as does a descriptor closed in
            // the meantime.
            if (tamanho <= 0)
                continue;
            // readlinkat writes no terminating NUL, so the length it returned must bound the view.
            const QByteArrayView link(alvo, tamanho);
            abriu = abriu || link == procurado;
            // The link's ending is tested first, so the fdinfo file is opened only for
            // pseudo-terminal masters and not for each descriptor.
            outraPonta =
                outraPonta ||
                (link.endsWith("ptmx") &&
                 indiceDoMestre(pastas, pid, QString::fromLatin1(entrada->d_name)) == indicePts);
        }
        ::closedir(descritores);
        // The far end of a pseudo-terminal (a virtual device) keeps its own
        // side open so that the terminal outlives a close; it is no holder.
        if (abriu && !outraPonta)
            return TitularPorta{pid.toLongLong(), nomeDoPrograma(pid.toLongLong(), pastas)};
    }
    return std::nullopt;
}

} // namespace

QString caminhoDoDispositivo(const QString& nome) {
    // An empty name stays empty instead of becoming the folder "/dev/".
    if (nome.isEmpty() || nome.startsWith(u'/') || nome.startsWith(QStringLiteral("./")) ||
        nome.startsWith(QStringLiteral("../")))
        return nome;
    return QStringLiteral("/dev/") + nome;
}

bool ehDispositivoSerial(const QString& dispositivo, const QString& driversTty) {
#ifdef Q_OS_UNIX
    struct stat no {};
    const QByteArray caminho = QFile::encodeName(QFileInfo(dispositivo).canonicalFilePath());
    // The canonical path is empty when the node is missing or a link leads nowhere; with files and
    // folders this ends the test before the driver list is read.
    if (caminho.isEmpty() || ::stat(caminho.constData(), &no) != 0 || !S_ISCHR(no.st_mode))
        return false;
    QFile drivers(driversTty);
    // Without the list nothing is known against it.
    if (!drivers.open(QIODevice::ReadOnly))
        return true;
    // Each line: driver name, node, major number(s), minor number(s), type.
    for (const QByteArray& linha : drivers.readAll().split('\n')) {
        // The columns are padded with a varying number of blanks; simplified() reduces them to
        // one, so that the split gives fixed positions.
        const QList<QByteArray> campos = linha.simplified().split(' ');
        if (campos.size() < 5)
            continue;
        const QByteArray& tipo = campos.at(4);
        // Major and minor must both match, since drivers share majors: on Linux major 4 covers the
        // consoles from minor 1 and the serial ports from minor 64, so ttyS0 (4, 64) passes and
        // tty1 (4, 1) does not.
        if ((tipo == "serial" || tipo == "pty:slave") && naFaixa(campos.at(2), major(no.st_rdev)) &&
            naFaixa(campos.at(3), minor(no.st_rdev)))
            return true;
    }
    return false;
#else
    Q_UNUSED(driversTty);
    return QFileInfo::exists(dispositivo);
#endif
}

std::optional<TitularPorta> encontrarTitular(const QString& dispositivo,
                                             const PastasSistema& pastas) {
    // Descriptor links show resolved paths, so a name such as one under /dev/serial/by-id has to
    // be resolved before it can be compared with them.
    const QString canonico = QFileInfo(dispositivo).canonicalFilePath();
    if (canonico.isEmpty())
        return std::nullopt;
    // The lock comes first because it is cheap to read and can name a process whose descriptors
    // this user may not see.
    if (auto titular = titularDaTrava(nomesDeTrava(dispositivo, canonico), pastas))
        return titular;
    return titularDosArquivosAbertos(canonico, pastas);
}

bool processoEmExecucao(const QString& nome, const PastasSistema& pastas) {
    // The comparison is with the name as the kernel cuts it, so a program name of more than 15
    // characters would not be found.
    for (const QString& pid : processos(pastas))
        if (nomeDoComando(pid.toLongLong(), pastas) == nome)
            return true;
    return false;
}

// The order of the tests matters: a missing node, a folder and a non-serial file are settled
// first, because the advice on groups and holders makes sense only for a serial device.
QString motivoFalhaAbertura(const DadosFalha& dados) {
    const QString& dispositivo = dados.dispositivo;
    const QString dicaModemManager = QStringLiteral(
        " Espere alguns segundos e tente de novo; para afastar o ModemManager do dispositivo de "
        "vez, dê a ele a propriedade udev ID_MM_DEVICE_IGNORE=1 (veja o README).");
    if (dados.tipo == TipoFalha::Inexistente)
        return QStringLiteral("%1: o dispositivo não existe. Está conectado?").arg(dispositivo);
    if (dados.pasta)
        return QStringLiteral("%1 é uma pasta, não um dispositivo serial.").arg(dispositivo);
    if (!dados.dispositivoSerial)
        return QStringLiteral("%1 não é um dispositivo serial.").arg(dispositivo);
    // Qt reports lack of access and a busy device alike; if the user can read and write the node,
    // the refusal must come from another holder.
    const bool ocupado = dados.tipo == TipoFalha::SemPermissao && dados.podeUsar;
    if (ocupado && dados.titular && dados.titular->nome == ModemManager)
        return QStringLiteral("%1 está ocupado: o ModemManager (processo %2) o está sondando "
                              "como modem.")
                   .arg(dispositivo)
                   .arg(dados.titular->pid) +
               dicaModemManager;
    if (ocupado && dados.titular)
        return QStringLiteral("%1 está em uso por outro programa: %2 (processo %3).")
            .arg(dispositivo, dados.titular->nome.isEmpty() ? QStringLiteral("desconhecido")
                                                            : dados.titular->nome)
            .arg(dados.titular->pid);
    switch (dados.tipo) {
    case TipoFalha::SemPermissao:
        if (!dados.podeUsar) {
            // Joining a group helps only if that group may use the node;
            // joining root is no advice to give.
            if (dados.grupoPodeUsar && !dados.grupo.isEmpty() && dados.grupo != u"root")
                return QStringLiteral("%1: permissão negada. O usuário não pode usar portas "
                                      "seriais: ponha-o no grupo \"%2\" (sudo adduser $USER %2) "
                                      "e entre de novo na sessão.")
                    .arg(dispositivo, dados.grupo);
            return QStringLiteral("%1: permissão negada. O dispositivo pertence a %2:%3, com "
                                  "modo %4, e nenhum grupo pode usá-lo: uma regra udev pode "
                                  "dá-lo ao grupo \"dialout\" (GROUP=\"dialout\", "
                                  "MODE=\"0660\"); o usuário precisa também estar nesse grupo.")
                .arg(dispositivo, dados.dono, dados.grupo, dados.modo);
        }
        // ModemManager opens a new CDC device for a few seconds to see
        // whether it is a modem; its files cannot be read without root.
        if (dados.modemManagerRodando && dados.cdc)
            return QStringLiteral("%1 está ocupado, provavelmente porque o ModemManager o está "
                                  "sondando como modem.")
                       .arg(dispositivo) +
                   dicaModemManager;
        // Reached when the device is busy but no holder could be named, for instance because it
        // belongs to another user.
        return QStringLiteral("%1 está em uso por outro programa.").arg(dispositivo);
    case TipoFalha::Configuracao:
        return QStringLiteral("%1 não aceita %2 bit/s, 8 bits, sem paridade.")
            .arg(dispositivo)
            .arg(dados.taxa);
    // Already answered at the top; it is listed so that the switch covers each value of the
    // enumeration.
    case TipoFalha::Inexistente:
    case TipoFalha::Outra:
        break;
    }
    return QStringLiteral("%1: %2.").arg(dispositivo,
                                         textoDoSistemaEmPortugues(dados.textoSistema));
}

QString explicarFalhaAbertura(int numero, const QString& dispositivo,
                              const PortaSerial::FalhaAbertura& falha,
                              const PastasSistema& pastas) {
    // No device name means nothing was tried: a number outside the port range means no selection,
    // and one inside it a port without a device.
    if (dispositivo.isEmpty())
        return numero < PrimeiraPorta || numero > UltimaPorta
                   ? QStringLiteral("Nenhuma porta serial selecionada.")
                   : QStringLiteral("%1: nenhum dispositivo tem este número.")
                         .arg(nomePorta(numero));
    DadosFalha dados;
    // A permission error outranks refused settings when both are flagged.
    dados.tipo = falha.semPermissao           ? TipoFalha::SemPermissao
                 : falha.configuracaoRecusada ? TipoFalha::Configuracao
                                              : TipoFalha::Outra;
    dados.textoSistema = falha.motivo;
    const QString caminho = caminhoDoDispositivo(dispositivo);
    dados.dispositivo = caminho;
    dados.taxa = falha.taxa;
    // Resolving first makes the owner, mode and file name below those of the node itself, not of a
    // link. A dangling link resolves to an empty path and counts as missing.
    const QFileInfo no(QFileInfo(caminho).canonicalFilePath());
    if (!no.exists()) {
        // What is found on disk overrides the type taken from the port's error.
        dados.tipo = TipoFalha::Inexistente;
    } else if (no.isDir()) {
        dados.pasta = true;
        dados.dispositivoSerial = false;
    } else {
        dados.dispositivoSerial = ehDispositivoSerial(no.filePath());
        dados.grupo = no.group();
        dados.dono = no.owner();
        const auto permissoes = uint(no.permissions());
        dados.grupoPodeUsar = (permissoes & (QFile::ReadGroup | QFile::WriteGroup)) ==
                              (QFile::ReadGroup | QFile::WriteGroup);
        // Qt's flags keep one hexadecimal digit each for owner, current user, group and others;
        // the user's digit, at bit 8, is skipped. Flags 0x6660 thus give 6, 6 and 0, written
        // "0660".
        dados.modo = QStringLiteral("0%1%2%3")
                         .arg((permissoes >> 12) & 7)
                         .arg((permissoes >> 4) & 7)
                         .arg(permissoes & 7);
#ifdef Q_OS_UNIX
        // Asks the system instead of reading the mode bits, so group membership and access lists
        // count too. Elsewhere podeUsar keeps its default of true.
        dados.podeUsar = ::access(QFile::encodeName(no.filePath()).constData(), R_OK | W_OK) == 0;
#endif
        // Tested on the resolved name, so a link to ttyACM0 counts as well.
        dados.cdc = no.fileName().startsWith(QStringLiteral("ttyACM"));
        // Only a busy device has a holder worth naming.
        if (dados.dispositivoSerial && dados.tipo == TipoFalha::SemPermissao && dados.podeUsar) {
            // The search can walk the descriptors of many processes, so it is made only when
            // motivoFalhaAbertura could use the answer.
            dados.titular = encontrarTitular(caminho, pastas);
            dados.modemManagerRodando = processoEmExecucao(ModemManager, pastas);
        }
    }
    return QStringLiteral("%1: %2").arg(nomePorta(numero), motivoFalhaAbertura(dados));
}

} // namespace portas
