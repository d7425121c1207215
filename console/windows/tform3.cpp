#include "windows/tform3.h"

#include "link/receptor.h"

#include <QEvent>
#include <QFileDialog>
#include <QLayout>
#include <QMenuBar>
#include <QTimer>

namespace {
// Fast enough to read as live, slow enough that a flood costs little.
constexpr int IntervaloAtualizacaoMs = 200;
} // namespace

TForm3::TForm3(QWidget* parent)
    : QMainWindow(parent), m_registroProprio(std::make_unique<RegistroMonitor>()),
      m_registro(nullptr), m_horario(std::make_unique<HorarioLocal>()) {
    // Made once every member is: each child's arrival is an event of this window.
    Memo1 = new MemoRegistro(this);
    m_atualizacao = new QTimer(this);
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Monitor de mensagens"));
    // Closing the monitor never ends the program; only the main window does.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* menu = menuBar();
    menu->setObjectName(QStringLiteral("MainMenu1"));
    auto* sair = menu->addAction(QStringLiteral("&Sair"));
    sair->setObjectName(QStringLiteral("Sair1"));
    connect(sair, &QAction::triggered, this, &TForm3::Sair1Click);
    auto* limpar = menu->addAction(QStringLiteral("&Limpar"));
    limpar->setObjectName(QStringLiteral("Limpar1"));
    connect(limpar, &QAction::triggered, this, &TForm3::Limpar1Click);

    auto* salvar = new QAction(QStringLiteral("Salvar como…"), this);
    salvar->setObjectName(QStringLiteral("SalvarComo1"));
    connect(salvar, &QAction::triggered, this, &TForm3::SalvarComoClick);
    auto* horario = new QAction(QStringLiteral("Mostrar horário"), this);
    horario->setObjectName(QStringLiteral("MostrarHorario1"));
    horario->setCheckable(true);
    connect(horario, &QAction::toggled, this, &TForm3::MostrarHorarioClick);
    Memo1->acrescentarAoMenu({salvar, horario});
    m_pedirCaminho = [this](AoEscolherCaminho aoEscolher) {
        auto* dialogo = new QFileDialog(this, QStringLiteral("Salvar como"));
        dialogo->setObjectName(QStringLiteral("dialogoSalvar"));
        dialogo->setAcceptMode(QFileDialog::AcceptSave);
        dialogo->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialogo, &QFileDialog::fileSelected, this, std::move(aoEscolher));
        dialogo->open();
    };

    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // At start the log has one empty line above the first entry.
    Memo1->acrescentarLinha(QString());
    mostrarRegistro(*m_registroProprio);
    Memo1->viewport()->installEventFilter(this);
    Memo1->setFixedSize(624, 110);
    setCentralWidget(Memo1);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    m_atualizacao->setSingleShot(true);
    m_atualizacao->setInterval(IntervaloAtualizacaoMs);
    connect(m_atualizacao, &QTimer::timeout, this, &TForm3::mostrarEntradasNovas);
}

TForm3::~TForm3() {
    if (m_registro)
        m_registro->aoMudar = nullptr;
}

void TForm3::mostrarRegistro(RegistroMonitor& registro) {
    if (m_registro)
        m_registro->aoMudar = nullptr;
    m_registro = &registro;
    if (&registro != m_registroProprio.get())
        m_registroProprio.reset();
    m_registro->aoMudar = [this](RegistroMonitor::Mudanca mudanca) { aoMudarRegistro(mudanca); };
    Memo1->mostrarRegistro(m_registro);
    Memo1->entradasNovas();
}

void TForm3::RegistrarEnviado(const QByteArray& quadro) {
    m_registro->registrarEnviado(m_horario->agora(), quadro);
}

void TForm3::RegistrarRecebido(const QByteArray& texto) {
    m_registro->registrarRecebido(m_horario->agora(), texto);
}

void TForm3::RegistrarNaoEnviado(const QByteArray& quadro) {
    m_registro->registrarNaoEnviado(m_horario->agora(), quadro);
}

void TForm3::RegistrarDescartado(const QByteArray& cabeca, qint64 quantidade, bool continuacao) {
    m_registro->registrarDescartado(m_horario->agora(), Descarte{cabeca, quantidade, continuacao});
}

void TForm3::RegistrarFalha(const QString& motivo) {
    m_registro->registrarFalha(m_horario->agora(), motivo);
}

void TForm3::colocarMolduraEm(QPoint ponto) {
    m_molduraPedida = ponto;
    m_desdeOPedido.start();
    move(ponto);
}

bool TForm3::event(QEvent* event) {
    const bool tratado = QMainWindow::event(event);
    // The frame becomes known some time after the show: the window is put
    // right once then, and left where the operator puts it afterwards.
    const QEvent::Type tipo = event->type();
    if (m_molduraPedida && (tipo == QEvent::Move || tipo == QEvent::Show ||
                            tipo == QEvent::Expose || tipo == QEvent::UpdateRequest)) {
        if (m_desdeOPedido.elapsed() > 1000) {
            m_molduraPedida.reset(); // no frame comes: nothing to put right
        } else if (frameGeometry() != geometry()) {
            if (frameGeometry().topLeft() != *m_molduraPedida)
                move(*m_molduraPedida);
            m_molduraPedida.reset();
        }
    }
    return tratado;
}

void TForm3::Sair1Click() {
    close();
}

void TForm3::Limpar1Click() {
    m_registro->limpar();
}

void TForm3::Memo1DblClick() {
    Limpar1Click();
}

bool TForm3::eventFilter(QObject* objeto, QEvent* event) {
    if (objeto == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        return true;
    }
    return QMainWindow::eventFilter(objeto, event);
}

void TForm3::aoMudarRegistro(RegistroMonitor::Mudanca mudanca) {
    switch (mudanca) {
    case RegistroMonitor::Mudanca::Acrescentadas:
        if (!m_atualizacao->isActive()) {
            // Whether the view follows the end is decided by where the
            // operator left it before the first entry of a burst.
            m_seguindoOFim = Memo1->mostraOFim();
            m_atualizacao->start();
        }
        Memo1->entradasNovas();
        break;
    case RegistroMonitor::Mudanca::UltimaSubstituida:
        Memo1->ultimaEntradaMudou();
        break;
    case RegistroMonitor::Mudanca::AntigasDescartadas:
        Memo1->entradasNovas();
        Memo1->antigasDescartadas();
        break;
    case RegistroMonitor::Mudanca::Limpo:
        m_atualizacao->stop();
        Memo1->limpar();
        break;
    case RegistroMonitor::Mudanca::Horario:
        Memo1->entradasMudaram();
        break;
    }
}

void TForm3::mostrarEntradasNovas() {
    Memo1->atualizar(m_seguindoOFim);
}

void TForm3::SalvarComoClick() {
    if (!m_salvar)
        return;
    m_pedirCaminho([this](const QString& caminho) {
        if (!caminho.isEmpty() && m_salvar)
            m_salvar(caminho);
    });
}

void TForm3::MostrarHorarioClick(bool mostrar) {
    m_registro->definirMostrarHorario(mostrar);
}
