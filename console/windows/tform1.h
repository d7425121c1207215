#pragma once

#include "link/portaserial.h"
#include "link/receptor.h"
#include "windows/caixamensagem.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>

#include <array>
#include <deque>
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

// The console's main window: the port, the display panel, the commands and
// the read-back of the module's lines and size each time the port opens.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `pastaPrograma` holds the settings file and the COMn port links.
    // `porta` (taken over) is the serial port; by default a real one.
    explicit TForm1(const QString& pastaPrograma, PortaSerial* porta = nullptr,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    void definirExibirCaixa(ExibirCaixa exibir) { m_exibirCaixa = std::move(exibir); }
    // Boxes that are only recorded: each counts as answered once the event loop runs.
    void definirExibirCaixa(std::function<void(const CaixaMensagem&)> registrar);
    bool caixaAberta() const { return m_caixaAberta; }
    TForm3* monitor() const { return m_monitor.get(); }

    // Port, start-up and exit.
    void FormCreate();
    void FormShow();
    void btnAbrirClick();
    void btnFecharClick();
    void VaComm1Open();
    void FormClose();
    void Sair1Click();

    // Panel rules.
    void AplicarRegrasPainel(int indice);
    void rdgrpConfiguracaoClick();
    int indiceTamanho() const;
    // Raises rdgrpConfiguracaoClick only when the index changes.
    void selecionarTamanho(int indice);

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

    // Receive path and read-back.
    void Timer2Timer();
    void VaComm1RxFlag();
    void TratarMensagem(const QByteArray& texto);
    void RegistrarEnviado(const QByteArray& quadro);
    void RegistrarRecebido(const QByteArray& texto);

    // The other windows.
    void Monitor1Click();
    void Sobre1Click();

    // 0 idle, 1-4 the next request asks for that line, 5 for the size.
    int PassoLeitura = 0;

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
    // Writes the frame with its CR; a queue that stayed full is reported.
    PortaSerial::ResultadoEscrita escreverQuadro(const QByteArray& quadro);
    // The send step of every command: write, then log what became of it.
    void enviarComando(const QByteArray& quadro);
    void habilitarTimer2();
    void aoPerderDispositivo(const QString& motivo);
    void desabilitarControlesDaPorta();

    // One box at a time; `depois` runs once it is answered. Asked while
    // another is up, it waits for that one.
    void exibir(const CaixaMensagem& caixa, AoFecharCaixa depois = {});
    void mostrarProximaCaixa();
    void aoFecharCaixa(const AoFecharCaixa& depois);

    // Takes what waits in the port; what waited for a CR too long goes to the monitor.
    void lerPorta();
    // Logs and judges the complete messages, stopping while a box is up.
    void tratarMensagensCompletas();
    // After a box: the bytes that waited behind it are handled now.
    void retomarRecepcao();

    QString m_pastaPrograma;
    PortaSerial* m_porta;
    SeletorPortas* m_seletorPortas = nullptr; // which device each port number opens
    std::unique_ptr<TForm3> m_monitor;
    ExibirCaixa m_exibirCaixa;
    Receptor m_receptor;
    int m_portaAberta = 0;
    bool m_mostrada = false;
    bool m_fechando = false;

    bool m_caixaAberta = false;
    std::deque<std::pair<CaixaMensagem, AoFecharCaixa>> m_caixasEmEspera;
    // After a conversion-error box, malformed messages go to the monitor only
    // until the module sends one the console understands: a module sending
    // garbage (a wrong baud rate) raises one box, not a stream of them.
    bool m_errosSoNoMonitor = false;
    // Messages that waited behind a box; they are judged without raising another.
    qsizetype m_esperaramACaixa = 0;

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
};
