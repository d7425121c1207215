#include "windows/editrotulado.h"

#include "windows/ajustetexto.h"

#include <QEvent>
#include <QLabel>
#include <QValidator>

#include <algorithm>

// Cuts what was just typed or pasted so the text stays within the limit, or
// within its earlier length when the program had set a longer one.
class LimiteDigitacao : public QValidator {
public:
    explicit LimiteDigitacao(EditRotulado* edit) : QValidator(edit), m_edit(edit) {}

    State validate(QString& texto, int& posicao) const override {
        if (m_edit->m_maximo <= 0 || m_edit->m_semLimite)
            return Acceptable;
        const qsizetype limite = std::max<qsizetype>(m_edit->m_maximo, m_edit->m_comprimentoAtual);
        const qsizetype excesso = texto.size() - limite;
        if (excesso <= 0)
            return Acceptable;
        // The new characters sit just before the cursor.
        const qsizetype inicio = std::max<qsizetype>(0, posicao - excesso);
        const qsizetype quantos = std::min<qsizetype>(excesso, texto.size() - inicio);
        texto.remove(inicio, quantos);
        posicao = static_cast<int>(inicio);
        return Acceptable;
    }

private:
    EditRotulado* m_edit;
};

EditRotulado::EditRotulado(const QString& nome, const QString& rotulo, QWidget* parent)
    : QLineEdit(parent), EditLabel(new QLabel(rotulo, parent)) {
    setObjectName(nome);
    EditLabel->setObjectName(nome + QStringLiteral("Label"));
    EditLabel->setBuddy(this);
    setValidator(new LimiteDigitacao(this));
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& texto) { m_comprimentoAtual = texto.size(); });
}

void EditRotulado::definirTextoRecebido(const QString& texto) {
    // QLineEdit runs the validator on setText too.
    m_semLimite = true;
    setText(texto);
    m_semLimite = false;
}

void EditRotulado::posicionar(int x, int y, int largura, int altura) {
    setGeometry(x, y, largura, altura);
    posicionarRotulo(EditLabel, {x, y - 16, 71, 13});
}

void EditRotulado::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange)
        EditLabel->setEnabled(isEnabled());
    QLineEdit::changeEvent(event);
}
