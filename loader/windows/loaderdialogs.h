#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// Message boxes and the file dialog sit behind these interfaces so the windows
// can be driven in tests without a modal loop. A message box never runs a loop
// of its own: it is put up, and its answer comes later from the event loop.

enum class MessageIcon { None, Warning };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
    QString title;
    QString text;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    QString details;        // shown on demand under the text, e.g. the system's reason
    bool defaultNo = false; // Enter answers No: the careful answer to a risky question
};

using MessageClosed = std::function<void(MessageAnswer)>;

class LoaderMessageBoxes {
public:
    virtual ~LoaderMessageBoxes() = default;
    // Puts the box up and returns at once; `closed` gets the button pressed
    // when the box closes, later, from the event loop.
    virtual void open(QWidget* parent, const MessageRequest& request, MessageClosed closed) = 0;
    // Closes every box that is up as if No (or OK) had been pressed.
    virtual void dismiss() {}
};

// Real boxes (QMessageBox).
class QtMessageBoxes : public LoaderMessageBoxes {
public:
    void open(QWidget* parent, const MessageRequest& request, MessageClosed closed) override;
    void dismiss() override;

private:
    QList<QPointer<QMessageBox>> m_open; // the boxes up now, the latest last
};

struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString title;
    // Pairs of description and pattern separated by "|":
    // "Hex Files (*.hex)|*.hex|Binary Files (*.bin)|*.bin".
    QString filter;
    QString defaultExtension; // without the dot, added to a name typed without one
    QString fileName;         // the name the dialog opens with
};

// The chosen path, or nothing when the user cancelled or the dialog failed.
using FileChosen = std::function<void(const std::optional<QString>&)>;

class FileDialogBackend {
public:
    virtual ~FileDialogBackend() = default;
    // Puts the dialog up and returns at once; `chosen` gets its answer when
    // it closes, later, from the event loop.
    virtual void open(QWidget* parent, const FileDialogRequest& request, FileChosen chosen) = 0;
};

// Real dialog (QFileDialog).
class QtFileDialogBackend : public FileDialogBackend {
public:
    ~QtFileDialogBackend() override;
    void open(QWidget* parent, const FileDialogRequest& request, FileChosen chosen) override;

private:
    QPointer<QFileDialog> m_open;
};

// Turns "Desc (*.a)|*.a|Other|*.b" into QFileDialog's "Desc (*.a);;Other (*.b)".
QString QtNameFilters(const QString& filter);

// What a use of the file dialog chooses.
enum class BrowseFor { Firmware, Settings };

// The one file dialog of the main window, shared by the browse buttons and the
// settings menu: every use sets its own title, filter and default extension
// (added to a name typed without one). It opens on the name chosen last for
// the same kind of file, so a save of the settings never offers a firmware
// file to overwrite; the settings start from the default settings file.
class BrowseDialog {
public:
    BrowseDialog(FileDialogBackend& backend, QString settingsFile)
        : m_backend(backend), m_settingsName(std::move(settingsFile)) {}

    // Put the dialog up; `chosen` runs only when a file was chosen.
    void ShowOpen(QWidget* parent, BrowseFor kind, const QString& title, const QString& filter,
                  const QString& extension, std::function<void(const QString&)> chosen);
    void ShowSave(QWidget* parent, BrowseFor kind, const QString& title, const QString& filter,
                  const QString& extension, std::function<void(const QString&)> chosen);

private:
    void Show(QWidget* parent, FileDialogRequest::Mode mode, BrowseFor kind, const QString& title,
              const QString& filter, const QString& extension,
              std::function<void(const QString&)> chosen);

    FileDialogBackend& m_backend;
    QString m_firmwareName;
    QString m_settingsName;
};
