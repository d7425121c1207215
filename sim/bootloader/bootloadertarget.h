#pragma once

#include "bootloader/memoryimage.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The characters of the bootloader's wire protocol. The defaults are the
// loader's defaults; an empty setting never matches and sends nothing.
struct TargetProtocol {
    QByteArray jumpCommand = "$";
    QByteArray activeChar = "^";
    QByteArray startSequence = "@&$";
    QByteArray readyChar = "?";
    QByteArray eepromWriteChar = "*";
    QByteArray lineCompleteChar = "~";
    QByteArray pageErrorChar = "%";
    QByteArray checksumErrorChar = "-";
    QByteArray completeWithErrorsChar = "#";
    QByteArray completeNoErrorsChar = "@";
};

// How the target behaves beyond the protocol: its version text and the
// faults it can be told to make. Line numbers count the distinct records of
// the file being received, from 1; 0 turns a fault off.
struct TargetBehaviour {
    bool startInBootloader = false; // as after a reset: announces itself
    QByteArray version = "V1.30";   // sent after the ready character; may be empty
    bool silent = false;            // never answers anything
    bool noHandover = false;        // the application acknowledges the jump but stays
    int checksumErrorLine = 0;      // the first send of this line gets a checksum error
    int pageErrorLine = 0;          // every send of this line gets a page error
    int dropAnswerLine = 0;         // the first send of this line gets no answer
};

struct TargetEvent {
    enum Kind {
        Announced, // bootloader started after a reset
        JumpAcknowledged,
        HandedOver,     // application gave way to the bootloader
        DownloadReady,  // start sequence answered with ready and version
        EepromSelected, // EEPROM write command: the next file is for the EEPROM
        FlashFollows,   // "!" after it: a flash file comes after the EEPROM file
        RecordAccepted,
        RecordRejected, // checksum or page error answered
        AnswerDropped,
        FileCompleted, // end-of-file record; `withErrors`
    };
    Kind kind = Announced;
    int line = 0;
    bool resend = false;
    bool eeprom = false;
    bool withErrors = false;
    QByteArray answer;
    QString detail;

    QString describe() const;
};

// The target microcontroller as its serial line sees it: an application that
// can hand over to a resident bootloader, which then takes Intel HEX records
// for flash and EEPROM. Bytes in, bytes out; no I/O and no clock.
class BootloaderTarget {
public:
    enum class Mode { Application, Bootloader, Download };

    explicit BootloaderTarget(TargetProtocol protocol = {}, TargetBehaviour behaviour = {});

    // What the target sends when it is switched on: the active character when
    // it starts in the bootloader, otherwise nothing.
    QByteArray powerOn();
    // Restarts into the bootloader, which announces itself.
    QByteArray reset();

    // Takes bytes from the line and returns the answer to them. Bytes that
    // arrive in the same delivery as the jump command are lost while the
    // target restarts into its bootloader.
    QByteArray receive(const QByteArray& bytes);

    QList<TargetEvent> takeEvents();

    Mode mode() const { return m_mode; }
    const MemoryImage& flash() const { return m_flash; }
    const MemoryImage& eeprom() const { return m_eeprom; }
    const TargetProtocol& protocol() const { return m_protocol; }
    const TargetBehaviour& behaviour() const { return m_behaviour; }

    qint64 bytesReceived() const { return m_bytesReceived; }
    int recordsReceived() const { return m_recordsReceived; } // every send
    int linesReceived() const { return m_linesReceived; }     // distinct lines
    int resends() const { return m_recordsReceived - m_linesReceived; }
    int filesCompleted() const { return m_filesCompleted; }
    int lineInFile() const { return m_line; }

private:
    void enterBootloader();
    void startFile(bool eeprom);
    void takeOutsideRecord(char c, QByteArray* out);
    void takeRecordDigit(char c, QByteArray* out);
    void finishRecord(QByteArray* out);
    void answer(const QByteArray& text, QByteArray* out);
    bool tailEndsWith(const QByteArray& sequence) const;
    void pushTail(char c);
    void note(TargetEvent event);

    TargetProtocol m_protocol;
    TargetBehaviour m_behaviour;
    Mode m_mode = Mode::Application;

    QByteArray m_tail; // recent bytes outside records, for multi-character commands
    QByteArray m_record;
    qsizetype m_recordLength = 0; // known once the length field is in
    bool m_bangMayFollow = false;

    bool m_eepromFile = false;
    int m_line = 0;
    int m_sendsOfLine = 0;
    QByteArray m_lastRecord;
    bool m_lineFailed = false; // the current line has not been written (yet)
    bool m_fileHadErrors = false;
    bool m_fileEnded = false;  // its end-of-file record is in; a re-send may still come
    bool m_imageStale = false; // the memory still holds the previous file's data
    HexAddressing m_addressing;

    MemoryImage m_flash;
    MemoryImage m_eeprom;
    QList<TargetEvent> m_events;

    qint64 m_bytesReceived = 0;
    int m_recordsReceived = 0;
    int m_linesReceived = 0;
    int m_filesCompleted = 0;
};
