/*
 * Keeps the message log and its view. The Registrar methods put a direction or failure mark before
 * a text and pass it to acrescentarEntrada, which stores it with the time in m_registro and adds
 * the resulting line to Memo1; a repeated drop rewrites the last entry instead. The m_atualizacao
 * timer then refreshes the view. Saving and rewriting the view both read m_registro, so a change
 * to the log has to reach Memo1 as well.
 */
#include "windows/tform3.h"

#include "link/cp1252.h"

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
    : QMainWindow(parent), Memo1(new MemoRegistro(this)), m_atualizacao(new QTimer(this)),
      m_horario(std::make_unique<HorarioLocal>()), m_exibirCaixa(caixaModal(this)) {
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
    // The default way to ask for a path; definirPedirCaminho replaces it. open() returns at once,
    // so the dialog has to delete itself on closing. fileSelected comes only when a file is
    // accepted, so cancelling calls nothing.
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
    // In a scroll area mouse events go to the viewport, so a filter on Memo1 itself would miss the
    // double click.
    Memo1->viewport()->installEventFilter(this);
    Memo1->setFixedSize(624, 110);
    setCentralWidget(Memo1);
    // The window takes its size from the fixed memo plus the menu bar, and the user cannot resize
    // it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    m_atualizacao->setSingleShot(true);
    m_atualizacao->setInterval(IntervaloAtualizacaoMs);
    connect(m_atualizacao, &QTimer::timeout, this, &TForm3::mostrarEntradasNovas);
}

TForm3::~TForm3() = default;

void TForm3::RegistrarEnviado(const QByteArray& quadro) {
    acrescentarEntrada(QStringLiteral("[>] ") + cp1252::paraTextoVisivel(quadro));
}

void TForm3::RegistrarRecebido(const QByteArray& texto) {
    // Just one line end is cut: "OK\r\n" and "OK\r" both log as "OK", while "OK\r\r" keeps one CR
    // and "OK\n" keeps its LF, to be shown visibly.
    QByteArray semFim = texto;
    if (semFim.endsWith("\r\n"))
        semFim.chop(2);
    else if (semFim.endsWith('\r'))
        semFim.chop(1);
    acrescentarEntrada(QStringLiteral("[<] ") + cp1252::paraTextoVisivel(semFim));
}

void TForm3::RegistrarNaoEnviado(const QByteArray& quadro) {
    acrescentarEntrada(QStringLiteral("[x] ") + cp1252::paraTextoVisivel(quadro) +
                       QStringLiteral("   (não enviado: porta fechada)"));
}

void TForm3::RegistrarDescartado(const QByteArray& cabeca, qint64 quantidade, bool continuacao) {
    // The ellipsis tells that the head is not the whole run: 16 bytes of 40 get it, 16 of 16 do
    // not.
    const QString reticencias = quantidade > cabeca.size() ? QStringLiteral("…") : QString();
    const QString entrada = QStringLiteral("[<] ") + cp1252::paraTextoVisivel(cabeca) +
                            reticencias +
                            QStringLiteral("   (descartados %1 bytes sem CR)").arg(quantidade);
    const qsizetype ultima = Memo1->quantidadeLinhas() - 1;
    // Any entry added since the drop moves the last line on, and the continuation then gets an
    // entry of its own.
    if (continuacao && m_linhaDoDescarte == ultima) {
        m_registro.substituirUltima(entrada);
        Memo1->substituirUltimaLinha(m_registro.linha(m_registro.quantidade() - 1));
        return;
    }
    acrescentarEntrada(entrada);
    m_linhaDoDescarte = ultima + 1;
}

void TForm3::RegistrarFalha(const QString& motivo) {
    acrescentarEntrada(QStringLiteral("[x] ") + motivo);
}

void TForm3::Sair1Click() {
    close();
}

// Empties log and view together. With the timer stopped, the next entry starts a new burst and
// reads the scroll position afresh. The drop's line is forgotten, so a continuation cannot rewrite
// an entry that is gone.
void TForm3::Limpar1Click() {
    m_atualizacao->stop();
    m_linhaDoDescarte = -1;
    m_registro.limpar();
    m_linhaVaziaNoInicio = false;
    Memo1->limpar();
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

void TForm3::acrescentarEntrada(const QString& entrada) {
    if (!m_atualizacao->isActive()) {
        // Whether the view follows the end is decided by where the operator
        // left it before the first entry of a burst.
        m_seguindoOFim = Memo1->mostraOFim();
        // The timer is not restarted while it runs, so a steady flood cannot put off the drawing:
        // entries at 0, 50 and 150 ms all show at 200 ms.
        m_atualizacao->start();
    }
    // The time is passed in even while times are hidden, so turning them on later also covers
    // older entries. The line is read back from the log to get the current format.
    m_registro.acrescentar(m_horario->agora(), entrada);
    Memo1->acrescentarLinha(m_registro.linha(m_registro.quantidade() - 1));
}

void TForm3::mostrarEntradasNovas() {
    Memo1->atualizar(m_seguindoOFim);
}

void TForm3::SalvarComoClick() {
    m_pedirCaminho([this](const QString& caminho) {
        if (!caminho.isEmpty())
            salvarEm(caminho);
    });
}

void TForm3::salvarEm(const QString& caminho) {
    // What is saved is the log since the last clearing, not the text of the view. A returned value
    // is the reason for the failure; none means success.
    const std::optional<QString> falha = gravarArquivoInteiro(caminho, m_registro.paraSalvar());
    if (falha)
        m_exibirCaixa(caixaDeErro(QStringLiteral("Não foi possível salvar o registro em \"%1\": %2")
                                      .arg(caminho, *falha)),
                      {});
}

void TForm3::MostrarHorarioClick(bool mostrar) {
    m_registro.definirMostrarHorario(mostrar);
    reescreverVista();
}

void TForm3::reescreverVista() {
    // Read before clearing, which would lose the operator's scroll position.
    const bool noFim = Memo1->mostraOFim();
    Memo1->limpar();
    if (m_linhaVaziaNoInicio)
        Memo1->acrescentarLinha(QString());
    for (qsizetype i = 0; i < m_registro.quantidade(); ++i)
        Memo1->acrescentarLinha(m_registro.linha(i));
    Memo1->atualizar(noFim);
}
