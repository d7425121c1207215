#pragma once

#include "sessao/registromonitor.h"
#include "sessao/tempo.h"
#include "windows/memoregistro.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPoint>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The message monitor: shows the log of the frames sent and the texts
// received. The log and its rules are the session's; the window shows it and
// forwards the operator's "&Limpar", "Mostrar horário" and "Salvar como…".
// Lives hidden from start to exit; closing it only hides it.
class TForm3 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    // The log to show (the session's, not taken over); until then one of the
    // window's own.
    void mostrarRegistro(RegistroMonitor& registro);
    RegistroMonitor& registro() { return *m_registro; }

    // How "Salvar como…" asks for the file: it returns at once and calls
    // `aoEscolher` with the path once the operator has chosen one.
    using AoEscolherCaminho = std::function<void(const QString&)>;
    using PedirCaminho = std::function<void(AoEscolherCaminho aoEscolher)>;
    void definirPedirCaminho(PedirCaminho pedir) { m_pedirCaminho = std::move(pedir); }
    // Who writes the chosen file and reports a failure.
    void definirSalvar(std::function<void(const QString&)> salvar) { m_salvar = std::move(salvar); }
    // The clock of the entries logged through the calls below.
    void definirHorario(std::unique_ptr<Horario> horario) { m_horario = std::move(horario); }

    // Entries logged straight into the log, stamped now.
    void RegistrarEnviado(const QByteArray& quadro);
    void RegistrarRecebido(const QByteArray& texto);
    void RegistrarNaoEnviado(const QByteArray& quadro);
    void RegistrarDescartado(const QByteArray& cabeca, qint64 quantidade, bool continuacao = false);
    void RegistrarFalha(const QString& motivo);

    // Puts the window's frame at `ponto`, now and again once the window
    // manager has framed it: before its first show the frame is not known,
    // and the window manager may take the frame's place for the client's.
    void colocarMolduraEm(QPoint ponto);

    void Sair1Click();
    void Limpar1Click();
    void Memo1DblClick();
    void SalvarComoClick();
    void MostrarHorarioClick(bool mostrar);

    MemoRegistro* Memo1 = nullptr;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* event) override;

private:
    void aoMudarRegistro(RegistroMonitor::Mudanca mudanca);
    void mostrarEntradasNovas();

    // A flood of entries is drawn once per interval of this timer, not once
    // per entry; the log itself has every entry at once.
    QTimer* m_atualizacao = nullptr;
    std::optional<QPoint> m_molduraPedida;
    QElapsedTimer m_desdeOPedido;
    bool m_seguindoOFim = true;
    std::unique_ptr<RegistroMonitor> m_registroProprio;
    RegistroMonitor* m_registro;
    std::unique_ptr<Horario> m_horario;
    PedirCaminho m_pedirCaminho;
    std::function<void(const QString&)> m_salvar;
};
