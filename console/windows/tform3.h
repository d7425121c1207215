#pragma once

#include <QByteArray>
#include <QMainWindow>

class QPlainTextEdit;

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

    QPlainTextEdit* Memo1;

protected:
    bool eventFilter(QObject* objeto, QEvent* event) override;

private:
    void acrescentarEntrada(const QString& entrada);

    // After "&Limpar" the log has no line at all, so the next entry takes
    // the first one; at start it has one empty line above the first entry.
    bool m_semLinhas = false;
};
