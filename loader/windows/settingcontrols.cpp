/*
 * Adapts a line edit and a check box to the editing of settings. For a click that brings the
 * focus, the text box sets a flag in focusInEvent, selects its text again after the press, ignores
 * moves and clears the flag on release. Its drag handlers accept local files only. The check box
 * maps its three states to numbers and keeps the third out of the user's reach.
 */
#include "settingcontrols.h"

#include <limits>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

// The local files a drop carries, in the order of its list.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            files << QDir::toNativeSeparators(url.toLocalFile());
    }
    return files;
}

} // namespace

void AutoSelect(QWidget* SelObject) {
    if (auto* box = qobject_cast<QLineEdit*>(SelObject))
        box->selectAll();
}

SettingTextBox::SettingTextBox(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(false);
    // A setting has no length limit; QLineEdit would cut it at 32767.
    setMaxLength(std::numeric_limits<int>::max());
}

void SettingTextBox::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    AutoSelect(this);
    // Set after tabbing too, then to false, so the next click places the cursor as usual.
    m_focusedByClick = event->reason() == Qt::MouseFocusReason;
}

void SettingTextBox::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    // The base class has just placed the cursor and so dropped the selection made on focus; it is
    // made again here.
    if (m_focusedByClick)
        AutoSelect(this);
}

void SettingTextBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_focusedByClick)
        QLineEdit::mouseMoveEvent(event);
}

void SettingTextBox::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (m_focusedByClick)
        AutoSelect(this);
    // Cleared only after the release is handled, so a second click in the focused box can place
    // the cursor or drag a selection.
    m_focusedByClick = false;
}

void SettingTextBox::dragEnterEvent(QDragEnterEvent* event) {
    if (DroppedFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void SettingTextBox::dragMoveEvent(QDragMoveEvent* event) {
    if (DroppedFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void SettingTextBox::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    // Replaces the whole text instead of inserting at the cursor.
    setText(files.constLast());
    event->acceptProposedAction();
}

int SettingCheckBox::value() const {
    switch (checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    default:
        return 0;
    }
}

void SettingCheckBox::setValue(int value) {
    // Three states are allowed only while the box is greyed. Values other than 1 and 2 uncheck it.
    setTristate(value == 2);
    setCheckState(value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

void SettingCheckBox::nextCheckState() {
    // With three states on, the base class would go from greyed to checked; setValue(0) unchecks
    // and switches back to two states.
    if (checkState() == Qt::PartiallyChecked)
        setValue(0);
    else
        QCheckBox::nextCheckState();
}
