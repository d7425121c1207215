#include "loaderdialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include <memory>
#include <utility>

namespace {

QMessageBox* makeBox(QWidget* parent, const MessageRequest& request) {
    auto* box = new QMessageBox(
        request.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
        request.title, request.text,
        request.buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                 : QMessageBox::Ok,
        parent);
    if (!request.details.isEmpty())
        box->setDetailedText(request.details);
    if (request.defaultNo)
        box->setDefaultButton(QMessageBox::No);
    return box;
}

MessageAnswer answerOf(const MessageRequest& request, int pressed) {
    if (request.buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    // Closing a Yes/No box by other means counts as No: the careful answer.
    return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

} // namespace

void QtMessageBoxes::open(QWidget* parent, const MessageRequest& request, MessageClosed closed) {
    QMessageBox* box = makeBox(parent, request);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The start-up warning is up before the main window: its closing must not
    // end the program.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    m_open.append(box);
    QObject::connect(box, &QMessageBox::finished, box,
                     [this, box, request, closed = std::move(closed)](int pressed) {
                         m_open.removeAll(box);
                         closed(answerOf(request, pressed));
                     });
    box->open();
}

void QtMessageBoxes::dismiss() {
    // Latest first: a box opened over another closes before it.
    while (!m_open.isEmpty()) {
        const QPointer<QMessageBox> box = m_open.takeLast();
        if (box)
            box->done(QMessageBox::No);
    }
}

QString QtNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts.at(i);
        const QString& pattern = parts.at(i + 1);
        // QFileDialog takes the patterns from the parentheses of the description.
        filters << (description.contains(QLatin1Char('(') + pattern + QLatin1Char(')'))
                        ? description
                        : description + QStringLiteral(" (") + pattern + QLatin1Char(')'));
    }
    return filters.join(QStringLiteral(";;"));
}

std::optional<QString> QtFileDialogBackend::show(QWidget* parent,
                                                 const FileDialogRequest& request) {
    QFileDialog dialog(parent, request.title);
    const bool open = request.mode == FileDialogRequest::Mode::Open;
    dialog.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(QtNameFilters(request.filter));
    dialog.setDefaultSuffix(request.defaultExtension);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> BrowseDialog::ShowOpen(QWidget* parent, BrowseFor kind, const QString& title,
                                              const QString& filter, const QString& extension) {
    return Show(parent, FileDialogRequest::Mode::Open, kind, title, filter, extension);
}

std::optional<QString> BrowseDialog::ShowSave(QWidget* parent, BrowseFor kind, const QString& title,
                                              const QString& filter, const QString& extension) {
    return Show(parent, FileDialogRequest::Mode::Save, kind, title, filter, extension);
}

std::optional<QString> BrowseDialog::Show(QWidget* parent, FileDialogRequest::Mode mode,
                                          BrowseFor kind, const QString& title,
                                          const QString& filter, const QString& extension) {
    QString& fileName = kind == BrowseFor::Settings ? m_settingsName : m_firmwareName;
    FileDialogRequest request;
    request.mode = mode;
    request.title = title;
    request.filter = filter;
    request.defaultExtension = extension;
    request.fileName = fileName;
    std::optional<QString> chosen = m_backend.show(parent, request);
    if (chosen && chosen->isEmpty())
        chosen.reset();
    if (chosen)
        fileName = *chosen;
    return chosen;
}
