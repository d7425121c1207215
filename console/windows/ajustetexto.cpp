/*
 * Keeps captions whole at fixed positions in two ways: a label can be widened to its text, and a
 * placed control can get a narrower font stretch.
 */
#include "windows/ajustetexto.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

void posicionarRotulo(QLabel* rotulo, const QRect& geometria) {
    QRect g = geometria;
    g.setWidth(std::max(g.width(), rotulo->sizeHint().width()));
    rotulo->setGeometry(g);
}

namespace {

void condensar(QWidget* controle, const QString& texto, int espaco) {
    QFont fonte = controle->font();
    // Each pass measures the font reached so far and stops once the text fits, so a fitting
    // control keeps its font; the last stretch is applied without another measurement.
    for (const int estreitamento : {QFont::SemiCondensed, QFont::Condensed}) {
        if (QFontMetrics(fonte).size(Qt::TextShowMnemonic, texto).width() <= espaco)
            break;
        fonte.setStretch(estreitamento);
    }
    if (fonte != controle->font())
        controle->setFont(fonte);
}

} // namespace

void condensarSeNaoCouber(QPushButton* botao) {
    QStyleOptionButton opcao;
    opcao.initFrom(botao);
    opcao.text = botao->text();
    condensar(botao, botao->text(),
              botao->style()->subElementRect(QStyle::SE_PushButtonContents, &opcao, botao).width());
}

void condensarSeNaoCouber(QLabel* rotulo) {
    condensar(rotulo, rotulo->text(), rotulo->contentsRect().width());
}
