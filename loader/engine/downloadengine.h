#pragma once

#include "downloadevents.h"
#include "downloadview.h"
#include "firmwarechoice.h"
#include "firmwarefile.h"
#include "serialportcontrol.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The number at the start of `text` (blanks before it skipped, digits with at
// most one decimal point), 0 when there is none; in single precision.
float readVersionNumber(const QByteArray& text);
// The version as the version label shows it: 1.30 shows as "1.3".
QString versionText(float version);

// The download: the handshake with the target's bootloader, the version gate,
// and the line by line transfer of the EEPROM and application files.
//
// It is a state machine. Nothing in it blocks or polls: it moves on when the
// port reports bytes or a lost device, when Timer1 ticks (the 60 ms tick also
// serves to look at the clock during the 3-second waits), when Cancel is
// pressed, and when a message box is closed. A box is a state of its own:
// while it is up, arriving events only leave their mark (bytes wait in the
// port, ticks count up, Cancel and a lost device are remembered); the steps
// resume when the box is closed.
//
// Those who follow a download (the window, the command line) learn what it
// does from its DownloadEvents; the view only shows it.
class DownloadEngine : public SerialPortEvents {
public:
    // A download in the main window, shown in `view`.
    DownloadEngine(SerialPortControl& port, Clock& clock, TimerControl& timers, DownloadView& view);
    // A download without a window, on fixed settings: its boxes are told as
    // events only. A question waits for boxClosed() or sendLineAgain(); the
    // other boxes close by themselves.
    DownloadEngine(SerialPortControl& port, Clock& clock, TimerControl& timers,
                   const LoaderSettings& settings);
    ~DownloadEngine() override;
    DownloadEngine(const DownloadEngine&) = delete;
    DownloadEngine& operator=(const DownloadEngine&) = delete;

    // Command2 passes 0 (send the jump command first), Command6 1 (only wait
    // for the bootloader). Returns as soon as the download waits for the
    // target; the rest runs from events. Ignored while a download runs.
    void DownloadFiles(int waitForBootloader);

    // `listener` is told every event from now on; it outlives the engine.
    void addListener(DownloadEvents& listener);

    // Files named exactly (the command line): any path that is not empty is a
    // file. In the window's boxes a path needs more than one character.
    void setExactPaths(bool exact) { m_pathRule = exact ? PathRule::Exact : PathRule::WindowBox; }
    // The files the next download would send, as its choice check sees them.
    QStringList chosenFiles() const;

    // What a download does with a chosen Intel HEX file that fails the check.
    enum class DamagedFiles {
        Ask,    // the window: "Download anyway?", No by default
        Refuse, // the command line: not sent, the download ends with a file error
        Send,   // the command line's --force
    };
    void setDamagedFiles(DamagedFiles policy) { m_damagedFiles = policy; }
    // Files already read whole, used by the next download in place of its own
    // reading when it chooses them: a gang's targets send one reading, held
    // once in memory.
    void setFilesRead(const QList<FirmwareImage>& images) { m_filesRead = images; }

    // The Click event of Command4.
    void Command4Click();
    // The Timer events of Timer1 (60 ms, always running) and Timer3 (1 s).
    void Timer1Timer();
    void Timer3Timer();
    // Pending events have run after TimerControl::letEventsRun().
    void EventsRan();

    // The box the download waits on was closed; `yes` is the answer to a
    // question (ignored for OK boxes).
    void boxClosed(bool yes);
    bool boxOpen() const { return m_step == Step::BoxOpen; }
    // A question about a failed line answered with neither Yes nor No: the
    // line goes again, with three sends as if it were new. The command line
    // offers it; the window's box cannot give it. Otherwise as boxClosed(true).
    void sendLineAgain();

    // While held (a modal window of the program is up) the download waits as
    // it does while its own box is up.
    void setHeld(bool held);

    // The main window is closing: the file and the port are closed, nothing is
    // shown, the window is left as it is and a box that is up is forgotten.
    void Abandon();

    bool isRunning() const { return m_step != Step::Idle; }

    bool CancelRequested() const { return m_cancelRequested; }
    int TickCount() const { return m_tickCount; }
    int CurrentFileKind() const { return m_currentFileKind; }
    qint64 LinesRemaining() const { return m_linesRemaining; }
    qint64 LinesAtStart() const { return m_linesAtStart; }
    float BootloaderVersion() const { return m_version; }
    // What the current step keeps of the bytes received.
    qsizetype ReplyLength() const { return m_reply.size(); }

    void onBytesArrived() override;
    void onDeviceLost(const QString& reason) override;

private:
    enum class Step {
        Idle,
        Opening,         // choice checked, port being set up
        CheckFiles,      // the files read are checked, a slice at a time
        HandshakeTry,    // top of a jump or ready try
        HandshakeAnswer, // a try's answer wait
        WaitForActive,   // wait handshake: until the active character
        VersionWait,     // ready: the rest of the version
        ReadyCheck,
        NextLine,
        SendLine,
        LineAnswer,
        QuietAfterResends, // a line sent more than once is done: until a quiet tick
        EndOfFileWait,
        BoxOpen, // waits for boxClosed(); m_afterBox goes on from there
    };

    enum class BoxKind { Message, Warning, Question };

    // The five answers to a line, taken when a file's sending begins.
    struct AnswerCharacters {
        QByteArray lineComplete, pageError, checksumError, completeWithErrors, completeNoErrors;
    };

    bool checkChoice();
    bool readChosenFiles();
    void startChecks(int waitForBootloader);
    bool checkFiles();
    void openThePort();
    void enterPhase(DownloadPhase phase, const QString& text);
    template <typename Event> void tell(Event event);
    SentLine currentLine() const;
    void judge(LineVerdict verdict);
    LineVerdict verdict() const;
    void askAboutLine(const LineQuestion& question, std::function<void(bool yes)> then);
    void showBox(BoxKind kind, const QString& text, const QString& details,
                 std::function<void(bool yes)> then);
    void endAfterBox(DownloadOutcome outcome, BoxKind kind, const QString& text,
                     const QString& details = {}, std::function<void()> afterBox = {});
    void resume();
    void runSteps();
    bool advance();

    void handshakeTry();
    bool handshakeAnswer();
    bool waitForActive();
    bool versionWait();
    void readyCheck();
    void nothingChosen();
    void sendEepromFile();
    void sendApplicationFile();
    void openFile(int fileKind);
    void fileError(const QString& path, const QString& reason);
    void SendFile();
    bool nextLine();
    void sendLine();
    bool lineAnswer();
    void reportLine();
    bool quietAfterResends();
    bool endOfFileWait();
    DownloadOutcome fileEnd() const;
    bool outcomeKnown() const;
    void outcome();

    void ending(DownloadOutcome outcome);
    void comPortError();
    void transferError(const QString& details,
                       DownloadOutcome outcome = DownloadOutcome::PortError);
    void closeFileAndPort();
    void setIdle();

    bool laterBootloader() const;
    bool secondsPassed(int seconds) const;
    bool lineAnswered() const;
    bool fileCompleteOrLineComplete() const;
    bool targetRestarted() const;
    void takeInput();

    SerialPortControl& m_port;
    Clock& m_clock;
    TimerControl& m_timers;
    std::unique_ptr<DownloadView> m_ownView; // without a window
    DownloadView& m_view;
    QList<DownloadEvents*> m_listeners;
    PathRule m_pathRule = PathRule::WindowBox;
    DamagedFiles m_damagedFiles = DamagedFiles::Ask;
    QList<FirmwareImage> m_filesRead;
    FirmwareFile m_file;

    // State of the window that outlives one download.
    bool m_cancelRequested = false;
    int m_tickCount = 0;
    int m_currentFileKind = 0;
    // Wide enough for any file, however many lines it has.
    qint64 m_linesRemaining = 0;
    qint64 m_linesAtStart = 0;

    // State of one download.
    Step m_step = Step::Idle;
    int m_waitForBootloader = 0;
    int m_filesChosen = 0;
    // The chosen files as read when the download began, by kind (1 EEPROM,
    // 2 application), with what their check found.
    std::optional<FirmwareImage> m_images[3];
    FirmwareFacts m_facts[3];
    int m_checkingKind = 0;
    std::unique_ptr<FirmwareImageChecker> m_checker;
    bool m_applicationPending = false;
    // How the EEPROM file ended, when the application file followed it.
    std::optional<DownloadOutcome> m_eepromEnd;
    // Timer1 ticks since the last byte; two mean a whole tick went by in silence.
    int m_ticksSinceBytes = 0;
    QByteArray m_reply;
    qsizetype m_replyBeforeTry = 0; // what a handshake try's answer wait began with
    int m_tries = 0;
    float m_version = 0;
    qint64 m_waitStart = 0;
    int m_sends = 0;
    int m_sendsOfLine = 0; // sendLineAgain() starts the sends again, not this
    int m_questionsOfLine = 0;
    QByteArray m_lineText;
    QString m_filePath;
    DownloadEnd m_end; // the last box's text, told when the download ends
    AnswerCharacters m_answers;
    std::optional<QString> m_deviceLost;
    bool m_windowBusy = false; // SetBusyState was called and SetIdleState is due
    std::function<void(bool yes)> m_afterBox;
    bool m_sendLineAgain = false; // how the line question was closed
    int m_boxesShown = 0;

    // A step is running. A box answered from inside its own call is taken up
    // by the running loop, not by a nested one.
    bool m_stepping = false;
    bool m_held = false;
};
