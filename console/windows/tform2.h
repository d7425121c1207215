#pragma once

#include <QDialog>

// The about window: made afresh for each showing, modal, destroyed on close.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    void btn1Click();

protected:
    void showEvent(QShowEvent* event) override;
};
