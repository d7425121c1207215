#pragma once

#include "windows/memoregistro.h"

#include <QByteArray>
#include <QMainWindow>

class QTimer;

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
    // Received bytes dropped because no CR came to end them: the first of
    // them, and how many there were. A `continuacao` of the run whose entry
    // is still the last one updates that entry, so a run takes one line
    // however long it is.
    void RegistrarDescartado(const QByteArray& cabeca, qint64 quantidade, bool continuacao = false);
    // Why something failed (a port that did not open).
    void RegistrarFalha(const QString& motivo);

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
    qsizetype m_linhaDoDescarte = -1; // the line of the last drop's entry
};
