#include "sessao/registromonitor.h"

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
    const size_t i = size_t(indice);
    const qsizetype inicio = i > 0 ? m_fins.at(i - 1) : 0;
    const QString texto = QString::fromUtf8(m_texto.constData() + inicio, m_fins.at(i) - inicio);
    if (!m_mostrarHorario)
        return texto;
    return formatarHorario(QTime::fromMSecsSinceStartOfDay(m_horas[i])) + QLatin1Char(' ') + texto;
}

QByteArray RegistroMonitor::paraSalvar() const {
    QByteArray dados;
    for (qsizetype i = 0; i < quantidade(); ++i) {
        dados += linha(i).toUtf8();
        dados += '\n';
    }
    return dados;
}
