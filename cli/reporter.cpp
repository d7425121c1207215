/*
 * Turns the events of a run into text or JSON lines, according to a mode fixed at construction. In
 * Terminal mode setLine() stores one text per target and drawBlock() repaints them all together,
 * with tick() drawing what the redraw limit held back. Other terminal text is written after
 * clearBlock(), so that the block can reappear below it. Three flags tie these methods together:
 * whether the block is on screen, whether it is out of date, and whether an open question holds it
 * back.
 */
#include "reporter.h"

#include "filecheck.h"

namespace {

// A progress line without a terminal, per target.
constexpr qint64 PlainProgressMs = 5000;
// The least gap between two Sample events of one target; a Final one ignores it.
constexpr qint64 JsonProgressMs = 1000;
constexpr qint64 RedrawMs = 200;

// Back to the first column, then the whole line erased, so that a shorter text leaves no tail of a
// longer one.
const char EraseLine[] = "\r\x1b[2K";

} // namespace

Reporter::Reporter(Mode mode, QIODevice& out, QIODevice& err, const QStringList& targets)
    : m_mode(mode), m_out(out), m_err(err), m_targets(targets) {
    // Never restarted: all the times kept here are milliseconds since construction.
    m_clock.start();
}

// Empty with a single target, whose outcome text then stands alone on the output.
QString Reporter::prefix(const QString& target) const {
    return m_targets.size() > 1 ? target + QStringLiteral(": ") : QString();
}

void Reporter::writeOut(const QString& text) {
    m_out.write(text.toLocal8Bit());
}

void Reporter::writeErr(const QString& text) {
    m_err.write(text.toLocal8Bit());
}

void Reporter::phase(const QString& target, const QString& text) {
    switch (m_mode) {
    case Mode::Terminal:
        setLine(target, target + QStringLiteral("  ") + text);
        break;
    case Mode::Plain:
        writeErr(target + QStringLiteral(": ") + text + QLatin1Char('\n'));
        // A phase line counts as a sign of life, so the next Sample waits the full interval after
        // it.
        m_lastPlainProgress[target] = m_clock.elapsed();
        break;
    case Mode::Json:
        m_out.write(phaseEvent(target, text));
        break;
    case Mode::Quiet:
        break;
    }
}

void Reporter::progress(const ProgressFigures& figures, ProgressKind kind) {
    const qint64 now = m_clock.elapsed();
    switch (m_mode) {
    case Mode::Terminal:
        setLine(figures.target, progressLine(figures));
        break;
    case Mode::Plain:
    case Mode::Json: {
        const qint64 every = m_mode == Mode::Plain ? PlainProgressMs : JsonProgressMs;
        const auto last = m_lastPlainProgress.constFind(figures.target);
        // A target without an entry shows its first figures at once. In Plain mode, after a line
        // at 12000 ms, a Sample at 16999 is dropped and one at 17000 is written.
        if (kind == Sample && last != m_lastPlainProgress.constEnd() && now - *last < every)
            return;
        m_lastPlainProgress[figures.target] = now;
        if (m_mode == Mode::Json)
            m_out.write(progressEvent(figures));
        else
            writeErr(progressLine(figures) + QLatin1Char('\n'));
        break;
    }
    case Mode::Quiet:
        break;
    }
}

void Reporter::asked(const QString& target, const LineQuestion& question) {
    if (m_mode == Mode::Json)
        m_out.write(questionEvent(target, question));
}

void Reporter::answered(const QString& target, const LineQuestion& question,
                        const QString& answer) {
    const QString& text = question.text;
    // Cleared before drawBlock(), which draws nothing while it is set.
    m_prompting = false;
    if (m_mode == Mode::Json) {
        m_out.write(answerEvent(target, question, answer));
        return;
    }
    if (m_mode == Mode::Quiet)
        return;
    // After prompt() the block is already gone and this does nothing; without a prompt it makes
    // room for the line.
    clearBlock();
    writeErr(target + QStringLiteral(": ") + text + QStringLiteral(" -> ") + answer +
             QLatin1Char('\n'));
    drawBlock();
}

void Reporter::prompt(const QString& target, const QString& text) {
    clearBlock();
    // From here setLine() still stores new texts, but nothing is drawn over the question; the
    // first drawing after the answer shows the latest ones.
    m_prompting = true;
    writeErr(target + QStringLiteral(": ") + text + QLatin1Char('\n'));
    reprompt();
}

void Reporter::reprompt() {
    writeErr(QStringLiteral("[r]esend the line (y), [s]kip it, or [a]bort (n)? "));
}

void Reporter::note(const QString& text) {
    if (m_mode == Mode::Json || m_mode == Mode::Quiet)
        return;
    clearBlock();
    writeErr(text + QLatin1Char('\n'));
    drawBlock();
}

void Reporter::fileFault(const QString& path, const FirmwareFileCheck& check, bool refused) {
    // The event goes out for a file that is sent all the same, too. The text below is for refused
    // files only, in every mode, and needs a fault to be set in the check.
    if (m_mode == Mode::Json)
        m_out.write(fileCheckEvent(path, check));
    if (!refused)
        return;
    clearBlock();
    writeErr(QStringLiteral("flashmere-cli: %1: %2; not sent (--force sends it anyway)\n")
                 .arg(path, check.check.fault->text()));
    drawBlock();
}

void Reporter::outcome(const TargetResult& result) {
    if (m_mode == Mode::Json) {
        m_out.write(outcomeEvent(result));
        return;
    }
    if (m_mode == Mode::Terminal)
        setLine(result.target,
                QStringLiteral("%1  done: %2").arg(result.target, exitCodeName(result.code)));
    clearBlock();
    writeOut(prefix(result.target) + result.text + QLatin1Char('\n'));
    drawBlock();
}

void Reporter::summary(const QList<TargetResult>& results) {
    // The outcome lines say it all; the progress block goes.
    clearBlock();
    if (m_mode != Mode::Json && results.size() > 1)
        writeOut(QLatin1Char('\n') + summaryTable(results));
}

// With a width of 80, a text of 80 or more characters is cut to 79; with a width of 0 it stays
// whole.
void Reporter::setLine(const QString& target, const QString& text) {
    // A line wider than the terminal would wrap and the block would no longer
    // be where the cursor goes back to.
    m_lines[target] = m_width > 1 && text.size() >= m_width ? text.left(m_width - 1) : text;
    m_dirty = true;
    const qint64 now = m_clock.elapsed();
    // The initial -1 lets the first drawing through. A change within the interval only leaves the
    // block marked dirty for tick().
    if (m_lastDraw >= 0 && now - m_lastDraw < RedrawMs)
        return;
    drawBlock();
}

void Reporter::tick() {
    if (m_dirty)
        drawBlock();
}

void Reporter::clearBlock() {
    if (m_mode != Mode::Terminal || !m_drawn)
        return;
    // Up to the block's first line, and everything below it erased.
    writeErr(QStringLiteral("\x1b[%1A\r\x1b[J").arg(m_targets.size()));
    m_drawn = false;
}

void Reporter::drawBlock() {
    if (m_mode != Mode::Terminal || m_prompting)
        return;
    QString block = m_drawn ? QStringLiteral("\x1b[%1A").arg(m_targets.size()) : QString();
    // A target without a text yet shows its name, so the block is as many lines high as there are
    // targets. The cursor movements here and in clearBlock() count on that height, and on the
    // cursor resting just below the block.
    for (const QString& target : m_targets)
        block += QLatin1String(EraseLine) + m_lines.value(target, target) + QLatin1Char('\n');
    writeErr(block);
    m_drawn = true;
    m_dirty = false;
    m_lastDraw = m_clock.elapsed();
}
