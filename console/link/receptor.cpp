/*
 * Gathers raw reads in one buffer and hands them out as complete messages. acrescentar appends
 * bytes and moves m_inicioCauda past each CR; proximaMensagem cuts from m_inicio and stops at that
 * mark, since what lies beyond is an unfinished run. Both marks are offsets into m_bytes, so they
 * shift together when taken bytes are removed.
 */
#include "link/receptor.h"

#include "link/quadros.h"

#include <QByteArrayView>

#include <algorithm>

std::vector<Descarte> Receptor::acrescentar(QByteArrayView bytes) {
    std::vector<Descarte> descartes;
    for (qsizetype pos = 0; pos < bytes.size();) {
        const qsizetype cr = bytes.indexOf(quadros::FimDeQuadro, pos);
        const qsizetype fim = cr < 0 ? bytes.size() : cr;
        acrescentarSemCr(bytes.sliced(pos, fim - pos), descartes);
        if (cr < 0)
            break;
        m_bytes += quadros::FimDeQuadro;
        m_inicioCauda = m_bytes.size();
        m_corrida = {};
        pos = cr + 1;
    }
    return descartes;
}

void Receptor::acrescentarSemCr(QByteArrayView trecho, std::vector<Descarte>& descartes) {
    // m_inicio can be one past m_inicioCauda, when the LF after the last CR was taken with its
    // message; that LF is not part of the new run.
    const qsizetype inicio = std::max(m_inicio, m_inicioCauda);
    const qsizetype naCauda = m_bytes.size() - inicio;
    const qsizetype corrida = naCauda + trecho.size();
    if (corrida <= LimiteSemCr) {
        m_bytes += trecho;
        return;
    }
    // Keeps 1 to LimiteSemCr bytes, never 0: a run of 4097 drops 4096 and keeps 1, a run of 8192
    // drops 4096 and keeps 4096. The oldest go first, from the buffer and then from the new bytes.
    const qsizetype mantidos = (corrida - 1) % LimiteSemCr + 1;
    const qsizetype descartar = corrida - mantidos;
    const qsizetype daCauda = std::min(descartar, naCauda);
    const qsizetype doTrecho = descartar - daCauda;
    const auto guardar = [this](QByteArrayView bytes) {
        const qsizetype falta = Descarte::TamanhoCabeca - m_corrida.cabeca.size();
        m_corrida.cabeca += bytes.first(std::min(falta, bytes.size()));
    };
    guardar(QByteArrayView(m_bytes).sliced(inicio, daCauda));
    guardar(trecho.first(doTrecho));
    // Read before the new count is added, while the quantity still tells only of earlier drops.
    m_corrida.continuacao = m_corrida.quantidade > 0;
    m_corrida.quantidade += descartar;
    descartes.push_back(m_corrida);
    m_bytes.remove(inicio, daCauda);
    m_bytes += trecho.sliced(doTrecho);
}

// While no byte has come the flag stays set; the next byte settles it, LF or not.
void Receptor::pularLfDoCrAnterior() {
    if (!m_aguardaLfDoCr || m_inicio == m_bytes.size())
        return;
    if (m_bytes[m_inicio] == '\n')
        ++m_inicio;
    m_aguardaLfDoCr = false;
}

std::optional<QByteArray> Receptor::proximaMensagem() {
    pularLfDoCrAnterior();
    if (m_inicio >= m_inicioCauda)
        return std::nullopt;
    qsizetype fim = m_bytes.indexOf(quadros::FimDeQuadro, m_inicio) + 1;
    if (fim < m_bytes.size() && m_bytes[fim] == '\n')
        ++fim;
    else if (fim == m_bytes.size())
        m_aguardaLfDoCr = true;
    QByteArray mensagem = m_bytes.mid(m_inicio, fim - m_inicio);
    m_inicio = fim;
    // Taken bytes go in one move once they are the larger part, so that
    // removing them costs no more than reading them did.
    if (m_inicio > m_bytes.size() / 2) {
        m_bytes.remove(0, m_inicio);
        m_inicioCauda = std::max<qsizetype>(0, m_inicioCauda - m_inicio);
        m_inicio = 0;
    }
    return mensagem;
}

void Receptor::limpar() {
    m_bytes.clear();
    m_inicio = 0;
    m_inicioCauda = 0;
    m_aguardaLfDoCr = false;
    m_corrida = {};
}
