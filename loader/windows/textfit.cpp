/*
 * Makes label texts fit by widening the label first, never shrinking it, and then narrowing the
 * font.
 */
#include "textfit.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

void FitLabel(QLabel* label, int rightEdge) {
    label->ensurePolished();
    // The edge column itself is usable, hence the 1: x 10 and edge 109 leave 100. A label 60 wide
    // whose text wants 130 becomes 100 wide and is then condensed.
    const int room = rightEdge - label->x() + 1;
    label->resize(std::max(label->width(), std::min(label->sizeHint().width(), room)),
                  label->height());
    CondenseToFit(label);
}

void CondenseToFit(QLabel* label) {
    label->ensurePolished();
    const int space = label->contentsRect().width();
    QFont font = label->font();
    for (const int stretch :
         {QFont::SemiCondensed, QFont::Condensed, QFont::ExtraCondensed, QFont::UltraCondensed}) {
        // Measured before each step, so a text that already fits keeps its font; the narrowest
        // stretch is applied without another check.
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= space)
            break;
        font.setStretch(stretch);
    }
    if (font != label->font())
        label->setFont(font);
}
