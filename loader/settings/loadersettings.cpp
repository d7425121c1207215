#include "loadersettings.h"

#include "settingstext.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <optional>

namespace {

constexpr int FieldCount = 16;
// No settings line comes near this (a path, a protocol character); reading
// stops there, so a large file picked by mistake is refused at once instead
// of being gathered into one line.
constexpr qsizetype MaxLineBytes = qsizetype(1) << 20;

QString LoadWarning(const QString& path) {
    return QStringLiteral("An error occured while loading file ") + QDir::toNativeSeparators(path) +
           QStringLiteral(".") + QStringLiteral(" The default settings will be loaded instead.");
}

QString SaveWarning(const QString& path) {
    return QStringLiteral("An error occured while saving file ") + QDir::toNativeSeparators(path);
}

// Reads the comma- and line-separated fields of a settings file, the way the
// format has always been read: spaces before a field are skipped, a quoted
// field runs to its closing quote (commas included), an unquoted one to the
// next comma or line end. A doubled quote inside a quoted field stands for
// one quote, which is how the writer stores it. Files written before quotes
// were doubled hold them bare: a quote that is not followed by the end of the
// field belongs to the text, and a field that no quote closes runs to the
// last quote of its line, the writer putting one field on each line.
class FieldReader {
public:
    explicit FieldReader(QIODevice& device) : m_device(device) {}

    // The next field's bytes, or nothing when the data ran out or a quoted
    // field is not closed on its line.
    std::optional<QByteArray> Next() {
        if (!m_inLine) {
            if (!ReadLine())
                return std::nullopt;
            m_inLine = true;
            m_pos = 0;
        }
        while (m_pos < m_line.size() && m_line[m_pos] == ' ')
            ++m_pos;
        QByteArray text;
        if (m_pos < m_line.size() && m_line[m_pos] == '"') {
            const std::optional<qsizetype> end = Quoted(m_pos + 1, text);
            if (!end)
                return std::nullopt;
            // Anything between the closing quote and the delimiter is ignored;
            // the writer never puts anything there.
            m_pos = *end;
            EndField(m_line.indexOf(',', m_pos));
            return text;
        }
        const qsizetype comma = m_line.indexOf(',', m_pos);
        text = m_line.mid(m_pos, comma < 0 ? -1 : comma - m_pos);
        // Spaces around an unquoted field are not part of it.
        while (text.endsWith(' '))
            text.chop(1);
        EndField(comma);
        return text;
    }

private:
    // Reads the next line without its end (CR LF, CR or LF); false at the end
    // of the data or for a line too long to be a setting.
    bool ReadLine() {
        m_line.clear();
        char c = 0;
        if (!m_device.getChar(&c))
            return false;
        do {
            if (c == '\n')
                break;
            if (c == '\r') {
                char following = 0;
                if (m_device.peek(&following, 1) == 1 && following == '\n')
                    m_device.getChar(&c);
                break;
            }
            if (m_line.size() == MaxLineBytes)
                return false;
            m_line += c;
        } while (m_device.getChar(&c));
        return true;
    }

    void EndField(qsizetype comma) {
        if (comma < 0)
            m_inLine = false;
        else
            m_pos = comma + 1;
    }

    // Only spaces stand between `from` and the end of the field.
    bool FieldEndsAt(qsizetype from) const {
        while (from < m_line.size() && m_line[from] == ' ')
            ++from;
        return from == m_line.size() || m_line[from] == ',';
    }

    // The text of a quoted field from `from` and the place after its closing
    // quote.
    std::optional<qsizetype> Quoted(qsizetype from, QByteArray& text) const {
        for (qsizetype i = from; i < m_line.size(); ++i) {
            if (m_line[i] != '"') {
                text += m_line[i];
                continue;
            }
            if (i + 1 < m_line.size() && m_line[i + 1] == '"') {
                text += '"';
                ++i;
                continue;
            }
            if (FieldEndsAt(i + 1))
                return i + 1;
            text += '"';
        }
        const qsizetype last = m_line.lastIndexOf('"');
        if (last < from)
            return std::nullopt;
        text = m_line.mid(from, last - from);
        return last + 1;
    }

    QIODevice& m_device;
    QByteArray m_line;
    qsizetype m_pos = 0;
    bool m_inLine = false;
};

QString UnreadableDetail(const QFile& file) {
    return QStringLiteral("The file cannot be read (%1); it was left as it is.")
        .arg(file.errorString());
}

bool InSixteenBitRange(qlonglong value) {
    return value >= std::numeric_limits<qint16>::min() &&
           value <= std::numeric_limits<qint16>::max();
}

// A whole decimal integer in 16-bit range, or nothing.
std::optional<int> ParseInteger(const QByteArray& field) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = QString::fromLatin1(field.trimmed());
    if (!integer.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || !InSixteenBitRange(value))
        return std::nullopt;
    return static_cast<int>(value);
}

// Lines 1 and 2: text that is no number at all reads as 0; a number outside
// the 16-bit range, or one with a fraction, means the file is damaged.
std::optional<int> ParseIndexField(const QByteArray& field) {
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (!number.match(QString::fromLatin1(field.trimmed())).hasMatch())
        return 0;
    return ParseInteger(field);
}

bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// Reads all sixteen fields; nothing on any failure.
std::optional<LoaderSettings> ReadSettings(QIODevice& device) {
    FieldReader reader(device);
    QList<QByteArray> fields;
    for (int i = 0; i < FieldCount; ++i) {
        std::optional<QByteArray> field = reader.Next();
        if (!field)
            return std::nullopt;
        fields.append(*field);
    }
    auto text = [&](int line) { return SettingsTextFromBytes(fields.at(line - 1)); };
    auto path = [&](int line) { return SettingsPathFromBytes(fields.at(line - 1)); };

    const std::optional<int> port = ParseIndexField(fields.at(0));
    const std::optional<int> baud = ParseIndexField(fields.at(1));
    const std::optional<int> eeprom = ParseInteger(fields.at(14));
    const std::optional<int> application = ParseInteger(fields.at(15));
    if (!port || !baud || !eeprom || !application)
        return std::nullopt;
    if (!InRange(*port, -1, PortItems().size() - 1) ||
        !InRange(*baud, -1, BaudRateItems().size() - 1) || !InRange(*eeprom, 0, 2) ||
        !InRange(*application, 0, 2))
        return std::nullopt;

    LoaderSettings settings;
    settings.PortIndex = *port;
    settings.BaudIndex = *baud;
    settings.ApplicationFilePath = path(3);
    settings.StartDownloadSequence = text(4);
    settings.BootloaderReadyChar = text(5);
    settings.JumpToBootloaderCommand = text(6);
    settings.BootloaderActiveChar = text(7);
    settings.PageErrorChar = text(8);
    settings.FileCompleteWithErrorsChar = text(9);
    settings.FileCompleteNoErrorsChar = text(10);
    settings.ChecksumErrorChar = text(11);
    settings.LineCompleteChar = text(12);
    settings.EepromFilePath = path(13);
    settings.EepromWriteChar = text(14);
    settings.DownloadEeprom = *eeprom;
    settings.DownloadApplication = *application;
    return settings;
}

QByteArray WriteSettings(const LoaderSettings& s) {
    QByteArray out;
    auto number = [&](int value) { out += QByteArray::number(value) + "\r\n"; };
    auto quoted = [&](QByteArray bytes) {
        bytes.replace("\"", "\"\"");
        out += '"' + bytes + "\"\r\n";
    };
    auto text = [&](const QString& value) { quoted(SettingsTextBytes(value)); };
    auto path = [&](const QString& value) { quoted(SettingsPathBytes(value)); };
    number(s.PortIndex);
    number(s.BaudIndex);
    path(s.ApplicationFilePath);
    text(s.StartDownloadSequence);
    text(s.BootloaderReadyChar);
    text(s.JumpToBootloaderCommand);
    text(s.BootloaderActiveChar);
    text(s.PageErrorChar);
    text(s.FileCompleteWithErrorsChar);
    text(s.FileCompleteNoErrorsChar);
    text(s.ChecksumErrorChar);
    text(s.LineCompleteChar);
    path(s.EepromFilePath);
    text(s.EepromWriteChar);
    number(s.DownloadEeprom);
    number(s.DownloadApplication);
    return out;
}

} // namespace

const QStringList& PortItems() {
    static const QStringList items{QStringLiteral("Com 1"), QStringLiteral("Com 2"),
                                   QStringLiteral("Com 3"), QStringLiteral("Com 4"),
                                   QStringLiteral("Com 5"), QStringLiteral("Com 6"),
                                   QStringLiteral("Com 7"), QStringLiteral("Com 8")};
    return items;
}

const QStringList& BaudRateItems() {
    static const QStringList items{QStringLiteral("1200"),  QStringLiteral("2400"),
                                   QStringLiteral("4800"),  QStringLiteral("9600"),
                                   QStringLiteral("14400"), QStringLiteral("19200"),
                                   QStringLiteral("38400"), QStringLiteral("56000"),
                                   QStringLiteral("57600"), QStringLiteral("115200")};
    return items;
}

void SetDefaultSettings(LoaderSettings& settings) {
    settings = LoaderSettings{};
}

SettingsFileResult LoadSettings(const QString& path, LoaderSettings& settings) {
    // Only a regular file is read: a directory, a device or a pipe could not
    // hold settings and might block the window.
    QFile file(path);
    const bool isFile = !path.isEmpty() && QFileInfo(path).isFile();
    const bool opened = isFile && file.open(QIODevice::ReadOnly);
    const std::optional<LoaderSettings> loaded =
        opened ? ReadSettings(file) : std::optional<LoaderSettings>();
    if (!loaded) {
        SetDefaultSettings(settings);
        // A file that could not be opened (no permission) is not damaged:
        // whatever it holds is left as it is.
        const QString detail = isFile && !opened ? UnreadableDetail(file) : QString();
        return {false, LoadWarning(path), opened, detail};
    }
    settings = *loaded;
    return {};
}

SettingsFileResult SaveSettings(const QString& path, const LoaderSettings& settings) {
    const QByteArray contents = WriteSettings(settings);
    if (const QFileInfo existing(path); existing.isFile() && !existing.isReadable()) {
        QFile unreadable(path);
        unreadable.open(QIODevice::ReadOnly);
        return {false, SaveWarning(path), false, UnreadableDetail(unreadable)};
    }
    if (path.isEmpty())
        return {false, SaveWarning(path), false, {}};
    if (const std::optional<QString> reason = WriteWholeFile(path, contents)) {
        return {false, SaveWarning(path), false,
                QStringLiteral("The file was not saved: %1.").arg(*reason)};
    }
    return {};
}

SettingsFileResult KeepDamagedSettingsFile(const QString& path) {
    const QString backup = path + QStringLiteral(".bak");
    QFile::remove(backup);
    QFile file(path);
    if (!file.rename(backup))
        return {false, file.errorString(), false, {}};
    return {};
}

QString DefaultSettingsPath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("zentaq.txt"));
}
