/*
 * Models a character display that is driven by text frames. FrameSplitter cuts the byte stream at
 * carriage returns and keeps an unfinished frame for the next call. DisplayModule::handle()
 * decodes one frame, applies it to the text, cursor or backlight, and tells through Outcome
 * whether it was understood, whether something changed and what to answer. Stored rows are kept
 * exactly m_columns wide by passing them through fitted().
 */
#include "display/displaymodule.h"

#include <QString>

#include <algorithm>
#include <optional>

namespace {
constexpr char CR = '\r';
constexpr char LF = '\n';

// A numeric field is plain decimal digits; anything else makes the frame unknown.
std::optional<int> number(const QByteArray& field) {
    // Nine digits reach at most 999999999, which fits an int; a tenth could overflow it. As no
    // sign is accepted either, a result is never negative, and handle() relies on that where it
    // checks only an upper bound.
    if (field.isEmpty() || field.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "a;b;c;" gives a, b, c. A missing last ";" is forgiven.
QList<QByteArray> fields(const QByteArray& frame) {
    QList<QByteArray> parts = frame.split(';');
    if (frame.endsWith(';'))
        parts.removeLast();
    return parts;
}

QByteArray frameOf(std::initializer_list<QByteArray> parts) {
    QByteArray out;
    // Each part gets its own ";", so 7, 16 and 2 become "7;16;2;" before the carriage return.
    for (const QByteArray& part : parts)
        out += part + ';';
    return out + CR;
}
} // namespace

QList<QByteArray> FrameSplitter::feed(const QByteArray& bytes) {
    QList<QByteArray> frames;
    for (char c : bytes) {
        // Remembered across calls, so a CR LF pair split between two reads still ends one frame,
        // not two. An LF without a CR before it is kept as text.
        const bool afterCr = m_lastWasCr;
        m_lastWasCr = c == CR;
        if (c == CR) {
            frames.append(m_pending);
            m_pending.clear();
        } else if (c == LF && afterCr) {
            // the second half of a CR LF line end
        } else if (m_pending.size() < maxPending) {
            m_pending.append(c);
        } else {
            // Bounds the memory used when no carriage return comes: the collected bytes and this
            // one are dropped.
            m_pending.clear();
        }
    }
    return frames;
}

void FrameSplitter::reset() {
    m_pending.clear();
    m_lastWasCr = false;
}

DisplayModule::DisplayModule(int columns, int lines)
    : m_columns(std::clamp(columns, 1, maxColumns)), m_lines(std::clamp(lines, 1, maxLines)) {
    // Fills all maxLines rows, not just the visible ones, so that a later setGeometry() can show
    // more lines.
    for (QByteArray& text : m_text)
        text = QByteArray(m_columns, ' ');
}

bool DisplayModule::validGeometry(int columns, int lines) {
    return columns >= 1 && columns <= maxColumns && lines >= 1 && lines <= maxLines;
}

DisplayModule::Outcome DisplayModule::handle(const QByteArray& frame) {
    const QList<QByteArray> f = fields(frame);
    Outcome out;
    const auto code = f.isEmpty() ? std::nullopt : number(f[0]);
    if (!code)
        return out;
    // A missing field and a malformed one both come back empty, so each case needs a single test.
    const auto arg = [&f](int i) { return i < f.size() ? number(f[i]) : std::nullopt; };

    switch (*code) {
    case 0:
        if (const auto c = arg(1), l = arg(2); c && l && validGeometry(*c, *l)) {
            out.understood = true;
            out.changed = setGeometry(*c, *l);
        }
        break;
    case 1:
        // The limit is maxLines, not m_lines: a line this display lacks is understood but changes
        // nothing. For "1;2;a;b;" the text is "a;b".
        if (const auto n = arg(1); n && *n >= 1 && *n <= maxLines) {
            // The text may itself hold ";": it runs up to the frame's last ";".
            const QByteArray text = f.mid(2).join(';');
            out.understood = true;
            out.changed = writeLine(*n, text);
        }
        break;
    case 2:
        // Zero is let through on purpose, as clear() takes it for all lines.
        if (const auto n = arg(1); n && *n <= maxLines) {
            out.understood = true;
            out.changed = clear(*n);
        }
        break;
    case 3:
        if (const auto s = arg(1); s && *s <= 1) {
            out.understood = true;
            // Compared before the assignment below, or it would never report a change.
            out.changed = m_backlight != (*s == 1);
            m_backlight = *s == 1;
        }
        break;
    case 4:
        if (const auto m = arg(1); m && *m <= CursorBlinking) {
            out.understood = true;
            out.changed = m_cursorMode != *m;
            m_cursorMode = *m;
        }
        break;
    case 5:
        out.understood = true;
        out.answer = frameOf({"5", versionText});
        break;
    case 6:
        if (const auto n = arg(1); n && *n >= 1 && *n <= maxLines) {
            out.understood = true;
            out.answer = frameOf({"6", QByteArray::number(*n), lineText(*n)});
        }
        break;
    case 7:
        out.understood = true;
        out.answer = frameOf({"7", QByteArray::number(m_columns), QByteArray::number(m_lines)});
        break;
    default:
        break;
    }
    return out;
}

void DisplayModule::showGreeting() {
    const QByteArray greeting[maxLines] = {
        "Marnel Orvia",
        "M\xf3"
        "dulo virtual", // Windows-1252, as the console reads it
        QByteArray::number(m_columns) + " x " + QByteArray::number(m_lines),
        "Pronto",
    };
    for (int line = 1; line <= maxLines; ++line)
        writeLine(line, greeting[line - 1]);
    // Each writeLine() that takes effect moves the cursor, so it is sent home last.
    placeCursor(1, 0);
}

QByteArray DisplayModule::lineText(int line) const {
    if (line < 1 || line > m_lines)
        return {};
    return m_text[size_t(line - 1)];
}

bool DisplayModule::setGeometry(int columns, int lines) {
    if (columns == m_columns && lines == m_lines)
        return false;
    // Both sizes are set first, because fitted() and placeCursor() work from them. Text cut off by
    // a narrower display does not return when it is widened again.
    m_columns = columns;
    m_lines = lines;
    // What fits the new glass stays; the lines it no longer has go blank.
    for (int i = 0; i < maxLines; ++i)
        m_text[size_t(i)] = i < m_lines ? fitted(m_text[size_t(i)]) : fitted({});
    placeCursor(1, 0);
    return true;
}

bool DisplayModule::writeLine(int line, const QByteArray& text) {
    // Only the upper bound is checked; callers must pass at least 1, since the row index is line -
    // 1.
    if (line > m_lines)
        return false;
    const QByteArray cells = fitted(text);
    QByteArray& current = m_text[size_t(line - 1)];
    const bool changed = current != cells;
    current = cells;
    // The controller's address counter ends after the last character written;
    // trailing padding spaces are not "text" to the eye, so stop at the text.
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == ' ')
        --end;
    // "AB" followed by two spaces leaves the cursor at column 2. Text as long as the row or longer
    // is held at the last column by placeCursor().
    placeCursor(line, int(end));
    return changed;
}

bool DisplayModule::clear(int line) {
    bool changed = false;
    for (int i = 1; i <= m_lines; ++i) {
        if (line != 0 && line != i)
            continue;
        QByteArray& current = m_text[size_t(i - 1)];
        changed = changed || current != fitted({});
        current = fitted({});
    }
    // A line past m_lines clears nothing, yet the cursor still moves, to the last line.
    placeCursor(line == 0 ? 1 : line, 0);
    return changed;
}

QByteArray DisplayModule::fitted(const QByteArray& text) const {
    // leftJustified() pads but does not shorten, hence left() first: at 16 columns "Pronto" gains
    // ten spaces.
    return text.left(m_columns).leftJustified(m_columns, ' ');
}

void DisplayModule::placeCursor(int line, int column) {
    // Lines count from 1 and columns from 0, so the last column is m_columns - 1.
    m_cursorLine = std::clamp(line, 1, m_lines);
    m_cursorColumn = std::clamp(column, 0, m_columns - 1);
}

QString decodeWindows1252(const QByteArray& bytes) {
    // 0x80-0x9F are where Windows-1252 differs from Latin-1; 0 marks unassigned.
    static constexpr char16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, 0xF3 would be negative and be widened to a wrong code.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0)
            out += QChar(high[b - 0x80] ? high[b - 0x80] : char16_t(0xFFFD));
        else
            out += QChar(char16_t(b));
    }
    return out;
}
