#pragma once

#include "sessao/registromonitor.h"
#include "sessao/tempo.h"
#include "windows/caixamensagem.h"
#include "windows/memoregistro.h"

#include <QByteArray>
#include <QMainWindow>

#include <functional>
#include <memory>

class QTimer;

// The message monitor: a running log of the frames sent and the texts
// received. Lives hidden from start to exit; closing it only hides it.
class TForm3 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    // How "Salvar como…" asks for the file: it returns at once and calls
    // `aoEscolher` with the path once the operator has chosen one.
    using AoEscolherCaminho = std::function<void(const QString&)>;
    using PedirCaminho = std::function<void(AoEscolherCaminho aoEscolher)>;
    void definirPedirCaminho(PedirCaminho pedir) { m_pedirCaminho = std::move(pedir); }
    void definirExibirCaixa(ExibirCaixa exibir) { m_exibirCaixa = std::move(exibir); }
    void definirHorario(std::unique_ptr<Horario> horario) { m_horario = std::move(horario); }

    // "[>] " and the frame, without its CR.
    void RegistrarEnviado(const QByteArray& quadro);
    // "[<] " and the received text. Its closing CR (or CR LF) ends the
    // entry's line; any other control byte is shown as a symbol.
    void RegistrarRecebido(const QByteArray& texto);
    // A frame that never left: the port was closed. Never shown as sent.
    void RegistrarNaoEnviado(const QByteArray& quadro);
    // Received bytes dropped because no CR came to end them: the first of
    // them, and how many there were. A `continuacao` of the run whose entry
    // is still the last one updates that entry, so a run takes one line
    // however long it is.
    void RegistrarDescartado(const QByteArray& cabeca, qint64 quantidade, bool continuacao = false);
    // Why something failed (a port that did not open).
    void RegistrarFalha(const QString& motivo);

    void Sair1Click();
    void Limpar1Click();
    void Memo1DblClick();
    void SalvarComoClick();
    void MostrarHorarioClick(bool mostrar);

    MemoRegistro* Memo1;

protected:
    bool eventFilter(QObject* objeto, QEvent* event) override;

private:
    void acrescentarEntrada(const QString& entrada);
    void mostrarEntradasNovas();
    // Writes every entry into the view again, as the log now reads.
    void reescreverVista();
    void salvarEm(const QString& caminho);

    // A flood of entries is drawn once per interval of this timer, not once
    // per entry; the log itself has every entry at once.
    QTimer* m_atualizacao;
    bool m_seguindoOFim = true;
    qsizetype m_linhaDoDescarte = -1; // the line of the last drop's entry
    RegistroMonitor m_registro;
    bool m_linhaVaziaNoInicio = true; // until the first clearing
    std::unique_ptr<Horario> m_horario;
    PedirCaminho m_pedirCaminho;
    ExibirCaixa m_exibirCaixa;
};
