/*
 * Gives each exit code its name and meaning and ranks the codes against each other. The names and
 * the help's table both come from one list of rows, while worse() uses a separate ranking in
 * severity(), because the numeric order alone would put a cancelled target above most failures.
 */
#include "exitcodes.h"

namespace {

struct CodeText {
    ExitCode code;
    const char* name;
    const char* meaning;
};

// The rows appear in the help in this order. A code without a row is missing from the help, and
// exitCodeName falls back to its bare number.
const CodeText codeTexts[] = {
    {ExitCode::Success, "success", "every file was downloaded and the target said so"},
    {ExitCode::CompletedWithErrors, "completed-with-errors",
     "the target said the file completed with errors"},
    {ExitCode::NoAnswer, "no-answer", "no end-of-file answer from the bootloader"},
    {ExitCode::HandshakeFailed, "handshake-failed",
     "no answer to the handshake, or the bootloader cannot write EEPROM"},
    {ExitCode::PortError, "port-error",
     "the port could not be opened, a write failed or the device was lost"},
    {ExitCode::FileError, "file-error",
     "a file could not be read or written, or failed the Intel HEX check"},
    {ExitCode::Cancelled, "cancelled", "Ctrl+C before any line failed"},
    {ExitCode::Usage, "usage-error", "the arguments or the chosen files are not usable"},
    {ExitCode::LineFailed, "line-failed", "a line failed and the download was stopped there"},
};

} // namespace

namespace {

// A cancelled target ranks below every failure, so that a gang stopped by
// Ctrl+C still says that one of its targets had failed before.
int severity(ExitCode code) {
    switch (code) {
    case ExitCode::Success:
        return 0;
    case ExitCode::Cancelled:
        return 1;
    default:
        // The added 1 keeps rank 1 free for Cancelled: CompletedWithErrors, code 1, ranks 2 and
        // LineFailed, code 8, ranks 9. A new code gets its rank from its number without a case
        // here.
        return int(code) + 1;
    }
}

} // namespace

// Different codes have different ranks, so a tie means equal codes and the results of a gang can
// be combined in any order, starting from Success.
ExitCode worse(ExitCode a, ExitCode b) {
    return severity(b) > severity(a) ? b : a;
}

QString exitCodeName(ExitCode code) {
    for (const CodeText& text : codeTexts)
        if (text.code == code)
            return QString::fromLatin1(text.name);
    return QString::number(int(code));
}

QString exitCodeTable() {
    QString table;
    // The width of -22 pads the name on its right so that the meanings line up. The longest name
    // now, "completed-with-errors", has 21 characters; a name longer than 22 is not cut but pushes
    // its meaning out of the column.
    for (const CodeText& text : codeTexts)
        table += QStringLiteral("  %1  %2  %3\n")
                     .arg(int(text.code))
                     .arg(QString::fromLatin1(text.name), -22)
                     .arg(QString::fromLatin1(text.meaning));
    return table;
}
