#include "link/portaserialqt.h"

#include "link/motivoabertura.h"

#include <QFileInfo>
#include <QMetaObject>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#endif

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

bool dispositivoSumiu(qintptr descritor, const QString& dispositivo) {
    if (!QFileInfo::exists(dispositivo))
        return true;
#ifdef Q_OS_UNIX
    int esperando = 0;
    if (::ioctl(int(descritor), FIONREAD, &esperando) != 0)
        return true;
    pollfd estado{int(descritor), POLLIN, 0};
    return ::poll(&estado, 1, 0) == 1 && (estado.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    Q_UNUSED(descritor);
    return true;
#endif
}

QString motivoDaPerda(qintptr descritor, const QString& dispositivo,
                      QSerialPort::SerialPortError erro) {
    if (!QFileInfo::exists(dispositivo))
        return QStringLiteral("o dispositivo foi removido");
#ifdef Q_OS_UNIX
    int esperando = 0;
    if (::ioctl(int(descritor), FIONREAD, &esperando) != 0)
        return portas::textoDoSistemaEmPortugues(QString::fromLocal8Bit(std::strerror(errno)));
    pollfd estado{int(descritor), POLLIN, 0};
    if (::poll(&estado, 1, 0) == 1 && (estado.revents & POLLHUP))
        return QStringLiteral("o dispositivo desligou a linha");
#else
    Q_UNUSED(descritor);
#endif
    return erro == QSerialPort::WriteError ? QStringLiteral("a escrita falhou")
                                           : QStringLiteral("a leitura falhou");
}

PortaSerialQt::PortaSerialQt(QObject* parent) : PortaSerial(parent) {
    connect(&m_porta, &QSerialPort::readyRead, this, &PortaSerial::dadosDisponiveis);
    connect(&m_porta, &QSerialPort::errorOccurred, this, &PortaSerialQt::aoErro);
    connect(&m_porta, &QSerialPort::bytesWritten, this, [this] { m_ultimoProgresso.start(); });
}

bool PortaSerialQt::abrir(const QString& dispositivo, int taxa, FalhaAbertura* falha) {
    fechar();
    m_perdaEmCurso = false;
    m_dispositivo = portas::caminhoDoDispositivo(dispositivo);
    m_porta.setPortName(m_dispositivo);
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
            falha->configuracaoRecusada = m_porta.error() == QSerialPort::UnsupportedOperationError;
            falha->taxa = taxa;
        }
        m_porta.close();
        m_porta.clearError();
        return false;
    }
    // The kernel raises DTR and RTS at every open (setting the rate raises
    // them even after a close at 0 bit/s); a board wired to DTR sees the
    // pulse until they are lowered here, before anything slower
    // such as the look for another holder. A pseudo-terminal or some adapters
    // have no modem lines; that is no reason to refuse the port.
    m_porta.setDataTerminalReady(false);
    m_porta.setRequestToSend(false);
    // Qt's lock file and TIOCEXCL keep out the programs that ask for them; a
    // plain open elsewhere (cat, screen) would share the bytes.
    if (portas::encontrarTitular(m_dispositivo)) {
        if (falha) {
            falha->motivo = QString::fromLocal8Bit(std::strerror(EBUSY));
            falha->semPermissao = true;
            falha->taxa = taxa;
        }
        m_porta.close();
        m_porta.clearError();
        return false;
    }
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
    if (erro == QSerialPort::ReadError && !dispositivoSumiu(m_porta.handle(), m_dispositivo)) {
        // Another reader took the bytes first; the device is still there.
        m_porta.clearError();
        return;
    }
    m_perdaEmCurso = true;
    m_motivoDaPerda = motivoDaPerda(m_porta.handle(), m_dispositivo, erro);
    // Closed from the event loop rather than inside QSerialPort's own
    // notification; until then the repeated errors are ignored above.
    QMetaObject::invokeMethod(this, &PortaSerialQt::encerrarPorPerda, Qt::QueuedConnection);
}

void PortaSerialQt::encerrarPorPerda() {
    if (!m_perdaEmCurso || !m_porta.isOpen())
        return;
    const QString motivo = m_motivoDaPerda;
    m_porta.close();
    m_porta.clearError();
    emit dispositivoPerdido(motivo);
}
