/*
 * Turns results, progress and questions into text for people and for programs. The table is built
 * as a whole from all results, whereas each event becomes one compact JSON object ending in a
 * newline, so that a reader can take the stream line by line. The functions keep no state and
 * write nothing themselves; the caller gets the finished bytes.
 */
#include "report.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QString summaryTable(const QList<TargetResult>& results) {
    const QStringList headings{QStringLiteral("port"), QStringLiteral("outcome"),
                               QStringLiteral("lines"), QStringLiteral("re-sends"),
                               QStringLiteral("time")};
    QList<QStringList> rows{headings};
    for (const TargetResult& result : results)
        rows << QStringList{result.target, exitCodeName(result.code), QString::number(result.lines),
                            QString::number(result.resends),
                            formatDuration(result.seconds, Rounding::Nearest)};
    QList<qsizetype> widths(headings.size(), 0);
    // The headings are a row like the others, so a column is never narrower than its title. With
    // COM1 and /dev/ttyUSB0 in the first column, its width is 12.
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString table;
    for (const QStringList& row : rows) {
        QString text;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // Names to the left, figures to the right.
            const bool figure = i >= 2;
            text += (figure ? row[i].rightJustified(widths[i]) : row[i].leftJustified(widths[i])) +
                    QStringLiteral("  ");
        }
        // Trimming removes the gap after the last column. The line's start is not touched, as the
        // first column is set to the left and its padding follows the name.
        table += text.trimmed() + QLatin1Char('\n');
    }
    return table;
}

QByteArray phaseEvent(const QString& target, const QString& text) {
    return line({{"event", "phase"}, {"port", target}, {"text", text}});
}

QByteArray progressEvent(const ProgressFigures& figures) {
    QJsonObject object{{"event", "progress"},    {"port", figures.target},
                       {"file", figures.file},   {"sent", figures.sent},
                       {"total", figures.total}, {"percent", figures.percent()}};
    // A rate or a time left that is not known yet is left out of the event, not sent as zero or
    // null, so a reader must expect the key to be missing.
    if (figures.linesPerSecond)
        object.insert("linesPerSecond", *figures.linesPerSecond);
    if (figures.secondsLeft)
        object.insert("secondsLeft", *figures.secondsLeft);
    return line(object);
}

namespace {

// The question's text, and what it is about as fields of their own.
QJsonObject questionFields(const char* event, const QString& target, const LineQuestion& question) {
    // A fileKind of 1 is told as eeprom and every other value as application. Both the question
    // and its answer are built here, so a reader can pair them by port, file, line and round.
    return {{"event", event},        {"port", target},
            {"text", question.text}, {"file", question.fileKind == 1 ? "eeprom" : "application"},
            {"line", question.line}, {"round", question.round}};
}

} // namespace

QByteArray questionEvent(const QString& target, const LineQuestion& question) {
    return line(questionFields("question", target, question));
}

QByteArray answerEvent(const QString& target, const LineQuestion& question, const QString& answer) {
    QJsonObject object = questionFields("answer", target, question);
    object.insert("answer", answer);
    return line(object);
}

QByteArray outcomeEvent(const TargetResult& result) {
    // The outcome is given both as a name and as the number behind it, so a program may test
    // either one.
    return line({{"event", "outcome"},
                 {"port", result.target},
                 {"outcome", exitCodeName(result.code)},
                 {"exitCode", int(result.code)},
                 {"text", result.text},
                 {"lines", result.lines},
                 {"resends", result.resends},
                 {"seconds", result.seconds}});
}
