#pragma once

// The loader against the real thing: our bootloader on an ATmega328P that
// simavr runs in real time (flashmere-avr-chip), its USART on a pseudo-terminal,
// and flashmere-cli run as the program it is. The chip keeps its flash and
// EEPROM in image files, which the tests compare with the HEX files.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <functional>

constexpr int FlashSize = 0x8000;
constexpr int BootStart = 0x7000;
constexpr int EepromSize = 1024;

// The memory image of an Intel HEX file (types 00, 01, 02 and 04), 0xFF where
// the file writes nothing; empty when the file does not read.
inline QByteArray hexImage(const QString& path, int size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray image(size, char(0xFF));
    quint32 upper = 0;
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QByteArray bytes = QByteArray::fromHex(line.mid(1));
        if (!line.startsWith(':') || bytes.size() < 5)
            return {};
        const int count = quint8(bytes[0]);
        const quint32 address = upper + (quint8(bytes[1]) << 8 | quint8(bytes[2]));
        switch (bytes[3]) {
        case 0:
            for (int i = 0; i < count; ++i)
                if (address + i < quint32(size))
                    image[address + i] = bytes[4 + i];
            break;
        case 2:
            upper = (quint8(bytes[4]) << 8 | quint8(bytes[5])) << 4;
            break;
        case 4:
            upper = (quint8(bytes[4]) << 8 | quint8(bytes[5])) << 16;
            break;
        default:
            break;
        }
    }
    return image;
}

// The flash a chip holds once `application` has been downloaded into it by
// the bootloader built as `bootloader` (its .elf beside the .hex).
inline QByteArray flashWith(const QString& application,
                            const QString& bootloader = QStringLiteral(BOOTLOADER_ELF)) {
    QByteArray flash = hexImage(application, FlashSize);
    QString hex = bootloader;
    hex.replace(QLatin1String(".elf"), QLatin1String(".hex"));
    const QByteArray boot = hexImage(hex, FlashSize);
    flash.replace(BootStart, FlashSize - BootStart, boot.mid(BootStart));
    return flash;
}

// Where two images differ, for a failure message.
inline QString differences(const QByteArray& got, const QByteArray& expected) {
    if (got.size() != expected.size())
        return QStringLiteral("%1 bytes, not %2").arg(got.size()).arg(expected.size());
    int count = 0, first = -1;
    for (int i = 0; i < got.size(); ++i)
        if (got[i] != expected[i] && count++ == 0)
            first = i;
    return count ? QStringLiteral("%1 bytes differ, the first at 0x%2")
                       .arg(count)
                       .arg(first, 4, 16, QLatin1Char('0'))
                 : QString();
}

// One run of flashmere-cli with --json: its events and how it ended.
struct CliRun {
    int exitCode = -1;
    QList<QJsonObject> events;
    QByteArray errors;
    qint64 msecs = 0;

    QStringList texts(const QString& event) const {
        QStringList found;
        for (const QJsonObject& e : events)
            if (e.value("event").toString() == event)
                found << e.value("text").toString();
        return found;
    }
    QString outcome() const { return texts("outcome").value(0); }
    QString report() const {
        QStringList lines;
        for (const QJsonObject& e : events)
            lines << QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
        return lines.join('\n') + '\n' + QString::fromLocal8Bit(errors);
    }
};

class Chip {
public:
    explicit Chip(const QTemporaryDir& folder, const QString& linkName = QStringLiteral("chip"))
        : m_link(folder.filePath(linkName)), m_flash(folder.filePath("flash.bin")),
          m_eeprom(folder.filePath("eeprom.bin")) {}
    ~Chip() { stop(); }
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // Runs `elf` on the images the last run left; false when it did not come up.
    bool start(const QString& elf = QStringLiteral(BOOTLOADER_ELF),
               const QStringList& options = {}) {
        m_process.setProgram(QStringLiteral(AVR_CHIP));
        m_process.setArguments(
            QStringList{"--link", m_link, "--flash", m_flash, "--eeprom", m_eeprom} + options +
            QStringList{elf});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // The terminal's path comes once the chip runs, after simavr's own notes.
        for (;;) {
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(5000))
                    return false;
            if (m_process.readLine().startsWith("/dev/"))
                return true;
        }
    }
    // Writes the images and ends; true when the chip ended as it should.
    bool stop() {
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
            return false;
        }
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    bool waitForEnd() { return m_process.waitForFinished(10000); }
    void pressReset() { ::kill(pid_t(m_process.processId()), SIGUSR1); }
    QString port() const { return m_link; }
    QByteArray log() { return m_process.readAllStandardError(); }

    bool writeFlash(const QByteArray& image) { return write(m_flash, image); }
    QByteArray flash() const { return read(m_flash); }
    QByteArray eeprom() const { return read(m_eeprom); }

    // Reads the chip's terminal until `text` has come; false after `msecs`.
    bool waitForText(const QByteArray& text, int msecs) {
        const int fd = ::open(QFile::encodeName(m_link).constData(), O_RDONLY | O_NOCTTY);
        if (fd < 0)
            return false;
        QByteArray seen;
        QElapsedTimer timer;
        timer.start();
        while (!seen.contains(text) && timer.elapsed() < msecs) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, n);
            }
        }
        ::close(fd);
        return seen.contains(text);
    }

    // flashmere-cli at 115200 bit/s with the shipped settings; `onEvent` sees
    // each event as it comes.
    CliRun download(const QStringList& arguments,
                    const std::function<void(const QJsonObject&)>& onEvent = {}) {
        QProcess cli;
        cli.setProgram(QStringLiteral(FLASHMERE_CLI));
        cli.setArguments(QStringList{"--port", m_link, "--baud", "115200", "--settings",
                                     QStringLiteral(SETTINGS_FILE), "--json"} +
                         arguments);
        CliRun run;
        QByteArray pending;
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, [&] {
            pending += cli.readAllStandardOutput();
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
                const QJsonObject event = QJsonDocument::fromJson(pending.left(end)).object();
                run.events << event;
                if (onEvent)
                    onEvent(event);
            }
        });
        QElapsedTimer timer;
        timer.start();
        cli.start();
        if (!cli.waitForFinished(240'000))
            cli.kill();
        cli.waitForFinished();
        run.msecs = timer.elapsed();
        run.errors = cli.readAllStandardError();
        run.exitCode = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
        return run;
    }

private:
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString m_link, m_flash, m_eeprom;
    QProcess m_process;
};
