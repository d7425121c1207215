#pragma once

#include "downloadview.h"
#include "hexcheck.h"

#include <QString>

// Where a download stands. Each change is told once, as it happens.
enum class DownloadPhase {
    OpeningPort,          // the port is being set up and opened
    JumpHandshake,        // tries of the jump command and the start sequence
    WaitingForBootloader, // the wait handshake: until the target announces its bootloader
    ReadyHandshake,       // the wait handshake's tries of the start sequence
    BootloaderReady,      // the bootloader answered; its version has been read
    OpeningFile,
    SendingLines,  // a file's lines go out one by one
    EndOfFileWait, // the last line is out; the file's answer is awaited
};

// One send of one line of a firmware file.
struct SentLine {
    int fileKind = 0; // 1 EEPROM file, 2 application file
    QString path;
    qint64 number = 0; // counted from 1, as the questions count
    int send = 0;      // how often this line has gone out, this time included
};

// What a line's answer wait came to.
enum class LineVerdict {
    Accepted,      // line complete, or a file complete answer
    ChecksumError, // the checksum error character (with a page error too)
    PageError,
    NoAnswer,  // nothing usable before the wait ran out
    Cancelled, // the wait ended on Cancel
};

// A question about a failed line; it stays open until it is answered.
struct LineQuestion {
    QString text; // as the window's box says it
    int fileKind = 0;
    qint64 line = 0;
    // Questions about this line of this file so far, this one included.
    int round = 0;
};

enum class QuestionAnswer {
    Yes,       // go on with the next line
    No,        // stop the download
    SendAgain, // send the line again, three sends as if it were new
};

// How a download that started has ended, with the text of its last box.
struct DownloadEnd {
    DownloadOutcome outcome = DownloadOutcome::Success;
    QString text;    // empty when it ended without a box (Cancel, No)
    QString details; // the reason under a warning
};

// What a download tells those who follow it: the window and the command line
// learn its state from these alone. A listener may answer a question from
// inside questionAsked().
class DownloadEvents {
public:
    virtual ~DownloadEvents() = default;

    // `text` says it as the status line does; the bootloader's phase gives
    // its version (empty when it reported none that counts).
    virtual void phaseChanged(DownloadPhase phase, const QString& text) {
        Q_UNUSED(phase);
        Q_UNUSED(text);
    }
    // The bootloader answered the start sequence reporting `version`, 0 for
    // none; told whether or not the version counts.
    virtual void bootloaderAnswered(float version) { Q_UNUSED(version); }
    // A chosen file has been read, once, before the port is touched; what is
    // sent is what was read then. Told for every chosen file, EEPROM first.
    virtual void fileRead(int fileKind, const QString& path, const FirmwareFacts& facts) {
        Q_UNUSED(fileKind);
        Q_UNUSED(path);
        Q_UNUSED(facts);
    }
    // The port has been opened.
    virtual void portOpened() {}
    // A file's lines are about to go: `lines` is how many will be sent (blank
    // lines are not).
    virtual void fileStarted(int fileKind, const QString& path, qint64 lines) {
        Q_UNUSED(fileKind);
        Q_UNUSED(path);
        Q_UNUSED(lines);
    }
    virtual void lineSent(const SentLine& line) { Q_UNUSED(line); }
    virtual void answerJudged(const SentLine& line, LineVerdict verdict) {
        Q_UNUSED(line);
        Q_UNUSED(verdict);
    }
    virtual void questionAsked(const LineQuestion& question) { Q_UNUSED(question); }
    virtual void questionAnswered(const LineQuestion& question, QuestionAnswer answer) {
        Q_UNUSED(question);
        Q_UNUSED(answer);
    }
    // Not told after DownloadEngine::Abandon().
    virtual void downloadEnded(const DownloadEnd& end) { Q_UNUSED(end); }
};
