#pragma once

#include <QByteArray>
#include <QList>

#include <array>

// Cuts the byte stream from the console into frames. A frame ends with CR;
// an LF right after the CR belongs to that line end (some terminals and
// adapters send CR LF). Bytes after the last CR wait for their own CR.
class FrameSplitter {
public:
    // Returns the frames completed by `bytes`, without their line ends.
    QList<QByteArray> feed(const QByteArray& bytes);
    void reset();

    // A module has a small receive buffer: a run of bytes this long without
    // a CR is noise and is dropped rather than kept for ever.
    static constexpr qsizetype maxPending = 4096;

private:
    QByteArray m_pending;
    bool m_lastWasCr = false;
};

// The display module's protocol: one frame in, its effect on the display
// state and the answer out. No I/O and no timing; VirtualDisplay adds those.
//
// Line texts are kept as bytes, exactly `columns()` of them per line, as the
// character cells of the glass hold them. Lines beyond `lines()` do not exist
// on the glass: writes to them are dropped and reading them gives no text.
class DisplayModule {
public:
    static constexpr int maxColumns = 40;
    static constexpr int maxLines = 4;
    static constexpr const char* versionText = "Marnel VD 1.0";

    enum Cursor { CursorOff = 0, CursorBlinkOnly = 1, CursorOn = 2, CursorBlinking = 3 };

    struct Outcome {
        bool understood = false; // a known frame with valid fields
        bool changed = false;    // the display state changed
        QByteArray answer;       // bytes to send back, CR included; empty for none
    };

    // Geometries outside 1..maxColumns x 1..maxLines are clamped into range.
    explicit DisplayModule(int columns = 16, int lines = 4);

    static bool validGeometry(int columns, int lines);

    // `frame` is one frame without its CR.
    Outcome handle(const QByteArray& frame);

    // The start-up text: who we are and the geometry, cut to fit.
    void showGreeting();

    int columns() const { return m_columns; }
    int lines() const { return m_lines; }
    QByteArray lineText(int line) const; // line 1..4; empty for a line not on the glass
    bool backlight() const { return m_backlight; }
    int cursorMode() const { return m_cursorMode; }
    int cursorLine() const { return m_cursorLine; }     // 1-based
    int cursorColumn() const { return m_cursorColumn; } // 0-based

private:
    bool setGeometry(int columns, int lines);
    bool writeLine(int line, const QByteArray& text);
    bool clear(int line);
    QByteArray fitted(const QByteArray& text) const;
    void placeCursor(int line, int column);

    int m_columns;
    int m_lines;
    std::array<QByteArray, maxLines> m_text;
    bool m_backlight = true;
    int m_cursorMode = CursorOff;
    int m_cursorLine = 1;
    int m_cursorColumn = 0;
};

// The console's texts are Windows-1252; so is what the module shows.
QString decodeWindows1252(const QByteArray& bytes);
