/*
 * Builds the log as one run of UTF-8 bytes beside two parallel vectors, the end offset and the
 * time of each entry, which must grow and shrink together. The registering methods put a mark in
 * front of the text, append it, apply the bound and then notify the view, in that order; a drop
 * report may instead rewrite the last entry. Readers turn an entry number into an index by
 * subtracting m_primeira and cut the text between two neighbouring ends.
 */
#include "sessao/registromonitor.h"

#include "link/cp1252.h"
#include "link/receptor.h"

#include <algorithm>

QString RegistroMonitor::formatarHorario(QTime hora) {
    return hora.toString(QStringLiteral("HH:mm:ss.zzz"));
}

namespace {

// The same "HH:mm:ss.zzz " as formatarHorario, written straight into a save.
void acrescentarHorario(QByteArray& dados, qint32 ms) {
    // 45296789 ms gives 12, 34, 56 and 789, written as "12:34:56.789 ".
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
    // sizeof counts the terminating zero, so 13 bytes are appended, the trailing blank included.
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
    // Any other entry clears the flag through entradaNova, so a report that comes after one opens
    // an entry of its own. Otherwise the text is cut back to where the previous entry ends, or to
    // 0 when there is none, and written anew.
    if (descarte.continuacao && m_ultimaEDescarte && !m_fins.empty()) {
        // The entry keeps the time its run began.
        m_texto.truncate(m_fins.size() > 1 ? m_fins[m_fins.size() - 2] : 0);
        m_texto += entrada.toUtf8();
        m_fins.back() = quint32(m_texto.size());
        avisar(Mudanca::UltimaSubstituida);
        return;
    }
    entradaNova(hora, entrada);
    // Must follow entradaNova, which resets the flag.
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
    // With a limit of 1000000 entries, 984375 stay, so the 1000001st entry makes 15626 leave.
    qsizetype sair = std::max<qsizetype>(1, quantidade() - entradasQueFicam);
    const qsizetype total = m_texto.size();
    // The first entry whose end leaves no more than bytesQueFicam after it.
    const auto primeiraQueBasta =
        std::lower_bound(m_fins.begin(), m_fins.end(), total - bytesQueFicam,
                         [](quint32 fim, qsizetype alvo) { return qsizetype(fim) < alvo; });
    // The ends only ascend, so a binary search works; the +1 turns an index into a count. With
    // ends 40, 70, 100, 130 and 65 bytes to keep, the target is 65, the end at 70 is found, and
    // two entries go, leaving 60 bytes.
    sair = std::max<qsizetype>(sair, (primeiraQueBasta - m_fins.begin()) + 1);
    sair = std::min(sair, quantidade() - 1); // the newest entry always stays
    // A single entry larger than the byte limit is kept whole.
    if (sair <= 0)
        return;
    const quint32 corte = m_fins[std::size_t(sair - 1)];
    m_texto.remove(0, corte);
    m_fins.erase(m_fins.begin(), m_fins.begin() + sair);
    // The kept text now starts at 0, so its ends move back by the bytes removed.
    for (quint32& fim : m_fins)
        fim -= corte;
    m_horas.erase(m_horas.begin(), m_horas.begin() + sair);
    // Keeps the numbers of the remaining entries unchanged although their indexes shift.
    m_primeira += sair;
    // Sent once text, ends, times and numbering agree again, since the view may read entries from
    // inside the call.
    avisar(Mudanca::AntigasDescartadas);
}

void RegistroMonitor::limpar() {
    m_texto.clear();
    m_texto.squeeze();
    m_fins = {};
    m_horas = {};
    // Numbering restarts here, which also makes nota() empty; the limits and the time setting
    // stay.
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

// The view points into m_texto, so use it before the log changes again. A number already dropped
// or not yet reached gives an empty view.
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
    // Per entry, 13 bytes of time plus a newline, or the newline alone; a UTF-16 unit of the note
    // takes at most 3 bytes in UTF-8.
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
