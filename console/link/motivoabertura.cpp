/*
 * Explains to the operator why a serial port could not be opened. explicarFalhaAbertura() collects
 * the facts into DadosFalha: who holds the device, the node's owner, group and mode, and whether
 * this user may use it; motivoFalhaAbertura() then picks the sentence from those facts alone. The
 * holder is sought first in lock files, then among the open descriptors of the running processes,
 * with the folders for both taken from PastasSistema.
 */
#include "link/motivoabertura.h"

#include "link/portas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace portas {

namespace {

// Compared whole with a process's comm, which Linux cuts at 15 characters; these twelve fit.
const QString ModemManager = QStringLiteral("ModemManager");

// Empty when comm cannot be opened, as for a process that has ended. The trimming drops the line
// end that comm closes with, which would spoil the comparison of names.
QString nomeDoComando(qint64 pid, const PastasSistema& pastas) {
    QFile comm(QDir(pastas.proc).filePath(QStringLiteral("%1/comm").arg(pid)));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

QStringList processos(const PastasSistema& pastas) {
    QStringList pids;
    for (const QString& entrada : QDir(pastas.proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ehPid = false;
        // Only the success of the conversion matters: a folder named 1234 is a process, one named
        // sys is not.
        entrada.toLongLong(&ehPid);
        if (ehPid)
            pids.append(entrada);
    }
    return pids;
}

// Lock files are named after the node ("LCK..ttyUSB0"), or by Qt after the
// path it was given, below /dev and with its slashes made underscores.
QStringList nomesDeTrava(const QString& dispositivo, const QString& canonico) {
    QString dado = dispositivo;
    if (dado.startsWith(QStringLiteral("/dev/")))
        dado.remove(0, 5);
    dado.replace(u'/', u'_');
    QStringList nomes{QStringLiteral("LCK..") + QFileInfo(canonico).fileName()};
    // For /dev/serial/by-id/x leading to ttyUSB0 the names are LCK..ttyUSB0 and
    // LCK..serial_by-id_x; for /dev/ttyUSB0 itself both are the same and one is kept.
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
            // A file that does not start with a positive number names no process; the search goes
            // on with the next name or folder.
            if (!ehPid || pid <= 0)
                continue;
            QString comando = nomeDoComando(pid, pastas);
            // The process is there but its comm gave no name, so the second line of the lock
            // serves, where Qt writes the program's name.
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

std::optional<TitularPorta> titularDosArquivosAbertos(const QString& canonico,
                                                      const PastasSistema& pastas) {
    // The console itself is left out, as the holder is reported as another program.
    const QString proprio = QString::number(QCoreApplication::applicationPid());
    for (const QString& pid : processos(pastas)) {
        if (pid == proprio)
            continue;
        const QDir descritores(QDir(pastas.proc).filePath(pid + QStringLiteral("/fd")));
        // The System filter is needed because QDir otherwise leaves device files out of the
        // listing. A folder this user may not read lists nothing, so finding no holder does not
        // prove that the port is free.
        for (const QString& fd :
             descritores.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // The links under fd show the resolved path, so the comparison needs the canonical
            // name and not an alias such as one below /dev/serial/by-id.
            if (QFileInfo(descritores.filePath(fd)).symLinkTarget() == canonico)
                return TitularPorta{pid.toLongLong(), nomeDoComando(pid.toLongLong(), pastas)};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<TitularPorta> encontrarTitular(const QString& dispositivo,
                                             const PastasSistema& pastas) {
    const QString canonico = QFileInfo(dispositivo).canonicalFilePath();
    // The path leads to no existing node, so nobody can be holding it.
    if (canonico.isEmpty())
        return std::nullopt;
    // The lock goes first: it can name a process whose descriptors this user may not list.
    if (auto titular = titularDaTrava(nomesDeTrava(dispositivo, canonico), pastas))
        return titular;
    return titularDosArquivosAbertos(canonico, pastas);
}

bool processoEmExecucao(const QString& nome, const PastasSistema& pastas) {
    for (const QString& pid : processos(pastas))
        if (nomeDoComando(pid.toLongLong(), pastas) == nome)
            return true;
    return false;
}

QString motivoFalhaAbertura(const DadosFalha& dados) {
    const QString& dispositivo = dados.dispositivo;
    const QString dicaModemManager = QStringLiteral(
        " Espere alguns segundos e tente de novo; para afastar o ModemManager do dispositivo de "
        "vez, dê a ele a propriedade udev ID_MM_DEVICE_IGNORE=1 (veja o README).");
    // A known holder decides the sentence before the kind of failure is looked at, since it tells
    // the operator more than the system's error does.
    if (dados.titular && dados.titular->nome == ModemManager)
        return QStringLiteral("%1 está ocupado: o ModemManager (processo %2) o está sondando "
                              "como modem.")
                   .arg(dispositivo)
                   .arg(dados.titular->pid) +
               dicaModemManager;
    if (dados.titular)
        return QStringLiteral("%1 está em uso por outro programa: %2 (processo %3).")
            .arg(dispositivo, dados.titular->nome.isEmpty() ? QStringLiteral("desconhecido")
                                                            : dados.titular->nome)
            .arg(dados.titular->pid);
    switch (dados.tipo) {
    case TipoFalha::Inexistente:
        return QStringLiteral("%1: o dispositivo não existe. Está conectado?").arg(dispositivo);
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
                                  "MODE=\"0660\").")
                .arg(dispositivo, dados.dono, dados.grupo, dados.modo);
        }
        // ModemManager opens a new CDC device for a few seconds to see
        // whether it is a modem; its files cannot be read without root.
        if (dados.modemManagerRodando && dados.cdc)
            return QStringLiteral("%1 está ocupado, provavelmente porque o ModemManager o está "
                                  "sondando como modem.")
                       .arg(dispositivo) +
                   dicaModemManager;
        // The user has the rights and opening was still refused, which leaves another program as
        // the likely cause, with no name to give.
        return QStringLiteral("%1 está em uso por outro programa.").arg(dispositivo);
    case TipoFalha::Outra:
        break;
    }
    return QStringLiteral("%1: %2").arg(dispositivo, dados.textoSistema);
}

QString explicarFalhaAbertura(int numero, const QString& dispositivo,
                              const PortaSerial::FalhaAbertura& falha,
                              const PastasSistema& pastas) {
    // With no device path the number decides: outside PrimeiraPorta to UltimaPorta no port was
    // selected, inside it the port is named as having no device.
    if (dispositivo.isEmpty())
        return numero < PrimeiraPorta || numero > UltimaPorta
                   ? QStringLiteral("Nenhuma porta serial selecionada.")
                   : QStringLiteral("%1: nenhum dispositivo tem este número.")
                         .arg(nomePorta(numero));
    DadosFalha dados;
    // A provisional kind; Inexistente replaces it below when the node is not there.
    dados.tipo = falha.semPermissao ? TipoFalha::SemPermissao : TipoFalha::Outra;
    dados.textoSistema = falha.motivo;
    dados.dispositivo = dispositivo;
    // A path that leads nowhere has an empty canonical path, for which exists() is false.
    // Resolving links first makes the owner, group and name those of the node itself.
    const QFileInfo no(QFileInfo(dispositivo).canonicalFilePath());
    if (no.exists()) {
        dados.titular = encontrarTitular(dispositivo, pastas);
        dados.grupo = no.group();
        dados.dono = no.owner();
        const auto permissoes = uint(no.permissions());
        // Both bits have to be set: a group that may only read would not help the user open the
        // port for writing.
        dados.grupoPodeUsar = (permissoes & (QFile::ReadGroup | QFile::WriteGroup)) ==
                              (QFile::ReadGroup | QFile::WriteGroup);
        // Qt keeps one hexadecimal digit each for owner, current user, group and others, from the
        // top down; the current user's digit is passed over. 0x6060 thus gives "0660".
        dados.modo = QStringLiteral("0%1%2%3")
                         .arg((permissoes >> 12) & 7)
                         .arg((permissoes >> 4) & 7)
                         .arg(permissoes & 7);
#ifdef Q_OS_UNIX
        // Asks the kernel instead of working from the mode bits, so the user's groups and any
        // access list on the node count too.
        dados.podeUsar = ::access(QFile::encodeName(no.filePath()).constData(), R_OK | W_OK) == 0;
#endif
        // Tested on the resolved name, so an alias that leads to ttyACM0 counts as well.
        dados.cdc = no.fileName().startsWith(QStringLiteral("ttyACM"));
        dados.modemManagerRodando = processoEmExecucao(ModemManager, pastas);
    } else {
        dados.tipo = TipoFalha::Inexistente;
    }
    return QStringLiteral("%1: %2").arg(nomePorta(numero), motivoFalhaAbertura(dados));
}

} // namespace portas
