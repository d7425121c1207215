#include "loadersettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <limits>
#include <optional>

namespace {

constexpr int FieldCount = 16;

QString LoadWarning(const QString& path) {
    return QStringLiteral("An error occured while loading file ") + QDir::toNativeSeparators(path) +
           QStringLiteral(".") + QStringLiteral(" The default settings will be loaded instead.");
}

QString SaveWarning(const QString& path) {
    return QStringLiteral("An error occured while saving file ") + QDir::toNativeSeparators(path);
}

// Reads the comma- and line-separated fields of a settings file, the way the
// format has always been read: spaces before a field are skipped, a quoted
// field runs to its closing quote (commas and line ends included), an unquoted
// one to the next comma or line end. A doubled quote inside a quoted field
// stands for one quote, which is how the writer stores it.
class FieldReader {
public:
    explicit FieldReader(QIODevice& device) : m_device(device) {}

    // The next field's bytes, or nothing when the data ran out or a quoted
    // field is never closed.
    std::optional<QByteArray> Next() {
        char c = 0;
        while (Peek(c) && c == ' ')
            m_device.getChar(&c);
        if (!Peek(c))
            return std::nullopt;
        if (c == '"') {
            m_device.getChar(&c);
            QByteArray text;
            for (;;) {
                if (!m_device.getChar(&c))
                    return std::nullopt;
                if (c == '"') {
                    char following = 0;
                    if (Peek(following) && following == '"') {
                        m_device.getChar(&c);
                        text += '"';
                        continue;
                    }
                    break;
                }
                text += c;
            }
            // Anything between the closing quote and the delimiter is ignored;
            // the writer never puts anything there.
            ReadToDelimiter();
            return text;
        }
        // Spaces around an unquoted field are not part of it.
        QByteArray text = ReadToDelimiter();
        while (text.endsWith(' '))
            text.chop(1);
        return text;
    }

private:
    bool Peek(char& c) { return m_device.peek(&c, 1) == 1; }

    // Reads up to the next comma or line end (CR LF, CR or LF) and consumes it.
    QByteArray ReadToDelimiter() {
        QByteArray text;
        char c = 0;
        while (m_device.getChar(&c)) {
            if (c == ',' || c == '\n')
                break;
            if (c == '\r') {
                char following = 0;
                if (Peek(following) && following == '\n')
                    m_device.getChar(&c);
                break;
            }
            text += c;
        }
        return text;
    }

    QIODevice& m_device;
};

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
    auto text = [&](int line) { return QString::fromLocal8Bit(fields.at(line - 1)); };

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
    settings.ApplicationFilePath = text(3);
    settings.StartDownloadSequence = text(4);
    settings.BootloaderReadyChar = text(5);
    settings.JumpToBootloaderCommand = text(6);
    settings.BootloaderActiveChar = text(7);
    settings.PageErrorChar = text(8);
    settings.FileCompleteWithErrorsChar = text(9);
    settings.FileCompleteNoErrorsChar = text(10);
    settings.ChecksumErrorChar = text(11);
    settings.LineCompleteChar = text(12);
    settings.EepromFilePath = text(13);
    settings.EepromWriteChar = text(14);
    settings.DownloadEeprom = *eeprom;
    settings.DownloadApplication = *application;
    return settings;
}

QByteArray WriteSettings(const LoaderSettings& s) {
    QByteArray out;
    auto number = [&](int value) { out += QByteArray::number(value) + "\r\n"; };
    auto text = [&](const QString& value) {
        QByteArray bytes = value.toLocal8Bit();
        bytes.replace("\"", "\"\"");
        out += '"' + bytes + "\"\r\n";
    };
    number(s.PortIndex);
    number(s.BaudIndex);
    text(s.ApplicationFilePath);
    text(s.StartDownloadSequence);
    text(s.BootloaderReadyChar);
    text(s.JumpToBootloaderCommand);
    text(s.BootloaderActiveChar);
    text(s.PageErrorChar);
    text(s.FileCompleteWithErrorsChar);
    text(s.FileCompleteNoErrorsChar);
    text(s.ChecksumErrorChar);
    text(s.LineCompleteChar);
    text(s.EepromFilePath);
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
    std::optional<LoaderSettings> loaded;
    if (!path.isEmpty() && QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
        loaded = ReadSettings(file);
    if (!loaded) {
        SetDefaultSettings(settings);
        return {false, LoadWarning(path)};
    }
    settings = *loaded;
    return {};
}

SettingsFileResult SaveSettings(const QString& path, const LoaderSettings& settings) {
    const QByteArray contents = WriteSettings(settings);
    QSaveFile file(path);
    // commit() alone does not notice a write that failed while the buffer was
    // flushed (a full disk), and would put a truncated file in place of the old
    // one; flushing first surfaces that error while the old file is still there.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly) ||
        file.write(contents) != contents.size() || !file.flush() || !file.commit()) {
        return {false, SaveWarning(path)};
    }
    return {};
}

QString DefaultSettingsPath(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("zentaq.txt"));
}
