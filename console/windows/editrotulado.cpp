#include "windows/editrotulado.h"

#include "windows/ajustetexto.h"

#include <QEvent>
#include <QLabel>
#include <QValidator>

#include <algorithm>

// Cuts what was just typed or pasted so that it does not take the text past
// the limit. A longer text set by the program stays whole, but the operator
// adds nothing to it: deleting is all that can be done there.
class LimiteDigitacao : public QValidator {
public:
    explicit LimiteDigitacao(EditRotulado* edit) : QValidator(edit), m_edit(edit) {}

    State validate(QString& texto, int& posicao) const override {
        const qsizetype limite = m_edit->m_maximo;
        if (limite <= 0 || m_edit->m_semLimite || texto.size() <= limite)
            return Acceptable;
        // What was inserted is what lies between the parts the old text shares.
        const QString& antes = m_edit->m_textoAnterior;
        const qsizetype comum = std::min(antes.size(), texto.size());
        qsizetype prefixo = 0;
        while (prefixo < comum && antes[prefixo] == texto[prefixo])
            ++prefixo;
        qsizetype sufixo = 0;
        while (sufixo < comum - prefixo &&
               antes[antes.size() - 1 - sufixo] == texto[texto.size() - 1 - sufixo])
            ++sufixo;
        const qsizetype inseridos = texto.size() - prefixo - sufixo;
        const qsizetype resto = texto.size() - inseridos;
        const qsizetype mantidos = std::clamp<qsizetype>(limite - resto, 0, inseridos);
        texto.remove(prefixo + mantidos, inseridos - mantidos);
        posicao = static_cast<int>(prefixo + mantidos);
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
            [this](const QString& texto) { m_textoAnterior = texto; });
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
