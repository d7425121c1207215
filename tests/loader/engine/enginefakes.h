#pragma once

#include "downloadengine.h"
#include "downloadview.h"
#include "serialportcontrol.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <limits>
#include <optional>
#include <utility>

// A serial port in memory. What the engine writes is recorded; a test plays
// the target through `target`, which sees every write and may answer at once
// (as a fast device would, before the engine has finished its step).
//
// Like the real port it raises no event while the engine is busy with one of
// its own calls: bytes that arrive meanwhile wait in `received` and are
// signalled once the call has returned, as a later readyRead would be.
class FakeSerialPort : public SerialPortControl {
public:
    SerialPortEvents* handler = nullptr;
    bool open = false;
    int commPort = 0;
    int baudIndex = -2;
    Handshaking handshaking = Handshaking::None;
    QByteArray received; // waiting to be taken by input()
    QList<QByteArray> writes;
    QString openFailure;  // when set, openPort() fails with it
    QString writeFailure; // when set, output() fails with it
    QString error;
    int openings = 0;
    std::function<void(const QByteArray&)> target;
    std::function<void()> whenOpened;
    bool busy = false;
    bool signalPending = false;

    void deliver(const QByteArray& bytes) {
        received += bytes;
        signalPending = true;
        signalWaitingBytes();
    }
    // The event loop's turn: waiting bytes are signalled unless a call runs.
    void signalWaitingBytes() {
        while (signalPending && handler && !busy && open) {
            signalPending = false;
            const Busy call(*this);
            handler->onBytesArrived();
        }
    }
    // Marks a call of the engine that the port must not interrupt.
    struct Busy {
        FakeSerialPort& port;
        bool was;
        explicit Busy(FakeSerialPort& p) : port(p), was(std::exchange(p.busy, true)) {}
        ~Busy() { port.busy = was; }
    };
    void loseDevice(const QString& reason) {
        open = false;
        received.clear();
        if (handler)
            handler->onDeviceLost(reason);
    }
    // Writes after the handshake (everything after the last write of `request`).
    QList<QByteArray> writesAfter(const QByteArray& request) const {
        const qsizetype last = writes.lastIndexOf(request);
        return writes.mid(last + 1);
    }

    void setEventHandler(SerialPortEvents* h) override { handler = h; }
    bool setHandshaking(Handshaking mode) override {
        handshaking = mode;
        return true;
    }
    bool setSettings(int index) override {
        baudIndex = index;
        return true;
    }
    bool setCommPort(int number) override {
        commPort = number;
        return true;
    }
    bool openPort() override {
        if (!openFailure.isEmpty()) {
            error = openFailure;
            return false;
        }
        open = true;
        ++openings;
        if (whenOpened)
            whenOpened();
        return true;
    }
    bool isPortOpen() const override { return open; }
    void closePort() override { open = false; }
    bool output(const QByteArray& bytes) override {
        if (!open || !writeFailure.isEmpty()) {
            error = open ? writeFailure : QStringLiteral("not open");
            return false;
        }
        writes.append(bytes);
        if (target) {
            const Busy call(*this);
            target(bytes);
        }
        return true;
    }
    QByteArray input() override { return std::exchange(received, {}); }
    qsizetype inBufferCount() const override { return received.size(); }
    QString errorString() const override { return error; }
};

// The main window as the engine sees it: it records what it is told and closes
// each box from inside the call, answering questions through `answer`, or,
// with `holdBoxes`, leaves it up until the test calls closeBox(). It also
// records the download's events (once added as a listener).
class FakeView : public DownloadView, public DownloadEvents {
public:
    struct Box {
        enum Kind { Ok, Warning, YesNo } kind;
        QString text;
        QString details;
    };

    LoaderSettings settings;
    bool busy = false;
    int busyCalls = 0;
    int idleCalls = 0;
    QString status = QStringLiteral("Idle");
    QStringList statusHistory;
    QString linesRemaining;
    bool linesRemainingShown = false;
    QString version;
    bool versionShown = false;
    QList<BrowseButton> focus;
    bool eepromRefused = false;
    bool cancelDisabled = false;
    QList<Box> boxes;
    std::function<bool(const QString&)> answer = [](const QString&) { return true; };
    // Runs as a box goes up, inside the engine's call.
    std::function<void()> whenBoxShown;
    DownloadEngine* engine = nullptr;
    bool holdBoxes = false;
    bool boxUp = false;
    QList<DownloadOutcome> endings;
    QList<DownloadEnd> ends;
    QList<std::pair<DownloadPhase, QString>> phases;
    QList<float> versionsAnswered;
    struct FileRead {
        int kind;
        QString path;
        FirmwareFacts facts;
    };
    QList<FileRead> filesRead;
    int portsOpened = 0;
    QList<std::pair<int, qint64>> filesStarted; // kind, lines to send
    QList<SentLine> sent;
    QList<std::pair<SentLine, LineVerdict>> verdicts;
    QList<LineQuestion> questions;
    QList<QuestionAnswer> answers;

    void closeBox(bool yes) {
        boxUp = false;
        engine->boxClosed(yes);
    }

    QStringList boxTexts() const {
        QStringList texts;
        for (const Box& box : boxes)
            texts.append(box.text);
        return texts;
    }

    LoaderSettings currentSettings() const override { return settings; }
    void SetBusyState() override {
        busy = true;
        ++busyCalls;
        status.clear();
        cancelDisabled = false;
    }
    void SetIdleState() override {
        busy = false;
        ++idleCalls;
        status = QStringLiteral("Idle");
        linesRemaining.clear();
        linesRemainingShown = false;
    }
    void setStatusText(const QString& text) override {
        status = text;
        statusHistory.append(text);
    }
    void setLinesRemainingText(const QString& text) override { linesRemaining = text; }
    void showLinesRemaining() override { linesRemainingShown = true; }
    void showVersionText(const QString& text) override {
        version = text;
        versionShown = true;
    }
    void focusBrowseButton(BrowseButton button) override { focus.append(button); }
    void refuseEepromChoice() override {
        eepromRefused = true;
        settings.DownloadEeprom = 0;
    }
    void disableCancelButton() override { cancelDisabled = true; }
    void showMessage(const QString& text) override { box({Box::Ok, text, {}}); }
    void showWarning(const QString& text, const QString& details) override {
        box({Box::Warning, text, details});
    }
    void askYesNo(const QString& text) override { box({Box::YesNo, text, {}}); }
    void askYesNoDefaultNo(const QString& text) override {
        ++defaultNoQuestions;
        box({Box::YesNo, text, {}});
    }
    int defaultNoQuestions = 0;

    // DownloadEvents
    void phaseChanged(DownloadPhase phase, const QString& text) override {
        phases.append({phase, text});
    }
    void bootloaderAnswered(float version) override { versionsAnswered.append(version); }
    void fileRead(int fileKind, const QString& path, const FirmwareFacts& facts) override {
        filesRead.append({fileKind, path, facts});
    }
    void portOpened() override { ++portsOpened; }
    void fileStarted(int fileKind, const QString&, qint64 lines) override {
        filesStarted.append({fileKind, lines});
    }
    void lineSent(const SentLine& line) override { sent.append(line); }
    void answerJudged(const SentLine& line, LineVerdict verdict) override {
        verdicts.append({line, verdict});
    }
    void questionAsked(const LineQuestion& question) override { questions.append(question); }
    void questionAnswered(const LineQuestion&, QuestionAnswer answer) override {
        answers.append(answer);
    }
    void downloadEnded(const DownloadEnd& end) override {
        endings.append(end.outcome);
        ends.append(end);
    }

private:
    void box(const Box& shown) {
        boxes.append(shown);
        boxUp = true;
        if (whenBoxShown)
            whenBoxShown();
        if (!holdBoxes)
            closeBox(shown.kind == Box::YesNo ? answer(shown.text) : true);
    }
};

// Virtual time: the clock and the window's timers. Timer1 ticks every 60 ms
// for ever, Timer3 every second while enabled.
class VirtualTime : public Clock, public TimerControl {
public:
    DownloadEngine* engine = nullptr;
    FakeSerialPort* port = nullptr; // its waiting bytes are signalled between timer events
    qint64 now = 100'500; // half-way into a second, so whole-second waits show their 2-3 s spread
    bool timer3 = false;
    qint64 timer3Due = 0;
    qint64 nextTick = 100'560;
    bool eventsPending = false;
    // Runs each time the engine lets events run, before it is resumed.
    std::function<void()> whenEventsRun;

    qint64 wholeSeconds() const override { return now / 1000; }
    qint64 milliseconds() const override { return now; }
    void letEventsRun() override { eventsPending = true; }
    void setTimer3Enabled(bool enabled) override {
        if (enabled && !timer3)
            timer3Due = now + 1000;
        timer3 = enabled;
    }

    void advance(qint64 msecs) {
        const qint64 end = now + msecs;
        settle();
        for (;;) {
            const qint64 due3 = timer3 ? timer3Due : std::numeric_limits<qint64>::max();
            const qint64 next = std::min(nextTick, due3);
            if (next > end)
                break;
            now = next;
            {
                std::optional<FakeSerialPort::Busy> call;
                if (port)
                    call.emplace(*port);
                if (next == nextTick) {
                    nextTick += 60;
                    engine->Timer1Timer();
                } else {
                    timer3Due += 1000;
                    engine->Timer3Timer();
                }
            }
            settle();
        }
        now = end;
    }
    // Lets the port signal what arrived while the engine was busy, and
    // resumes an engine that let events run, until neither is pending.
    void settle() {
        do {
            if (port)
                port->signalWaitingBytes();
            if (std::exchange(eventsPending, false)) {
                if (whenEventsRun)
                    whenEventsRun();
                engine->EventsRan();
            }
        } while (eventsPending);
    }

    // Runs until the download has ended; false if it is still running after `limit`.
    bool runUntilIdle(qint64 limit = 3'600'000) {
        const qint64 end = now + limit;
        while (engine->isRunning() && now < end)
            advance(60);
        return !engine->isRunning();
    }
};
