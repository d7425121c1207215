#include "link/receptor.h"

#include "link/quadros.h"

void Receptor::acrescentar(const QByteArray& bytes) {
    m_pendente += bytes;
}

bool Receptor::temMensagem() const {
    const qsizetype inicio = m_aguardaLfDoCr && m_pendente.startsWith('\n') ? 1 : 0;
    return m_pendente.indexOf(quadros::FimDeQuadro, inicio) >= 0;
}

std::optional<QByteArray> Receptor::proximaMensagem() {
    if (m_aguardaLfDoCr && !m_pendente.isEmpty()) {
        if (m_pendente.startsWith('\n'))
            m_pendente.remove(0, 1);
        m_aguardaLfDoCr = false;
    }
    const qsizetype cr = m_pendente.indexOf(quadros::FimDeQuadro);
    if (cr < 0)
        return std::nullopt;
    qsizetype fim = cr + 1;
    if (fim < m_pendente.size() && m_pendente[fim] == '\n')
        ++fim;
    else if (fim == m_pendente.size())
        m_aguardaLfDoCr = true;
    QByteArray mensagem = m_pendente.left(fim);
    m_pendente.remove(0, fim);
    return mensagem;
}

void Receptor::limpar() {
    m_pendente.clear();
    m_aguardaLfDoCr = false;
}
