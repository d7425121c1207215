#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QWindow>

// What a window test sees: pixels, not the model behind them.

// Whether anything is drawn in `area` over the background colour `fundo`.
inline bool temTinta(const QImage& imagem, const QRect& area, QRgb fundo) {
    const QRect dentro = area.intersected(imagem.rect());
    for (int y = dentro.top(); y <= dentro.bottom(); ++y)
        for (int x = dentro.left(); x <= dentro.right(); ++x) {
            const QRgb p = imagem.pixel(x, y);
            // Anti-aliased edges differ a little; a glyph's stem differs a lot.
            if (qAbs(qGray(p) - qGray(fundo)) > 60)
                return true;
        }
    return false;
}

// The columns of `area` that hold ink: first and last, or {-1, -1}.
inline std::pair<int, int> colunasComTinta(const QImage& imagem, const QRect& area, QRgb fundo) {
    int primeira = -1;
    int ultima = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        if (temTinta(imagem, QRect(x, area.top(), 1, area.height()), fundo)) {
            if (primeira < 0)
                primeira = x;
            ultima = x;
        }
    return {primeira, ultima};
}

// The widget as it is on screen now: what the window's backing store holds,
// partial repaints and scrolled pixels included. A fresh QWidget::grab()
// paints everything anew and would hide a region never repainted.
inline QImage naTela(QWidget* widget) {
    QWidget* janela = widget->window();
    const QPoint origem = widget->mapTo(janela, QPoint(0, 0));
    return janela->windowHandle()
        ->screen()
        ->grabWindow(janela->winId(), origem.x(), origem.y(), widget->width(), widget->height())
        .toImage();
}
