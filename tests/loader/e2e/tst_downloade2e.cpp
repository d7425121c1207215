// Flashmere's main window against the virtual bootloader target, end to end:
// the real window, the real Qt serial port on a pseudo-terminal linked as COM1
// in the program folder, and the target in this process at the other end.

#include "downloadengine.h"
#include "form1.h"
#include "rununtil.h"
#include "serialportcontrol.h"
#include "settingcontrols.h"
#include "windowfakes.h"

#include "bootloader/virtualtarget.h"
#include "common/pseudoterminal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <ctime>
#include <functional>
#include <map>
#include <utility>

namespace {

using Image = std::map<std::uint32_t, std::uint8_t>;

// Test data of our own: every byte depends on its address, so a lost, doubled
// or shifted record shows.
QByteArray pattern(int size, int seed) {
    QByteArray data(size, '\0');
    quint32 x = 0x9E3779B9u ^ quint32(seed);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(x >> 24);
    }
    return data;
}

QByteArray record(quint8 type, quint16 offset, const QByteArray& data) {
    QByteArray bytes;
    bytes += char(data.size());
    bytes += char(offset >> 8);
    bytes += char(offset & 0xFF);
    bytes += char(type);
    bytes += data;
    quint8 sum = 0;
    for (char b : bytes)
        sum += quint8(b);
    bytes += char(quint8(-sum));
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

// Intel HEX of `data` placed at `base`: 16-byte data records, an extended
// linear address record wherever the upper half of the address changes.
QByteArray intelHex(quint32 base, const QByteArray& data) {
    QByteArray text;
    quint32 upper = 0;
    for (qsizetype at = 0; at < data.size(); at += 16) {
        const quint32 address = base + quint32(at);
        if (address >> 16 != upper) {
            upper = address >> 16;
            QByteArray high;
            high += char(upper >> 8);
            high += char(upper & 0xFF);
            text += record(0x04, 0, high);
        }
        text += record(0x00, quint16(address), data.mid(at, 16));
    }
    return text + record(0x01, 0, {});
}

Image imageOf(quint32 base, const QByteArray& data) {
    Image image;
    for (qsizetype i = 0; i < data.size(); ++i)
        image[base + quint32(i)] = quint8(data[i]);
    return image;
}

qint64 cpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Runs the event loop for `milliseconds`, whatever happens.
void runFor(int milliseconds) {
    runUntil([] { return false; }, milliseconds);
}

// The 3-second waits would cost real seconds; this clock moves by hand.
struct HandClock : Clock {
    qint64 seconds = 1000;
    qint64 wholeSeconds() const override { return seconds; }
};

// The main window on COM1 of a temporary program folder, with the target at
// the other end. Boxes are recorded and answered, or real when asked for.
struct Bench {
    explicit Bench(TargetBehaviour behaviour = {}, bool realBoxes = false) : target({}, behaviour) {
        QString error;
        if (!target.start(folder.filePath("COM1"), &error))
            qFatal("virtual target: %s", qPrintable(error));
        Form1Environment environment;
        environment.programFolder = folder.path();
        environment.version = {1, 0, 0};
        environment.messages = realBoxes ? nullptr : &messages;
        environment.fileDialog = &files;
        environment.clock = &clock;
        form = std::make_unique<Form1>(environment);
        form->Timer2.stop();
        form->show();

        // Once the target has had a whole file, a "0" lines remaining means
        // the end-of-file wait: skip its seconds.
        QObject::connect(&skipper, &QTimer::timeout, [this] {
            if (target.filesCompleted() > 0 && form->Engine().isRunning() &&
                form->Label14->text() == QLatin1String("0"))
                clock.seconds += 3;
        });
        skipper.start(20);
    }

    QString write(const QString& name, const QByteArray& text) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

    void choose(const QString& application, const QString& eeprom) {
        form->Text1->setText(application);
        form->FlashCheck->setValue(application.isEmpty() ? 0 : 1);
        form->Text11->setText(eeprom);
        form->EepromCheck->setValue(eeprom.isEmpty() ? 0 : 1);
    }

    bool finished(int timeout = 30000) {
        if (runUntil([this] { return !form->Engine().isRunning(); }, timeout))
            return true;
        qWarning("still running: \"%s\" %s, target had %d lines, %d re-sent, boxes: %s",
                 qPrintable(form->Label2->text()), qPrintable(form->Label14->text()),
                 target.linesReceived(), target.resends(), qPrintable(boxTexts().join(" | ")));
        return false;
    }

    QStringList boxTexts() const {
        QStringList texts;
        for (const MessageRequest& request : messages.shown)
            texts << request.text;
        return texts;
    }

    void verifyIdle() const {
        QCOMPARE(form->Label2->text(), QStringLiteral("Idle"));
        QVERIFY(!form->Command2->isHidden());
        QVERIFY(form->Command2->isEnabled());
        QVERIFY(form->Command4->isHidden());
        QVERIFY(!form->Port().isPortOpen());
    }

    QTemporaryDir folder;
    VirtualTarget target;
    RecordingMessages messages;
    ScriptedFileDialog files;
    HandClock clock;
    std::unique_ptr<Form1> form;
    QTimer skipper;
};

// A scripted bootloader on COM1 that can talk when it likes: it hands over on
// the first jump command, reports ready with V1.30 on the second, and answers
// each record by `answer` (record, send); `talk` sends bytes unasked.
struct ScriptedPeer {
    PseudoTerminal terminal;
    QByteArray buffer;
    int jumps = 0;
    qint64 bytesReceived = 0;
    QMap<QByteArray, int> sends;
    std::function<QByteArray(const QByteArray&, int)> answer;

    explicit ScriptedPeer(const QString& link) {
        QString error;
        if (!terminal.open(&error) || !terminal.linkAs(link, &error))
            qFatal("%s", qPrintable(error));
        QObject::connect(&terminal, &PseudoTerminal::received, &terminal,
                         [this](const QByteArray& bytes) { take(bytes); });
    }
    void take(const QByteArray& bytes) {
        bytesReceived += bytes.size();
        buffer += bytes;
        while (buffer.startsWith("$@&$")) {
            buffer.remove(0, 4);
            terminal.write(jumps++ == 0 ? "^" : "?V1.30");
        }
        // Records come without line ends; a record's length is in its count byte.
        while (buffer.startsWith(':') && buffer.size() >= 3) {
            const qsizetype length = 11 + 2 * buffer.mid(1, 2).toInt(nullptr, 16);
            if (buffer.size() < length)
                break;
            judge(buffer.left(length));
            buffer.remove(0, length);
        }
    }
    void judge(const QByteArray& line) { terminal.write(answer(line, ++sends[line])); }
};

// The message box that is up, if any.
QMessageBox* boxUp() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

} // namespace

class TestDownloadEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void flashImageOf32KiB() {
        Bench bench;
        const QByteArray data = pattern(32 * 1024, 1);
        const quint32 base = 0x0000C000; // crosses into the next 64 KiB
        bench.choose(bench.write("app.hex", intelHex(base, data)), {});

        QElapsedTimer elapsed;
        elapsed.start();
        QTest::mouseClick(bench.form->Command2, Qt::LeftButton);
        QVERIFY(bench.finished());
        qInfo("32 KiB through the window in %lld ms", elapsed.elapsed());

        QCOMPARE(bench.boxTexts(), QStringList{"Flash File successfully downloaded."});
        QCOMPARE(bench.messages.shown.first().title, bench.form->Caption());
        QCOMPARE(bench.messages.shown.first().icon, MessageIcon::None);
        bench.verifyIdle();
        QCOMPARE(bench.form->Label16->text(), QStringLiteral("BootLoader Version: 1.3"));
        QVERIFY(bench.target.flashImage().bytes() == imageOf(base, data));
        QVERIFY(bench.target.eepromImage().isEmpty());
        QCOMPARE(bench.target.resends(), 0);
    }

    void eepromThenFlash() {
        Bench bench;
        QList<TargetEvent::Kind> events;
        connect(&bench.target, &VirtualTarget::eventOccurred, this,
                [&](const TargetEvent& event) { events << event.kind; });
        const QByteArray flash = pattern(4096, 2);
        const QByteArray eeprom = pattern(512, 3);
        bench.choose(bench.write("app.hex", intelHex(0, flash)),
                     bench.write("data.eep", intelHex(0, eeprom)));

        bench.form->Command2->click();
        QVERIFY(bench.finished());

        QCOMPARE(bench.boxTexts(), QStringList{"Flash & EEPROM Files successfully downloaded."});
        bench.verifyIdle();
        // "*!" goes out before the first EEPROM line: the flash file follows.
        const qsizetype ready = events.indexOf(TargetEvent::DownloadReady);
        QVERIFY(ready >= 0);
        QCOMPARE(events.mid(ready + 1, 3),
                 (QList<TargetEvent::Kind>{TargetEvent::EepromSelected, TargetEvent::FlashFollows,
                                           TargetEvent::RecordAccepted}));
        QVERIFY(bench.target.eepromImage().bytes() == imageOf(0, eeprom));
        QVERIFY(bench.target.flashImage().bytes() == imageOf(0, flash));
        QCOMPARE(bench.target.filesCompleted(), 2);
    }

    void deviceLostMidFile() {
        Bench bench;
        bench.choose(bench.write("app.hex", intelHex(0, pattern(32 * 1024, 4))), {});
        connect(&bench.target, &VirtualTarget::lineReceived, this, [&](int line) {
            if (line == 300)
                QTimer::singleShot(0, &bench.target, [&] { bench.target.stop(); });
        });

        bench.form->Command2->click();
        QVERIFY(bench.finished());

        QCOMPARE(bench.messages.shown.size(), 1);
        const MessageRequest& warning = bench.messages.shown.first();
        QCOMPARE(warning.text,
                 QStringLiteral("Error encountered while downloading the firmware file."));
        QCOMPARE(warning.icon, MessageIcon::Warning);
        QCOMPARE(warning.title, bench.form->Caption());
        QVERIFY2(warning.details.contains("COM1"), qPrintable(warning.details));
        bench.verifyIdle();

        // Nothing keeps reporting the dead device: no more boxes, and the
        // event loop is idle rather than spinning on port errors.
        const qint64 cpuBefore = cpuMilliseconds();
        runFor(300);
        const qint64 cpuUsed = cpuMilliseconds() - cpuBefore;
        QCOMPARE(bench.messages.shown.size(), 1);
        QVERIFY2(cpuUsed < 100, qPrintable(QString("%1 ms of CPU in 300 ms").arg(cpuUsed)));
        QVERIFY(!bench.form->Port().isPortOpen());
    }

    // A real box with its own event loop, while the target keeps sending:
    // nothing is read or judged until it closes, and what waited meanwhile
    // does not count for the next line.
    void boxUpWhileThePeerKeepsTalking() {
        QTemporaryDir folder;
        ScriptedPeer peer(folder.filePath("COM1"));
        const QByteArray first = ":0400000001020304F2", second = ":0400040005060708DE";
        peer.answer = [&](const QByteArray& line, int send) -> QByteArray {
            if (line == first)
                return "%";
            if (line == second)
                return send == 1 ? "-" : "~";
            return line.startsWith(":00000001") ? "~@" : "~";
        };
        HandClock clock;
        ScriptedFileDialog files;
        Form1Environment environment;
        environment.programFolder = folder.path();
        environment.fileDialog = &files;
        environment.clock = &clock;
        Form1 form(environment);
        form.Timer2.stop();
        form.show();
        QFile hex(folder.filePath("app.hex"));
        QVERIFY(hex.open(QIODevice::WriteOnly));
        hex.write(first + "\r\n" + second + "\r\n:00000001FF\r\n");
        hex.close();
        form.Text1->setText(hex.fileName());

        form.Command2->click();
        QVERIFY(runUntil([] { return boxUp() != nullptr; }, 10000));
        QCOMPARE(boxUp()->text(), "Error writing to flash at line 1. Continue with download?");
        const qint64 heard = peer.bytesReceived;
        const QString remaining = form.Label14->text();
        QTimer chatter;
        QObject::connect(&chatter, &QTimer::timeout, [&] { peer.terminal.write("~"); });
        chatter.start(10);
        runFor(300);
        chatter.stop();
        runFor(50);

        QVERIFY(form.Engine().boxOpen());
        QCOMPARE(peer.bytesReceived, heard);
        QCOMPARE(form.Label14->text(), remaining);
        QVERIFY(form.Port().inBufferCount() > 0); // the chatter waits in the port

        QStringList boxes{boxUp()->text()};
        boxUp()->button(QMessageBox::Yes)->click();
        // The end-of-file wait's seconds are skipped; the outcome box is closed.
        QVERIFY(runUntil(
            [&] {
                if (form.Label14->text() == QLatin1String("0"))
                    clock.seconds += 3;
                if (QMessageBox* box = boxUp()) {
                    boxes << box->text();
                    // Yes to any further question, so that the run ends.
                    QAbstractButton* button = box->button(QMessageBox::Ok);
                    (button ? button : box->button(QMessageBox::Yes))->click();
                }
                return !form.Engine().isRunning();
            },
            10000));
        QCOMPARE(boxes, (QStringList{"Error writing to flash at line 1. Continue with download?",
                                     "Flash File successfully downloaded."}));
        QCOMPARE(peer.sends.value(first), 1);
        QCOMPARE(peer.sends.value(second), 2);
        QVERIFY(!form.Port().isPortOpen());
    }

    // The about box is modal, without a loop of its own: the download waits
    // until it closes, then goes on.
    void downloadWaitsWhileTheAboutBoxIsOpen() {
        Bench bench;
        const QByteArray data = pattern(8 * 1024, 6);
        bench.choose(bench.write("app.hex", intelHex(0, data)), {});
        int linesWhenOpened = -1, linesBeforeClosing = -1;
        qint64 remainingWhenOpened = -1, remainingBeforeClosing = -1;
        connect(&bench.target, &VirtualTarget::lineReceived, this, [&](int line) {
            if (line != 100)
                return;
            QTimer::singleShot(0, bench.form.get(), [&] {
                QTimer::singleShot(50, bench.form.get(), [&] {
                    linesWhenOpened = bench.target.linesReceived();
                    remainingWhenOpened = bench.form->LinesRemaining();
                });
                QTimer::singleShot(400, bench.form.get(), [&] {
                    linesBeforeClosing = bench.target.linesReceived();
                    remainingBeforeClosing = bench.form->LinesRemaining();
                    if (QWidget* about = QApplication::activeModalWidget())
                        QTest::keyClick(about, Qt::Key_Space);
                });
                bench.form->InfoMenu->trigger();
            });
        });

        bench.form->Command2->click();
        QVERIFY(bench.finished());

        QVERIFY(linesWhenOpened > 0);
        QCOMPARE(linesBeforeClosing, linesWhenOpened);
        QCOMPARE(remainingBeforeClosing, remainingWhenOpened);
        QCOMPARE(bench.boxTexts(), QStringList{"Flash File successfully downloaded."});
        QVERIFY(bench.target.flashImage().bytes() == imageOf(0, data));
    }

    void closingDuringADownload_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("close box") << "close";
        QTest::newRow("Exit menu") << "ExitMenu";
        QTest::newRow("close box while a question is up") << "question";
    }

    void closingDuringADownload() {
        QFETCH(QString, way);
        const bool question = way == "question";
        TargetBehaviour behaviour;
        behaviour.pageErrorLine = question ? 40 : 0;
        // The question is a real box with its own event loop, closed under it.
        Bench bench(behaviour, question);
        const QString app = bench.write("app.hex", intelHex(0, pattern(32 * 1024, 5)));
        bench.choose(app, {});

        QStringList boxes;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // Any other box, or the question outliving the window, fails the
            // test instead of hanging it.
            if (!bench.form->isVisible()) {
                boxes << "still up after closing: " + box->text();
                box->done(QMessageBox::No);
                return;
            }
            boxes << box->text();
            if (box->text().startsWith("Error writing to flash at line"))
                bench.form->close();
            else
                box->done(QMessageBox::Ok);
        });
        if (question)
            watcher.start(10);
        else
            connect(&bench.target, &VirtualTarget::lineReceived, this, [&](int line) {
                if (line != 100)
                    return;
                QTimer::singleShot(0, bench.form.get(), [&] {
                    if (way == "close")
                        bench.form->close();
                    else
                        bench.form->ExitMenu->trigger();
                });
            });

        bench.form->Command2->click();
        QVERIFY(runUntil([&] { return !bench.form->isVisible(); }, 10000));
        const int linesAtClose = bench.target.linesReceived();

        QVERIFY(!bench.form->Engine().isRunning());
        QVERIFY(!bench.form->Port().isPortOpen());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(boxes, question ? QStringList{"Error writing to flash at line 40. Continue with "
                                               "download?"}
                                 : QStringList{});
        QVERIFY(bench.messages.shown.isEmpty());
        LoaderSettings saved;
        QVERIFY(LoadSettings(bench.folder.filePath("zentaq.txt"), saved).ok);
        QCOMPARE(saved.ApplicationFilePath, app);

        // The abandoned download sends nothing more, whatever the box answered.
        runFor(200);
        QCOMPARE(bench.target.linesReceived(), linesAtClose);
        QCOMPARE(bench.target.filesCompleted(), 0);
        QVERIFY(boxes.size() <= 1);
    }
};

QTEST_MAIN(TestDownloadEndToEnd)
#include "tst_downloade2e.moc"
