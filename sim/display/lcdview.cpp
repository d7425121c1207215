/*
 * Paints the module's character cells and reads every value afresh from the module at paint time,
 * so no copy of the display state can go stale. The module sends no signals of its own, so whoever
 * changes it must call refresh(), which starts or stops the blink timer and schedules a repaint.
 * Between those calls the timer asks for repaints by flipping a phase that paintEvent() combines
 * with the cursor mode.
 */
#include "display/lcdview.h"

#include "display/displaymodule.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

namespace {
constexpr int margin = 14;
constexpr int cellGap = 2;

QColor panelColour(bool lit) {
    return lit ? QColor(0xb5, 0xd3, 0x3d) : QColor(0x4a, 0x55, 0x2a);
}
QColor inkColour(bool lit) {
    return lit ? QColor(0x1b, 0x26, 0x0b) : QColor(0x22, 0x2a, 0x12);
}
QColor emptyCellColour(bool lit) {
    return lit ? QColor(0xa6, 0xc4, 0x33) : QColor(0x45, 0x4f, 0x27);
}
} // namespace

LcdView::LcdView(const DisplayModule& module, QWidget* parent) : QWidget(parent), m_module(module) {
    setObjectName(QStringLiteral("lcdView"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(16);
    font.setBold(true);
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_blinkTimer.setInterval(500);
    connect(&m_blinkTimer, &QTimer::timeout, this, [this] {
        m_blinkPhase = !m_blinkPhase;
        update();
    });
    refresh();
}

QSize LcdView::cellSize() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QLatin1Char('M')) + 2, metrics.height() + 4};
}

// Each cell is followed by a gap except the last, hence the one gap taken off. With 16 columns of
// cells 15 wide the width is 28 + 16 * 17 - 2 = 298.
QSize LcdView::sizeHint() const {
    const QSize cell = cellSize();
    return {2 * margin + m_module.columns() * (cell.width() + cellGap) - cellGap,
            2 * margin + m_module.lines() * (cell.height() + cellGap) - cellGap};
}

QSize LcdView::minimumSizeHint() const {
    return sizeHint();
}

void LcdView::refresh() {
    // Only a blinking cursor needs the timer; a steady display costs nothing.
    const bool blinks = m_module.cursorMode() == DisplayModule::CursorBlinkOnly ||
                        m_module.cursorMode() == DisplayModule::CursorBlinking;
    // A timer already running is left alone, so steady traffic cannot keep restarting the blink; a
    // fresh start begins with the block showing.
    if (blinks && !m_blinkTimer.isActive()) {
        m_blinkPhase = true;
        m_blinkTimer.start();
    } else if (!blinks) {
        m_blinkTimer.stop();
    }
    // The size hint follows the module's columns and lines, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void LcdView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool lit = m_module.backlight();
    painter.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    painter.setPen(Qt::NoPen);
    painter.setBrush(panelColour(lit));
    painter.drawRoundedRect(rect().adjusted(4, 4, -4, -4), 6, 6);

    const QSize cell = cellSize();
    const int mode = m_module.cursorMode();
    for (int line = 1; line <= m_module.lines(); ++line) {
        const QString text = decodeWindows1252(m_module.lineText(line));
        for (int column = 0; column < m_module.columns(); ++column) {
            const QRect box(margin + column * (cell.width() + cellGap),
                            margin + (line - 1) * (cell.height() + cellGap), cell.width(),
                            cell.height());
            painter.fillRect(box, emptyCellColour(lit));
            const bool here = line == m_module.cursorLine() && column == m_module.cursorColumn();
            const bool block =
                here && m_blinkPhase &&
                (mode == DisplayModule::CursorBlinkOnly || mode == DisplayModule::CursorBlinking);
            // The order matters: block over the empty cell, then underline, then the character,
            // which takes the empty-cell colour on a block so that it stays readable.
            if (block)
                painter.fillRect(box, inkColour(lit));
            if (here && (mode == DisplayModule::CursorOn || mode == DisplayModule::CursorBlinking))
                painter.fillRect(box.left(), box.bottom() - 2, box.width(), 3, inkColour(lit));
            painter.setPen(block ? emptyCellColour(lit) : inkColour(lit));
            painter.drawText(box, Qt::AlignCenter, text.mid(column, 1));
        }
    }
}
