#pragma once

#include "link/portaserial.h"
#include "sessao/sessao.h"
#include "sessao/tempo.h"
#include "windows/caixamensagem.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>
#include <utility>

class EditRotulado;
class QAction;
class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;
class SeletorPortas;
class TForm3;

// The console's main window: the port, the display panel and the commands.
// It builds the widgets, forwards their events to the session and shows what
// the session reports; the session holds the rules.
class TForm1 : public QMainWindow, private VisaoSessao {
    Q_OBJECT
public:
    // `pastaPrograma` holds the settings file and the COMn port links.
    // `porta` (taken over) is the serial port; by default a real one.
    // `relogio` (not taken over) times the error boxes; by default a real one.
    explicit TForm1(const QString& pastaPrograma, PortaSerial* porta = nullptr,
                    const Relogio* relogio = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    void definirExibirCaixa(ExibirCaixa exibir) { m_exibirCaixa = std::move(exibir); }
    // Boxes that are only recorded: each counts as answered once the event loop runs.
    void definirExibirCaixa(std::function<void(const CaixaMensagem&)> registrar);
    bool caixaAberta() const { return m_sessao->caixaAberta(); }
    TForm3* monitor() const { return m_monitor.get(); }
    SessaoConsole& sessao() { return *m_sessao; }
    const SessaoConsole& sessao() const { return *m_sessao; }
    // A termination signal: closes the window whatever is up.
    void encerrar();

    // Port, start-up and exit.
    void FormCreate();
    void FormShow();
    void btnAbrirClick();
    void btnFecharClick();
    void Sair1Click();

    // Panel rules.
    void AplicarRegrasPainel(int indice);
    void rdgrpConfiguracaoClick();
    int indiceTamanho() const override;
    // Raises rdgrpConfiguracaoClick only when the index changes.
    void selecionarTamanho(int indice) override;

    // Commands.
    void btnEnviarTamDisplayClick();
    void btnEnviarLinha1Click();
    void btnEnviarLinha2Click();
    void btnEnviarLinha3Click();
    void btnEnviarLinha4Click();
    void BtnLimparLinhasClick();
    void btnLimparLinha1Click();
    void btnLimparlinha2Click();
    void btnLimparlinha3Click();
    void btnLimparlinha4Click();
    void btnApagarBacklightClick();
    void btnAcenderBacklightClick();
    void btnVersaoClick();
    void btnDesligarCursorClick();
    void btnLigarCursorClick();
    void btnPiscarCursorClick();

    void RegistrarEnviado(const QByteArray& quadro);
    void RegistrarRecebido(const QByteArray& texto);

    // The other windows.
    void Monitor1Click();
    void Sobre1Click();

    // The edit of display line 1-4 (LabeledEdit2, 3, 1, 4).
    EditRotulado* editDaLinha(int linha) const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* event) override;

private:
    void montarPainelPorta();
    void montarPainelDisplay();
    void montarMenu();
    void definirOrdemFoco();
    void atualizarDicaPorta();
    int numeroPorta() const;

    void enviarLinha(int linha);
    void desabilitarControlesDaPorta();

    // What the session shows.
    void mostrarLinha(int linha, const QByteArray& texto) override;
    void portaAbriu() override;
    void portaFechou() override;
    void exibirCaixa(const QString& texto, const QString& detalhe) override;
    void recolherCaixa() override;
    void fecharJanela() override;

    QString m_pastaPrograma;
    PortaSerial* m_porta;
    SeletorPortas* m_seletorPortas = nullptr; // which device each port number opens
    std::unique_ptr<TForm3> m_monitor;
    ExibirCaixa m_exibirCaixa;
    bool m_mostrada = false;
    // Bumped when a box is taken down unanswered, so its late answer is void.
    int m_geracaoCaixa = 0;

    QFrame* Panel1;
    QFrame* Panel2;
    QLabel* Label1;
    QComboBox* ComboBox1;
    QLabel* Label2;
    QComboBox* ComboBox2;
    QPushButton* btnAbrir;
    QPushButton* btnFechar;

    EditRotulado* LabeledEdit2;
    EditRotulado* LabeledEdit3;
    EditRotulado* LabeledEdit1;
    EditRotulado* LabeledEdit4;
    QGroupBox* rdgrpConfiguracao;
    QButtonGroup* m_itensTamanho;
    std::array<QPushButton*, 4> m_botoesEnviar{};
    std::array<QPushButton*, 4> m_botoesLimpar{};
    QPushButton* btnEnviarTamDisplay;
    QPushButton* btnApagarBacklight;
    QPushButton* btnAcenderBacklight;
    QPushButton* BtnLimparLinhas;
    QPushButton* btnVersao;

    QTimer* Timer2;
    std::unique_ptr<TemporizadorQt> m_timer2;
    std::unique_ptr<Relogio> m_relogioProprio;
    SessaoConsole* m_sessao = nullptr;
};
