/*
 * Builds the about window at fixed pixel positions and centres it on its screen at each show. The
 * constructor makes everything once: window flags and font first, then four labels through rotulo,
 * a separator line and the close button, which ends the dialog through btn1Click.
 */
#include "windows/tform2.h"

#include "windows/ajustetexto.h"
#include "windows/versao.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

// The label's text and geometry are set before condensarSeNaoCouber, which is given nothing else
// to judge the fit by.
QLabel* rotulo(QWidget* pai, const char* nome, int topo, const QString& texto) {
    auto* label = new QLabel(texto, pai);
    label->setObjectName(QString::fromLatin1(nome));
    label->setGeometry(8, topo, 330, 13);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(false);
    condensarSeNaoCouber(label);
    return label;
}

} // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Sobre"));
    // CustomizeWindowHint turns off the default title bar hints, so the window has just the ones
    // listed.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    setFixedSize(341, 152);
    // A dialog is a window of its own and does not inherit its parent's font by itself. This comes
    // before the labels so that they are fitted in the final font.
    if (parent)
        setFont(parent->font());

    rotulo(this, "lbl1", 14,
           QStringLiteral("Arquivo programa destinado a comunicação com Display USB"));
    rotulo(this, "lbl2", 32,
           QStringLiteral("Orvia - Versão ") + QString::fromLatin1(VersaoPrograma));
    rotulo(this, "lbl4", 56,
           QStringLiteral("Copyright © Marnel Orvia. Todos os direitos reservados."));
    rotulo(this, "lbl3", 88, QStringLiteral("www.marnel-orvia.example"));

    auto* bvl1 = new QFrame(this);
    bvl1->setObjectName(QStringLiteral("bvl1"));
    bvl1->setGeometry(8, 104, 321, 9);
    bvl1->setFrameShape(QFrame::HLine);
    bvl1->setFrameShadow(QFrame::Sunken);

    auto* btn1 = new QPushButton(QStringLiteral("&Fechar"), this);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setGeometry(133, 120, 75, 25);
    btn1->setDefault(true);
    btn1->setFocus();
    connect(btn1, &QPushButton::clicked, this, &TForm2::btn1Click);
}

void TForm2::btn1Click() {
    accept();
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the screen, not on the main window.
    if (QScreen* tela = screen()) {
        QRect moldura = frameGeometry();
        // move() places the outer frame, so the frame is what gets centred: one 341 wide in a 1920
        // wide area starts near x = 790.
        moldura.moveCenter(tela->availableGeometry().center());
        move(moldura.topLeft());
    }
}
