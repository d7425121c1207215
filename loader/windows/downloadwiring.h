#pragma once

#include "downloadengine.h"
#include "downloadprogress.h"
#include "downloadtimers.h"
#include "downloadview.h"
#include "loaderdialogs.h"

#include <memory>

class Form1;
class QtSerialPortControl;

// The download's view of the main window: status labels, states, focus and the
// boxes, all titled with the window's caption. It follows the download's
// events to give the focus back when a download ends.
class FormView : public DownloadView, public DownloadEvents {
public:
    FormView(Form1& form, const Clock& clock);

    LoaderSettings currentSettings() const override;
    void SetBusyState() override;
    void SetIdleState() override;
    void setStatusText(const QString& text) override;
    void setLinesRemainingText(const QString& text) override;
    void showLinesRemaining() override;
    void showVersionText(const QString& text) override;
    void focusBrowseButton(BrowseButton button) override;
    void refuseEepromChoice() override;
    void disableCancelButton() override;
    void showMessage(const QString& text) override;
    void showWarning(const QString& text, const QString& details) override;
    void askYesNo(const QString& text) override;
    void askYesNoDefaultNo(const QString& text) override;

    // DownloadEvents
    void phaseChanged(DownloadPhase phase, const QString& text) override;
    void fileStarted(int fileKind, const QString& path, qint64 lines) override;
    void lineSent(const SentLine& line) override;
    void downloadEnded(const DownloadEnd& end) override;

    // The engine told when a box closes.
    void attach(DownloadEngine& engine) { m_engine = &engine; }

private:
    void placeLinesRemaining();
    void showProgress();
    void openBox(const QString& text, MessageIcon icon, MessageButtons buttons,
                 const QString& details, bool defaultNo = false);

    Form1& m_form;
    const Clock& m_clock;
    ProgressMeter m_progress;
    DownloadEngine* m_engine = nullptr;
    int m_linesRemainingLeft; // where the window's layout puts Label14
};

// Everything a download needs besides the window: the serial port, the clock,
// Timer1 and Timer3, and the engine that drives them. A port or clock passed in
// is used as it is (tests); otherwise the real ones are made here.
class DownloadWiring {
public:
    DownloadWiring(Form1& form, const QString& programFolder, SerialPortControl* port,
                   Clock* clock);
    ~DownloadWiring();
    DownloadWiring(const DownloadWiring&) = delete;
    DownloadWiring& operator=(const DownloadWiring&) = delete;

    DownloadEngine& engine() { return m_engine; }
    const DownloadEngine& engine() const { return m_engine; }
    SerialPortControl& port() { return m_port; }
    DownloadTimers& timers() { return m_timers; }

    // The window is closing: a running download is dropped without a word and
    // the port is closed, whether or not a download had it open.
    void abandon();

private:
    std::unique_ptr<QtSerialPortControl> m_ownPort;
    std::unique_ptr<SteadyClock> m_ownClock;
    SerialPortControl& m_port;
    Clock& m_clock;
    DownloadTimers m_timers;
    FormView m_view;
    DownloadEngine m_engine;
};
