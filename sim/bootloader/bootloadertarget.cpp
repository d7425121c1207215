/*
 * Simulates a device whose bootloader takes Intel HEX records over a serial line, byte by byte.
 * receive() passes each byte on according to the mode: the application waits for the jump command,
 * the bootloader for the start sequence, and a download collects records. finishRecord() judges a
 * complete record, updates the flash or EEPROM image and picks the answer, with faults injected as
 * the behaviour asks. Line and error state lasts for one file and is reset by startFile(). Each
 * step is also noted as an event until takeEvents() collects it.
 */
#include "bootloader/bootloadertarget.h"

#include <utility>

namespace {
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Both characters must have passed isHexDigit. Setting bit 0x20 turns a capital into its small
// letter, so "1A" gives 1 * 16 + 10 = 26.
int hexByte(char high, char low) {
    const auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    return value(high) * 16 + value(low);
}
TargetEvent eventOf(TargetEvent::Kind kind, const QByteArray& answer = {}) {
    TargetEvent event;
    event.kind = kind;
    event.answer = answer;
    return event;
}
} // namespace

QString TargetEvent::describe() const {
    const QString memory = eeprom ? QStringLiteral("EEPROM") : QStringLiteral("flash");
    const QString sent = QString::fromLatin1(answer);
    switch (kind) {
    case Announced:
        return QStringLiteral("reset: bootloader announces itself with \"%1\"").arg(sent);
    case JumpAcknowledged:
        return QStringLiteral("jump command: application answers \"%1\"").arg(sent);
    case HandedOver:
        return QStringLiteral("application hands over to the bootloader");
    case DownloadReady:
        return QStringLiteral("start sequence: ready, answered \"%1\"").arg(sent);
    case EepromSelected:
        return QStringLiteral("EEPROM write command: next file goes to the EEPROM");
    case FlashFollows:
        return QStringLiteral("\"!\": a flash file follows the EEPROM file");
    case RecordAccepted:
        return QStringLiteral("%1 line %2%3: accepted, answered \"%4\"")
            .arg(memory)
            .arg(line)
            .arg(resend ? QStringLiteral(" (re-sent)") : QString())
            .arg(sent);
    case RecordRejected:
        return QStringLiteral("%1 line %2%3: %4, answered \"%5\"")
            .arg(memory)
            .arg(line)
            .arg(resend ? QStringLiteral(" (re-sent)") : QString())
            .arg(detail)
            .arg(sent);
    case AnswerDropped:
        return QStringLiteral("%1 line %2: answer \"%3\" dropped").arg(memory).arg(line).arg(sent);
    case FileCompleted:
        return QStringLiteral("%1 file complete %2, answered \"%3\"")
            .arg(memory)
            .arg(withErrors ? QStringLiteral("with errors") : QStringLiteral("without errors"))
            .arg(sent);
    }
    return {};
}

BootloaderTarget::BootloaderTarget(TargetProtocol protocol, TargetBehaviour behaviour)
    : m_protocol(std::move(protocol)), m_behaviour(std::move(behaviour)) {}

// A target that does not start in its bootloader sends nothing and keeps its mode.
QByteArray BootloaderTarget::powerOn() {
    return m_behaviour.startInBootloader ? reset() : QByteArray();
}

QByteArray BootloaderTarget::reset() {
    enterBootloader();
    QByteArray out;
    answer(m_protocol.activeChar, &out);
    note(eventOf(TargetEvent::Announced, out));
    return out;
}

// Forgets half-read input only. The memory images and the counters survive a reset, and the line
// state is renewed when a download starts.
void BootloaderTarget::enterBootloader() {
    m_mode = Mode::Bootloader;
    m_tail.clear();
    m_record.clear();
    m_recordLength = 0;
    m_bangMayFollow = false;
}

QByteArray BootloaderTarget::receive(const QByteArray& bytes) {
    m_bytesReceived += bytes.size();
    QByteArray out;
    for (char c : bytes) {
        switch (m_mode) {
        case Mode::Application:
            pushTail(c);
            if (tailEndsWith(m_protocol.jumpCommand)) {
                // Emptied so that the bytes of this command cannot count towards a later match.
                m_tail.clear();
                QByteArray sent;
                answer(m_protocol.activeChar, &sent);
                out += sent;
                note(eventOf(TargetEvent::JumpAcknowledged, sent));
                // Without a handover the target has answered but stays in the application and goes
                // on reading the remaining bytes.
                if (!m_behaviour.noHandover) {
                    enterBootloader();
                    note(eventOf(TargetEvent::HandedOver));
                    return out; // the rest arrives while the target restarts
                }
            }
            break;
        case Mode::Bootloader:
            takeOutsideRecord(c, &out);
            break;
        case Mode::Download:
            // An empty m_record means that the input is between records; it holds at least the
            // colon once one has begun.
            if (m_record.isEmpty())
                takeOutsideRecord(c, &out);
            else
                takeRecordDigit(c, &out);
            break;
        }
    }
    return out;
}

void BootloaderTarget::takeOutsideRecord(char c, QByteArray* out) {
    // Checked first, so a colon during a download always opens a record and never enters the tail.
    if (m_mode == Mode::Download && c == ':') {
        m_record = ":";
        m_bangMayFollow = false;
        return;
    }
    if (m_mode == Mode::Download && m_bangMayFollow && c == '!') {
        m_bangMayFollow = false;
        note(eventOf(TargetEvent::FlashFollows));
        return;
    }
    // The "!" counts only as the very next byte after the EEPROM command; any other byte ends the
    // chance.
    m_bangMayFollow = false;
    pushTail(c);
    // The start sequence also restarts a download that a cancelled run left behind.
    if (tailEndsWith(m_protocol.startSequence)) {
        m_tail.clear();
        m_mode = Mode::Download;
        // A download begins with flash; only the EEPROM command below switches the next file over.
        startFile(false);
        QByteArray sent;
        answer(m_protocol.readyChar + m_behaviour.version, &sent);
        *out += sent;
        note(eventOf(TargetEvent::DownloadReady, sent));
        return;
    }
    if (m_mode == Mode::Download && tailEndsWith(m_protocol.eepromWriteChar)) {
        m_tail.clear();
        startFile(true);
        m_bangMayFollow = true;
        TargetEvent event = eventOf(TargetEvent::EepromSelected);
        event.eeprom = true;
        note(std::move(event));
    }
}

void BootloaderTarget::takeRecordDigit(char c, QByteArray* out) {
    if (!isHexDigit(c)) {
        // A cut or garbled line: judge what came, then read `c` afresh.
        finishRecord(out);
        takeOutsideRecord(c, out);
        return;
    }
    m_record.append(c);
    // The length is known once the colon and two digits are in. Colon, byte count, address, type
    // and checksum take 11 characters and each data byte two more: ":10" means 16 bytes, so 11 +
    // 32 = 43. Until then m_recordLength is 0 and cannot match the size.
    if (m_record.size() == 3)
        m_recordLength = 11 + 2 * hexByte(m_record.at(1), m_record.at(2));
    if (m_record.size() == m_recordLength)
        finishRecord(out);
}

void BootloaderTarget::startFile(bool eeprom) {
    m_eepromFile = eeprom;
    m_line = 0;
    m_sendsOfLine = 0;
    m_lastRecord.clear();
    m_lineFailed = false;
    m_fileHadErrors = false;
    m_fileEnded = false;
    // The old image is only marked here and is erased when the first record arrives, so a start
    // with no record after it leaves the memory as it was.
    m_imageStale = true;
    m_addressing.reset();
}

void BootloaderTarget::finishRecord(QByteArray* out) {
    // Emptying m_record puts the reader back between records, so the next byte is read as outside
    // one.
    const QByteArray text = std::exchange(m_record, {});
    m_recordLength = 0;
    ++m_recordsReceived;

    // A re-send is recognised by its text alone: the same record twice in a row counts as one
    // line. The test of m_line keeps the first record of a file from being taken for one.
    const bool resend = m_line > 0 && text == m_lastRecord;
    if (!resend) {
        if (m_fileEnded)
            startFile(false); // after the EEPROM file, or a second flash file
        // A different record after a failed one means the failed line was never accepted. This
        // comes after startFile(), which clears the flag, so a failure does not carry over into
        // the next file.
        if (m_lineFailed)
            m_fileHadErrors = true; // the loader gave that line up
        ++m_line;
        ++m_linesReceived;
        m_sendsOfLine = 0;
        m_lastRecord = text;
        m_lineFailed = false;
    }
    ++m_sendsOfLine;
    const bool firstSend = m_sendsOfLine == 1;

    // Chosen only now, because startFile() above may have switched from EEPROM to flash.
    MemoryImage& image = m_eepromFile ? m_eeprom : m_flash;
    if (m_imageStale) {
        image.clear(); // erased before the new file is written
        m_imageStale = false;
    }

    TargetEvent event = eventOf(TargetEvent::RecordAccepted);
    event.line = m_line;
    event.resend = resend;
    event.eeprom = m_eepromFile;
    QByteArray reply;
    HexRecord record;
    QString why;
    // A record that cannot be parsed is refused on every send. The injected faults compare with
    // m_line, which is at least 1 here and starts again with each file, so a setting of 0 matches
    // no line.
    if (!HexRecord::parse(text, &record, &why)) {
        event.kind = TargetEvent::RecordRejected;
        event.detail = why;
        reply = m_protocol.checksumErrorChar;
        m_lineFailed = true;
    } else if (m_line == m_behaviour.checksumErrorLine && firstSend) {
        // Only the first send fails, so a re-send of the same line goes through and the file can
        // still end without errors.
        event.kind = TargetEvent::RecordRejected;
        event.detail = QStringLiteral("checksum error (injected)");
        reply = m_protocol.checksumErrorChar;
        m_lineFailed = true;
    } else if (m_line == m_behaviour.pageErrorLine) {
        // Fails on every send, and the file counts as faulty at once, without waiting for the line
        // to be given up.
        event.kind = TargetEvent::RecordRejected;
        event.detail = QStringLiteral("page write failed (injected)");
        reply = m_protocol.pageErrorChar;
        m_lineFailed = true;
        m_fileHadErrors = true;
    } else {
        m_lineFailed = false;
        m_addressing.apply(record, &image);
        if (record.type == HexRecord::EndOfFile) {
            event.kind = TargetEvent::FileCompleted;
            event.withErrors = m_fileHadErrors;
            reply = m_fileHadErrors ? m_protocol.completeWithErrorsChar
                                    : m_protocol.completeNoErrorsChar;
            // The mode stays Download: a different record after this one starts a new flash file,
            // while the EEPROM command can select the other memory.
            m_fileEnded = true;
            ++m_filesCompleted;
        } else {
            reply = m_protocol.lineCompleteChar;
        }
    }

    // The record has already been judged and, if good, applied; just its answer is lost. A re-send
    // is answered, which exercises the sender's timeout. The drop is noted before the record's own
    // event, which then carries an empty answer.
    if (m_line == m_behaviour.dropAnswerLine && firstSend) {
        TargetEvent dropped = eventOf(TargetEvent::AnswerDropped, reply);
        dropped.line = m_line;
        dropped.eeprom = m_eepromFile;
        note(std::move(dropped));
        reply.clear();
    }
    answer(reply, &event.answer);
    *out += event.answer;
    note(std::move(event));
}

// A silent target still processes its input and notes events; only the bytes sent back are
// missing.
void BootloaderTarget::answer(const QByteArray& text, QByteArray* out) {
    if (!m_behaviour.silent)
        *out += text;
}

bool BootloaderTarget::tailEndsWith(const QByteArray& sequence) const {
    // Every byte array ends with an empty one, so without the first test an unset command would
    // match at each byte.
    return !sequence.isEmpty() && m_tail.endsWith(sequence);
}

void BootloaderTarget::pushTail(char c) {
    m_tail.append(c);
    // Bounds the memory used by input that never matches: the 65th byte pushes out the oldest. A
    // command longer than this could not be recognised.
    constexpr qsizetype keep = 64; // longer than any sensible command
    if (m_tail.size() > keep)
        m_tail.remove(0, m_tail.size() - keep);
}

void BootloaderTarget::note(TargetEvent event) {
    m_events.append(std::move(event));
}

QList<TargetEvent> BootloaderTarget::takeEvents() {
    // Hands the events over and leaves the list empty, so each one is reported once.
    return std::exchange(m_events, {});
}
