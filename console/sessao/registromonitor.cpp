#include "sessao/registromonitor.h"

#include "link/cp1252.h"
#include "link/receptor.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString RegistroMonitor::formatarHorario(QTime hora) {
    return hora.toString(QStringLiteral("HH:mm:ss.zzz"));
}

namespace {

// The same "HH:mm:ss.zzz " as formatarHorario, written straight into a save.
void acrescentarHorario(QByteArray& dados, qint32 ms) {
    const int h = ms / 3'600'000, m = ms / 60'000 % 60, s = ms / 1000 % 60, z = ms % 1000;
    char texto[] = "00:00:00.000 ";
    const auto doisDigitos = [&texto](int onde, int valor) {
        texto[onde] = char('0' + valor / 10);
        texto[onde + 1] = char('0' + valor % 10);
    };
    doisDigitos(0, h);
    doisDigitos(3, m);
    doisDigitos(6, s);
    texto[9] = char('0' + z / 100);
    doisDigitos(10, z % 100);
    dados.append(texto, sizeof texto - 1);
}

} // namespace

void RegistroMonitor::registrarEnviado(QTime hora, const QByteArray& quadro) {
    acrescentar(hora, QStringLiteral("[>] ") + cp1252::paraTextoVisivel(quadro));
}

void RegistroMonitor::registrarRecebido(QTime hora, const QByteArray& texto) {
    QByteArray semFim = texto;
    if (semFim.endsWith("\r\n"))
        semFim.chop(2);
    else if (semFim.endsWith('\r'))
        semFim.chop(1);
    acrescentar(hora, QStringLiteral("[<] ") + cp1252::paraTextoVisivel(semFim));
}

void RegistroMonitor::registrarNaoEnviado(QTime hora, const QByteArray& quadro) {
    acrescentar(hora, QStringLiteral("[x] ") + cp1252::paraTextoVisivel(quadro) +
                          QStringLiteral("   (não enviado: porta fechada)"));
}

void RegistroMonitor::registrarFalha(QTime hora, const QString& motivo) {
    acrescentar(hora, QStringLiteral("[x] ") + motivo);
}

void RegistroMonitor::registrarDescartado(QTime hora, const Descarte& descarte) {
    const QString reticencias =
        descarte.quantidade > descarte.cabeca.size() ? QStringLiteral("…") : QString();
    const QString entrada =
        QStringLiteral("[<] ") + cp1252::paraTextoVisivel(descarte.cabeca) + reticencias +
        QStringLiteral("   (descartados %1 bytes sem CR)").arg(descarte.quantidade);
    if (descarte.continuacao && m_ultimaEDescarte && !m_fins.empty()) {
        // The entry keeps the time its run began.
        m_texto.truncate(m_fins.size() > 1 ? m_fins[m_fins.size() - 2] : 0);
        m_texto += entrada.toUtf8();
        m_fins.back() = quint32(m_texto.size());
        avisar(Mudanca::UltimaSubstituida);
        return;
    }
    entradaNova(hora, entrada);
    m_ultimaEDescarte = true;
    aplicarLimite();
    avisar(Mudanca::Acrescentadas);
}

void RegistroMonitor::acrescentar(QTime hora, const QString& texto) {
    entradaNova(hora, texto);
    aplicarLimite();
    avisar(Mudanca::Acrescentadas);
}

void RegistroMonitor::entradaNova(QTime hora, const QString& texto) {
    m_texto += texto.toUtf8();
    m_fins.push_back(quint32(m_texto.size()));
    m_horas.push_back(hora.msecsSinceStartOfDay());
    m_ultimaEDescarte = false;
}

void RegistroMonitor::aplicarLimite() {
    if (quantidade() <= m_limiteEntradas && m_texto.size() <= m_limiteBytes)
        return;
    // Down to a sixty-fourth below the bound, so the cost of moving what
    // stays is shared by many entries.
    const qsizetype entradasQueFicam = m_limiteEntradas - m_limiteEntradas / 64;
    const qsizetype bytesQueFicam = m_limiteBytes - m_limiteBytes / 64;
    qsizetype sair = std::max<qsizetype>(1, quantidade() - entradasQueFicam);
    const qsizetype total = m_texto.size();
    // The first entry whose end leaves no more than bytesQueFicam after it.
    const auto primeiraQueBasta =
        std::lower_bound(m_fins.begin(), m_fins.end(), total - bytesQueFicam,
                         [](quint32 fim, qsizetype alvo) { return qsizetype(fim) < alvo; });
    sair = std::max<qsizetype>(sair, (primeiraQueBasta - m_fins.begin()) + 1);
    sair = std::min(sair, quantidade() - 1); // the newest entry always stays
    if (sair <= 0)
        return;
    const quint32 corte = m_fins[std::size_t(sair - 1)];
    m_texto.remove(0, corte);
    m_fins.erase(m_fins.begin(), m_fins.begin() + sair);
    for (quint32& fim : m_fins)
        fim -= corte;
    m_horas.erase(m_horas.begin(), m_horas.begin() + sair);
    m_primeira += sair;
    avisar(Mudanca::AntigasDescartadas);
}

void RegistroMonitor::limpar() {
    m_texto.clear();
    m_texto.squeeze();
    m_fins = {};
    m_horas = {};
    m_primeira = 0;
    m_ultimaEDescarte = false;
    avisar(Mudanca::Limpo);
}

QString RegistroMonitor::nota() const {
    if (m_primeira == 0)
        return {};
    return QStringLiteral("(%1 entradas mais antigas descartadas: o monitor guarda as últimas "
                          "%2 entradas, até %3 MiB)")
        .arg(m_primeira)
        .arg(m_limiteEntradas)
        .arg(m_limiteBytes >> 20);
}

void RegistroMonitor::definirMostrarHorario(bool mostrar) {
    if (mostrar == m_mostrarHorario)
        return;
    m_mostrarHorario = mostrar;
    avisar(Mudanca::Horario);
}

QByteArrayView RegistroMonitor::texto(qint64 numero) const {
    const qint64 i = numero - m_primeira;
    if (i < 0 || i >= quantidade())
        return {};
    const qsizetype inicio = i > 0 ? m_fins[std::size_t(i - 1)] : 0;
    return QByteArrayView(m_texto).sliced(inicio, m_fins[std::size_t(i)] - inicio);
}

QString RegistroMonitor::linha(qint64 numero) const {
    const qint64 i = numero - m_primeira;
    if (i < 0 || i >= quantidade())
        return {};
    const QString texto = QString::fromUtf8(this->texto(numero));
    if (!m_mostrarHorario)
        return texto;
    return formatarHorario(QTime::fromMSecsSinceStartOfDay(m_horas[std::size_t(i)])) +
           QLatin1Char(' ') + texto;
}

QByteArray RegistroMonitor::paraSalvar() const {
    QByteArray dados;
    const QString aviso = nota();
    dados.reserve(m_texto.size() + quantidade() * (m_mostrarHorario ? 14 : 1) + aviso.size() * 3 +
                  1);
    if (!aviso.isEmpty())
        dados += aviso.toUtf8() + '\n';
    qsizetype inicio = 0;
    for (std::size_t i = 0; i < m_fins.size(); ++i) {
        if (m_mostrarHorario)
            acrescentarHorario(dados, m_horas[i]);
        dados.append(m_texto.constData() + inicio, m_fins[i] - inicio);
        dados += '\n';
        inicio = m_fins[i];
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
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    return erro;
}

mode_t modoDeArquivoNovo() {
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    return 0666 & ~mascara;
}

int escreverPorTroca(const QString& alvo, const QByteArray& dados, mode_t modo) {
    const QFileInfo info(alvo);
    QByteArray modelo = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") +
                                          info.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int erro = escreverTudo(fd, dados);
    // Some file systems only find the disk full when the data goes out.
    if (erro == 0 && ::fsync(fd) != 0)
        erro = errno;
    if (erro == 0 && ::fchmod(fd, modo) != 0)
        erro = errno;
    if (::close(fd) != 0 && erro == 0)
        erro = errno;
    if (erro == 0 && ::rename(modelo.constData(), QFile::encodeName(alvo).constData()) != 0)
        erro = errno;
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
