#pragma once

#include "link/portaserial.h"

#include <QElapsedTimer>
#include <QSerialPort>

namespace politica {

// Errors after which the port is of no more use (device gone or broken):
// the port is closed at once. Everything else (a terminal that has no modem
// lines, a time-out) is no reason to stop.
bool erroFatal(QSerialPort::SerialPortError erro);

// The write queue is bounded. A frame that does not fit is refused only once
// the queue has made no progress for the write time-out; while the line is
// still draining it is taken.
inline constexpr qint64 LimiteFilaBytes = 16 * 1024;
inline constexpr qint64 TempoLimiteEscritaMs = 2000;
bool filaCheia(qint64 pendentes, qint64 novos, qint64 msSemProgresso);

} // namespace politica

// Whether the device behind an open port is really gone, from a fresh look at
// it: its node removed, or hung up. A read that found nothing because another
// reader took the bytes first is reported by Qt as ReadError too.
bool dispositivoSumiu(qintptr descritor, const QString& dispositivo);

// Why the device was lost, in Portuguese, from a fresh look: the port's own
// text may carry the errno of an earlier, unrelated call (the modem lines').
QString motivoDaPerda(qintptr descritor, const QString& dispositivo,
                      QSerialPort::SerialPortError erro);

class PortaSerialQt : public PortaSerial {
    Q_OBJECT
public:
    explicit PortaSerialQt(QObject* parent = nullptr);

    bool abrir(const QString& dispositivo, int taxa, FalhaAbertura* falha) override;
    void fechar() override;
    bool estaAberta() const override { return m_porta.isOpen(); }
    ResultadoEscrita escrever(const QByteArray& bytes) override;
    QByteArray lerTudo() override;
    void limitarLeitura(qint64 bytes) override { m_porta.setReadBufferSize(bytes); }

private:
    void aoErro(QSerialPort::SerialPortError erro);
    void encerrarPorPerda();

    QSerialPort m_porta;
    QString m_dispositivo;
    QString m_motivoDaPerda;
    QElapsedTimer m_ultimoProgresso;
    bool m_perdaEmCurso = false;
};
