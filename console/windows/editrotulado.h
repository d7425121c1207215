#pragma once

#include <QLineEdit>

class QLabel;

// An edit with its caption label above it. Its maximum length bounds what
// the operator types or pastes, not what the program puts in: a longer text
// from the module stays whole, and lowering the limit cuts nothing.
class EditRotulado : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(int comprimentoMaximo READ comprimentoMaximo WRITE definirComprimentoMaximo)
public:
    EditRotulado(const QString& nome, const QString& rotulo, QWidget* parent);

    // 0: no limit.
    int comprimentoMaximo() const { return m_maximo; }
    void definirComprimentoMaximo(int maximo) { m_maximo = maximo; }

    // Sets a text that the limit does not bound (one read back from the module).
    void definirTextoRecebido(const QString& texto);

    // Places the edit and its label 16 pixels above it (wider if its text is).
    void posicionar(int x, int y, int largura, int altura);

    QLabel* EditLabel;

protected:
    void changeEvent(QEvent* event) override;

private:
    friend class LimiteDigitacao;
    int m_maximo = 0;
    QString m_textoAnterior;
    bool m_semLimite = false;
};
