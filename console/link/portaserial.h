#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// What the console needs of its serial port: 9600 8N1 with no flow control,
// opened exclusively; a queued write that does nothing while closed; a read
// of everything waiting. Events arrive on the thread that owns the port.
class PortaSerial : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct FalhaAbertura {
        QString motivo;                    // the operating system's reason
        bool semPermissao = false;         // refused as busy (held elsewhere too) or without access
        bool configuracaoRecusada = false; // the driver refused the rate or the framing
        int taxa = 9600;
    };

    enum class ResultadoEscrita {
        Enfileirado,
        PortaFechada, // nothing sent, and nothing to report
        FilaCheia,    // the queue stayed full: the frame was not taken
    };

    virtual bool abrir(const QString& dispositivo, int taxa, FalhaAbertura* falha) = 0;
    // Does nothing when already closed.
    virtual void fechar() = 0;
    virtual bool estaAberta() const = 0;
    // Takes the whole of `bytes` or nothing.
    virtual ResultadoEscrita escrever(const QByteArray& bytes) = 0;
    virtual QByteArray lerTudo() = 0;
    // Bounds what the port takes from the device ahead of lerTudo; beyond
    // it the bytes wait in the operating system. 0: no bound.
    virtual void limitarLeitura(qint64 bytes) = 0;

signals:
    // Bytes are waiting; they stay in the port until lerTudo.
    void dadosDisponiveis();
    // The device went away while open (unplugged, far end closed). The port
    // is already closed when this arrives, and it arrives once per open.
    void dispositivoPerdido(const QString& motivo);
};
