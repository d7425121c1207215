/*
 * Feeds a simulated bootloader target the bytes a loader would send and checks its answers, its
 * mode and the memory it ends with. Most tests take a target from downloading, already past the
 * handshake, push chunks through feed and compare the joined answers, then flash or eeprom. With
 * the default protocol, "^" means active, "?" ready, with the version behind it, "~" line
 * accepted, "-" line refused, "%" page error, and "@" or "#" a file ended without or with errors.
 * Each row builds its own target, so no state passes from one to the next.
 */
#include "bootloader/bootloadertarget.h"
#include "hexrecords.h"

#include <QTest>

using Chunks = QList<QByteArray>;

// Lets Qt Test store a MemoryImage in a data column and fetch it again.
Q_DECLARE_METATYPE(MemoryImage)

namespace QTest {
// Makes a failed QCOMPARE print both images as Intel HEX. Qt Test frees the text with delete[], so
// it has to come from qstrdup.
template <> char* toString(const MemoryImage& image) {
    return qstrdup(image.toIntelHex().constData());
}
} // namespace QTest

namespace {
QByteArray hx(const char* digits) {
    return QByteArray::fromHex(digits);
}

// Three data records and the end-of-file record, as the loader sends them.
const Chunks threeRecords = {dataRecord(0x0000, hx("01020304")), dataRecord(0x0004, hx("05060708")),
                             dataRecord(0x0008, hx("090A")), endOfFileRecord()};

// Places byte i at base + i. The bytes are taken as they are: imageOf(0x10, "EE") sets 0x45, the
// letter E, at 0x10 and 0x11, whereas hx("EE") would be one byte.
MemoryImage imageOf(std::uint32_t base, const QByteArray& bytes) {
    MemoryImage image;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        image.set(base + std::uint32_t(i), std::uint8_t(bytes.at(i)));
    return image;
}

// A target already past the handshake, in download mode.
BootloaderTarget downloading(TargetBehaviour behaviour = {}) {
    // Overrides the caller's choice; a target starting in its application would take the "$" below
    // as the jump command and not reach download mode.
    behaviour.startInBootloader = true;
    BootloaderTarget target({}, behaviour);
    target.powerOn();
    target.receive("@&$");
    // Drops the events of power-on and handshake, so a test that reads events sees only those it
    // caused.
    target.takeEvents();
    return target;
}

// Each chunk is one receive call. The cuts matter in the handshake, where a jump loses the rest of
// its own delivery but not the next one.
QByteArray feed(BootloaderTarget& target, const Chunks& chunks) {
    QByteArray out;
    for (const QByteArray& chunk : chunks)
        out += target.receive(chunk);
    return out;
}

// Sends each line as the loader does for a bootloader of 1.28 or later:
// again after a checksum error or silence, three sends at most. The answers
// to one line's sends are joined, "_" standing for silence; lines are
// separated by spaces.
QByteArray sendLikeTheLoader(BootloaderTarget& target, const Chunks& lines) {
    QByteArrayList log;
    for (const QByteArray& line : lines) {
        QByteArray answers;
        for (int send = 0; send < 3; ++send) {
            const QByteArray answer = target.receive(line);
            answers += answer.isEmpty() ? QByteArray("_") : answer;
            // Only silence and "-" lead to another send. A "%" ends the loop just as "~" does, so
            // a line with a page error is sent once.
            if (!answer.isEmpty() && answer != "-")
                break;
        }
        log.append(answers);
    }
    // A line refused once and then accepted shows as "-~": four lines with the second resent give
    // "~ -~ ~ @".
    return log.join(' ');
}
} // namespace

class TestBootloaderTarget : public QObject {
    Q_OBJECT
private slots:
    // The expected text starts with whatever powerOn itself returns, followed by the answers to
    // the chunks.
    void handshakes_data() {
        QTest::addColumn<bool>("startInBootloader");
        QTest::addColumn<bool>("noHandover");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("mode");

        const auto application = int(BootloaderTarget::Mode::Application);
        const auto bootloader = int(BootloaderTarget::Mode::Bootloader);
        const auto download = int(BootloaderTarget::Mode::Download);
        // "$" alone is the jump command. The "@&$" behind it is lost in the handover, so the
        // target waits in the bootloader and is not yet in download mode.
        QTest::newRow("jump: the application answers, the rest of that write is lost")
            << false << false << QByteArray("V1.30") << Chunks{"$@&$"} << QByteArray("^")
            << bootloader;
        // The second try meets the bootloader, which passes over the leading "$" and finds "@&$"
        // behind it.
        QTest::newRow("jump, then the next try reaches the bootloader")
            << false << false << QByteArray("V1.30") << Chunks{"$@&$", "$@&$"}
            << QByteArray("^?V1.30") << download;
        QTest::newRow("start sequence in a later delivery than the jump")
            << false << false << QByteArray("V1.30") << Chunks{"$", "@&$"} << QByteArray("^?V1.30")
            << download;
        // The application takes no notice of "@&" and jumps on "$". The bootloader has then seen
        // no start sequence and needs another one.
        QTest::newRow("the start sequence ends in the jump command")
            << false << false << QByteArray("V1.30") << Chunks{"@&$"} << QByteArray("^")
            << bootloader;
        // With no handover nothing is lost, so both "$" of each chunk are answered: three chunks
        // give six "^".
        QTest::newRow("application that never hands over")
            << false << true << QByteArray("V1.30") << Chunks{"$@&$", "$@&$", "$@&$"}
            << QByteArray("^^^^^^") << application;
        QTest::newRow("reset: announces itself, then ready")
            << true << false << QByteArray("V1.30") << Chunks{"@&$"} << QByteArray("^?V1.30")
            << download;
        QTest::newRow("start sequence split byte by byte")
            << true << false << QByteArray("V1.30") << Chunks{"@", "&", "$"}
            << QByteArray("^?V1.30") << download;
        // The second "@" has to count as a new beginning. A matcher that threw it away with the
        // failed first one would miss the sequence that "&" and "$" complete.
        QTest::newRow("stale bytes before the start sequence")
            << true << false << QByteArray("V1.30") << Chunks{"xx@@&", "$"} << QByteArray("^?V1.30")
            << download;
        QTest::newRow("no version")
            << true << false << QByteArray() << Chunks{"@&$"} << QByteArray("^?") << download;
        QTest::newRow("V1.27") << true << false << QByteArray("V1.27") << Chunks{"@&$"}
                               << QByteArray("^?V1.27") << download;
        QTest::newRow("V1.29") << true << false << QByteArray("V1.29") << Chunks{"@&$"}
                               << QByteArray("^?V1.29") << download;
        // The cut record gets its "-" only when the new run's bytes arrive, and the start sequence
        // in those same bytes still has to be recognised.
        QTest::newRow("a new run while a cut record is pending")
            << true << false << QByteArray("V1.30") << Chunks{"@&$", ":1000", "$@&$"}
            << QByteArray("^?V1.30-?V1.30") << download;
    }

    void handshakes() {
        QFETCH(bool, startInBootloader);
        QFETCH(bool, noHandover);
        QFETCH(QByteArray, version);
        QFETCH(Chunks, chunks);
        QFETCH(QByteArray, expected);
        QFETCH(int, mode);

        TargetBehaviour behaviour;
        behaviour.startInBootloader = startInBootloader;
        behaviour.noHandover = noHandover;
        behaviour.version = version;
        BootloaderTarget target({}, behaviour);
        // Kept, because what the target says at power-on is part of the expected text.
        QByteArray answered = target.powerOn();
        answered += feed(target, chunks);
        QCOMPARE(answered, expected);
        QCOMPARE(int(target.mode()), mode);
    }

    void configuredCharactersReplaceTheDefaults() {
        TargetProtocol protocol;
        protocol.jumpCommand = "JMP";
        protocol.activeChar = "A";
        protocol.startSequence = "GO";
        protocol.readyChar = "RDY";
        protocol.lineCompleteChar = "ok";
        protocol.completeNoErrorsChar = "END";
        BootloaderTarget target(protocol);
        // The default sequence now means nothing. "JM" and "PGO" complete the jump across two
        // deliveries, answered "A", and the "GO" behind it is lost. The last chunk passes over
        // "JMP", finds "GO" and is answered "RDY" and the version.
        QCOMPARE(feed(target, {"$@&$", "JM", "PGO", "JMPGO"}), QByteArray("ARDYV1.30"));
        QCOMPARE(feed(target, {dataRecord(0, hx("11")), endOfFileRecord()}), QByteArray("okEND"));
    }

    void silentTargetAnswersNothing() {
        TargetBehaviour behaviour;
        behaviour.silent = true;
        behaviour.startInBootloader = true;
        BootloaderTarget target({}, behaviour);
        QByteArray answered = target.powerOn();
        // The records follow although no handshake was answered, so silence is checked for both
        // kinds of input.
        answered += feed(target, Chunks{"$@&$"} + threeRecords);
        QCOMPARE(answered, QByteArray());
    }

    void recordAnswers_data() {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("records, then end of file") << threeRecords << QByteArray("~~~@");
        // Line ends get no answer of their own, so four records still give four answers.
        QTest::newRow("CR LF between records")
            << Chunks{threeRecords[0] + "\r\n", threeRecords[1] + "\r\n", threeRecords[2] + "\n",
                      threeRecords[3] + "\r\n"}
            << QByteArray("~~~@");
        // The record's bytes 02 00 00 00 01 02 add up to 05, so the right checksum is FB; the
        // delta of 1 sends FC.
        QTest::newRow("bad checksum") << Chunks{hexRecord(0, 0, hx("0102"), 1)} << QByteArray("-");
        QTest::newRow("lower-case digits are digits")
            << Chunks{dataRecord(0, hx("ABCD")).toLower()} << QByteArray("~");
        // One bad character costs one "-"; the digits left over behind it get no further answer.
        QTest::newRow("character that is not a hex digit")
            << Chunks{":02000000G1020B"} << QByteArray("-");
        // The length 04 promises four data bytes and a checksum, but the line ends after one data
        // byte. The next record has to be read normally again.
        QTest::newRow("record cut short by a line end")
            << Chunks{":0400000001\r\n", threeRecords[0]} << QByteArray("-~");
        // The checksum is right here, so the refusal is due to the type alone.
        QTest::newRow("unknown record type") << Chunks{hexRecord(0x07, 0, "")} << QByteArray("-");
        QTest::newRow("address record of the wrong size")
            << Chunks{hexRecord(0x04, 0, hx("01"))} << QByteArray("-");
        QTest::newRow("start address records are accepted")
            << Chunks{hexRecord(0x03, 0, hx("00000100")), hexRecord(0x05, 0, hx("00000100"))}
            << QByteArray("~~");
        // The refused record is never sent again. Later records are still accepted, but the file's
        // end is answered "#" and not "@".
        QTest::newRow("failed line given up: the file ends with errors")
            << Chunks{threeRecords[0], hexRecord(0, 4, hx("05"), 1), threeRecords[2],
                      threeRecords[3]}
            << QByteArray("~-~#");
        // Without a ":" no record begins, so the target stays silent and does not refuse anything.
        QTest::newRow("a file that is not Intel HEX gets no answer")
            << Chunks{"hello", "world"} << QByteArray();
    }

    void recordAnswers() {
        QFETCH(Chunks, chunks);
        QFETCH(QByteArray, expected);
        BootloaderTarget target = downloading();
        QCOMPARE(feed(target, chunks), expected);
    }

    // The loader adds no terminator, and the line may reach the target in
    // any pieces: only the records' own length fields frame them.
    void framingIgnoresHowTheBytesAreCut_data() {
        QTest::addColumn<int>("pieceSize");
        // The whole stream is 19 + 19 + 15 + 11 = 64 characters. Small sizes cut inside a record,
        // 25 puts the end of one and the start of the next into the same piece, and 1000 delivers
        // everything at once.
        for (int size : {1, 2, 3, 7, 10, 11, 25, 1000})
            QTest::addRow("%d bytes at a time", size) << size;
    }

    void framingIgnoresHowTheBytesAreCut() {
        QFETCH(int, pieceSize);
        BootloaderTarget target = downloading();
        const QByteArray stream = threeRecords.join();
        QByteArray answers;
        for (qsizetype at = 0; at < stream.size(); at += pieceSize)
            answers += target.receive(stream.mid(at, pieceSize));
        QCOMPARE(answers, QByteArray("~~~@"));
        // Right answers alone would not show that the bytes reached their right addresses.
        QCOMPARE(target.flash(), imageOf(0, QByteArray::fromHex("0102030405060708090A")));
    }

    void injectedFaults_data() {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("resends");
        QTest::addColumn<bool>("imageComplete");

        // The empty fault name ends up at dropAnswerLine, where 0 injects nothing.
        QTest::newRow("none") << QByteArray() << 0 << QByteArray("~ ~ ~ @") << 0 << true;
        QTest::newRow("checksum error, first send only")
            << QByteArray("checksum") << 2 << QByteArray("~ -~ ~ @") << 1 << true;
        QTest::newRow("checksum error on the end-of-file record")
            << QByteArray("checksum") << 4 << QByteArray("~ ~ ~ -@") << 1 << true;
        QTest::newRow("page error: not written, file ends with errors")
            << QByteArray("page") << 2 << QByteArray("~ % ~ #") << 0 << false;
        QTest::newRow("answer dropped, first send only")
            << QByteArray("drop") << 2 << QByteArray("~ _~ ~ @") << 1 << true;
        // The target has already ended the file when the record comes again, and has to repeat its
        // "@"; otherwise the loader would run out of sends.
        QTest::newRow("end-of-file answer dropped, the re-send is answered")
            << QByteArray("drop") << 4 << QByteArray("~ ~ ~ _@") << 1 << true;
    }

    void injectedFaults() {
        QFETCH(QByteArray, fault);
        QFETCH(int, line);
        QFETCH(QByteArray, expected);
        QFETCH(int, resends);
        QFETCH(bool, imageComplete);

        // The conditional below picks one of three fields to assign to, so each row arms a single
        // fault.
        TargetBehaviour behaviour;
        (fault == "checksum" ? behaviour.checksumErrorLine
         : fault == "page"   ? behaviour.pageErrorLine
                             : behaviour.dropAnswerLine) = line;
        BootloaderTarget target = downloading(behaviour);
        QCOMPARE(sendLikeTheLoader(target, threeRecords), expected);
        QCOMPARE(target.resends(), resends);
        // Stays at 4 in every row: a line sent again counts in resends, not here.
        QCOMPARE(target.linesReceived(), 4);
        const MemoryImage full = imageOf(0, QByteArray::fromHex("0102030405060708090A"));
        QCOMPARE(target.flash() == full, imageComplete);
    }

    void eepromThenFlash_data() {
        QTest::addColumn<Chunks>("command");
        QTest::addColumn<bool>("flashFollows");
        // "*" directs the next file to EEPROM; "!" adds that a flash file follows, which is
        // reported as an event.
        QTest::newRow("with \"!\"") << Chunks{"*!"} << true;
        QTest::newRow("\"!\" in a later read") << Chunks{"*", "!"} << true;
        QTest::newRow("without \"!\"") << Chunks{"*"} << false;
    }

    void eepromThenFlash() {
        QFETCH(Chunks, command);
        QFETCH(bool, flashFollows);

        BootloaderTarget target = downloading();
        target.receive(hx("0102")); // not a command: ignored
        // The command itself gets no answer, so a loader cannot wait for one.
        QCOMPARE(feed(target, command), QByteArray());
        QCOMPARE(feed(target, {dataRecord(0x10, "EE"), endOfFileRecord()}), QByteArray("~@"));
        bool announced = false;
        for (const TargetEvent& event : target.takeEvents())
            announced |= event.kind == TargetEvent::FlashFollows;
        QCOMPARE(announced, flashFollows);
        QCOMPARE(target.eeprom(), imageOf(0x10, "EE"));
        // The EEPROM file must leave flash untouched.
        QVERIFY(target.flash().isEmpty());

        // No new command comes before this file. The end of the EEPROM file has to return the
        // target to flash, even in the row without "!".
        QCOMPARE(feed(target, {dataRecord(0x20, "FL"), endOfFileRecord()}), QByteArray("~@"));
        QCOMPARE(target.flash(), imageOf(0x20, "FL"));
        QCOMPARE(target.eeprom(), imageOf(0x10, "EE"));
        QCOMPARE(target.filesCompleted(), 2);
    }

    void extendedAddresses_data() {
        QTest::addColumn<Chunks>("records");
        QTest::addColumn<MemoryImage>("expected");

        QTest::newRow("no address record")
            << Chunks{dataRecord(0x1234, hx("AABB"))} << imageOf(0x1234, hx("AABB"));
        // The record's value is the upper half of the address: 0x0001 * 0x10000 + 0x0010 =
        // 0x10010.
        QTest::newRow("extended linear address")
            << Chunks{hexRecord(0x04, 0, hx("0001")), dataRecord(0x0010, hx("AABB"))}
            << imageOf(0x10010, hx("AABB"));
        // A segment counts in steps of 16: 0x1200 * 16 + 0x0004 = 0x12004.
        QTest::newRow("extended segment address")
            << Chunks{hexRecord(0x02, 0, hx("1200")), dataRecord(0x0004, hx("CC"))}
            << imageOf(0x12004, hx("CC"));
        // The first byte goes to 0x2FFFF. The second wraps to 0x20000 and does not run on to
        // 0x30000.
        QTest::newRow("the offset wraps within its segment")
            << Chunks{hexRecord(0x04, 0, hx("0002")), dataRecord(0xFFFF, hx("0102"))} << [] {
                   MemoryImage image = imageOf(0x2FFFF, hx("01"));
                   image.set(0x20000, 0x02);
                   return image;
               }();
        // The base is replaced, not added to: the second address record brings it back to 0, and
        // both bytes remain in the image.
        QTest::newRow("a later address record moves the base")
            << Chunks{hexRecord(0x04, 0, hx("0001")), dataRecord(0, hx("01")),
                      hexRecord(0x04, 0, hx("0000")), dataRecord(0, hx("02"))}
            << [] {
                   MemoryImage image = imageOf(0x10000, hx("01"));
                   image.set(0, 0x02);
                   return image;
               }();
    }

    void extendedAddresses() {
        QFETCH(Chunks, records);
        QFETCH(MemoryImage, expected);
        BootloaderTarget target = downloading();
        feed(target, records);
        // No row sends an end-of-file record, so the data has to be in flash as soon as its record
        // is accepted.
        QCOMPARE(target.flash(), expected);
    }

    void aNewFlashFileReplacesTheImage() {
        BootloaderTarget target = downloading();
        feed(target, threeRecords);
        // In download mode the leading "$" is no jump, so no "^" comes; the start sequence behind
        // it begins a new run.
        QCOMPARE(feed(target, {"$@&$", dataRecord(0x40, hx("55")), endOfFileRecord()}),
                 QByteArray("?V1.30~@"));
        // The ten bytes of the first file, at 0 to 9, must be gone.
        QCOMPARE(target.flash(), imageOf(0x40, hx("55")));
    }

    void imageWrittenAsIntelHexReadsBack() {
        // Twenty bytes from 0xFFF8: eight lie below 0x10000 and twelve from there to 0x1000B, so
        // the text needs an address record partway through.
        MemoryImage image = imageOf(0xFFF8, "0123456789abcdefghij"); // crosses 64 KiB
        // A lone byte far away: the gap before it must still be a gap after reading back.
        image.set(0x200000, 0x42);
        const QByteArray text = image.toIntelHex();
        QVERIFY(text.endsWith(":00000001FF\r\n"));
        MemoryImage back;
        QString error;
        QVERIFY2(MemoryImage::fromIntelHex(text, &back, &error), qPrintable(error));
        QCOMPARE(back, image);
    }
};

// The tests call the target directly and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestBootloaderTarget)
#include "tst_bootloadertarget.moc"
