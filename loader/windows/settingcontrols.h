#pragma once

#include <QCheckBox>
#include <QLineEdit>

class QWidget;

// Selects the whole text of `SelObject` when it is a text box, so that typing
// replaces it.
void AutoSelect(QWidget* SelObject);

// A settings text box: its whole text is selected whenever the focus enters,
// by tab or by click, and it takes no dropped text. A box that accepts file
// drops takes the path of the last dropped file.
class SettingTextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit SettingTextBox(QWidget* parent = nullptr);

    void setAcceptsFileDrops(bool accepts) { setAcceptDrops(accepts); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The click that brought the focus must not move the cursor or drag a
    // selection over the text that was just selected.
    bool m_focusedByClick = false;
};

// A check box the user only ever sets to checked or unchecked. A settings file
// may set the greyed state; a click on a greyed box unchecks it.
class SettingCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

    int value() const;
    void setValue(int value); // 0 unchecked, 1 checked, 2 greyed

protected:
    void nextCheckState() override;
};
