#pragma once

#include "hexcheck.h"

#include "progress.h"
#include "report.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QString>

// Where and how the run is told: progress and phases on the error stream,
// outcomes on the output stream, or everything as JSON events on the output.
class Reporter {
public:
    enum class Mode {
        Terminal, // one updating line per target
        Plain,    // a line at each phase and every few seconds
        Quiet,    // only the outcome
        Json,     // one JSON object per event
    };

    Reporter(Mode mode, QIODevice& out, QIODevice& err, const QStringList& targets);

    Mode mode() const { return m_mode; }
    // The terminal's width in characters; 0 when unknown.
    void setWidth(int columns) { m_width = columns; }

    void phase(const QString& target, const QString& text);
    // Called often; decides itself when to show, except for the final
    // figures of a file, which are always shown.
    enum ProgressKind { Sample, Final };
    void progress(const ProgressFigures& figures, ProgressKind kind = Sample);
    // Shows what changed since the last drawing.
    void tick();
    // A question about a failed line, as it is asked and as it is answered.
    void asked(const QString& target, const LineQuestion& question);
    void answered(const QString& target, const LineQuestion& question, const QString& answer);
    // A question put to the person at the terminal; the progress stands still
    // until answered().
    void prompt(const QString& target, const QString& text);
    void reprompt();
    void note(const QString& text);
    // A chosen file failed the Intel HEX check: on standard error, or as a
    // check event.
    void fileFault(const QString& path, const FirmwareFileCheck& check, bool refused);
    void outcome(const TargetResult& result);
    void summary(const QList<TargetResult>& results);

private:
    QString prefix(const QString& target) const;
    void writeOut(const QString& text);
    void writeErr(const QString& text);
    // The terminal's block of per-target lines.
    void setLine(const QString& target, const QString& text);
    void clearBlock();
    void drawBlock();

    Mode m_mode;
    QIODevice& m_out;
    QIODevice& m_err;
    QStringList m_targets;
    QMap<QString, QString> m_lines;
    QMap<QString, qint64> m_lastPlainProgress;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1;
    bool m_drawn = false;
    bool m_dirty = false;
    bool m_prompting = false;
    int m_width = 0;
};
