#include "link/gravacaointeira.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reasons of our own, beside the system's error numbers (all positive).
constexpr int LinkSemDestino = -1;
constexpr int FifoSemLeitor = -2;
constexpr int LeitorParado = -3;
constexpr int NaoSeGravaAli = -4;

// How long a FIFO or device may take no data before the save gives up: a
// reader that stopped must not freeze the window.
constexpr int EsperaSemProgressoMs = 5000;

struct Falha {
    int erro = 0;
    bool incompleto = false; // an in-place rewrite that stopped halfway
};

// Writes everything at `posicao` through interruptions and short writes;
// the error number if it could not.
int escreverEm(int fd, const char* p, qsizetype falta, off_t posicao) {
    while (falta > 0) {
        const ssize_t n = ::pwrite(fd, p, size_t(falta), posicao);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        p += n;
        falta -= n;
        posicao += n;
    }
    return 0;
}

// SIGPIPE would end the program when a FIFO's reader goes away: it is held
// back in this thread while writing, and one it raised is taken away.
class SemSigpipe {
public:
    SemSigpipe() {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_antes);
        sigset_t pendentes;
        sigpending(&pendentes);
        m_jaPendente = sigismember(&pendentes, SIGPIPE) == 1;
    }
    ~SemSigpipe() {
        sigset_t pendentes;
        sigpending(&pendentes);
        if (!m_jaPendente && sigismember(&pendentes, SIGPIPE) == 1) {
            const timespec agora{};
            sigtimedwait(&m_sigpipe, nullptr, &agora);
        }
        pthread_sigmask(SIG_SETMASK, &m_antes, nullptr);
    }
    SemSigpipe(const SemSigpipe&) = delete;
    SemSigpipe& operator=(const SemSigpipe&) = delete;

private:
    sigset_t m_sigpipe{};
    sigset_t m_antes{};
    bool m_jaPendente = false;
};

// Everything to a FIFO or device opened without waiting, waiting for room
// while the reader keeps taking data.
int escreverSemBloquear(int fd, const QByteArray& dados) {
    const SemSigpipe semSigpipe;
    const char* p = dados.constData();
    qsizetype falta = dados.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd, p, size_t(falta));
        if (n > 0) {
            p += n;
            falta -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return errno;
        pollfd espera{fd, POLLOUT, 0};
        const int pronto = ::poll(&espera, 1, EsperaSemProgressoMs);
        if (pronto == 0)
            return LeitorParado;
        if (pronto < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

// A FIFO or character device: opening it never waits for a reader.
Falha gravarNoDispositivo(const QByteArray& nome, bool fifo, const QByteArray& dados) {
    const int fd = ::open(nome.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {fifo && errno == ENXIO ? FifoSemLeitor : errno};
    int erro = escreverSemBloquear(fd, dados);
    if (::close(fd) != 0 && erro == 0 && errno != EINTR)
        erro = errno;
    return {erro};
}

// The hidden name of the new file: short enough for any name the file system
// takes, the old name's start only to tell whose it is.
QByteArray nomeTemporario(const QByteArray& pasta, const QByteArray& nome) {
    qsizetype corte = std::min<qsizetype>(nome.size(), 32);
    while (corte > 0 && corte < nome.size() && (uchar(nome[corte]) & 0xC0) == 0x80)
        --corte; // never inside a UTF-8 character
    static constexpr char Letras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray sufixo(8, 'x');
    for (char& c : sufixo)
        c = Letras[QRandomGenerator::global()->bounded(int(sizeof Letras - 1))];
    return pasta + "/." + nome.left(corte) + '.' + sufixo;
}

// Rewrites the regular file in place, growing it first (see the header).
Falha reescreverNoLugar(const QByteArray& nome, const QByteArray& dados) {
    const int fd = ::open(nome.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {errno};
    struct stat estado {};
    if (::fstat(fd, &estado) != 0 || !S_ISREG(estado.st_mode)) {
        const int erro = estado.st_mode == 0 ? errno : NaoSeGravaAli;
        ::close(fd);
        return {erro};
    }
    const qsizetype antigo = qsizetype(estado.st_size);
    if (dados.size() > antigo) {
        int erro = escreverEm(fd, dados.constData() + antigo, dados.size() - antigo, off_t(antigo));
        if (erro == 0 && ::fsync(fd) != 0)
            erro = errno;
        if (erro != 0) {
            // Only the growth was written: cut back, the old bytes are whole.
            const bool cortado = ::ftruncate(fd, off_t(antigo)) == 0;
            ::close(fd);
            return {erro, !cortado};
        }
    }
    int erro = escreverEm(fd, dados.constData(), std::min(antigo, dados.size()), 0);
    if (erro == 0 && ::ftruncate(fd, off_t(dados.size())) != 0)
        erro = errno;
    if (erro == 0 && ::fsync(fd) != 0)
        erro = errno;
    if (::close(fd) != 0 && erro == 0 && errno != EINTR)
        erro = errno;
    return {erro, erro != 0};
}

// Writes a new file beside `nome` and renames it over `nome`. `antigo` is the
// file being replaced, or null for a new one.
Falha substituir(const QByteArray& nome, const struct stat* antigo, const QByteArray& dados) {
    const qsizetype barra = nome.lastIndexOf('/');
    const QByteArray pasta = barra < 0 ? QByteArray(".") : nome.left(barra);
    const QByteArray base = barra < 0 ? nome : nome.mid(barra + 1);
    QByteArray temporario;
    int fd = -1;
    // A new file takes the umask from the kernel; the replacement starts
    // private and gets the old file's mode once it is ours alone.
    const mode_t modoInicial = antigo ? 0600 : 0666;
    for (int tentativa = 0; tentativa < 100 && fd < 0; ++tentativa) {
        temporario = nomeTemporario(pasta, base);
        fd = ::open(temporario.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    modoInicial);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int erro = errno;
        if (antigo && (erro == EACCES || erro == EPERM))
            return reescreverNoLugar(nome, dados);
        return {erro};
    }
    int erro = escreverEm(fd, dados.constData(), dados.size(), 0);
    // Some file systems only find the disk full when the data goes out.
    if (erro == 0 && ::fsync(fd) != 0)
        erro = errno;
    bool donoMantido = true;
    if (erro == 0 && antigo) {
        // Owner first: changing it clears the set-id bits the mode restores.
        if (::fchown(fd, antigo->st_uid, antigo->st_gid) != 0) {
            if (errno == EPERM)
                donoMantido = false;
            else
                erro = errno;
        }
        if (erro == 0 && ::fchmod(fd, antigo->st_mode & 07777) != 0)
            erro = errno;
    }
    if (::close(fd) != 0 && erro == 0 && errno != EINTR)
        erro = errno;
    // Another user's file this user may write is rewritten in place, so it
    // stays theirs; one it may not write, in a folder that lets it replace
    // the file, is replaced.
    const bool noLugar = erro == 0 && !donoMantido && ::access(nome.constData(), W_OK) == 0;
    if (erro == 0 && !noLugar && ::rename(temporario.constData(), nome.constData()) != 0)
        erro = errno;
    if (erro != 0 || noLugar)
        ::unlink(temporario.constData());
    if (noLugar)
        return reescreverNoLugar(nome, dados);
    return {erro};
}

Falha gravar(const QByteArray& nome, const QByteArray& dados) {
    if (nome.isEmpty())
        return {ENOENT};
    struct stat estado {};
    if (::lstat(nome.constData(), &estado) != 0)
        return errno == ENOENT ? substituir(nome, nullptr, dados) : Falha{errno};
    QByteArray alvo = nome;
    if (S_ISLNK(estado.st_mode)) {
        // The kernel's own rules for following links apply here.
        if (::stat(nome.constData(), &estado) != 0)
            return {errno == ENOENT ? LinkSemDestino : errno};
        char* real = ::realpath(nome.constData(), nullptr);
        if (!real)
            return {errno};
        alvo = real;
        std::free(real);
    }
    if (S_ISDIR(estado.st_mode))
        return {EISDIR};
    if (S_ISREG(estado.st_mode))
        return substituir(alvo, &estado, dados);
    if (S_ISFIFO(estado.st_mode) || S_ISCHR(estado.st_mode))
        return gravarNoDispositivo(alvo, S_ISFIFO(estado.st_mode), dados);
    return {NaoSeGravaAli};
}

} // namespace

QString motivoFalhaGravacao(int erro) {
    switch (erro) {
    case LinkSemDestino:
        return QStringLiteral("o link aponta para um arquivo que não existe");
    case FifoSemLeitor:
        return QStringLiteral("nenhum programa está lendo o FIFO");
    case LeitorParado:
        return QStringLiteral("o leitor parou de receber os dados");
    case NaoSeGravaAli:
        return QStringLiteral("o nome é de um dispositivo de blocos ou de um soquete");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("a pasta não existe");
    case EACCES:
    case EPERM:
        return QStringLiteral("sem permissão para gravar ali");
    case ENOSPC:
        return QStringLiteral("o disco está cheio");
    case EDQUOT:
        return QStringLiteral("a cota de disco acabou");
    case EFBIG:
        return QStringLiteral("o arquivo passaria do tamanho permitido");
    case EROFS:
        return QStringLiteral("o disco só permite leitura");
    case EISDIR:
        return QStringLiteral("o nome é de uma pasta");
    case ENAMETOOLONG:
        return QStringLiteral("o nome é longo demais");
    case ELOOP:
        return QStringLiteral("há links demais no caminho");
    case ENXIO:
    case ENODEV:
        return QStringLiteral("o dispositivo não está presente");
    case EPIPE:
        return QStringLiteral("o leitor fechou antes do fim");
    case EIO:
        return QStringLiteral("erro de entrada e saída no disco");
    default: {
        // The system's own text is English: give its symbolic name.
        const char* nome = ::strerrorname_np(erro);
        return QStringLiteral("erro %1 do sistema")
            .arg(nome ? QString::fromLatin1(nome) : QString::number(erro));
    }
    }
}

std::optional<QString> gravarArquivoInteiro(const QString& caminho, const QByteArray& dados) {
    const Falha falha = gravar(QFile::encodeName(caminho), dados);
    if (falha.erro == 0)
        return std::nullopt;
    QString motivo = motivoFalhaGravacao(falha.erro);
    if (falha.incompleto)
        motivo += QStringLiteral("; o arquivo pode ter ficado incompleto");
    return motivo;
}
