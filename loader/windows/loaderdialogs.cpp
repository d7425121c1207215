#include "loaderdialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include <memory>
#include <utility>

namespace {

// The caller must see to the deletion of the box: show() holds it in a unique_ptr, open() has it
// delete itself on closing.
QMessageBox* makeBox(QWidget* parent, const MessageRequest& request) {
    auto* box = new QMessageBox(
        request.icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
        request.title, request.text,
        request.buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                 : QMessageBox::Ok,
        parent);
    if (!request.details.isEmpty())
        box->setDetailedText(request.details);
    // Has an effect only on a Yes/No box, as a box with just OK has no such button.
    if (request.defaultNo)
        box->setDefaultButton(QMessageBox::No);
    return box;
}

MessageAnswer answerOf(const MessageRequest& request, int pressed) {
    // A box with only OK gives Ok whatever code it closed with, so dismiss() can pass No to both
    // kinds.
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
        // Taking the entry out first keeps the loop moving even if done() runs a callback that
        // changes the list; a box opened by such a callback is closed too. The pointer is null
        // when the box was deleted in the meantime, for example with its parent.
        const QPointer<QMessageBox> box = m_open.takeLast();
        if (box)
            box->done(QMessageBox::No);
    }
}

QString QtNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Walks in steps of two and needs both halves of a pair: "A|*.a|B" splits into three parts,
    // gives "A (*.a)" and drops the lone "B". An empty filter gives an empty result.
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

QtFileDialogBackend::~QtFileDialogBackend() {
    // Its answer must not reach a window that is going.
    if (m_open) {
        m_open->disconnect();
        delete m_open;
    }
}

void QtFileDialogBackend::open(QWidget* parent, const FileDialogRequest& request,
                               FileChosen chosen) {
    auto* dialog = new QFileDialog(parent, request.title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const bool open = request.mode == FileDialogRequest::Mode::Open;
    dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog->setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog->setNameFilter(QtNameFilters(request.filter));
    dialog->setDefaultSuffix(request.defaultExtension);
    if (!request.fileName.isEmpty())
        dialog->selectFile(request.fileName);
    m_open = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, chosen = std::move(chosen)](int result) {
                         const QStringList files = dialog->selectedFiles();
                         if (result != QDialog::Accepted || files.isEmpty())
                             return chosen(std::nullopt);
                         chosen(files.constFirst());
                     });
    dialog->open();
}

void BrowseDialog::ShowOpen(QWidget* parent, BrowseFor kind, const QString& title,
                            const QString& filter, const QString& extension,
                            std::function<void(const QString&)> chosen) {
    Show(parent, FileDialogRequest::Mode::Open, kind, title, filter, extension, std::move(chosen));
}

void BrowseDialog::ShowSave(QWidget* parent, BrowseFor kind, const QString& title,
                            const QString& filter, const QString& extension,
                            std::function<void(const QString&)> chosen) {
    Show(parent, FileDialogRequest::Mode::Save, kind, title, filter, extension, std::move(chosen));
}

void BrowseDialog::Show(QWidget* parent, FileDialogRequest::Mode mode, BrowseFor kind,
                        const QString& title, const QString& filter, const QString& extension,
                        std::function<void(const QString&)> chosen) {
    FileDialogRequest request;
    request.mode = mode;
    request.title = title;
    request.filter = filter;
    request.defaultExtension = extension;
    request.fileName = kind == BrowseFor::Settings ? m_settingsName : m_firmwareName;
    m_backend.open(parent, request,
                   [this, kind, chosen = std::move(chosen)](const std::optional<QString>& path) {
                       if (!path || path->isEmpty())
                           return;
                       (kind == BrowseFor::Settings ? m_settingsName : m_firmwareName) = *path;
                       chosen(*path);
                   });
}
