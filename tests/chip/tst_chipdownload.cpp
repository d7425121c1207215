/*
 * Runs complete downloads against a simulated chip and compares its memory images with images
 * built from the HEX files. Four tests drive the command-line loader as a separate process through
 * Chip::download and judge its exit code and JSON events; the last builds the engine in this
 * process and judges the fake view instead. Each test has its own temporary folder, so no chip
 * state passes from one to the next. The order is the same throughout: start the chip, download,
 * stop the chip, then read its images.
 */
#include "chipfixture.h"

#include "../loader/engine/enginefakes.h"
#include "downloadtimers.h"
#include "qtserialportcontrol.h"

#include <QTest>

// A download into the chip as a bench technician makes it: each handshake,
// EEPROM then flash, and what the chip holds afterwards, byte for byte.
class TestChipDownload : public QObject {
    Q_OBJECT
private slots:
    void erasedChipWithTheJumpHandshake();
    void waitHandshakeWithAReset();
    void runningApplicationHandsOverOnTheJumpCommand();
    void eepromThenFlash();
    void theWindowsEngineDownloadsIntoTheChip();
};

void TestChipDownload::erasedChipWithTheJumpHandshake() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start());
    const CliRun run = chip.download({QStringLiteral(APPLICATION_HEX)});
    // The chip writes its image files as it ends, so they are compared only after this.
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == 0, qPrintable(run.report()));
    QCOMPARE(run.outcome(), "Flash File successfully downloaded.");
    // The application where the file puts it, the rest erased, the bootloader whole.
    QCOMPARE(differences(chip.flash(), flashWith(QStringLiteral(APPLICATION_HEX))), QString());
    // A missing image file reads as empty, so this also fails when no EEPROM image was written.
    QCOMPARE(chip.eeprom(), QByteArray(EepromSize, char(0xFF)));
}

void TestChipDownload::waitHandshakeWithAReset() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start());
    const CliRun run =
        chip.download({"--wait", QStringLiteral(APPLICATION_HEX)}, [&](const QJsonObject& event) {
            // Runs inside download() while the loader is still waiting, so the reset comes during
            // the wait.
            if (event.value("text").toString().startsWith("Waiting for Bootloader Active"))
                chip.pressReset();
        });
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == 0, qPrintable(run.report()));
    QCOMPARE(differences(chip.flash(), flashWith(QStringLiteral(APPLICATION_HEX))), QString());
}

void TestChipDownload::runningApplicationHandsOverOnTheJumpCommand() {
    QTemporaryDir folder;
    Chip chip(folder);
    // Must precede start(), which runs the chip on the image files it finds.
    QVERIFY(chip.writeFlash(flashWith(QStringLiteral(APPLICATION_HEX))));
    QVERIFY(chip.start());
    // The bootloader's window passes and the application greets.
    QVERIFY(chip.waitForText("breathing, gamma 2.20", 6000));
    const CliRun run = chip.download({QStringLiteral(APPLICATION_HEX)});
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == 0, qPrintable(run.report()));
    // The flash held this same application beforehand, so the image alone could not show which way
    // the loader got in; this phase text does.
    QVERIFY2(run.texts("phase").contains("Main code responded.  Switching to bootloader."),
             qPrintable(run.report()));
    QCOMPARE(differences(chip.flash(), flashWith(QStringLiteral(APPLICATION_HEX))), QString());
}

void TestChipDownload::eepromThenFlash() {
    QTemporaryDir folder;
    Chip chip(folder);
    QVERIFY(chip.start());
    const QString eeprom = QStringLiteral(EXAMPLES_DIR "/blink.eep");
    const CliRun run = chip.download({"--eeprom", eeprom, QStringLiteral(APPLICATION_HEX)});
    QVERIFY(chip.stop());

    QVERIFY2(run.exitCode == 0, qPrintable(run.report()));
    QCOMPARE(run.outcome(), "Flash & EEPROM Files successfully downloaded.");
    QCOMPARE(differences(chip.flash(), flashWith(QStringLiteral(APPLICATION_HEX))), QString());
    // hexImage fills the gaps with 0xFF, so bytes outside the file must still be erased.
    QCOMPARE(differences(chip.eeprom(), hexImage(eeprom, EepromSize)), QString());
}

// The engine as the window runs it: the Qt port, the steady clock and the
// window's timers, on the chip linked as COM1.
void TestChipDownload::theWindowsEngineDownloadsIntoTheChip() {
    QTemporaryDir folder;
    Chip chip(folder, QStringLiteral("COM1"));
    QVERIFY(chip.start());
    QtSerialPortControl port(folder.path());
    SteadyClock clock;
    DownloadTimers timers;
    FakeView view;
    DownloadEngine engine(port, clock, timers, view);
    timers.attach(engine);
    view.engine = &engine;
    engine.addListener(view);
    view.settings.ApplicationFilePath = QStringLiteral(APPLICATION_HEX);
    view.settings.DownloadApplication = 1;
    view.settings.PortIndex = 0;
    view.settings.BaudIndex = 9; // 115200
    engine.DownloadFiles(0);
    // Polls while running the event loop, for up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isRunning(), 60'000);
    QVERIFY(chip.stop());

    // Compares the whole list, so an extra message box fails the test too.
    QCOMPARE(view.boxTexts(), QStringList{"Flash File successfully downloaded."});
    QCOMPARE(view.version, "BootLoader Version: 1.3");
    QCOMPARE(differences(chip.flash(), flashWith(QStringLiteral(APPLICATION_HEX))), QString());
}

QTEST_GUILESS_MAIN(TestChipDownload)
#include "tst_chipdownload.moc"
