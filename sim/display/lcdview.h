#pragma once

#include <QTimer>
#include <QWidget>

class DisplayModule;

// Draws a character LCD: dark characters on a yellow-green panel when the
// backlight is on, a dim panel when it is off, and the cursor as the module's
// cursor mode asks (underline, blinking block, or both).
class LcdView : public QWidget {
    Q_OBJECT
public:
    explicit LcdView(const DisplayModule& module, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Call when the module's state has changed.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize cellSize() const;

    const DisplayModule& m_module;
    QTimer m_blinkTimer;
    bool m_blinkPhase = true;
};
