#pragma once

#include "link/cp1252.h"
#include "portaserialfalsa.h"
#include "sessao/sessao.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

// Timer2 in virtual time: the test fires the ticks itself.
struct TemporizadorFalso : Temporizador {
    bool m_ativo = false;
    void iniciar() override { m_ativo = true; }
    void parar() override { m_ativo = false; }
    bool ativo() const override { return m_ativo; }
    // A tick on a stopped timer does nothing. Firing leaves m_ativo as it is, so the timer goes on
    // counting as active until parar is called.
    void disparar() {
        if (m_ativo && aoDisparar)
            aoDisparar();
    }
};

struct RelogioFalso : Relogio {
    qint64 ms = 0;
    qint64 agoraMs() const override { return ms; }
};

// The window as the session sees it. Selecting another size empties the
// lines, as the panel rules do; so does an open.
struct VisaoFalsa : VisaoSessao {
    QStringList linhas{"", "", "", ""};
    int tamanho = 5;
    bool aberta = false;
    QStringList caixas;
    QStringList detalhes; // each box's detailed text
    bool caixaNaTela = false;
    int recolhidas = 0;
    int fechamentos = 0;

    void mostrarLinha(int linha, const QByteArray& texto) override {
        linhas[linha - 1] = cp1252::paraTexto(texto);
    }
    int indiceTamanho() const override { return tamanho; }
    void selecionarTamanho(int indice) override {
        if (indice != tamanho)
            linhas = QStringList{"", "", "", ""};
        tamanho = indice;
    }
    void portaAbriu() override {
        aberta = true;
        linhas = QStringList{"", "", "", ""};
    }
    void portaFechou() override { aberta = false; }
    void exibirCaixa(const QString& texto, const QString& detalhe) override {
        caixas << texto;
        detalhes << detalhe;
        caixaNaTela = true;
    }
    void recolherCaixa() override {
        caixaNaTela = false;
        ++recolhidas;
    }
    void fecharJanela() override { ++fechamentos; }

    static QString latin(const QByteArray& b) { return QString::fromLatin1(b); }
};

// A session on fakes, in a files folder of its own.
struct Sessao {
    QTemporaryDir pasta;
    PortaSerialFalsa porta;
    TemporizadorFalso timer2;
    RelogioFalso relogio;
    VisaoFalsa visao;
    // Declared last: it takes references to the members above, so they must be built before it and
    // outlive it.
    SessaoConsole sessao{porta, timer2, relogio, visao, pasta.path()};

    // The monitor's entries as they read.
    QStringList monitor() const {
        QStringList linhas;
        const RegistroMonitor& registro = sessao.registro();
        for (qint64 n = registro.primeira(); n < registro.fim(); ++n)
            linhas << registro.linha(n);
        return linhas;
    }

    void abrir() {
        sessao.abrir(1, QStringLiteral("/dev/falso"), 9600);
        porta.escritos.clear();
    }
    // The operator answers the box that is up; then the event loop runs on.
    void responder() {
        // Cleared before the session is told, so a new box shown by that call stays marked as up.
        visao.caixaNaTela = false;
        sessao.caixaRespondida();
        QCoreApplication::processEvents();
    }
    QString caminhoIni() const { return pasta.filePath(QStringLiteral("MarnelOrvia.INI")); }
};
