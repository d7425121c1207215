#pragma once

#include <QString>

// The program's exit status: one per way a download can end, numbered from
// the best to the worst, so that a gang's status is the highest of its
// targets'.
enum class ExitCode {
    Success = 0,
    CompletedWithErrors = 1,
    NoAnswer = 2,
    HandshakeFailed = 3,
    PortError = 4,
    FileError = 5,
    Cancelled = 6,
    Usage = 7,
};

ExitCode worse(ExitCode a, ExitCode b);

// The short name used in JSON and in the gang's table ("success", "port-error").
QString exitCodeName(ExitCode code);
// What each code means, one line each, for --help.
QString exitCodeTable();
