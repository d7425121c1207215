#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <vector>

class QTimer;

// The monitor's log: every line kept as one run of text plus where each line
// ends, and only the lines in view drawn. A text document would spend several
// hundred bytes on each line of a log that is never trimmed.
class MemoRegistro : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MemoRegistro(QWidget* parent = nullptr);

    // Adds a line below the last one. The view catches up at atualizar().
    void acrescentarLinha(const QString& linha);
    // Leaves no line at all.
    void limpar();
    qsizetype quantidadeLinhas() const { return qsizetype(m_fins.size()); }
    QString linha(qsizetype indice) const;
    QStringList linhas() const;
    QString toPlainText() const { return linhas().join(QLatin1Char('\n')); }

    // Fits the scroll bar to the lines, shows the last ones if `noFim`, and
    // redraws.
    void atualizar(bool noFim);
    bool mostraOFim() const;

signals:
    void linhasMudaram();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int linhasVisiveis() const;
    void ajustarBarra();

    QString m_texto;
    std::vector<qsizetype> m_fins; // where each line ends in m_texto
};

// The message monitor: a running log of the frames sent and the texts
// received. Lives hidden from start to exit; closing it only hides it.
class TForm3 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    // "[>] " and the frame, without its CR.
    void RegistrarEnviado(const QByteArray& quadro);
    // "[<] " and the received text. Its closing CR (or CR LF) ends the
    // entry's line; any other control byte is shown as a symbol.
    void RegistrarRecebido(const QByteArray& texto);
    // A frame that never left: the port was closed. Never shown as sent.
    void RegistrarNaoEnviado(const QByteArray& quadro);
    // Received bytes dropped because no CR came to end them.
    void RegistrarDescartado(const QByteArray& bytes);

    void Sair1Click();
    void Limpar1Click();
    void Memo1DblClick();

    MemoRegistro* Memo1;

protected:
    bool eventFilter(QObject* objeto, QEvent* event) override;

private:
    void acrescentarEntrada(const QString& entrada);
    void mostrarEntradasNovas();

    // A flood of entries is drawn once per interval of this timer, not once
    // per entry; the log itself has every entry at once.
    QTimer* m_atualizacao;
    bool m_seguindoOFim = true;
};
