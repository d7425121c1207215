/*
 * Builds a fixed-size dialog out of labels and a painted logo inside one group box, with places
 * and sizes given in twips and turned into pixels. The constructor creates the labels, fills in
 * the fixed texts, then calls FormLoad for the version and title, which also sizes the labels that
 * need their text first. Typed characters reach the dialog itself, while presses on the group box
 * arrive through an event filter; both end in accept(). Showing the window centres it on its
 * screen.
 */
#include "frmsplash.h"

#include "loadersettings.h"
#include "textfit.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace {

// Fifteen twips make one pixel at 96 dots per inch (1440 / 96), so the window's 8145 by 5460 twips
// become 543 by 364 pixels. A size that does not divide evenly is rounded to the nearest pixel.
int Px(int twips) {
    return qRound(twips / 15.0);
}

const QString MakerName = QStringLiteral("Kestrel Lane Electronics");

QFont Font(const QString& family, qreal points, bool bold) {
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// A label inside the frame that keeps clicks to itself, so that only a click
// on the frame's own surface closes the window.
QLabel* MakeLabel(QWidget* frame, const char* name, int left, int top, int width, int height,
                  const QFont& font, Qt::Alignment alignment) {
    // The frame becomes the label's parent and deletes it, so the raw pointers kept in the dialog
    // need no cleanup.
    auto* label = new QLabel(frame);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(Px(left), Px(top), Px(width), Px(height));
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    // A QLabel ignores a plain press, which would then travel up to the frame and close the window
    // through eventFilter.
    label->setAttribute(Qt::WA_NoMousePropagation);
    return label;
}

// The logo: a chip with a flash across it, drawn rather than shipped as a file.
QPixmap Logo(const QSize& size) {
    QPixmap pixmap(size);
    // A new pixmap has undefined contents; without this fill the area around the chip could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip(size.width() * 0.18, size.height() * 0.18, size.width() * 0.64,
                      size.height() * 0.64);
    painter.setPen(QPen(QColor(90, 90, 90), 3));
    const int pins = 5;
    for (int i = 0; i < pins; ++i) {
        // The half step centres each pin in its fifth of the side: the five pins sit at 0.1, 0.3,
        // 0.5, 0.7 and 0.9 of the chip's width or height.
        const qreal x = chip.left() + chip.width() * (i + 0.5) / pins;
        const qreal y = chip.top() + chip.height() * (i + 0.5) / pins;
        painter.drawLine(QPointF(x, chip.top()), QPointF(x, size.height() * 0.06));
        painter.drawLine(QPointF(x, chip.bottom()), QPointF(x, size.height() * 0.94));
        painter.drawLine(QPointF(chip.left(), y), QPointF(size.width() * 0.06, y));
        painter.drawLine(QPointF(chip.right(), y), QPointF(size.width() * 0.94, y));
    }
    // The body is painted after the pins so that it covers their inner ends, and without a pen so
    // that it gets no outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 44, 52));
    painter.drawRoundedRect(chip, 6, 6);
    QPainterPath bolt;
    // Maps fractions of the chip, not of the whole pixmap, to points: at(0, 0) is its top left
    // corner and at(1, 1) its bottom right.
    const auto at = [&](qreal x, qreal y) {
        return QPointF(chip.left() + chip.width() * x, chip.top() + chip.height() * y);
    };
    bolt.moveTo(at(0.58, 0.08));
    bolt.lineTo(at(0.26, 0.56));
    bolt.lineTo(at(0.48, 0.56));
    bolt.lineTo(at(0.40, 0.92));
    bolt.lineTo(at(0.76, 0.42));
    bolt.lineTo(at(0.54, 0.42));
    bolt.closeSubpath();
    painter.setBrush(QColor(255, 196, 0));
    painter.drawPath(bolt);
    return pixmap;
}

} // namespace

frmSplash::frmSplash(const ProgramVersion& version, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("frmSplash"));
    setModal(true);
    // The child positions are absolute and no layout would move them, so the window must not be
    // resized.
    setFixedSize(Px(8145), Px(5460));

    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(Px(120), 0, Px(7905), Px(5355));
    // The press goes to the group box and not to the dialog, so the dialog has to watch it from
    // outside.
    Frame1->installEventFilter(this);

    const QString arial = QStringLiteral("Arial");
    lblCompanyProduct = MakeLabel(Frame1, "lblCompanyProduct", 2355, 345, 4770, 435,
                                  Font(arial, 18, true), Qt::AlignLeft);
    lblProductName = MakeLabel(Frame1, "lblProductName", 2520, 780, 4935, 765,
                               Font(arial, 32.25, true), Qt::AlignLeft);
    lblPlatform = MakeLabel(Frame1, "lblPlatform", 3000, 1920, 3855, 360, Font(arial, 15.75, true),
                            Qt::AlignRight);
    lblVersion = MakeLabel(Frame1, "lblVersion", 5280, 2400, 885, 285, Font(arial, 12, true),
                           Qt::AlignRight);
    imgLogo = MakeLabel(Frame1, "imgLogo", 240, 435, 2055, 2265, QFont(), Qt::AlignCenter);
    Label1 = MakeLabel(Frame1, "Label1", 240, 2760, 2055, 255,
                       Font(QStringLiteral("MS Sans Serif"), 9.75, true), Qt::AlignHCenter);
    lblCompany = MakeLabel(Frame1, "lblCompany", 5280, 3000, 2415, 255, Font(arial, 8.25, false),
                           Qt::AlignLeft);
    lblWarning = MakeLabel(Frame1, "lblWarning", 120, 3300, 7455, 1995, Font(arial, 8.25, false),
                           Qt::AlignLeft);

    lblCompanyProduct->setText(MakerName);
    lblPlatform->setText(QStringLiteral("Windows 95, 98, NT, 2000"));
    // The pixmap is drawn at the size MakeLabel has just set, so the geometry must be in place
    // before this.
    imgLogo->setPixmap(Logo(imgLogo->size()));
    Label1->setText(QStringLiteral("kestrel-lane.example"));
    CondenseToFit(Label1); // centred under the logo, no wider than it
    lblCompany->setText(QStringLiteral("\u00a9 ") + MakerName);
    lblWarning->setWordWrap(true);
    // Replaces the vertical centring that MakeLabel adds to every label, so the wrapped text
    // starts at the top of its area.
    lblWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblWarning->setText(QStringLiteral(
        "Warning: this program writes new firmware into the memory of the connected target. "
        "An interrupted or mistaken download can leave the target without working firmware. "
        "Check the port, the files and the protocol characters before every download. "
        "This program is provided as is, without warranty of any kind. Kestrel Lane Electronics "
        "accepts no liability for damage to equipment, loss of data or any other loss arising "
        "from its use."));

    // Comes last because FormLoad measures the maker and platform labels, whose texts are set
    // above.
    FormLoad(version);
}

// The widths given in the constructor are only starting values for four of the labels: adjustSize
// keeps the top left corner and resizes to the text, so a longer version number is not cut off.
void frmSplash::FormLoad(const ProgramVersion& version) {
    lblVersion->setText(QStringLiteral("Version ") + version.full());
    lblProductName->setText(QLatin1String(ProgramTitle));
    // These labels take the size of their text.
    for (QLabel* label : {lblCompanyProduct, lblProductName, lblPlatform, lblVersion})
        label->adjustSize();
}

void frmSplash::keyPressEvent(QKeyEvent* event) {
    // Any key that types a character closes the window; arrows, function keys
    // and modifiers alone do not.
    if (!event->text().isEmpty()) {
        // QDialog's own key handling is not called, so Enter and Escape get no special treatment
        // here; whatever closes the window by key gives the result Accepted.
        event->accept();
        accept();
        return;
    }
    event->ignore();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Frame1 && event->type() == QEvent::MouseButtonPress) {
        accept();
        // True ends the handling of the press here, so the group box does not see it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The available geometry leaves out panels and taskbars. The move comes before the base call
// because QDialog positions by itself only a dialog that has not been moved; without a screen that
// default placement applies.
void frmSplash::showEvent(QShowEvent* event) {
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::showEvent(event);
}
