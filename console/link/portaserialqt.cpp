#include "link/portaserialqt.h"

#include <QMetaObject>

namespace politica {

bool erroFatal(QSerialPort::SerialPortError erro) {
    switch (erro) {
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::ResourceError:
        return true;
    default:
        return false;
    }
}

bool filaCheia(qint64 pendentes, qint64 novos, qint64 msSemProgresso) {
    if (pendentes + novos <= LimiteFilaBytes)
        return false;
    return msSemProgresso >= TempoLimiteEscritaMs;
}

} // namespace politica

PortaSerialQt::PortaSerialQt(QObject* parent) : PortaSerial(parent) {
    connect(&m_porta, &QSerialPort::readyRead, this, &PortaSerial::dadosDisponiveis);
    connect(&m_porta, &QSerialPort::errorOccurred, this, &PortaSerialQt::aoErro);
    connect(&m_porta, &QSerialPort::bytesWritten, this, [this] { m_ultimoProgresso.start(); });
}

bool PortaSerialQt::abrir(const QString& dispositivo, int taxa, FalhaAbertura* falha) {
    fechar();
    m_perdaEmCurso = false;
    m_porta.setPortName(dispositivo);
    // Applied by open itself: a device that refuses them fails the open.
    m_porta.setBaudRate(taxa);
    m_porta.setDataBits(QSerialPort::Data8);
    m_porta.setParity(QSerialPort::NoParity);
    m_porta.setStopBits(QSerialPort::OneStop);
    m_porta.setFlowControl(QSerialPort::NoFlowControl);
    if (dispositivo.isEmpty() || !m_porta.open(QIODevice::ReadWrite)) {
        if (falha) {
            falha->motivo = dispositivo.isEmpty() ? QStringLiteral("Nenhuma porta selecionada.")
                                                  : m_porta.errorString();
            falha->semPermissao = m_porta.error() == QSerialPort::PermissionError;
        }
        m_porta.close();
        m_porta.clearError();
        return false;
    }
    // A pseudo-terminal or some adapters have no modem lines; that is no
    // reason to refuse the port.
    m_porta.setDataTerminalReady(false);
    m_porta.setRequestToSend(false);
    m_porta.clearError();
    m_ultimoProgresso.start();
    return true;
}

void PortaSerialQt::fechar() {
    if (m_porta.isOpen())
        m_porta.close();
    m_porta.clearError();
}

PortaSerial::ResultadoEscrita PortaSerialQt::escrever(const QByteArray& bytes) {
    if (!m_porta.isOpen())
        return ResultadoEscrita::PortaFechada;
    if (m_porta.bytesToWrite() == 0)
        m_ultimoProgresso.start();
    if (politica::filaCheia(m_porta.bytesToWrite(), bytes.size(), m_ultimoProgresso.elapsed()))
        return ResultadoEscrita::FilaCheia;
    // QSerialPort takes the whole buffer into its queue, or fails as a write error.
    m_porta.write(bytes);
    return ResultadoEscrita::Enfileirado;
}

QByteArray PortaSerialQt::lerTudo() {
    return m_porta.isOpen() ? m_porta.readAll() : QByteArray();
}

void PortaSerialQt::aoErro(QSerialPort::SerialPortError erro) {
    if (!m_porta.isOpen() || m_perdaEmCurso || !politica::erroFatal(erro))
        return;
    m_perdaEmCurso = true;
    // Closed from the event loop rather than inside QSerialPort's own
    // notification; until then the repeated errors are ignored above.
    QMetaObject::invokeMethod(this, &PortaSerialQt::encerrarPorPerda, Qt::QueuedConnection);
}

void PortaSerialQt::encerrarPorPerda() {
    if (!m_perdaEmCurso || !m_porta.isOpen())
        return;
    const QString motivo = m_porta.errorString();
    m_porta.close();
    m_porta.clearError();
    emit dispositivoPerdido(motivo);
}
