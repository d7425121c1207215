/*
 * Checks what a user is told when a serial port will not open, at three depths. Hand-filled
 * OpenFailure values go through openFailureReason, a made-up /proc and lock folder go through
 * findPortHolder and isProcessRunning, and real failed openings go through explainOpenFailure. The
 * first two groups run on tables and need no device. The last group works on device nodes, a plain
 * file and pseudo-terminals, and its root-only part runs in a forked child so that the test
 * process keeps its rights. The tests share no state and may run in any order.
 */
#include "portfakes.h"
#include "portopenfailure.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A /proc and lock folder of our own.
struct FakeSystem {
    QTemporaryDir dir;
    // Must stay below dir: members are initialised in the order of their declaration, and both
    // paths are built from dir.
    PortSystemFolders folders{{dir.filePath("lock")}, dir.filePath("proc")};

    // Makes the folders the other methods write into. The device is an empty plain file, which is
    // enough for the links in a process's fd folder to point at.
    FakeSystem() {
        QDir(dir.path()).mkpath("lock");
        QDir(dir.path()).mkpath("proc");
        QDir(dir.path()).mkpath("dev");
        // The local variable hides the method of the same name, hence the this->.
        QFile device(this->device());
        device.open(QIODevice::WriteOnly);
    }
    QString device() const { return dir.filePath("dev/ttyUSB0"); }

    // Lays out one process the way /proc shows it: process(77, "picocom", true) gives proc/77/comm
    // with "picocom" and proc/77/fd/5 linked to the device. Descriptor 0 goes to /dev/null in
    // either case, so a process without the device still has a link that the search must pass
    // over.
    void process(qint64 pid, const QByteArray& name, bool holdsDevice = false) {
        const QString folder = QStringLiteral("%1/%2").arg(folders.proc).arg(pid);
        // Creates the process folder along with fd, so comm can be opened next.
        QDir().mkpath(folder + "/fd");
        QFile comm(folder + "/comm");
        comm.open(QIODevice::WriteOnly);
        // The kernel ends comm with a newline; holders() compares the name without it, so the
        // search has to strip it.
        comm.write(name + '\n');
        QFile::link("/dev/null", folder + "/fd/0");
        if (holdsDevice)
            QFile::link(device(), folder + "/fd/5");
    }
    // The lock is named "LCK.." plus the last part of device(), so the two names must change
    // together. The content is written as given, which lets rows choose the lock format.
    void lockFile(const QByteArray& content) {
        QFile lock(folders.lockFolders.first() + "/LCK..ttyUSB0");
        lock.open(QIODevice::WriteOnly);
        lock.write(content);
    }
};

} // namespace

class TestPortOpenFailure : public QObject {
    Q_OBJECT
private slots:
    void reasons_data();
    void reasons();
    void holders_data();
    void holders();
    void aPortOpenElsewhereNamesItsHolder();
    void whatIsNoSerialDeviceSaysSo_data();
    void whatIsNoSerialDeviceSaysSo();
    void aNodeOfRootAloneNamesNoGroup();
};

// Neighbouring rows differ in few facts, so a wrong sentence points to the fact that was
// misjudged. The error travels as an int and is cast back in reasons().
void TestPortOpenFailure::reasons_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("holder"); // empty: none found
    QTest::addColumn<bool>("mayUseDevice");
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("modemManagerRunning");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("node"); // owner:group mode, "!" for no serial device

    // The group may read and write here, so joining it would help the user.
    const QString dialout = "root:dialout 0660";

    const int permission = QSerialPort::PermissionError;
    const QString udevHint = "Wait a few seconds and try again; to keep ModemManager away from the "
                             "device for good, give it the udev property ID_MM_DEVICE_IGNORE=1 "
                             "(see the README).";
    // The one case that advises joining the group: the user has no access, but the group has both
    // read and write.
    QTest::newRow("no access") << permission << "" << false << "/dev/ttyUSB0" << false
                               << "/dev/ttyUSB0: permission denied. Your user may not use serial "
                                  "devices: add it to the group \"dialout\" (sudo adduser $USER "
                                  "dialout) and log in again."
                               << dialout;
    QTest::newRow("held by a named program")
        << permission << "minicom" << true << "/dev/ttyUSB0" << false
        << "/dev/ttyUSB0 is in use by another program: minicom (process 4242)." << dialout;
    // ModemManager was found holding the device, so the sentence states it as a fact and gives the
    // process number. The next row has no holder and says only "probably".
    QTest::newRow("held by ModemManager")
        << permission << "ModemManager" << true << "/dev/ttyACM0" << true
        << "/dev/ttyACM0 is busy: ModemManager (process 4242) is probing it as a modem. " + udevHint
        << dialout;
    QTest::newRow("CDC device busy while ModemManager runs")
        << permission << "" << true << "/dev/ttyACM0" << true
        << "/dev/ttyACM0 is busy, probably because ModemManager is probing it as a modem. " +
               udevHint
        << dialout;
    // Same facts as the row above except the device name: ttyUSB0 is not taken for a CDC device,
    // so a running ModemManager gets no blame.
    QTest::newRow("adapter busy while ModemManager runs")
        << permission << "" << true << "/dev/ttyUSB0" << true
        << "/dev/ttyUSB0 is in use by another program." << dialout;
    // A CDC device again, but without ModemManager running there is nobody to suspect.
    QTest::newRow("busy, holder unknown")
        << permission << "" << true << "/dev/ttyACM0" << false
        << "/dev/ttyACM0 is in use by another program." << dialout;
    // A missing device gets a sentence of its own; the system text that reasons() sets for each
    // row must not show up here.
    QTest::newRow("unplugged") << int(QSerialPort::DeviceNotFoundError) << "" << true
                               << "/dev/ttyUSB0" << false
                               << "/dev/ttyUSB0: there is no such device. Is it plugged in?"
                               << dialout;
    // With no special sentence for the error, the answer is the device name followed by the system
    // text.
    QTest::newRow("anything else")
        << int(QSerialPort::UnsupportedOperationError) << "" << true << "/dev/ttyS0" << false
        << "/dev/ttyS0: Inappropriate ioctl for device" << dialout;
    // With mode 0600 the group has no rights, so joining root would gain nothing. The text names
    // owner, group and mode and points to a udev rule instead.
    QTest::newRow("no access, node of root alone")
        << permission << "" << false << "/dev/ttyUSB0" << false
        << "/dev/ttyUSB0: permission denied. The device belongs to root:root with mode 0600, "
           "which lets your user neither read nor write it; a udev rule can give it to the "
           "group \"dialout\" with mode 0660."
        << "root:root 0600";
    // Write permission alone is not enough: 0620 gives the group 020, and the test needs both bits
    // of 060.
    QTest::newRow("no access, the group may not write")
        << permission << "" << false << "/dev/ttyS0" << false
        << "/dev/ttyS0: permission denied. The device belongs to root:tty with mode 0620, which "
           "lets your user neither read nor write it; a udev rule can give it to the group "
           "\"dialout\" with mode 0660."
        << "root:tty 0620";
    // Any process may hold /dev/null; it is named only as no serial device.
    QTest::newRow("not a serial device")
        << int(QSerialPort::UnknownError) << "bash" << true << "/dev/null" << false
        << "/dev/null is not a serial device."
        << "!";
    // The holder is filled in, yet it must stay out of the text because the error is not a
    // permission error.
    QTest::newRow("a holder is named only for a busy device")
        << int(QSerialPort::UnsupportedOperationError) << "bash" << true << "/dev/ttyS0" << false
        << "/dev/ttyS0: Inappropriate ioctl for device" << dialout;
}

// Builds the OpenFailure by hand from the row, so the wording is tested apart from the code that
// gathers the facts.
void TestPortOpenFailure::reasons() {
    QFETCH(int, error);
    QFETCH(QString, holder);
    QFETCH(bool, mayUseDevice);
    QFETCH(QString, device);
    QFETCH(bool, modemManagerRunning);
    QFETCH(QString, reason);
    QFETCH(QString, node);
    OpenFailure failure;
    // The table holds plain ints, so the value is turned back into the enum.
    failure.error = QSerialPort::SerialPortError(error);
    failure.systemText = "Inappropriate ioctl for device";
    failure.device = device;
    if (!holder.isEmpty())
        failure.holder = PortHolder{4242, holder};
    failure.mayUseDevice = mayUseDevice;
    failure.serialDevice = node != "!";
    // Splits "root:tty 0620" into root, tty and 0620. The "!" of a row without a serial device
    // does not match, so the captures are empty and the mode below reads as 0.
    const QRegularExpressionMatch owner = QRegularExpression("^(\\w+):(\\w+) (0\\d+)$").match(node);
    failure.deviceOwner = owner.captured(1);
    failure.deviceGroup = owner.captured(2);
    failure.deviceMode = owner.captured(3);
    // The mode is octal text. 0660 & 060 is 060 and counts as access; 0620 & 060 is 020 and does
    // not.
    failure.groupMayReadWrite = (owner.captured(3).toInt(nullptr, 8) & 060) == 060;
    // Derived from the name, so a row chooses between CDC device and adapter by its device path
    // alone.
    failure.cdcDevice = device.contains("ttyACM");
    failure.modemManagerRunning = modemManagerRunning;
    QCOMPARE(openFailureReason(failure), reason);
}

// The rows cover both sources of an answer: the process named in a lock file, and a process that
// has the device open.
void TestPortOpenFailure::holders_data() {
    QTest::addColumn<QByteArray>("lock");   // empty: no lock file
    QTest::addColumn<bool>("lockerRuns");   // the process the lock names
    QTest::addColumn<bool>("otherHoldsFd"); // process 77 "picocom" has the device open
    QTest::addColumn<qint64>("pid");        // 0: nobody found
    QTest::addColumn<QString>("name");
    // The process number stands on the first line; the lines after it must not disturb the
    // reading.
    QTest::newRow("Qt lock file") << QByteArray("4242\nFlashmere\nbench\n") << true << false
                                  << qint64(4242) << "MarnelOrvia";
    // The number is padded with spaces to ten characters, so leading blanks have to be skipped.
    QTest::newRow("UUCP lock file")
        << QByteArray("      4242\n") << true << false << qint64(4242) << "MarnelOrvia";
    // Process 4242 gets no folder in the made-up /proc, so its lock is stale and the search must
    // go on to the open files, where it finds 77.
    QTest::newRow("stale lock, open file found")
        << QByteArray("4242\n") << false << true << qint64(77) << "picocom";
    QTest::newRow("no lock, open file found")
        << QByteArray() << false << true << qint64(77) << "picocom";
    QTest::newRow("nobody") << QByteArray() << false << false << qint64(0) << "";
}

// Sets up lock and processes as the row says, then asks who holds the device.
void TestPortOpenFailure::holders() {
    QFETCH(QByteArray, lock);
    QFETCH(bool, lockerRuns);
    QFETCH(bool, otherHoldsFd);
    QFETCH(qint64, pid);
    QFETCH(QString, name);
    FakeSystem system;
    if (!lock.isEmpty())
        system.lockFile(lock);
    if (lockerRuns)
        system.process(4242, "MarnelOrvia");
    // Process 77 exists in each row, with or without the device. In the row "nobody" this shows
    // that running alone does not make a process the holder, and the picocom check at the end can
    // rely on it.
    system.process(77, "picocom", otherHoldsFd);
    system.process(1, "systemd");
    const std::optional<PortHolder> holder = findPortHolder(system.device(), system.folders);
    // Compared before the optional is read: a holder where none is expected fails here, and so
    // does a missing one.
    QCOMPARE(holder.has_value(), pid != 0);
    if (holder) {
        QCOMPARE(holder->pid, pid);
        QCOMPARE(holder->name, name);
    }
    // The names come from the comm files, so the answer does not depend on what runs on the test
    // machine.
    QVERIFY(isProcessRunning("picocom", system.folders));
    QVERIFY(!isProcessRunning("ModemManager", system.folders));
}

// Qt SerialPort locks the device; a second opening names the first holder.
void TestPortOpenFailure::aPortOpenElsewhereNamesItsHolder() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyUSB0", "usb-A"));
    // Must stay open while the second port is tried, since its lock is what makes that opening
    // fail.
    QSerialPort first(tree.node("ttyUSB0"));
    QVERIFY2(first.open(QIODevice::ReadWrite), qPrintable(first.errorString()));
    QSerialPort second(tree.node("ttyUSB0"));
    QVERIFY(!second.open(QIODevice::ReadWrite));
    // No folders are passed, so this uses the real system folders and not a FakeSystem.
    const QString reason =
        explainOpenFailure(second.error(), second.errorString(), tree.node("ttyUSB0"));
    // The holder is this test process. Its number is known, but the program name before it is not
    // checked, so only the start and the end of the sentence are compared.
    const QString expected =
        QStringLiteral("%1 is in use by another program: ").arg(tree.node("ttyUSB0"));
    QVERIFY2(reason.startsWith(expected), qPrintable(reason));
    QVERIFY2(
        reason.endsWith(QStringLiteral("(process %1).").arg(QCoreApplication::applicationPid())),
        qPrintable(reason));
}

// "plain" and "pty" are not paths: the test replaces them with a file and a pseudo-terminal it
// creates.
void TestPortOpenFailure::whatIsNoSerialDeviceSaysSo_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("serial");
    QTest::newRow("/dev/null") << "/dev/null" << false;
    QTest::newRow("/dev/zero") << "/dev/zero" << false;
    QTest::newRow("a plain file") << "plain" << false;
    QTest::newRow("a pseudo-terminal") << "pty" << true;
}

void TestPortOpenFailure::whatIsNoSerialDeviceSaysSo() {
    QFETCH(QString, device);
    QFETCH(bool, serial);
    QTemporaryDir dir;
    // Declared outside the branch that opens it, so the terminal stays open until the test ends.
    PseudoTerminal terminal;
    if (device == "plain") {
        device = dir.filePath("plain");
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (device == "pty") {
        QVERIFY(terminal.open());
        device = terminal.devicePath();
    }
    QCOMPARE(isSerialDevice(device), serial);
    // Nothing to explain for a device that counts as serial.
    if (serial)
        return;
    // What the real port makes of it.
    QSerialPort port(device);
    // Error and text are taken from the port itself, so the sentence is tested with whatever Qt
    // reports for such a path.
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QCOMPARE(explainOpenFailure(port.error(), port.errorString(), device),
             device + " is not a serial device.");
}

// Joining the group root is never the advice, for a real node either.
void TestPortOpenFailure::aNodeOfRootAloneNamesNoGroup() {
#ifdef Q_OS_UNIX
    // Both chown to root and the later change of user need root.
    if (geteuid() != 0)
        QSKIP("needs root to give the node to root and drop to another user");
    PseudoTerminal terminal;
    QVERIFY(terminal.open());
    const QByteArray node = QFile::encodeName(terminal.devicePath());
    // Mode 0600 on root:root leaves group and others without access, which is the case the
    // expected text describes.
    QVERIFY(::chown(node.constData(), 0, 0) == 0 && ::chmod(node.constData(), 0600) == 0);
    const QString expected = terminal.devicePath() +
                             ": permission denied. The device belongs to root:root with mode "
                             "0600, which lets your user neither read nor write it; a udev rule "
                             "can give it to the group \"dialout\" with mode 0660.";
    // Giving up root cannot be undone, so a child does it and the parent keeps its rights for the
    // rest of the run.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        const QString reason = explainOpenFailure(QSerialPort::PermissionError, "Permission denied",
                                                  terminal.devicePath());
        // _exit skips destructors and exit handlers, so the child neither cleans up what the
        // parent still uses nor goes on with the test run. The verdict travels as the exit code.
        _exit(dropped && reason == expected ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1, which waitpid would read as "any child", so child is tested first.
    QVERIFY(child > 0 && waitpid(child, &status, 0) == child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
    QSKIP("Unix permissions");
#endif
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPortOpenFailure)
#include "tst_portopenfailure.moc"
