#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QStringList>

#include "sessao/registromonitor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <vector>

class QAction;
class QTextLayout;

// The monitor's log on screen. Its lines are the log's entries, read from the
// log itself (no second copy), and the lines the operator typed or edited,
// which the view keeps as its own text; nothing reads those back. A text
// document would spend several hundred bytes on each line of a long log, so
// only the lines in view are laid out (wrapped at the width), drawn and hit by
// the mouse; their layouts are kept until the width changes. The scroll bar
// counts rows, so the end of a line taller than the view can be shown; each
// line's row count is kept too, and a short line is counted by adding up its
// characters' widths rather than by laying it out.
class MemoRegistro : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Space between the frame and the text, on every side.
    static constexpr int Margem = 4;

    struct Posicao {
        qsizetype linha = 0;
        qsizetype coluna = 0;
        auto operator<=>(const Posicao&) const = default;
    };

    explicit MemoRegistro(QWidget* parent = nullptr);
    ~MemoRegistro() override;

    // The log whose entries the view shows (not taken over). The view
    // follows it through entradasNovas() and the other calls below.
    void mostrarRegistro(const RegistroMonitor* registro);
    // Adds a line of the view's own below the last one. The view catches up
    // at atualizar().
    void acrescentarLinha(const QString& linha);
    // The log's entries past those already shown go below the last line.
    void entradasNovas();
    // The log's last entry says something new.
    void ultimaEntradaMudou();
    // The log dropped its oldest entries: their lines go, and above the rest
    // the log's note says how many went.
    void antigasDescartadas();
    // Every entry reads differently (the times shown or not).
    void entradasMudaram();
    // Leaves no line at all.
    void limpar();
    qsizetype quantidadeLinhas() const { return qsizetype(m_linhas.size()); }
    QString linha(qsizetype indice) const;
    QStringList linhas() const;
    QString toPlainText() const { return linhas().join(QLatin1Char('\n')); }

    // Fits the scroll bar to the lines, shows the last ones if `noFim`, and
    // redraws.
    void atualizar(bool noFim);
    bool mostraOFim() const;

    // The rows on screen, top to bottom, as the lines in view wrap.
    QStringList fileirasEmVista() const;
    // How many times a line was laid out: the costly step of a paint.
    qsizetype disposicoesFeitas() const { return m_disposicoesFeitas; }

    QString textoSelecionado() const;
    void copiar() const;
    void selecionarTudo();

    // Entries of the window that holds the log, shown in its context menu
    // below the memo's own.
    void acrescentarAoMenu(QList<QAction*> acoes) { m_acoesDoMenu += acoes; }

signals:
    void linhasMudaram();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery consulta) const override;

private:
    enum class Movimento {
        CaractereAnterior,
        CaractereSeguinte,
        FileiraAnterior,
        FileiraSeguinte,
        PaginaAnterior,
        PaginaSeguinte,
        InicioLinha,
        FimLinha,
        InicioTexto,
        FimTexto,
    };
    struct LinhaEmVista {
        qsizetype indice;
        int topo;
        QTextLayout* disposicao;
    };

    // What each line of the view is: an entry of the log by its number, the
    // log's note, or text of the view's own.
    static constexpr qint64 LinhaDaNota = -1;
    static qint64 codigoPropria(std::size_t indice) { return -2 - qint64(indice); }
    qint64 codigoDeTexto(const QString& texto);
    void trocarLinhas(qsizetype de, qsizetype ate, const std::vector<qint64>& novas);
    qsizetype comprimentoDa(qsizetype linha) const;
    // A line's width by its characters' advances, or -1 where that is not
    // safe (a character outside ASCII, a long line).
    qreal larguraSomada(qsizetype linha) const;
    // An empty log still has a line for the caret to stand on.
    qsizetype linhasComCursor() const { return std::max<qsizetype>(1, quantidadeLinhas()); }
    Posicao fimDoTexto() const;

    int espacoEntreFileiras() const;
    // Rows whose top is below this are not drawn.
    int fundoDoTexto() const;
    int linhasVisiveis() const;
    qreal larguraDoTexto() const;
    // A new width (or font) voids every layout and row count.
    void conferirLargura() const;
    // The line laid out at the current width; kept for the next paint.
    QTextLayout* disposicao(qsizetype linha) const;
    int fileirasDa(qsizetype linha) const;
    // The first row of `linha` counted from the top of the log; the row count
    // of the whole log for the line after the last.
    qsizetype primeiraFileira(qsizetype linha) const;
    qsizetype linhaDaFileira(qsizetype fileira) const;
    // Forget layouts and row counts from `linha` on (all of them: 0).
    void esquecerDisposicoes(qsizetype linha);
    void limitarCache(qsizetype primeira, qsizetype ultima) const;
    std::vector<LinhaEmVista> linhasEmVista() const;
    void ajustarBarra();
    void garantirVisivel(Posicao posicao);

    Posicao mover(Posicao de, Movimento movimento) const;
    Posicao moverFileira(Posicao de, int sentido) const;
    Posicao posicaoEm(QPoint ponto) const;
    QRect retanguloDoCursor() const;

    bool temSelecao() const { return m_ancora != m_cursor; }
    std::pair<Posicao, Posicao> selecao() const;
    void colocarCursor(Posicao posicao, bool estender);
    // Replaces the text between two positions; a '\n' in `texto` starts a new
    // line. The caret lands after the new text.
    void substituir(Posicao inicio, Posicao fim, const QString& texto);
    void inserir(const QString& texto);
    void apagar(Movimento para);

    const RegistroMonitor* m_registro = nullptr;
    std::vector<qint64> m_linhas;               // each line's code, as above
    std::vector<QString> m_proprias;            // the view's own lines' text
    qint64 m_entradasVistas = 0;                // the log's entries before this one are in the view
    mutable std::array<qreal, 128> m_avancos{}; // ASCII advances at the current font
    mutable qreal m_larguraHorario = 0;
    // Rows of each line at the current width, 0 while not yet counted, and
    // the first row of each line; valid up to m_primeirasValidas.
    mutable std::vector<int> m_fileiras;
    mutable std::vector<qsizetype> m_primeiras{0};
    mutable qsizetype m_primeirasValidas = 0;
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> m_disposicoes;
    mutable qreal m_larguraDisposta = -1;
    mutable qsizetype m_disposicoesFeitas = 0;
    qsizetype m_fileirasMostradas = 0; // rows in the log at the last atualizar()
    Posicao m_cursor;
    Posicao m_ancora;
    bool m_arrastando = false;
    QList<QAction*> m_acoesDoMenu;
};
