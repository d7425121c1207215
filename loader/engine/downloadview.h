#pragma once

#include "loadersettings.h"

#include <QString>

// The download reads the loader's sixteen settings from the window each time it
// needs one, because a settings file may be loaded while a download runs.
// The browse buttons that take the focus after a missing path.
enum class BrowseButton {
    Application, // Command1
    Eeprom,      // Command7
};

// How a download that started has ended.
enum class DownloadOutcome {
    Success,             // "... successfully downloaded."
    CompletedWithErrors, // the target said complete-with-errors (either file)
    NoAnswer,            // no end-of-file answer from the bootloader
    HandshakeFailed,     // no ready character, or the version gate refused EEPROM
    PortError,           // the port could not be set up/opened, a write failed, the device was lost
    FileError,           // a firmware file could not be read, or failed the Intel HEX check
    Cancelled,           // Cancel before any line failed
    InvalidChoice,       // a chosen file has no path, or no file chosen
    LineFailed,          // a question about a failed line answered No: stopped there
};

// What the download needs of the main window. Message boxes are titled with the
// window's caption.
class DownloadView {
public:
    virtual ~DownloadView() = default;

    virtual LoaderSettings currentSettings() const = 0;

    virtual void SetBusyState() = 0;
    virtual void SetIdleState() = 0;

    virtual void setStatusText(const QString& text) = 0;         // Label2
    virtual void setLinesRemainingText(const QString& text) = 0; // Label14
    virtual void showLinesRemaining() = 0;                       // Label14 made visible
    virtual void showVersionText(const QString& text) = 0;       // Label16, made visible

    virtual void focusBrowseButton(BrowseButton button) = 0;
    // The bootloader cannot write EEPROM: Text11 disabled, EepromCheck cleared
    // and disabled, Command7 disabled.
    virtual void refuseEepromChoice() = 0;
    // Command4 pressed once is enough for this download.
    virtual void disableCancelButton() = 0;

    // None of these blocks. After each one the download waits, receiving and
    // judging nothing, until DownloadEngine::boxClosed() is called: later, from
    // the event loop (a window's box), or at once from inside the call (an
    // answer given by policy, as a command line does).
    virtual void showMessage(const QString& text) = 0;                         // OK box, no icon
    virtual void showWarning(const QString& text, const QString& details) = 0; // warning box
    virtual void askYesNo(const QString& text) = 0;                            // Yes/No question
    // A Yes/No question whose safe answer, the default, is No.
    virtual void askYesNoDefaultNo(const QString& text) { askYesNo(text); }
};

// Seconds on a clock that only moves forward. The download's 3-second waits
// compare whole seconds of it, so each lasts between 2 and 3 seconds.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 wholeSeconds() const = 0;
    // The same clock in milliseconds, for rates and times left.
    virtual qint64 milliseconds() const { return wholeSeconds() * 1000; }
};

// Timer3 (1 s, lines remaining) belongs to the window; the download starts and
// stops it. Timer1 (60 ms) runs from start-up to the end and is never stopped.
class TimerControl {
public:
    virtual ~TimerControl() = default;
    // Without a window there is no count to refresh.
    virtual void setTimer3Enabled(bool enabled) { Q_UNUSED(enabled); }
    // The download has more to do at once, but lets pending events run
    // first: DownloadEngine::EventsRan() is to be called from the event loop.
    virtual void letEventsRun() = 0;
};
