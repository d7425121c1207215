#pragma once

#include "loadersettings.h"
#include "resetpulse.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// How a question after a failed line is answered.
enum class ErrorPolicy {
    Ask,    // on the terminal
    Resend, // send the line again
    Skip,   // go on with the next line
    Abort,  // stop the download
};

// One target's port: a port number, resolved like the window's "Com n", or a
// device path given as it is.
struct PortChoice {
    int number = 0; // 0 when a device path was given
    QString device;

    QString name() const;
    bool operator==(const PortChoice&) const = default;
};

struct CliOptions {
    bool help = false;
    bool version = false;
    bool listPorts = false;

    QString settingsPath; // empty for "zentaq.txt" beside the program
    std::optional<QString> applicationFile;
    std::optional<QString> eepromFile;
    QList<PortChoice> ports; // empty for the settings file's port
    std::optional<int> baudIndex;
    std::optional<qint32> baudRate; // a rate outside the window's list
    // Protocol characters given on the command line, by field.
    QList<std::pair<QString LoaderSettings::*, QString>> protocol;

    bool wait = false;
    std::optional<ErrorPolicy> onError; // nothing: decided by whether a terminal is there
    bool quiet = false;
    bool json = false;

    // The Intel HEX check: --check only checks the files named; a download
    // refuses a damaged file unless --force.
    bool check = false;
    bool force = false;
    QStringList checkFiles;

    QString logPath; // the production log; empty for none

    // A reset through the adapter's modem lines before the wait handshake.
    std::optional<ResetLines> reset;
    int resetMilliseconds = DefaultResetMilliseconds;
};

struct ParsedOptions {
    CliOptions options;
    QString error; // empty when the arguments were understood
};

// `arguments` without the program name.
ParsedOptions parseCliOptions(const QStringList& arguments);

// The settings a download runs with: those read from the settings file, with
// what the command line gives put over them. Files named on the command line
// are exactly the files sent.
LoaderSettings applyOptions(const CliOptions& options, LoaderSettings settings);

// Ask needs someone to answer; without a terminal the safe answer is taken.
ErrorPolicy effectivePolicy(const CliOptions& options, bool interactive);

// "1-8", "3", "1,3,5-6" into port numbers; nothing for anything else.
std::optional<QList<int>> parsePortRange(const QString& text);

QString helpText();

// What a question after a failed line is answered with.
enum class LineAnswer {
    Resend, // send the line again
    Skip,   // Yes: go on with the next line
    Abort,  // No: the download stops
};

// The answer a policy gives on its own (not for Ask). `questionsForLine`
// counts the questions about the current line, this one included: a line
// that keeps failing is given up after a few rounds of re-sends.
LineAnswer policyAnswer(ErrorPolicy policy, int questionsForLine);
inline constexpr int ResendRounds = 3;

// A typed answer: r, s or a, or the whole word, y or yes (resend), n or no
// (abort); nothing for anything else.
std::optional<LineAnswer> parseLineAnswer(const QString& text);
QString lineAnswerName(LineAnswer answer);
