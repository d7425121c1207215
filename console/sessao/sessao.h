#pragma once

#include "link/portaserial.h"
#include "link/receptor.h"
#include "sessao/registromonitor.h"
#include "sessao/tempo.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QTime>

#include <deque>

// What the session shows. The main window implements it; it only displays,
// and tells the session when the operator answers a box.
class VisaoSessao {
public:
    virtual ~VisaoSessao() = default;

    // The panel. Selecting another size runs the panel rules, which empty the lines.
    virtual void mostrarLinha(int linha, const QByteArray& texto) = 0;
    virtual int indiceTamanho() const = 0;
    virtual void selecionarTamanho(int indice) = 0;
    // The port-bound controls follow the port.
    virtual void portaAbriu() = 0;
    virtual void portaFechou() = 0;

    // One error box at a time; the session waits for SessaoConsole::caixaRespondida.
    virtual void exibirCaixa(const QString& texto, const QString& detalhe) = 0;
    // Takes down the box that is up without an answer.
    virtual void recolherCaixa() = 0;
    // The window closes now; the session has done what closing asks.
    virtual void fecharJanela() = 0;
};

// The rules of one run of the console, without widgets: the port's open and
// close, the receive loop and its error boxes, the read-back chain paced by
// Timer2, the monitor's log, and what a device loss and the window's close do. A box is a state:
// nothing received is judged while one is up; the bytes wait in the port, and
// are taken once it is answered.
class SessaoConsole : public QObject {
    Q_OBJECT
public:
    static constexpr int IntervaloLeituraMs = 100;
    // A malformed message raises a box again once this long has passed
    // without another; a module at the wrong baud rate stays quiet.
    static constexpr qint64 RearmeCaixaErroMs = 1000;

    SessaoConsole(PortaSerial& porta, Temporizador& timer2, const Relogio& relogio,
                  VisaoSessao& visao, QString pastaArquivos, QObject* parent = nullptr);

    // Port.
    void abrir(int numero, const QString& dispositivo, int taxa);
    void fechar();
    bool portaAberta() const { return m_porta.estaAberta(); }

    // Commands: write, then log what became of the frame.
    void enviarComando(const QByteArray& quadro);

    // The monitor's log. Each entry is stamped with the time its bytes were
    // read from the port (or its frame written), however long it waited.
    RegistroMonitor& registro() { return m_registro; }
    const RegistroMonitor& registro() const { return m_registro; }
    void definirHorario(const Horario& horario) { m_horario = &horario; }
    // "Salvar como…": writes the log to `caminho`; a failure is one more box.
    void salvarRegistro(const QString& caminho);

    // Read-back: 0 idle, 1-4 the next request asks for that line, 5 for the size.
    int PassoLeitura() const { return m_passo; }
    void Timer2Timer();
    void VaComm1RxFlag();
    void TratarMensagem(const QByteArray& texto);

    // Boxes.
    bool caixaAberta() const { return m_caixaAberta; }
    void caixaRespondida();

    // Closing. The window asks on each close; true lets it close now. With a
    // box up it closes once the boxes are answered; the settings are written
    // once, with `portaSelecionada`, at the close that happens.
    bool pedirFechamento(int portaSelecionada);
    // A termination signal: the boxes count as dismissed, the settings are
    // written, and the window closes, with nobody there to answer.
    void encerrar(int portaSelecionada);

private:
    void iniciarLeitura();
    void aoPerderDispositivo(const QString& motivo);
    void portaFechada();
    PortaSerial::ResultadoEscrita escreverQuadro(const QByteArray& quadro);

    void exibir(const QString& texto, const QString& detalhe = {});
    void mostrarProximaCaixa();
    void retomarRecepcao();
    void lerPorta();
    void tratarMensagensCompletas();
    bool caixaDeErroArmada() const;

    // Writes the settings file; false when it could not.
    bool gravarConfiguracao(int portaSelecionada) const;

    void registrarPendentes();
    QTime agora() const { return m_horario->agora(); }

    // What was read, in the order of its bytes, waiting to be logged and
    // judged: a message, or a report of bytes dropped.
    struct Lido {
        QTime hora;
        QByteArray mensagem;
        std::optional<Descarte> descarte;
    };

    struct Caixa {
        QString texto;
        QString detalhe;
    };

    PortaSerial& m_porta;
    Temporizador& m_timer2;
    const Relogio& m_relogio;
    VisaoSessao& m_visao;
    QString m_pastaArquivos;
    Receptor m_receptor;
    std::deque<Lido> m_lidos;
    RegistroMonitor m_registro;
    const Horario* m_horario;

    int m_portaAberta = 0;
    int m_passo = 0;
    bool m_releitura = false; // the chain now running reads again after a new size

    bool m_caixaAberta = false;
    std::deque<Caixa> m_caixasEmEspera;

    bool m_erroArmado = true;
    qint64 m_ultimoErroMs = 0;

    bool m_configuracaoGravada = false;
    bool m_fecharAposCaixas = false;
    bool m_encerrada = false; // closed by a signal: nothing more is shown or judged
};
