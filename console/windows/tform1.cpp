#include "windows/tform1.h"

#include "link/arquivoconfiguracao.h"
#include "link/cp1252.h"
#include "link/portas.h"
#include "link/portaserialqt.h"
#include "link/quadros.h"
#include "panel/tabelatamanhos.h"
#include "windows/ajustetexto.h"
#include "windows/editrotulado.h"
#include "windows/seletorportas.h"
#include "windows/tform2.h"
#include "windows/tform3.h"
#include "windows/versao.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

namespace {

QPushButton* botao(QWidget* pai, const char* nome, const QString& texto, int x, int y,
                   int largura = 100) {
    auto* b = new QPushButton(texto, pai);
    b->setObjectName(QString::fromLatin1(nome));
    b->setGeometry(x, y, largura, 25);
    condensarSeNaoCouber(b);
    return b;
}

QLabel* rotulo(QWidget* pai, const char* nome, const QString& texto, QRect geometria) {
    auto* label = new QLabel(texto, pai);
    label->setObjectName(QString::fromLatin1(nome));
    posicionarRotulo(label, geometria);
    return label;
}

QFrame* painel(QWidget* pai, const char* nome, QRect geometria) {
    auto* frame = new QFrame(pai);
    frame->setObjectName(QString::fromLatin1(nome));
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setGeometry(geometria);
    return frame;
}

QFont fonteDasJanelas() {
    QFont fonte(QStringLiteral("Sans Serif"));
    fonte.setStyleHint(QFont::SansSerif);
    fonte.setPointSize(8);
    return fonte;
}

} // namespace

TForm1::TForm1(const QString& pastaPrograma, PortaSerial* porta, const Relogio* relogio,
               QWidget* parent)
    : QMainWindow(parent), m_pastaPrograma(pastaPrograma),
      m_porta(porta ? porta : new PortaSerialQt(this)), m_monitor(std::make_unique<TForm3>()),
      m_exibirCaixa(caixaModal(this)) {
    m_porta->setParent(this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Marnel Orvia - ") + QString::fromLatin1(VersaoPrograma));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(fonteDasJanelas());
    m_monitor->setFont(font());

    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("areaCliente"));
    area->setFixedSize(624, 422);
    setCentralWidget(area);
    Panel1 = painel(area, "Panel1", {0, 0, 624, 65});
    Panel2 = painel(area, "Panel2", {0, 65, 624, 357});
    montarPainelPorta();
    montarPainelDisplay();
    montarMenu();
    definirOrdemFoco();
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    m_timer2 = std::make_unique<TemporizadorQt>(*Timer2, SessaoConsole::IntervaloLeituraMs);
    if (!relogio)
        relogio = (m_relogioProprio = std::make_unique<RelogioMonotonico>()).get();
    m_sessao = new SessaoConsole(*m_porta, *m_timer2, *relogio, *this, m_pastaPrograma, this);
    m_monitor->mostrarRegistro(m_sessao->registro());
    m_monitor->definirSalvar([this](const QString& caminho) { m_sessao->salvarRegistro(caminho); });

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::montarPainelPorta() {
    Label1 = rotulo(Panel1, "Label1", QStringLiteral("Porta serial:"), {10, 16, 55, 13});
    ComboBox1 = new QComboBox(Panel1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(10, 32, 105, 21);
    for (int n = portas::PrimeiraPorta; n <= portas::UltimaPorta; ++n)
        ComboBox1->addItem(portas::nomePorta(n));
    // Created after the items are added: its constructor already writes a tooltip and a font to
    // each existing item.
    m_seletorPortas = new SeletorPortas(ComboBox1, m_pastaPrograma, this);
    // Port 7 stays selected only when FormCreate finds a settings file but gets no port from it. A
    // missing file selects index 0, and a port that was read replaces this choice.
    ComboBox1->setCurrentIndex(6);
    // Lets eventFilter see the combo's tooltip request before the combo answers it.
    ComboBox1->installEventFilter(this);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TForm1::atualizarDicaPorta);

    Label2 = rotulo(Panel1, "Label2", QStringLiteral("Taxa de dados (bps):"), {120, 16, 100, 13});
    ComboBox2 = new QComboBox(Panel1);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox2->setGeometry(120, 32, 105, 21);
    ComboBox2->addItem(QStringLiteral("9600"));
    // The rate cannot be changed, but its text is still what btnAbrirClick converts to a number,
    // so the item must remain a plain integer.
    ComboBox2->setEnabled(false);

    btnAbrir = botao(Panel1, "btnAbrir", QStringLiteral("Abrir serial"), 460, 30, 75);
    btnFechar = botao(Panel1, "btnFechar", QStringLiteral("Fechar serial"), 540, 30, 75);
    btnFechar->setEnabled(false);
    connect(btnAbrir, &QPushButton::clicked, this, &TForm1::btnAbrirClick);
    connect(btnFechar, &QPushButton::clicked, this, &TForm1::btnFecharClick);
    atualizarDicaPorta();
}

void TForm1::montarPainelDisplay() {
    const auto edit = [this](const char* nome, int linha, int topo, int maximo) {
        auto* e = new EditRotulado(QString::fromLatin1(nome),
                                   QStringLiteral("Display linha %1:").arg(linha), Panel2);
        e->posicionar(10, topo, 163, 21);
        e->definirComprimentoMaximo(maximo);
        e->setEnabled(false);
        return e;
    };
    LabeledEdit2 = edit("LabeledEdit2", 1, 20, 16);
    LabeledEdit3 = edit("LabeledEdit3", 2, 60, 16);
    LabeledEdit1 = edit("LabeledEdit1", 3, 100, 0);
    LabeledEdit4 = edit("LabeledEdit4", 4, 140, 0);

    rdgrpConfiguracao = new QGroupBox(QStringLiteral(" Tamanho do display "), Panel2);
    rdgrpConfiguracao->setObjectName(QStringLiteral("rdgrpConfiguracao"));
    rdgrpConfiguracao->setGeometry(8, 207, 609, 108);
    m_itensTamanho = new QButtonGroup(rdgrpConfiguracao);
    for (const TamanhoDisplay& t : TabelaTamanhos) {
        auto* item = new QRadioButton(legendaDe(t), rdgrpConfiguracao);
        item->setObjectName(QStringLiteral("rdgrpConfiguracaoItem%1").arg(t.Indice));
        // Two columns, filled top to bottom.
        const int coluna = t.Indice / 5;
        // Five items to a column: index 7 gives column 1, row 2, so x = 308 and y = 52. The last
        // row ends at 18 + 4 * 17 + 17 = 103, inside the group's 108 pixels; an index of 10 or
        // more would fall to the right of it.
        const int fileira = t.Indice % 5;
        item->setGeometry(8 + coluna * 300, 18 + fileira * 17, 290, 17);
        m_itensTamanho->addButton(item, t.Indice);
    }
    // Tab enters the group at its selected item only; the arrows move within it.
    connect(m_itensTamanho, &QButtonGroup::idToggled, this, [this](int id, bool marcado) {
        m_itensTamanho->button(id)->setFocusPolicy(marcado ? Qt::StrongFocus : Qt::ClickFocus);
    });
    // Items that are never toggled get no call from the handler above, so all of them start out of
    // the Tab chain here.
    for (QAbstractButton* item : m_itensTamanho->buttons())
        item->setFocusPolicy(Qt::ClickFocus);
    // Placed between the two idToggled connections on purpose. The focus handler is already
    // connected and gives this item its Tab stop. The handler that applies the panel rules is not,
    // because those rules use the send and clear buttons, which are created further down.
    m_itensTamanho->button(IndiceTamanhoInicial)->setChecked(true);
    rdgrpConfiguracao->setEnabled(false);
    connect(m_itensTamanho, &QButtonGroup::idToggled, this, [this](int, bool marcado) {
        // Changing the selection toggles two items, the old one off and the new one on. Reacting
        // only to the checked one applies the rules once.
        if (marcado)
            rdgrpConfiguracaoClick();
    });

    const std::array<const char*, 4> nomesEnviar{"btnEnviarLinha1", "btnEnviarLinha2",
                                                 "btnEnviarLinha3", "btnEnviarLinha4"};
    const std::array<void (TForm1::*)(), 4> enviar{
        &TForm1::btnEnviarLinha1Click, &TForm1::btnEnviarLinha2Click, &TForm1::btnEnviarLinha3Click,
        &TForm1::btnEnviarLinha4Click};
    const std::array<const char*, 4> nomesLimpar{"btnLimparLinha1", "btnLimparLinha2",
                                                 "btnLimparlinha3", "btnLimparlinha4"};
    const std::array<void (TForm1::*)(), 4> limpar{
        &TForm1::btnLimparLinha1Click, &TForm1::btnLimparlinha2Click, &TForm1::btnLimparlinha3Click,
        &TForm1::btnLimparlinha4Click};
    // Names and handlers are matched by position: entry i belongs to display line i + 1. The
    // 25-pixel buttons start 2 pixels above the 21-pixel edits, so each pair shares a centre line:
    // 18 beside 20, 58 beside 60.
    for (int i = 0; i < 4; ++i) {
        m_botoesEnviar[i] =
            botao(Panel2, nomesEnviar[i], QStringLiteral("Enviar"), 184, 18 + 40 * i);
        connect(m_botoesEnviar[i], &QPushButton::clicked, this, enviar[i]);
    }
    btnEnviarTamDisplay = botao(Panel2, "btnEnviarTamDisplay", QStringLiteral("Enviar"), 515, 322);
    btnApagarBacklight =
        botao(Panel2, "btnApagarBacklight", QStringLiteral("Apagar backlight"), 400, 18);
    btnAcenderBacklight =
        botao(Panel2, "btnAcenderBacklight", QStringLiteral("Acender backlight"), 400, 50);
    BtnLimparLinhas = botao(Panel2, "BtnLimparLinhas", QStringLiteral("Limpar display"), 512, 18);
    for (int i = 0; i < 4; ++i) {
        m_botoesLimpar[i] = botao(Panel2, nomesLimpar[i],
                                  QStringLiteral("Limpar linha %1").arg(i + 1), 512, 50 + 32 * i);
        connect(m_botoesLimpar[i], &QPushButton::clicked, this, limpar[i]);
    }
    btnVersao = botao(Panel2, "btnVersao", QStringLiteral("Mostrar versão"), 400, 146);

    connect(btnEnviarTamDisplay, &QPushButton::clicked, this, &TForm1::btnEnviarTamDisplayClick);
    connect(btnApagarBacklight, &QPushButton::clicked, this, &TForm1::btnApagarBacklightClick);
    connect(btnAcenderBacklight, &QPushButton::clicked, this, &TForm1::btnAcenderBacklightClick);
    connect(BtnLimparLinhas, &QPushButton::clicked, this, &TForm1::BtnLimparLinhasClick);
    connect(btnVersao, &QPushButton::clicked, this, &TForm1::btnVersaoClick);
}

void TForm1::montarMenu() {
    QMenuBar* menu = menuBar();
    menu->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* arquivo = menu->addMenu(QStringLiteral("&Arquivo"));
    arquivo->setObjectName(QStringLiteral("Arquivo1"));
    QAction* sair = arquivo->addAction(QStringLiteral("&Sair"));
    sair->setObjectName(QStringLiteral("Sair1"));
    connect(sair, &QAction::triggered, this, &TForm1::Sair1Click);
    // Added straight to the menu bar without a submenu, so one click triggers it.
    QAction* monitor = menu->addAction(QStringLiteral("&Monitor"));
    monitor->setObjectName(QStringLiteral("Monitor1"));
    connect(monitor, &QAction::triggered, this, &TForm1::Monitor1Click);
    QAction* sobre = menu->addAction(QStringLiteral("&Sobre"));
    sobre->setObjectName(QStringLiteral("Sobre1"));
    connect(sobre, &QAction::triggered, this, &TForm1::Sobre1Click);
}

void TForm1::definirOrdemFoco() {
    QList<QWidget*> ordem{ComboBox1, ComboBox2, btnAbrir, btnFechar, LabeledEdit2, LabeledEdit3};
    // All the size items are listed although Tab stops only at the checked one; whichever is
    // checked then has its place in the order.
    for (QAbstractButton* item : m_itensTamanho->buttons())
        ordem.append(item);
    ordem << LabeledEdit1 << LabeledEdit4;
    for (QPushButton* b : m_botoesEnviar)
        ordem.append(b);
    ordem << btnEnviarTamDisplay << btnApagarBacklight << btnAcenderBacklight << BtnLimparLinhas;
    for (QPushButton* b : m_botoesLimpar)
        ordem.append(b);
    ordem.append(btnVersao);
    // Each call puts one widget right after the one before it, so the pairs must be linked from
    // front to back. Linking them in another order would break links already made.
    for (qsizetype i = 1; i < ordem.size(); ++i)
        setTabOrder(ordem[i - 1], ordem[i]);
}

EditRotulado* TForm1::editDaLinha(int linha) const {
    switch (linha) {
    case 1:
        return LabeledEdit2;
    case 2:
        return LabeledEdit3;
    case 3:
        return LabeledEdit1;
    case 4:
        return LabeledEdit4;
    default:
        return nullptr;
    }
}

// Index 6 is port 7. With nothing selected the index is -1 and the result is 0, which no port has.
int TForm1::numeroPorta() const {
    return ComboBox1->currentIndex() + 1;
}

void TForm1::atualizarDicaPorta() {
    m_seletorPortas->atualizar();
}

bool TForm1::eventFilter(QObject* objeto, QEvent* event) {
    // A link made after the selection changed (a module started later) shows up too.
    if (objeto == ComboBox1 && event->type() == QEvent::ToolTip)
        atualizarDicaPorta();
    // The event goes on to the combo, which then shows the tooltip that was just rewritten.
    return QMainWindow::eventFilter(objeto, event);
}

// Replaces the real message boxes with a callback that only receives their content, and then
// reports each box as closed. That report is queued, so it runs from the event loop after the code
// that asked for the box has returned. It is dropped if the window is destroyed first.
void TForm1::definirExibirCaixa(std::function<void(const CaixaMensagem&)> registrar) {
    m_exibirCaixa = [this, registrar = std::move(registrar)](const CaixaMensagem& caixa,
                                                             AoFecharCaixa aoFechar) {
        registrar(caixa);
        QMetaObject::invokeMethod(this, std::move(aoFechar), Qt::QueuedConnection);
    };
}

void TForm1::exibirCaixa(const QString& texto, const QString& detalhe) {
    // The answer may come after the window is gone or after the box was withdrawn. The weak
    // pointer covers the first case, the generation number the second: a box shown at generation 4
    // and withdrawn by recolherCaixa finds 5 when it closes, and the session is not told of an
    // answer.
    QPointer<TForm1> janela(this);
    m_exibirCaixa(caixaDeErro(texto, detalhe), [janela, geracao = m_geracaoCaixa] {
        if (janela && janela->m_geracaoCaixa == geracao)
            janela->m_sessao->caixaRespondida();
    });
}

void TForm1::recolherCaixa() {
    // Raised before the boxes are closed, because closing one can run its callback at once, and
    // that callback must already find a different number.
    ++m_geracaoCaixa;
    for (QMessageBox* caixa : findChildren<QMessageBox*>(QStringLiteral("caixaMensagem")))
        caixa->close();
}

void TForm1::fecharJanela() {
    // Takes the same path as a close by the user: closeEvent asks the session again, and it can
    // still refuse.
    close();
}

void TForm1::encerrar() {
    m_sessao->encerrar(numeroPorta());
}

// ---------------------------------------------------------------- port, start-up, exit

void TForm1::FormCreate() {
    // Errors reading the settings are no reason to stop the window opening.
    const configuracao::LeituraPorta lida =
        configuracao::lerPorta(configuracao::caminhoArquivo(m_pastaPrograma));
    if (!lida.arquivoExiste) {
        ComboBox1->setCurrentIndex(0);
    } else if (lida.porta) {
        const int n = *lida.porta;
        // A number outside the port range clears the selection instead of choosing some other
        // port. A saved 3 selects index 2.
        const bool valida = n >= portas::PrimeiraPorta && n <= portas::UltimaPorta;
        ComboBox1->setCurrentIndex(valida ? n - 1 : -1);
    }
    // Needed even after setCurrentIndex, which signals nothing when the index stays the same, as
    // with a saved port 7 while index 6 is already selected.
    atualizarDicaPorta();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window reappears. Only the first one may continue,
    // otherwise a window the user had moved would jump back to the centre and the typed texts
    // would be cleared again.
    if (m_mostrada)
        return;
    m_mostrada = true;
    if (QScreen* tela = screen()) {
        // The frame is what gets centred, title bar and borders included, because move() places
        // the frame's corner and not that of the client area.
        QRect moldura = frameGeometry();
        moldura.moveCenter(tela->availableGeometry().center());
        move(moldura.topLeft());
    }
    FormShow();
}

void TForm1::FormShow() {
    AplicarRegrasPainel(indiceTamanho());
}

void TForm1::btnAbrirClick() {
    const int numero = numeroPorta();
    // The device is looked up afresh at the click, so one plugged in a moment ago is found. The
    // buttons do not change here; portaAbriu switches them.
    m_sessao->abrir(numero, m_seletorPortas->dispositivo(numero), ComboBox2->currentText().toInt());
}

void TForm1::portaAbriu() {
    btnAbrir->setEnabled(false);
    btnFechar->setEnabled(true);
    btnApagarBacklight->setEnabled(true);
    rdgrpConfiguracao->setEnabled(true);
    btnAcenderBacklight->setEnabled(true);
    btnVersao->setEnabled(true);
    AplicarRegrasPainel(indiceTamanho());
}

void TForm1::btnFecharClick() {
    m_sessao->fechar();
}

// Only disables the controls. The texts in the edits stay readable until the rules are applied
// again.
void TForm1::portaFechou() {
    btnAbrir->setEnabled(true);
    btnFechar->setEnabled(false);
    desabilitarControlesDaPorta();
}

void TForm1::desabilitarControlesDaPorta() {
    for (QPushButton* b : m_botoesEnviar)
        b->setEnabled(false);
    btnApagarBacklight->setEnabled(false);
    rdgrpConfiguracao->setEnabled(false);
    btnAcenderBacklight->setEnabled(false);
    btnEnviarTamDisplay->setEnabled(false);
    BtnLimparLinhas->setEnabled(false);
    for (QPushButton* b : m_botoesLimpar)
        b->setEnabled(false);
    for (int linha = 1; linha <= MaximoLinhasDisplay; ++linha)
        editDaLinha(linha)->setEnabled(false);
    btnVersao->setEnabled(false);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The session decides whether the window may close now. On a refusal the event is ignored and
    // both windows stay as they are.
    if (!m_sessao->pedirFechamento(numeroPorta())) {
        event->ignore();
        return;
    }
    // The monitor is a top-level window of its own; left visible, it would stay on screen and keep
    // the application from ending with its last window.
    m_monitor->hide();
    event->accept();
}

void TForm1::Sair1Click() {
    close();
}

// ---------------------------------------------------------------- panel rules

int TForm1::indiceTamanho() const {
    // Gives -1 when no item is checked. Callers look the index up with tamanhoPorIndice and stop
    // if it returns null.
    return m_itensTamanho->checkedId();
}

void TForm1::selecionarTamanho(int indice) {
    // Checking another item applies the panel rules just as a click does. The item already checked
    // emits nothing, so the typed texts survive, and an index without a button is ignored.
    if (QAbstractButton* item = m_itensTamanho->button(indice))
        item->setChecked(true);
}

void TForm1::rdgrpConfiguracaoClick() {
    AplicarRegrasPainel(indiceTamanho());
}

namespace {

// Rules 1 and 2: the edits of the lines the display has take C characters;
// the others are disabled and keep their limit.
void habilitarEdits(const TamanhoDisplay& t, const std::function<EditRotulado*(int)>& edit) {
    for (int linha = 1; linha <= MaximoLinhasDisplay; ++linha) {
        EditRotulado* e = edit(linha);
        const bool existe = linha <= t.Linhas;
        e->setEnabled(existe);
        if (existe)
            e->definirComprimentoMaximo(t.Colunas);
    }
}

} // namespace

// Brings the line controls in step with a display size, and discards whatever was typed. It runs
// at the first show, when the port opens and when another size is chosen. An unknown index leaves
// everything untouched.
void TForm1::AplicarRegrasPainel(int indice) {
    const TamanhoDisplay* t = tamanhoPorIndice(indice);
    if (!t)
        return;
    const auto edit = [this](int linha) { return editDaLinha(linha); };
    habilitarEdits(*t, edit);
    BtnLimparLinhas->setEnabled(t->Linhas >= 2);
    for (int linha = 1; linha <= MaximoLinhasDisplay; ++linha) {
        m_botoesEnviar[linha - 1]->setEnabled(linha <= t->Linhas);
        m_botoesLimpar[linha - 1]->setEnabled(linha <= t->Linhas);
    }
    // Every edit is emptied, including those of lines this size lacks, so no text from the former
    // size remains in a disabled edit.
    for (int linha = 1; linha <= MaximoLinhasDisplay; ++linha)
        editDaLinha(linha)->clear();
    // Closing the port disabled this button, and no other code here enables it again.
    btnEnviarTamDisplay->setEnabled(true);
}

// ---------------------------------------------------------------- commands

void TForm1::enviarLinha(int linha) {
    const TamanhoDisplay* t = tamanhoPorIndice(indiceTamanho());
    if (!t)
        return;
    // Converted before the frame is built, because cp1252 takes one byte for each character: the
    // byte count can then be compared directly with the display's columns.
    const QByteArray texto = cp1252::paraBytes(editDaLinha(linha)->text());
    m_sessao->enviarComando(quadros::linha(linha, texto, t->Colunas));
}

void TForm1::btnEnviarTamDisplayClick() {
    const int indice = indiceTamanho();
    const TamanhoDisplay* t = tamanhoPorIndice(indice);
    if (!t)
        return;
    // Only the edits are adjusted. Calling AplicarRegrasPainel here would erase texts the operator
    // has typed but not yet sent.
    habilitarEdits(*t, [this](int linha) { return editDaLinha(linha); });
    m_sessao->enviarComando(quadros::tamanho(indice));
}

void TForm1::btnEnviarLinha1Click() {
    enviarLinha(1);
}
void TForm1::btnEnviarLinha2Click() {
    enviarLinha(2);
}
void TForm1::btnEnviarLinha3Click() {
    enviarLinha(3);
}
void TForm1::btnEnviarLinha4Click() {
    enviarLinha(4);
}
void TForm1::BtnLimparLinhasClick() {
    // Zero stands for the whole display, while 1 to 4 name a single line.
    m_sessao->enviarComando(quadros::limpar(0));
}
void TForm1::btnLimparLinha1Click() {
    m_sessao->enviarComando(quadros::limpar(1));
}
void TForm1::btnLimparlinha2Click() {
    m_sessao->enviarComando(quadros::limpar(2));
}
void TForm1::btnLimparlinha3Click() {
    m_sessao->enviarComando(quadros::limpar(3));
}
void TForm1::btnLimparlinha4Click() {
    m_sessao->enviarComando(quadros::limpar(4));
}
void TForm1::btnApagarBacklightClick() {
    m_sessao->enviarComando(quadros::backlight(false));
}
void TForm1::btnAcenderBacklightClick() {
    m_sessao->enviarComando(quadros::backlight(true));
}
void TForm1::btnVersaoClick() {
    m_sessao->enviarComando(quadros::versao());
}
void TForm1::btnDesligarCursorClick() {
    m_sessao->enviarComando(quadros::cursor(quadros::ModoCursor::Desligado));
}
void TForm1::btnLigarCursorClick() {
    m_sessao->enviarComando(quadros::cursor(quadros::ModoCursor::Ligado));
}
void TForm1::btnPiscarCursorClick() {
    m_sessao->enviarComando(quadros::cursor(quadros::ModoCursor::Piscando));
}

// ---------------------------------------------------------------- what the session shows

void TForm1::mostrarLinha(int linha, const QByteArray& texto) {
    // The line number comes from the session, so a line without an edit is skipped here instead of
    // being assumed to exist.
    if (EditRotulado* edit = editDaLinha(linha))
        edit->definirTextoRecebido(cp1252::paraTexto(texto));
}

void TForm1::RegistrarEnviado(const QByteArray& quadro) {
    m_monitor->RegistrarEnviado(quadro);
}

void TForm1::RegistrarRecebido(const QByteArray& texto) {
    m_monitor->RegistrarRecebido(texto);
}

// ---------------------------------------------------------------- other windows

void TForm1::Monitor1Click() {
    const QRect moldura = frameGeometry();
    m_monitor->colocarMolduraEm(QPoint(moldura.left(), moldura.bottom() + 1));
    m_monitor->show();
    m_monitor->raise();
    m_monitor->activateWindow();
}

void TForm1::Sobre1Click() {
    // Modal without a loop of its own: timers and the port go on meanwhile.
    auto* sobre = new TForm2(this);
    // Each click creates a new window. Without this attribute the closed ones would pile up as
    // children until the main window is destroyed.
    sobre->setAttribute(Qt::WA_DeleteOnClose);
    // Must be set before show(), since a change of modality has no effect on a window that is
    // already visible.
    sobre->setWindowModality(Qt::ApplicationModal);
    sobre->show();
}
