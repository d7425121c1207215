#include "windows/tform3.h"

#include "link/cp1252.h"

#include <QEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace {
// Fast enough to read as live, slow enough that a flood costs little.
constexpr int IntervaloAtualizacaoMs = 100;
constexpr int Margem = 4;
} // namespace

MemoRegistro::MemoRegistro(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::StyledPanel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(1);
}

void MemoRegistro::acrescentarLinha(const QString& linha) {
    m_texto += linha;
    m_fins.push_back(m_texto.size());
    emit linhasMudaram();
}

void MemoRegistro::limpar() {
    m_texto.clear();
    m_texto.squeeze();
    m_fins.clear();
    m_fins.shrink_to_fit();
    atualizar(true);
    emit linhasMudaram();
}

QString MemoRegistro::linha(qsizetype indice) const {
    if (indice < 0 || indice >= quantidadeLinhas())
        return {};
    const qsizetype inicio = indice == 0 ? 0 : m_fins[std::size_t(indice - 1)];
    return m_texto.sliced(inicio, m_fins[std::size_t(indice)] - inicio);
}

QStringList MemoRegistro::linhas() const {
    QStringList todas;
    for (qsizetype i = 0; i < quantidadeLinhas(); ++i)
        todas.append(linha(i));
    return todas;
}

void MemoRegistro::atualizar(bool noFim) {
    ajustarBarra();
    if (noFim)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

bool MemoRegistro::mostraOFim() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

int MemoRegistro::linhasVisiveis() const {
    return std::max(1, (viewport()->height() - 2 * Margem) / fontMetrics().lineSpacing());
}

void MemoRegistro::ajustarBarra() {
    QScrollBar* barra = verticalScrollBar();
    const int visiveis = linhasVisiveis();
    barra->setPageStep(visiveis);
    barra->setRange(0, int(std::max<qsizetype>(0, quantidadeLinhas() - visiveis)));
}

void MemoRegistro::paintEvent(QPaintEvent*) {
    QPainter pintor(viewport());
    pintor.setPen(palette().color(QPalette::Text));
    const QFontMetrics medidas = fontMetrics();
    const int altura = viewport()->height();
    int y = Margem + medidas.ascent();
    for (qsizetype i = verticalScrollBar()->value();
         i < quantidadeLinhas() && y - medidas.ascent() < altura; ++i, y += medidas.lineSpacing())
        pintor.drawText(Margem, y, linha(i));
}

void MemoRegistro::resizeEvent(QResizeEvent* event) {
    const bool noFim = mostraOFim();
    QAbstractScrollArea::resizeEvent(event);
    atualizar(noFim);
}

void MemoRegistro::scrollContentsBy(int, int) {
    viewport()->update();
}

TForm3::TForm3(QWidget* parent)
    : QMainWindow(parent), Memo1(new MemoRegistro(this)), m_atualizacao(new QTimer(this)) {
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

    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // At start the log has one empty line above the first entry.
    Memo1->acrescentarLinha(QString());
    Memo1->viewport()->installEventFilter(this);
    Memo1->setFixedSize(624, 110);
    setCentralWidget(Memo1);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    m_atualizacao->setSingleShot(true);
    m_atualizacao->setInterval(IntervaloAtualizacaoMs);
    connect(m_atualizacao, &QTimer::timeout, this, &TForm3::mostrarEntradasNovas);
}

void TForm3::RegistrarEnviado(const QByteArray& quadro) {
    acrescentarEntrada(QStringLiteral("[>] ") + cp1252::paraTextoVisivel(quadro));
}

void TForm3::RegistrarRecebido(const QByteArray& texto) {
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

void TForm3::RegistrarDescartado(const QByteArray& bytes) {
    acrescentarEntrada(QStringLiteral("[<] ") + cp1252::paraTextoVisivel(bytes) +
                       QStringLiteral("   (descartados %1 bytes sem CR)").arg(bytes.size()));
}

void TForm3::Sair1Click() {
    close();
}

void TForm3::Limpar1Click() {
    m_atualizacao->stop();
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
        m_atualizacao->start();
    }
    Memo1->acrescentarLinha(entrada);
}

void TForm3::mostrarEntradasNovas() {
    Memo1->atualizar(m_seguindoOFim);
}
