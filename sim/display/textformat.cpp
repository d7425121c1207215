/*
 * Converts between raw bytes and text for a terminal: one way for bytes typed as an option, the
 * other for showing traffic, plus a drawing of the whole display. The functions keep no state
 * between calls. What escapeBytes() writes, unescapeBytes() reads back as the same bytes, because
 * the backslash itself is escaped and hex codes have two digits.
 */
#include "display/textformat.h"

#include "display/displaymodule.h"

#include <QStringList>

std::optional<QByteArray> unescapeBytes(const QString& text, QString* error) {
    const auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // Latin-1 keeps a typed byte 0x80-0xFF as that byte.
    const QByteArray in = text.toLatin1();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // Steps onto the letter after the backslash; with none left, reading it would pass the
        // end.
        if (++i == in.size())
            return fail(QStringLiteral("a lone \\ at the end"));
        switch (in[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            bool ok = false;
            // `i` is on the x. For `\x1B` the two characters after it give 27, and moving `i` by 2
            // leaves it on the B for the loop to step past. The length is checked too, since
            // toInt() alone would take the single digit of `\x5` at the end of the text.
            const int value = in.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok || in.mid(i + 1, 2).size() != 2)
                return fail(QStringLiteral("\\x needs two hex digits"));
            out += char(value);
            i += 2;
            break;
        }
        default:
            return fail(QStringLiteral("unknown escape \\%1").arg(QLatin1Char(in[i])));
        }
    }
    return out;
}

QString escapeBytes(const QByteArray& bytes) {
    QString out;
    for (char c : bytes) {
        // A plain char may be signed, which would make bytes from 0x80 up negative.
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (b >= 0x20 && b < 0x7F)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString renderDisplayText(const DisplayModule& module) {
    // Indexed by cursorMode(), so the order must follow the values 0 to 3 of
    // DisplayModule::Cursor.
    static const char* const cursorNames[] = {"off", "blinking block", "on", "blinking"};
    const QString border =
        QLatin1Char('+') + QString(module.columns(), QLatin1Char('-')) + QLatin1Char('+');
    QStringList rows{border};
    for (int line = 1; line <= module.lines(); ++line) {
        QString text = decodeWindows1252(module.lineText(line));
        // Control bytes would steer the terminal instead of showing.
        for (QChar& c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = QChar(0x00B7);
        rows += QLatin1Char('|') + text + QLatin1Char('|');
    }
    rows += border;
    rows += QStringLiteral("%1 x %2, backlight %3, cursor %4")
                .arg(module.columns())
                .arg(module.lines())
                .arg(module.backlight() ? QStringLiteral("on") : QStringLiteral("off"))
                .arg(QLatin1String(cursorNames[module.cursorMode()]));
    return rows.join(QLatin1Char('\n'));
}
