#include "link/receptor.h"

#include "link/quadros.h"

#include <QByteArrayView>

#include <algorithm>

QByteArray Receptor::acrescentar(const QByteArray& bytes) {
    const qsizetype antes = m_bytes.size();
    m_bytes += bytes;
    const qsizetype cr = QByteArrayView(bytes).lastIndexOf(quadros::FimDeQuadro);
    if (cr >= 0)
        m_inicioCauda = antes + cr + 1;
    const qsizetype inicio = std::max(m_inicio, m_inicioCauda);
    const qsizetype cauda = m_bytes.size() - inicio;
    if (cauda <= LimiteSemCr)
        return {};
    // Whole runs of the limit go, as the module drops its own buffer.
    const qsizetype descartar = cauda - cauda % LimiteSemCr;
    QByteArray descartados = m_bytes.mid(inicio, descartar);
    m_bytes.remove(inicio, descartar);
    m_inicioCauda = inicio;
    return descartados;
}

void Receptor::pularLfDoCrAnterior() {
    if (!m_aguardaLfDoCr || m_inicio == m_bytes.size())
        return;
    if (m_bytes[m_inicio] == '\n')
        ++m_inicio;
    m_aguardaLfDoCr = false;
}

qsizetype Receptor::mensagensCompletas() const {
    // Only the bytes before the tail can hold a CR.
    return QByteArrayView(m_bytes)
        .sliced(m_inicio, std::max(m_inicio, m_inicioCauda) - m_inicio)
        .count(quadros::FimDeQuadro);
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
}
