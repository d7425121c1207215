#pragma once

#include "link/portaserial.h"

#include <QList>

#include <optional>
#include <utility>

// A serial port in memory: records what is written, delivers what a test
// makes arrive, and fails or loses its device on demand.
class PortaSerialFalsa : public PortaSerial {
    Q_OBJECT
public:
    bool abrir(const QString& dispositivo, int taxa, FalhaAbertura* falha) override {
        dispositivosAbertos.append(dispositivo);
        taxaPedida = taxa;
        if (falhaNaAbertura) {
            *falha = *falhaNaAbertura;
            return false;
        }
        m_aberta = true;
        return true;
    }
    // As the real port's, what waited is gone with the close.
    void fechar() override {
        m_aberta = false;
        m_entrada.clear();
    }
    bool estaAberta() const override { return m_aberta; }
    ResultadoEscrita escrever(const QByteArray& bytes) override {
        if (!m_aberta)
            return ResultadoEscrita::PortaFechada;
        if (filaCheia)
            return ResultadoEscrita::FilaCheia;
        escritos.append(bytes);
        return ResultadoEscrita::Enfileirado;
    }
    QByteArray lerTudo() override { return m_aberta ? std::exchange(m_entrada, {}) : QByteArray(); }
    void limitarLeitura(qint64 bytes) override { limiteLeitura = bytes; }

    // Bytes from the module; the receive event follows as the real port's
    // would. QSerialPort raises no new event while its handler still runs:
    // what comes meanwhile just waits, and nothing announces it later.
    void chegar(const QByteArray& bytes) {
        if (!m_aberta)
            return;
        m_entrada += bytes;
        if (m_sinalizando)
            return;
        m_sinalizando = true;
        emit dadosDisponiveis();
        m_sinalizando = false;
    }
    bool temBytesEsperando() const { return !m_entrada.isEmpty(); }
    void perderDispositivo(const QString& motivo) {
        fechar();
        emit dispositivoPerdido(motivo);
    }

    QList<QByteArray> escritos;
    QStringList dispositivosAbertos;
    int taxaPedida = 0;
    std::optional<FalhaAbertura> falhaNaAbertura;
    bool filaCheia = false;
    qint64 limiteLeitura = 0;

private:
    bool m_aberta = false;
    QByteArray m_entrada;
    bool m_sinalizando = false;
};
