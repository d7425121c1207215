#pragma once

#include <QString>

// The program's exit status: one per way a download can end. A gang's status
// is the worst of its targets': success, then cancelled, then the failures in
// the order of their numbers, so that a failed target is never hidden.
enum class ExitCode {
    Success = 0,
    CompletedWithErrors = 1,
    NoAnswer = 2,
    HandshakeFailed = 3,
    PortError = 4,
    FileError = 5,
    Cancelled = 6,
    Usage = 7,
    LineFailed = 8,
};

ExitCode worse(ExitCode a, ExitCode b);

// The short name used in JSON and in the gang's table ("success", "port-error").
QString exitCodeName(ExitCode code);
// What each code means, one line each, for --help.
QString exitCodeTable();
