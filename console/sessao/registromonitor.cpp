/*
 * Keeps the monitor's log as one UTF-8 run with parallel lists of end offsets and times, and
 * writes files so that a failed save spares the old one. Each entry starts where the one before it
 * ends, and times are put in front only when a line is read, so showing or hiding them needs no
 * change to the stored text. gravarArquivoInteiro picks the way to write from what the path names,
 * and the helpers below it pass system error numbers up until they become words for the operator.
 */
#include "sessao/registromonitor.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RegistroMonitor::formatarHorario(QTime hora) {
    return hora.toString(QStringLiteral("HH:mm:ss.zzz"));
}

void RegistroMonitor::acrescentar(QTime hora, const QString& texto) {
    m_texto += texto.toUtf8();
    m_fins.push_back(m_texto.size());
    m_horas.push_back(hora.msecsSinceStartOfDay());
}

void RegistroMonitor::substituirUltima(const QString& texto) {
    if (m_fins.empty())
        return;
    // With ends at 3 and 8, the last entry starts at byte 3; a lone entry starts at 0.
    const qsizetype inicio = m_fins.size() > 1 ? m_fins[m_fins.size() - 2] : 0;
    m_texto.truncate(inicio);
    m_texto += texto.toUtf8();
    m_fins.back() = m_texto.size();
}

void RegistroMonitor::limpar() {
    m_texto.clear();
    m_fins.clear();
    m_horas.clear();
}

QString RegistroMonitor::linha(qsizetype indice) const {
    // The at() calls throw on an index out of range, before m_horas, which has the same length, is
    // read unchecked.
    const size_t i = size_t(indice);
    const qsizetype inicio = i > 0 ? m_fins.at(i - 1) : 0;
    const QString texto = QString::fromUtf8(m_texto.constData() + inicio, m_fins.at(i) - inicio);
    if (!m_mostrarHorario)
        return texto;
    return formatarHorario(QTime::fromMSecsSinceStartOfDay(m_horas[i])) + QLatin1Char(' ') + texto;
}

QByteArray RegistroMonitor::paraSalvar() const {
    QByteArray dados;
    // Going through linha makes the saved text follow the current time setting, for older entries
    // too.
    for (qsizetype i = 0; i < quantidade(); ++i) {
        dados += linha(i).toUtf8();
        dados += '\n';
    }
    return dados;
}

QString motivoFalhaGravacao(int erro) {
    switch (erro) {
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
    case EIO:
        return QStringLiteral("erro de entrada e saída no disco");
    default:
        return QStringLiteral("erro %1 do sistema (%2)")
            .arg(erro)
            .arg(QString::fromLocal8Bit(std::strerror(erro)));
    }
}

namespace {

// Writes everything, through interruptions and short writes; the error
// number if it could not.
int escreverTudo(int fd, const QByteArray& dados) {
    const char* p = dados.constData();
    qsizetype falta = dados.size();
    while (falta > 0) {
        const ssize_t n = ::write(fd, p, size_t(falta));
        if (n < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        falta -= n;
    }
    return 0;
}

int escreverNoDispositivo(const QByteArray& nome, const QByteArray& dados) {
    // Non-blocking, so a pipe with no reader fails instead of hanging the UI.
    const int fd = ::open(nome.constData(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    int erro = escreverTudo(fd, dados);
    // close may be the first to report a failed write, but an earlier error is the one worth
    // keeping.
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    return erro;
}

mode_t modoDeArquivoNovo() {
    // The mask can only be read by setting it, so the next call puts it back at once. A mask of
    // 022 gives new files mode 0644.
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    return 0666 & ~mascara;
}

int escreverPorTroca(const QString& alvo, const QByteArray& dados, mode_t modo) {
    const QFileInfo info(alvo);
    // The temporary file sits beside the target because rename cannot cross file systems.
    QByteArray modelo = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                          info.fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp replaces the X's in place, so from here on modelo holds the real name that rename
    // and unlink need.
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int erro = escreverTudo(fd, dados);
    // Some file systems only find the disk full when the data goes out.
    if (erro == 0 && ::fsync(fd) != 0)
        erro = errno;
    // mkostemp creates the file for its owner alone. The final mode is set before the rename, so
    // the target never appears with the wrong one; fchmod ignores the umask, which is why the
    // caller takes it off beforehand.
    if (erro == 0 && ::fchmod(fd, modo) != 0)
        erro = errno;
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    if (erro == 0 && ::rename(modelo.constData(), QFile::encodeName(alvo).constData()) != 0)
        erro = errno;
    // After any failure the temporary name is removed; erro already holds the cause, so what
    // unlink does to errno does not matter.
    if (erro != 0)
        ::unlink(modelo.constData());
    return erro;
}

} // namespace

std::optional<QString> gravarArquivoInteiro(const QString& caminho, const QByteArray& dados) {
    const QByteArray nome = QFile::encodeName(caminho);
    struct stat estado {};
    int erro = 0;
    if (::stat(nome.constData(), &estado) != 0) {
        // ENOENT may mean a new file or a missing folder. In the second case mkostemp fails with
        // ENOENT as well, and the operator reads that the folder does not exist.
        erro = errno == ENOENT ? escreverPorTroca(caminho, dados, modoDeArquivoNovo()) : errno;
    } else if (S_ISDIR(estado.st_mode)) {
        erro = EISDIR;
    } else if (!S_ISREG(estado.st_mode)) {
        erro = escreverNoDispositivo(nome, dados);
    } else {
        // Through a link, the file it points at is replaced, not the link.
        erro =
            escreverPorTroca(QFileInfo(caminho).canonicalFilePath(), dados, estado.st_mode & 07777);
    }
    if (erro == 0)
        return std::nullopt;
    return motivoFalhaGravacao(erro);
}
