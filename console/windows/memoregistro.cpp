#include "windows/memoregistro.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>

namespace {

// Text typed as such: no Ctrl or Alt, so menu mnemonics and shortcuts pass.
bool eTextoDigitado(const QKeyEvent& tecla) {
    // Shift, the keypad and AltGr's group switch take part in ordinary typing; with another
    // modifier held, the key is not text.
    const Qt::KeyboardModifiers livres =
        Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier;
    const QString texto = tecla.text();
    // Half of a surrogate pair is not printable by itself, so surrogates are let through for
    // characters such as emoji. Control characters fail: Return, Backspace and Tab are not typed
    // text.
    return !texto.isEmpty() && !(tecla.modifiers() & ~livres) &&
           std::all_of(texto.begin(), texto.end(),
                       [](QChar c) { return c.isPrint() || c.isSurrogate(); });
}

// A menu shows what follows the tab in its shortcut column. It is a caption alone: the action gets
// no shortcut, and keyPressEvent handles the key.
QString comAtalho(const QString& texto, QKeySequence::StandardKey tecla) {
    return texto + QLatin1Char('\t') + QKeySequence(tecla).toString(QKeySequence::NativeText);
}

} // namespace

MemoRegistro::MemoRegistro(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::StyledPanel);
    // Lines wrap at the viewport's width, so there is nothing to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // One step is one screen row, since the bar's values are row numbers.
    verticalScrollBar()->setSingleStep(1);
}

// Deleting the cached layouts needs the full QTextLayout type, which is included here.
MemoRegistro::~MemoRegistro() = default;

void MemoRegistro::mostrarRegistro(const RegistroMonitor* registro) {
    m_registro = registro;
    m_entradasVistas = registro ? registro->primeira() : 0;
}

qint64 MemoRegistro::codigoDeTexto(const QString& texto) {
    m_proprias.push_back(texto);
    return codigoPropria(m_proprias.size() - 1);
}

void MemoRegistro::acrescentarLinha(const QString& linha) {
    if (m_linhas.empty())
        esquecerDisposicoes(0); // the empty log's line counted as empty
    m_linhas.push_back(codigoDeTexto(linha));
    emit linhasMudaram();
}

void MemoRegistro::entradasNovas() {
    if (!m_registro || m_registro->fim() <= m_entradasVistas)
        return;
    if (m_linhas.empty())
        esquecerDisposicoes(0);
    for (qint64 n = std::max(m_entradasVistas, m_registro->primeira()); n < m_registro->fim(); ++n)
        m_linhas.push_back(n);
    m_entradasVistas = m_registro->fim();
    emit linhasMudaram();
}

void MemoRegistro::ultimaEntradaMudou() {
    if (!m_registro || m_registro->quantidade() == 0)
        return;
    const qint64 ultima = m_registro->fim() - 1;
    // Entries go down the view in order; lines typed below the last are few.
    for (qsizetype i = quantidadeLinhas() - 1; i >= 0; --i) {
        const qint64 codigo = m_linhas[std::size_t(i)];
        if (codigo >= 0 && codigo < ultima)
            return;
        if (codigo != ultima)
            continue;
        for (Posicao* p : {&m_cursor, &m_ancora})
            if (p->linha == i)
                p->coluna = std::min(p->coluna, comprimentoDa(i));
        m_disposicoes.erase(i);
        if (std::size_t(i) < m_fileiras.size())
            m_fileiras[std::size_t(i)] = 0;
        m_primeirasValidas = std::min(m_primeirasValidas, i);
        viewport()->update();
        emit linhasMudaram();
        return;
    }
}

void MemoRegistro::antigasDescartadas() {
    if (!m_registro)
        return;
    // The lines down to the last entry that left go, the operator's among them.
    const qint64 primeira = m_registro->primeira();
    qsizetype saem = 0;
    for (qsizetype i = 0; i < quantidadeLinhas(); ++i) {
        const qint64 codigo = m_linhas[std::size_t(i)];
        if (codigo >= primeira)
            break;
        if (codigo >= 0 || codigo == LinhaDaNota)
            saem = i + 1;
    }
    m_entradasVistas = std::max(m_entradasVistas, primeira);
    const bool noFim = mostraOFim();
    const qsizetype fileirasQueSaem = primeiraFileira(saem);
    trocarLinhas(0, saem, {LinhaDaNota});
    for (Posicao* p : {&m_cursor, &m_ancora}) {
        if (p->linha < saem)
            *p = Posicao{};
        else
            p->linha -= saem - 1;
    }
    QScrollBar* barra = verticalScrollBar();
    const int topo = barra->value();
    ajustarBarra();
    barra->setValue(int(std::max<qsizetype>(0, topo - fileirasQueSaem + 1)));
    atualizar(noFim);
    viewport()->update();
    emit linhasMudaram();
}

void MemoRegistro::entradasMudaram() {
    const bool noFim = mostraOFim();
    esquecerDisposicoes(0);
    atualizar(noFim);
    viewport()->update();
    emit linhasMudaram();
}

void MemoRegistro::limpar() {
    m_linhas = {};
    m_proprias = {};
    m_entradasVistas = m_registro ? m_registro->fim() : 0;
    m_cursor = m_ancora = Posicao{};
    esquecerDisposicoes(0);
    m_fileirasMostradas = 0;
    atualizar(true);
    viewport()->update();
    emit linhasMudaram();
}

void MemoRegistro::trocarLinhas(qsizetype de, qsizetype ate, const std::vector<qint64>& novas) {
    for (qsizetype i = de; i < ate; ++i) {
        const qint64 codigo = m_linhas[std::size_t(i)];
        if (codigo < LinhaDaNota)
            m_proprias[std::size_t(-2 - codigo)] = QString();
    }
    m_linhas.erase(m_linhas.begin() + de, m_linhas.begin() + ate);
    m_linhas.insert(m_linhas.begin() + de, novas.begin(), novas.end());
    // The other lines keep their row counts: only the first rows below move.
    if (m_fileiras.size() > std::size_t(de)) {
        m_fileiras.erase(m_fileiras.begin() + de,
                         m_fileiras.begin() +
                             std::min<qsizetype>(ate, qsizetype(m_fileiras.size())));
        m_fileiras.insert(m_fileiras.begin() + de, novas.size(), 0);
    }
    m_primeirasValidas = std::min(m_primeirasValidas, de);
    std::erase_if(m_disposicoes, [de](const auto& par) { return par.first >= de; });
}

qsizetype MemoRegistro::comprimentoDa(qsizetype linha) const {
    if (linha < 0 || linha >= quantidadeLinhas())
        return 0;
    return this->linha(linha).size();
}

QString MemoRegistro::linha(qsizetype indice) const {
    if (indice < 0 || indice >= quantidadeLinhas())
        return {};
    const qint64 codigo = m_linhas[std::size_t(indice)];
    if (codigo >= 0)
        return m_registro ? m_registro->linha(codigo) : QString();
    if (codigo == LinhaDaNota)
        return m_registro ? m_registro->nota() : QString();
    return m_proprias[std::size_t(-2 - codigo)];
}

QStringList MemoRegistro::linhas() const {
    QStringList todas;
    for (qsizetype i = 0; i < quantidadeLinhas(); ++i)
        todas.append(linha(i));
    return todas;
}

MemoRegistro::Posicao MemoRegistro::fimDoTexto() const {
    const qsizetype ultima = linhasComCursor() - 1;
    return {ultima, comprimentoDa(ultima)};
}

void MemoRegistro::atualizar(bool noFim) {
    ajustarBarra();
    // Scrolling moves what is drawn already; only rows new to the view are drawn.
    if (noFim)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // Rows of the lines themselves: the caret's line of an empty log is no
    // row of text, so the first line after a clearing is new to the view.
    const qsizetype total = primeiraFileira(quantidadeLinhas());
    const qsizetype novas = std::min(m_fileirasMostradas, total);
    m_fileirasMostradas = total;
    const qsizetype emVista = novas - verticalScrollBar()->value();
    if (emVista <= linhasVisiveis()) {
        const int y = Margem + int(std::max<qsizetype>(0, emVista)) * espacoEntreFileiras();
        viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
    }
}

// Also true when all rows fit, as value and maximum are then both 0; a log that starts short
// therefore follows its end.
bool MemoRegistro::mostraOFim() const {
    return verticalScrollBar()->value() == verticalScrollBar()->maximum();
}

// One height serves all rows: layouts place their rows by it, and row numbers turn into pixels by
// multiplying with it.
int MemoRegistro::espacoEntreFileiras() const {
    return fontMetrics().lineSpacing();
}

int MemoRegistro::fundoDoTexto() const {
    return viewport()->height() - Margem;
}

int MemoRegistro::linhasVisiveis() const {
    // Counts whole rows between the margins: 100 pixels with rows of 15 give 6. The minimum of 1
    // keeps page steps and scrolling meaningful in a tiny window.
    return std::max(1, (fundoDoTexto() - Margem) / espacoEntreFileiras());
}

qreal MemoRegistro::larguraDoTexto() const {
    return std::max(1, viewport()->width() - 2 * Margem);
}

// Drops what depends on `linha` and the lines after it; 0 or less drops everything. Must be called
// after a change to existing text, or old layouts would be drawn.
void MemoRegistro::esquecerDisposicoes(qsizetype linha) {
    if (linha <= 0) {
        m_disposicoes.clear();
        m_fileiras.clear();
    } else {
        std::erase_if(m_disposicoes, [linha](const auto& par) { return par.first >= linha; });
        m_fileiras.resize(std::min<std::size_t>(m_fileiras.size(), std::size_t(linha)));
    }
    m_primeirasValidas = std::min(m_primeirasValidas, std::max<qsizetype>(0, linha));
}

void MemoRegistro::conferirLargura() const {
    if (larguraDoTexto() == m_larguraDisposta)
        return;
    m_larguraDisposta = larguraDoTexto();
    const QFontMetricsF medidas(font());
    for (int c = ' '; c < 127; ++c)
        m_avancos[std::size_t(c)] = medidas.horizontalAdvance(QLatin1Char(char(c)));
    qreal digito = 0;
    for (char c = '0'; c <= '9'; ++c)
        digito = std::max(digito, m_avancos[std::size_t(c)]);
    m_larguraHorario = 9 * digito + 2 * m_avancos[':'] + m_avancos['.'] + m_avancos[' '];
    const_cast<MemoRegistro*>(this)->esquecerDisposicoes(0);
}

QTextLayout* MemoRegistro::disposicao(qsizetype linha) const {
    // Must come before the reference below is taken, since a new width clears the map it points
    // into.
    conferirLargura();
    // The reference creates an empty slot on the first request, and the layout is built into it.
    // The pointer returned belongs to the cache and dies when the line is dropped from it.
    std::unique_ptr<QTextLayout>& guardada = m_disposicoes[linha];
    if (guardada)
        return guardada.get();
    guardada = std::make_unique<QTextLayout>(this->linha(linha), font());
    ++m_disposicoesFeitas;
    QTextOption opcao;
    // Qt breaks a long run without a word boundary in time that grows with
    // the square of its length; past this, any place will do.
    constexpr qsizetype LimiteQuebraEmPalavras = 8192;
    opcao.setWrapMode(guardada->text().size() > LimiteQuebraEmPalavras
                          ? QTextOption::WrapAnywhere
                          : QTextOption::WrapAtWordBoundaryOrAnywhere);
    guardada->setTextOption(opcao);
    guardada->setCacheEnabled(true);
    const int espaco = espacoEntreFileiras();
    int y = 0;
    guardada->beginLayout();
    // Rows are laid at multiples of the common spacing rather than at their own heights, so row n
    // of a line lies n spacings below its top.
    for (QTextLine fileira = guardada->createLine(); fileira.isValid();
         fileira = guardada->createLine(), y += espaco) {
        fileira.setLineWidth(m_larguraDisposta);
        fileira.setPosition(QPointF(0, y));
    }
    guardada->endLayout();
    // The layout has the last word on the rows a line takes.
    const int fileiras = std::max(1, guardada->lineCount());
    if (std::size_t(linha) < m_fileiras.size() && m_fileiras[std::size_t(linha)] != fileiras) {
        m_fileiras[std::size_t(linha)] = fileiras;
        m_primeirasValidas = std::min(m_primeirasValidas, linha + 1);
    }
    return guardada.get();
}

int MemoRegistro::fileirasDa(qsizetype linha) const {
    conferirLargura();
    if (m_fileiras.size() <= std::size_t(linha))
        m_fileiras.resize(std::size_t(linhasComCursor()), 0);
    int& fileiras = m_fileiras[std::size_t(linha)];
    if (fileiras > 0)
        return fileiras;
    // Most entries are short: adding up their advances is much cheaper than
    // measuring them, and measuring much cheaper than laying them out.
    // Kerning moves a run's width a little from that sum; the slack covers it.
    const qreal somada = larguraSomada(linha);
    if (somada >= 0 && somada * 1.02 + 2 < m_larguraDisposta)
        return fileiras = 1;
    constexpr qsizetype CurtaParaMedir = 512;
    const QString texto = this->linha(linha);
    if (somada < 0 && texto.size() <= CurtaParaMedir &&
        fontMetrics().horizontalAdvance(texto) + 1 < m_larguraDisposta)
        return fileiras = 1;
    disposicao(linha);
    return m_fileiras[std::size_t(linha)] = std::max(1, m_disposicoes[linha]->lineCount());
}

qreal MemoRegistro::larguraSomada(qsizetype linha) const {
    const auto somar = [this](const auto& texto) -> qreal {
        constexpr qsizetype CurtaParaSomar = 512;
        if (texto.size() > CurtaParaSomar)
            return -1;
        qreal largura = 0;
        for (const auto c : texto) {
            unsigned u;
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, QChar>)
                u = c.unicode();
            else
                u = static_cast<unsigned char>(c);
            if (u < ' ' || u >= 127)
                return -1;
            largura += m_avancos[u];
        }
        return largura;
    };
    if (linha < 0 || linha >= quantidadeLinhas())
        return 0;
    const qint64 codigo = m_linhas[std::size_t(linha)];
    if (codigo >= 0 && m_registro) {
        const qreal largura = somar(m_registro->texto(codigo));
        return largura >= 0 && m_registro->mostraHorario() ? largura + m_larguraHorario : largura;
    }
    const QString texto = this->linha(linha);
    return somar(QStringView(texto));
}

qsizetype MemoRegistro::primeiraFileira(qsizetype linha) const {
    conferirLargura();
    linha = std::clamp<qsizetype>(linha, 0, linhasComCursor());
    if (m_primeiras.size() < std::size_t(linha) + 1)
        m_primeiras.resize(std::size_t(linhasComCursor()) + 1, 0);
    // After an edit near the top every later line is summed again: counts
    // already known are read straight, the rest measured.
    for (; m_primeirasValidas < linha; ++m_primeirasValidas) {
        const auto i = std::size_t(m_primeirasValidas);
        const int contadas = i < m_fileiras.size() ? m_fileiras[i] : 0;
        m_primeiras[i + 1] =
            m_primeiras[i] + (contadas > 0 ? contadas : fileirasDa(m_primeirasValidas));
    }
    return m_primeiras[std::size_t(linha)];
}

qsizetype MemoRegistro::linhaDaFileira(qsizetype fileira) const {
    const qsizetype n = linhasComCursor();
    // Extends the sums to all lines first, as the binary search reads the whole range.
    primeiraFileira(n);
    const auto inicio = m_primeiras.begin();
    const auto depois = std::upper_bound(inicio, inicio + n + 1, fileira);
    return std::clamp<qsizetype>((depois - inicio) - 1, 0, n - 1);
}

void MemoRegistro::limitarCache(qsizetype primeira, qsizetype ultima) const {
    // Layouts are kept for the lines in view and a little around them.
    constexpr std::size_t MaximoGuardadas = 256;
    constexpr qsizetype Folga = 32;
    if (m_disposicoes.size() <= MaximoGuardadas)
        return;
    // The lines in view are kept, which linhasEmVista relies on: it has already collected pointers
    // to their layouts.
    std::erase_if(m_disposicoes, [&](const auto& par) {
        return par.first < primeira - Folga || par.first > ultima + Folga;
    });
}

// Returns the lines that touch the view, with their tops in viewport pixels. The layout pointers
// are borrowed from the cache, so use them before the text, width or font changes.
std::vector<MemoRegistro::LinhaEmVista> MemoRegistro::linhasEmVista() const {
    std::vector<LinhaEmVista> vistas;
    const int fundo = fundoDoTexto();
    const int espaco = espacoEntreFileiras();
    const qsizetype topoFileira = verticalScrollBar()->value();
    qsizetype i = linhaDaFileira(topoFileira);
    // The first line may begin above the view. If the view starts at row 6 and the line at row 4,
    // its top lies two rows above the margin.
    int topo = Margem - int(topoFileira - primeiraFileira(i)) * espaco;
    for (; i < linhasComCursor() && topo < fundo; ++i) {
        QTextLayout* d = disposicao(i);
        vistas.push_back({i, topo, d});
        topo += fileirasDa(i) * espaco;
    }
    if (!vistas.empty())
        limitarCache(vistas.front().indice, vistas.back().indice);
    return vistas;
}

QStringList MemoRegistro::fileirasEmVista() const {
    QStringList fileiras;
    const int fundo = fundoDoTexto();
    for (const LinhaEmVista& vista : linhasEmVista()) {
        const QTextLayout& d = *vista.disposicao;
        for (int n = 0; n < d.lineCount(); ++n) {
            const QTextLine fileira = d.lineAt(n);
            const qreal y = vista.topo + fileira.y();
            // A wrapped line can start above the view, so its rows are tested one by one.
            if (y >= Margem && y < fundo)
                fileiras.append(d.text().mid(fileira.textStart(), fileira.textLength()));
        }
    }
    return fileiras;
}

void MemoRegistro::ajustarBarra() {
    QScrollBar* barra = verticalScrollBar();
    const int visiveis = linhasVisiveis();
    barra->setPageStep(visiveis);
    // The last position shows the final page, not a single row: 50 rows with 10 visible give a
    // maximum of 40.
    barra->setRange(0, int(std::max<qsizetype>(0, primeiraFileira(linhasComCursor()) - visiveis)));
}

// Scrolls as little as possible. With 10 rows visible from row 0, a caret on row 12 moves the bar
// to 3, so that it becomes the last visible row. The bar clamps to its range, which must be
// current.
void MemoRegistro::garantirVisivel(Posicao posicao) {
    const QTextLine atual = disposicao(posicao.linha)->lineForTextPosition(int(posicao.coluna));
    const qsizetype fileira =
        primeiraFileira(posicao.linha) + (atual.isValid() ? atual.lineNumber() : 0);
    QScrollBar* barra = verticalScrollBar();
    if (fileira < barra->value())
        barra->setValue(int(fileira));
    else if (fileira >= barra->value() + linhasVisiveis())
        barra->setValue(int(fileira - linhasVisiveis() + 1));
}

void MemoRegistro::paintEvent(QPaintEvent* event) {
    const QRect area = event->rect();
    QPainter pintor(viewport());
    pintor.setPen(palette().color(QPalette::Text));
    const QPalette::ColorGroup grupo = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const auto [inicio, fim] = selecao();
    for (const LinhaEmVista& vista : linhasEmVista()) {
        const QPointF origem(Margem, vista.topo);
        QTextLayout& d = *vista.disposicao;
        const int altura = std::max(1, d.lineCount()) * espacoEntreFileiras();
        if (vista.topo + altura <= area.top() || vista.topo > area.bottom())
            continue;
        QList<QTextLayout::FormatRange> marcas;
        if (temSelecao() && vista.indice >= inicio.linha && vista.indice <= fim.linha) {
            QTextLayout::FormatRange marca;
            marca.start = int(vista.indice == inicio.linha ? inicio.coluna : 0);
            marca.length =
                int(vista.indice == fim.linha ? fim.coluna : d.text().size()) - marca.start;
            marca.format.setBackground(palette().brush(grupo, QPalette::Highlight));
            marca.format.setForeground(palette().brush(grupo, QPalette::HighlightedText));
            marcas.append(marca);
            if (vista.indice < fim.linha) {
                // The line's end is selected too: a blank's width shows it.
                const QTextLine ultima = d.lineAt(d.lineCount() - 1);
                const qreal x = ultima.cursorToX(int(d.text().size()));
                pintor.fillRect(QRectF(origem + QPointF(x, ultima.y()),
                                       QSizeF(fontMetrics().horizontalAdvance(QLatin1Char(' ')),
                                              espacoEntreFileiras())),
                                marca.format.background());
            }
        }
        // The clip is in the painter's coordinates; the layout shifts it by its origin.
        d.draw(&pintor, origem, marcas, QRectF(area));
        if (hasFocus() && vista.indice == m_cursor.linha)
            d.drawCursor(&pintor, origem, int(m_cursor.coluna));
    }
}

void MemoRegistro::resizeEvent(QResizeEvent* event) {
    // Read before the bar is adjusted: rewrapping changes the row count, and a view at the end
    // should stay there.
    const bool noFim = mostraOFim();
    QAbstractScrollArea::resizeEvent(event);
    atualizar(noFim);
    viewport()->update();
}

void MemoRegistro::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_larguraDisposta = -1; // the advances are measured again
        esquecerDisposicoes(0);
        atualizar(mostraOFim());
        viewport()->update();
    }
}

// The caret is drawn only while the log has focus.
void MemoRegistro::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(retanguloDoCursor());
}

void MemoRegistro::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update(retanguloDoCursor());
}

// `dy` is in rows, as the bar's values are, and negative when the view moves towards the end. A
// jump of a page or more leaves nothing to reuse.
void MemoRegistro::scrollContentsBy(int, int dy) {
    if (std::abs(dy) >= linhasVisiveis()) {
        viewport()->update();
        return;
    }
    // What stays in view moves as it is; the rows that come in are drawn,
    // with those that cross the bottom margin.
    const int espaco = espacoEntreFileiras();
    const int altura = viewport()->height();
    viewport()->scroll(0, dy * espaco, QRect(0, Margem, viewport()->width(), altura - Margem));
    // One row more than the distance is redrawn, for the row cut by the bottom margin: moving on
    // by 1 with rows of 15 repaints from 30 pixels above the margin. Moving back, the strip
    // uncovered at the top is repainted by the scroll call.
    const int y = fundoDoTexto() - (std::abs(dy) + 1) * espaco;
    viewport()->update(0, y, viewport()->width(), altura - y);
}

MemoRegistro::Posicao MemoRegistro::mover(Posicao de, Movimento movimento) const {
    switch (movimento) {
    case Movimento::CaractereAnterior:
        if (de.coluna > 0) {
            const QString texto = linha(de.linha);
            qsizetype coluna = de.coluna - 1;
            if (coluna > 0 && texto[coluna].isLowSurrogate() && texto[coluna - 1].isHighSurrogate())
                --coluna;
            return {de.linha, coluna};
        }
        return de.linha > 0 ? Posicao{de.linha - 1, comprimentoDa(de.linha - 1)} : de;
    case Movimento::CaractereSeguinte:
        if (de.coluna < comprimentoDa(de.linha)) {
            const QString texto = linha(de.linha);
            const qsizetype i = de.coluna;
            const bool par =
                i + 1 < texto.size() && texto[i].isHighSurrogate() && texto[i + 1].isLowSurrogate();
            return {de.linha, de.coluna + (par ? 2 : 1)};
        }
        return de.linha + 1 < linhasComCursor() ? Posicao{de.linha + 1, 0} : de;
    case Movimento::FileiraAnterior:
        return moverFileira(de, -1);
    case Movimento::FileiraSeguinte:
        return moverFileira(de, 1);
    case Movimento::PaginaAnterior:
    case Movimento::PaginaSeguinte:
        for (int i = linhasVisiveis(); i > 0; --i)
            de = moverFileira(de, movimento == Movimento::PaginaAnterior ? -1 : 1);
        return de;
    case Movimento::InicioLinha:
        return {de.linha, 0};
    case Movimento::FimLinha:
        return {de.linha, comprimentoDa(de.linha)};
    case Movimento::InicioTexto:
        return {};
    case Movimento::FimTexto:
        return fimDoTexto();
    }
    return de;
}

// Up and down go by rows on screen, keeping the caret's x where it can.
MemoRegistro::Posicao MemoRegistro::moverFileira(Posicao de, int sentido) const {
    auto d = disposicao(de.linha);
    const QTextLine atual = d->lineForTextPosition(int(de.coluna));
    // The x comes from the current column on each move. After passing a short row, the caret goes
    // on from that row's end.
    const qreal x = atual.isValid() ? atual.cursorToX(int(de.coluna)) : 0;
    int fileira = (atual.isValid() ? atual.lineNumber() : 0) + sentido;
    qsizetype linha = de.linha;
    if (fileira < 0) {
        if (linha == 0)
            return de;
        d = disposicao(--linha);
        // Going up enters the previous line at its last wrapped row; going down enters the next at
        // its first.
        fileira = d->lineCount() - 1;
    } else if (fileira >= d->lineCount()) {
        if (linha + 1 >= linhasComCursor())
            return de;
        d = disposicao(++linha);
        fileira = 0;
    }
    return {linha, d->lineAt(fileira).xToCursor(x)};
}

// Takes the first row whose bottom lies below the point, so a point above the view gives the first
// row checked. A point below them all gives the last row of the last line in view.
MemoRegistro::Posicao MemoRegistro::posicaoEm(QPoint ponto) const {
    const std::vector<LinhaEmVista> vistas = linhasEmVista();
    const int espaco = espacoEntreFileiras();
    for (const LinhaEmVista& vista : vistas) {
        const QTextLayout& d = *vista.disposicao;
        // Comparing addresses works because the loop variable refers to the vector's own elements.
        const bool ultimaEmVista = &vista == &vistas.back();
        for (int n = 0; n < d.lineCount(); ++n) {
            const QTextLine fileira = d.lineAt(n);
            const bool ultimaFileira = ultimaEmVista && n == d.lineCount() - 1;
            if (ponto.y() < vista.topo + fileira.y() + espaco || ultimaFileira)
                return {vista.indice, fileira.xToCursor(ponto.x() - Margem)};
        }
    }
    return fimDoTexto();
}

// Null when the caret's line is out of view.
QRect MemoRegistro::retanguloDoCursor() const {
    for (const LinhaEmVista& vista : linhasEmVista()) {
        if (vista.indice != m_cursor.linha)
            continue;
        const QTextLine fileira = vista.disposicao->lineForTextPosition(int(m_cursor.coluna));
        if (!fileira.isValid())
            break;
        const int x = Margem + int(fileira.cursorToX(int(m_cursor.coluna)));
        return {x, vista.topo + int(fileira.y()), 1, espacoEntreFileiras()};
    }
    return {};
}

std::pair<MemoRegistro::Posicao, MemoRegistro::Posicao> MemoRegistro::selecao() const {
    // Selecting backwards leaves the anchor after the caret; callers get the pair in text order.
    return {std::min(m_ancora, m_cursor), std::max(m_ancora, m_cursor)};
}

QString MemoRegistro::textoSelecionado() const {
    const auto [inicio, fim] = selecao();
    QString texto;
    for (qsizetype i = inicio.linha; i <= fim.linha && i < quantidadeLinhas(); ++i) {
        const qsizetype de = i == inicio.linha ? inicio.coluna : 0;
        const qsizetype ate = i == fim.linha ? fim.coluna : comprimentoDa(i);
        if (i > inicio.linha)
            texto += QLatin1Char('\n');
        texto += QStringView(linha(i)).sliced(de, ate - de);
    }
    return texto;
}

// Without a selection the clipboard keeps what it had.
void MemoRegistro::copiar() const {
    if (temSelecao())
        QGuiApplication::clipboard()->setText(textoSelecionado());
}

// The view stays where it is, although the caret goes to the end.
void MemoRegistro::selecionarTudo() {
    m_ancora = Posicao{};
    m_cursor = fimDoTexto();
    viewport()->update();
}

void MemoRegistro::colocarCursor(Posicao posicao, bool estender) {
    m_cursor = posicao;
    // Moving the anchor along ends the selection; leaving it in place stretches the selection to
    // the new caret.
    if (!estender)
        m_ancora = posicao;
    garantirVisivel(posicao);
    viewport()->update();
}

void MemoRegistro::substituir(Posicao inicio, Posicao fim, const QString& texto) {
    if (m_linhas.empty())
        acrescentarLinha(QString()); // the empty log's line, made real
    // The lines from `inicio` to `fim` become one, then the new text's line
    // breaks split it again. Edited lines are the view's own from then on.
    const QString junto =
        linha(inicio.linha).left(inicio.coluna) + texto + linha(fim.linha).mid(fim.coluna);
    std::vector<qint64> novas;
    for (const QString& parte : junto.split(QLatin1Char('\n')))
        novas.push_back(codigoDeTexto(parte));
    trocarLinhas(inicio.linha, fim.linha + 1, novas);

    const QStringList partes = texto.split(QLatin1Char('\n'));
    const qsizetype quebras = partes.size() - 1;
    m_cursor = m_ancora = {inicio.linha + quebras,
                           (quebras == 0 ? inicio.coluna : 0) + partes.back().size()};
    ajustarBarra();
    garantirVisivel(m_cursor);
    viewport()->update();
    emit linhasMudaram();
}

void MemoRegistro::inserir(const QString& texto) {
    const auto [inicio, fim] = selecao();
    substituir(inicio, fim, texto);
}

void MemoRegistro::apagar(Movimento para) {
    if (temSelecao()) {
        inserir(QString());
        return;
    }
    // At the start of a line the previous character is the end of the line above, so deleting back
    // joins the two. At the text's edge both positions are equal and no text is removed.
    const Posicao outra = mover(m_cursor, para);
    substituir(std::min(m_cursor, outra), std::max(m_cursor, outra), QString());
}

bool MemoRegistro::event(QEvent* event) {
    // Keys the log takes are not shortcuts of the window while it has focus.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* tecla = static_cast<QKeyEvent*>(event);
        if (eTextoDigitado(*tecla) || tecla->matches(QKeySequence::Copy) ||
            tecla->matches(QKeySequence::SelectAll)) {
            // An accepted override makes Qt send the key on as an ordinary key press, which
            // keyPressEvent then handles.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void MemoRegistro::keyPressEvent(QKeyEvent* event) {
    // Each movement appears twice, plain and selecting; the flag tells colocarCursor whether to
    // keep the anchor. Matching standard keys follows the platform's bindings.
    static constexpr std::array<std::tuple<QKeySequence::StandardKey, Movimento, bool>, 20>
        Movimentos{{
            {QKeySequence::MoveToPreviousChar, Movimento::CaractereAnterior, false},
            {QKeySequence::SelectPreviousChar, Movimento::CaractereAnterior, true},
            {QKeySequence::MoveToNextChar, Movimento::CaractereSeguinte, false},
            {QKeySequence::SelectNextChar, Movimento::CaractereSeguinte, true},
            {QKeySequence::MoveToPreviousLine, Movimento::FileiraAnterior, false},
            {QKeySequence::SelectPreviousLine, Movimento::FileiraAnterior, true},
            {QKeySequence::MoveToNextLine, Movimento::FileiraSeguinte, false},
            {QKeySequence::SelectNextLine, Movimento::FileiraSeguinte, true},
            {QKeySequence::MoveToPreviousPage, Movimento::PaginaAnterior, false},
            {QKeySequence::SelectPreviousPage, Movimento::PaginaAnterior, true},
            {QKeySequence::MoveToNextPage, Movimento::PaginaSeguinte, false},
            {QKeySequence::SelectNextPage, Movimento::PaginaSeguinte, true},
            {QKeySequence::MoveToStartOfLine, Movimento::InicioLinha, false},
            {QKeySequence::SelectStartOfLine, Movimento::InicioLinha, true},
            {QKeySequence::MoveToEndOfLine, Movimento::FimLinha, false},
            {QKeySequence::SelectEndOfLine, Movimento::FimLinha, true},
            {QKeySequence::MoveToStartOfDocument, Movimento::InicioTexto, false},
            {QKeySequence::SelectStartOfDocument, Movimento::InicioTexto, true},
            {QKeySequence::MoveToEndOfDocument, Movimento::FimTexto, false},
            {QKeySequence::SelectEndOfDocument, Movimento::FimTexto, true},
        }};
    if (event->matches(QKeySequence::Copy))
        return copiar();
    if (event->matches(QKeySequence::SelectAll))
        return selecionarTudo();
    for (const auto& [tecla, movimento, estende] : Movimentos)
        if (event->matches(tecla))
            return colocarCursor(mover(m_cursor, movimento), estende);
    switch (event->key()) {
    case Qt::Key_Backspace:
        return apagar(Movimento::CaractereAnterior);
    case Qt::Key_Delete:
        return apagar(Movimento::CaractereSeguinte);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return inserir(QStringLiteral("\n"));
    default:
        break;
    }
    if (eTextoDigitado(*event))
        return inserir(event->text());
    // Keys the log has no use for go on to the parent widget.
    event->ignore();
}

void MemoRegistro::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    m_arrastando = true;
    // With Shift held the anchor stays, so a click extends the selection from where it began.
    colocarCursor(posicaoEm(event->position().toPoint()),
                  event->modifiers().testFlag(Qt::ShiftModifier));
}

void MemoRegistro::mouseMoveEvent(QMouseEvent* event) {
    if (!m_arrastando || !(event->buttons() & Qt::LeftButton))
        return QAbstractScrollArea::mouseMoveEvent(event);
    // Dragging past the top or bottom edge brings the next line into view.
    const QPoint ponto = event->position().toPoint();
    QScrollBar* barra = verticalScrollBar();
    if (ponto.y() < 0)
        barra->setValue(barra->value() - 1);
    else if (ponto.y() >= viewport()->height())
        barra->setValue(barra->value() + 1);
    // The bar has moved by now, so the point is looked up in the scrolled view and the selection
    // grows with it.
    colocarCursor(posicaoEm(ponto), true);
}

void MemoRegistro::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseReleaseEvent(event);
    m_arrastando = false;
    QClipboard* areaDeTransferencia = QGuiApplication::clipboard();
    // Where the platform has a separate mouse selection, as X11 does, selected text goes there
    // without touching the ordinary clipboard.
    if (temSelecao() && areaDeTransferencia->supportsSelection())
        areaDeTransferencia->setText(textoSelecionado(), QClipboard::Selection);
}

void MemoRegistro::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copiar = menu.addAction(comAtalho(QStringLiteral("&Copiar"), QKeySequence::Copy), this,
                                     &MemoRegistro::copiar);
    copiar->setEnabled(temSelecao());
    menu.addAction(comAtalho(QStringLiteral("Selecionar tudo"), QKeySequence::SelectAll), this,
                   &MemoRegistro::selecionarTudo);
    if (!m_acoesDoMenu.isEmpty()) {
        menu.addSeparator();
        // The menu does not take ownership of these actions, so they outlive it.
        menu.addActions(m_acoesDoMenu);
    }
    menu.exec(event->globalPos());
}

void MemoRegistro::inputMethodEvent(QInputMethodEvent* event) {
    // Just the committed text enters the log; text still being composed is not shown.
    if (!event->commitString().isEmpty())
        inserir(event->commitString());
    event->accept();
}

QVariant MemoRegistro::inputMethodQuery(Qt::InputMethodQuery consulta) const {
    switch (consulta) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // Tells the input method where the caret is, so that it can place its candidate window
        // beside it.
        return QRectF(retanguloDoCursor());
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(consulta);
    }
}
