#pragma once

#include "loaderdialogs.h"

#include <QList>

#include <functional>
#include <optional>

// Records every message box and answers it without a modal loop.
class RecordingMessages : public LoaderMessageBoxes {
public:
    MessageAnswer show(QWidget*, const MessageRequest& request) override {
        shown.append(request);
        if (onShow)
            onShow(request);
        return request.buttons == MessageButtons::YesNo ? answer : MessageAnswer::Ok;
    }

    QList<MessageRequest> shown;
    MessageAnswer answer = MessageAnswer::Yes;
    std::function<void(const MessageRequest&)> onShow;
};

// Records every file dialog and answers with the queued choices; an empty
// queue or a queued nothing stands for Cancel.
class ScriptedFileDialog : public FileDialogBackend {
public:
    std::optional<QString> show(QWidget*, const FileDialogRequest& request) override {
        requests.append(request);
        return choices.isEmpty() ? std::nullopt : choices.takeFirst();
    }

    QList<FileDialogRequest> requests;
    QList<std::optional<QString>> choices;
};
