#pragma once

#include "common/pseudoterminal.h"
#include "display/displaymodule.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>

struct DisplayOptions {
    int columns = 16;
    int lines = 4;
    int answerDelayMs = 0; // time between a request and its answer
    bool silent = false;   // apply frames but never answer
};

// A display module on a pseudo-terminal, reachable as <folder>/COM<n>. It
// starts with a greeting on its lines, so that a console's read-back shows
// something at once.
class VirtualDisplay : public QObject {
    Q_OBJECT
public:
    explicit VirtualDisplay(const DisplayOptions& options = {}, QObject* parent = nullptr);
    ~VirtualDisplay() override;

    // Opens the pseudo-terminal and links it as `linkPath`. A dangling link
    // left by a run that died is replaced; a link to a device that exists
    // (a real adapter, or another running module) is not.
    bool start(const QString& linkPath, QString* error = nullptr);
    // The far end sees the device gone; the link is removed. Answers still
    // waiting for their delay are dropped.
    void stop();
    bool isRunning() const { return m_terminal.isOpen(); }
    QString linkPath() const { return m_terminal.linkPath(); }
    QString devicePath() const { return m_terminal.devicePath(); }

    // Raw bytes towards the console, sent at once, whatever the options.
    void sendRaw(const QByteArray& bytes);

    int columns() const { return m_module.columns(); }
    int lines() const { return m_module.lines(); }
    QByteArray lineText(int line) const { return m_module.lineText(line); } // line 1..4
    bool backlight() const { return m_module.backlight(); }
    int cursorMode() const { return m_module.cursorMode(); }
    const DisplayModule& module() const { return m_module; }

signals:
    // Each frame from the console, without its CR (or CR LF).
    void frameReceived(const QByteArray& frame);
    // Bytes from the console exactly as they arrived, line ends included.
    void bytesReceived(const QByteArray& bytes);
    // An answer as it goes out, CR included.
    void answerSent(const QByteArray& bytes);
    void stateChanged();

private:
    void onReceived(const QByteArray& bytes);
    void queueAnswer(const QByteArray& answer);
    void sendDueAnswers();

    struct PendingAnswer {
        qint64 dueMs;
        QByteArray bytes;
    };

    DisplayOptions m_options;
    DisplayModule m_module;
    FrameSplitter m_splitter;
    PseudoTerminal m_terminal;
    // Answers go out in order; one timer serves the oldest one waiting.
    std::deque<PendingAnswer> m_pending;
    QTimer m_answerTimer;
    QElapsedTimer m_clock;
};
