#pragma once

#include "loaderdialogs.h"

#include <QList>

#include <functional>
#include <optional>
#include <utility>

// Records every message box and answers it without an event loop: a box that
// waits for nothing is answered before the call returns, as a box answered by
// policy would be; with `holdOpen`, a box opened without waiting stays up until
// closeOpen().
class RecordingMessages : public LoaderMessageBoxes {
public:
    void open(QWidget*, const MessageRequest& request, MessageClosed closed) override {
        shown.append(request);
        if (onShow)
            onShow(request);
        if (!holdOpen)
            return closed(answerTo(request));
        up.append({request, std::move(closed)});
    }
    void dismiss() override {
        while (!up.isEmpty())
            closeOpen(MessageAnswer::No);
    }
    // Closes the latest box that is up with `pressed` (OK boxes take any).
    void closeOpen(MessageAnswer pressed) {
        const auto [request, closed] = up.takeLast();
        closed(request.buttons == MessageButtons::YesNo ? pressed : MessageAnswer::Ok);
    }
    MessageAnswer answerTo(const MessageRequest& request) const {
        return request.buttons == MessageButtons::YesNo ? answer : MessageAnswer::Ok;
    }

    QList<MessageRequest> shown;
    MessageAnswer answer = MessageAnswer::Yes;
    std::function<void(const MessageRequest&)> onShow;
    bool holdOpen = false;
    QList<std::pair<MessageRequest, MessageClosed>> up;
};

// Records every file dialog and answers with the queued choices; an empty
// queue or a queued nothing stands for Cancel.
class ScriptedFileDialog : public FileDialogBackend {
public:
    void open(QWidget*, const FileDialogRequest& request, FileChosen chosen) override {
        requests.append(request);
        chosen(choices.isEmpty() ? std::nullopt : choices.takeFirst());
    }

    QList<FileDialogRequest> requests;
    QList<std::optional<QString>> choices;
};
