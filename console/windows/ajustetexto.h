#pragma once

#include <QRect>

class QLabel;
class QPushButton;

// The window's positions and sizes were drawn for a narrower 8-point face
// than the sans-serif faces found on a Linux desktop. These keep every text
// whole while moving nothing.

// Places the label; when its text is wider, it grows to the right (labels
// have free space there and no visible edge).
void posicionarRotulo(QLabel* rotulo, const QRect& geometria);

// Keep the control's size; a text wider than the control is drawn in a
// narrower stretch of the same face. Call them once the control is placed.
void condensarSeNaoCouber(QPushButton* botao);
void condensarSeNaoCouber(QLabel* rotulo);
