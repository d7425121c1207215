#pragma once

#include "programversion.h"

#include <QDialog>

class QGroupBox;
class QLabel;

// The splash and about window: title, version, platforms, logo, maker and
// disclaimer. It has no close button of its own; a character key, a click on
// its frame (not on a text or the logo) or the main window's Timer2 closes it.
class frmSplash : public QDialog {
    Q_OBJECT
public:
    frmSplash(const ProgramVersion& version, QWidget* parent = nullptr);

    QGroupBox* Frame1;
    QLabel* lblCompanyProduct;
    QLabel* lblProductName;
    QLabel* lblPlatform;
    QLabel* lblVersion;
    QLabel* imgLogo;
    QLabel* Label1;
    QLabel* lblCompany;
    QLabel* lblWarning;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FormLoad(const ProgramVersion& version);
};
