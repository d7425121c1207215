#pragma once

#include "downloadengine.h"
#include "downloadview.h"
#include "serialportcontrol.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <limits>
#include <utility>

// A serial port in memory. What the engine writes is recorded; a test plays
// the target through `target`, which sees every write and may answer at once
// (as a fast device would, before the engine has finished its step).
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

    void deliver(const QByteArray& bytes) {
        received += bytes;
        if (handler)
            handler->onBytesArrived();
    }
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
        if (target)
            target(bytes);
        return true;
    }
    QByteArray input() override { return std::exchange(received, {}); }
    qsizetype inBufferCount() const override { return received.size(); }
    QString errorString() const override { return error; }
};

// The main window as the engine sees it: it records what it is told and
// answers the Yes/No boxes through `answer`.
class FakeView : public DownloadView {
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
    // Runs while a box is up, as the events of a nested event loop would.
    std::function<void()> whileBoxIsUp;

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
    bool askYesNo(const QString& text) override {
        box({Box::YesNo, text, {}});
        return answer(text);
    }

private:
    void box(const Box& shown) {
        boxes.append(shown);
        if (whileBoxIsUp)
            whileBoxIsUp();
    }
};

// Virtual time: the clock and the window's timers. Timer1 ticks every 60 ms
// for ever, Timer3 every second while enabled.
class VirtualTime : public Clock, public TimerControl {
public:
    DownloadEngine* engine = nullptr;
    qint64 now = 100'500; // half-way into a second, so whole-second waits show their 2-3 s spread
    bool timer3 = false;
    qint64 timer3Due = 0;
    qint64 nextTick = 100'560;

    qint64 wholeSeconds() const override { return now / 1000; }
    void setTimer3Enabled(bool enabled) override {
        if (enabled && !timer3)
            timer3Due = now + 1000;
        timer3 = enabled;
    }

    void advance(qint64 msecs) {
        const qint64 end = now + msecs;
        for (;;) {
            const qint64 due3 = timer3 ? timer3Due : std::numeric_limits<qint64>::max();
            const qint64 next = std::min(nextTick, due3);
            if (next > end)
                break;
            now = next;
            if (next == nextTick) {
                nextTick += 60;
                engine->Timer1Timer();
            } else {
                timer3Due += 1000;
                engine->Timer3Timer();
            }
        }
        now = end;
    }

    // Runs until the download has ended; false if it is still running after `limit`.
    bool runUntilIdle(qint64 limit = 3'600'000) {
        const qint64 end = now + limit;
        while (engine->isRunning() && now < end)
            advance(60);
        return !engine->isRunning();
    }
};
