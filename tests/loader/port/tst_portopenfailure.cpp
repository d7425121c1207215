/*
 * Checks the sentence shown when a port cannot be opened, and the searches that supply its facts.
 * Some tests let a real opening fail on a prepared device; others fill in an OpenFailure by hand
 * or search the made-up process and lock folders of FakeSystem, so that the programs running on
 * the machine play no part. Rows shared with the twin program give the expected wording for the
 * first test and the expected paths for devicePath().
 */
#include "deviceholder.h"
#include "openfailurerow.h"
#include "portfakes.h"
#include "portopenfailure.h"
#include "qtserialportcontrol.h"
#include "twintable.h"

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
    // Has to stay below dir: members are initialized in the order of their declaration, and these
    // paths are made from dir.
    PortSystemFolders folders{{dir.filePath("lock")}, dir.filePath("proc")};

    FakeSystem() {
        QDir(dir.path()).mkpath("lock");
        QDir(dir.path()).mkpath("proc");
        QDir(dir.path()).mkpath("dev");
        // The local variable hides the method of the same name, hence this->. Opening the file for
        // writing creates it, which gives the links in the fd folders a target that exists.
        QFile device(this->device());
        device.open(QIODevice::WriteOnly);
    }
    QString device() const { return dir.filePath("dev/ttyUSB0"); }

    // Builds the part of /proc that describes one process: comm with the name and a newline, and
    // an fd folder with a link for each open file.
    void process(qint64 pid, const QByteArray& name, bool holdsDevice = false) {
        const QString folder = QStringLiteral("%1/%2").arg(folders.proc).arg(pid);
        QDir().mkpath(folder + "/fd");
        QFile comm(folder + "/comm");
        comm.open(QIODevice::WriteOnly);
        comm.write(name + '\n');
        // Every process has one open file that is not the device, so a search that took any link
        // for a match would name the wrong holder.
        QFile::link("/dev/null", folder + "/fd/0");
        if (holdsDevice)
            QFile::link(device(), folder + "/fd/5");
    }
    // The file name is LCK.. and the last part of the path from device(). The two must agree, or
    // the lock would not be found.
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
    void twinTable_data();
    void twinTable();
    void devicePath_data() { addTwinRows(QStringLiteral("device-path.txt")); }
    void devicePath();
    void holders_data();
    void holders();
    void aPortOpenHereIsNotNamedAsItsHolder();
    void whatIsNoSerialDeviceSaysSo_data();
    void whatIsNoSerialDeviceSaysSo();
    void aNodeOfRootAloneNamesNoGroup();
};

// The rule both programs hold, from the table they share.
void TestPortOpenFailure::twinTable_data() {
    addTwinRows(QStringLiteral("open-failure.txt"));
}

void TestPortOpenFailure::twinTable() {
    QFETCH(TwinRow, row);
    OpenFailureDevice device(row);
    QString reason;
    // A real row prepares a device and lets the port fail on it, which tests the gathering of the
    // facts along with the wording. The other rows hand the facts over and test the wording alone.
    if (row["node"] == QLatin1String("real")) {
        QVERIFY2(device.make(), qPrintable(device.error));
        QTemporaryDir programFolder;
        QtSerialPortControl port(programFolder.path());
        // The device is named directly, so the program folder can stay empty and needs no COM
        // link.
        port.setDevicePath(device.path());
        QVERIFY(!port.openPort());
        QVERIFY(!port.isPortOpen());
        reason = port.errorString();
    } else {
        OpenFailure failure;
        const OpenFailureFacts facts(row, device.path());
        // Any text other than these three becomes OpenError.
        failure.error =
            facts.failure == QLatin1String("permission")  ? QSerialPort::PermissionError
            : facts.failure == QLatin1String("not found") ? QSerialPort::DeviceNotFoundError
            : facts.failure == QLatin1String("settings")  ? QSerialPort::UnsupportedOperationError
                                                          : QSerialPort::OpenError;
        failure.systemText = facts.systemText;
        failure.device = device.path();
        failure.folder = facts.folder;
        failure.serialDevice = facts.serialDevice;
        // A row without an owner leaves these four fields as OpenFailure sets them, which is the
        // case of a device whose owner is not known.
        if (facts.owner) {
            failure.deviceOwner = facts.owner->user;
            failure.deviceGroup = facts.owner->group;
            failure.deviceMode = facts.owner->mode;
            failure.groupMayReadWrite = facts.owner->groupMayReadWrite;
        }
        failure.mayUseDevice = facts.mayUse;
        if (facts.holder)
            failure.holder = PortHolder{facts.holder->pid, facts.holder->name};
        failure.modemManagerRunning = facts.modemManagerRunning;
        failure.cdcDevice = facts.cdc;
        reason = openFailureReason(failure);
    }
    QCOMPARE(reason, device.expected(row["loader"]));
}

void TestPortOpenFailure::devicePath() {
    QFETCH(TwinRow, row);
    QCOMPARE(systemDevicePath(row["name"]), row["means"]);
    // The reason names what was looked for, whatever is in the working folder.
    if (!row["means"].startsWith(QLatin1String("/dev/P7")))
        return;
    // Rows that mean /dev/P7 go on to a real opening. A link P7 to a working terminal is put in
    // the working folder, and the opening must still fail on /dev/P7, so the machine must have no
    // such device.
    QTemporaryDir dir;
    const QString here = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    PseudoTerminal terminal;
    QVERIFY(terminal.open() && QFile::link(terminal.devicePath(), "P7"));
    QTemporaryDir programFolder;
    QtSerialPortControl port(programFolder.path());
    port.setDevicePath(row["name"]);
    const bool opened = port.openPort();
    // The working folder is put back before the result is checked, because a failing QVERIFY
    // returns at once and would leave later tests in a temporary folder that is gone.
    QDir::setCurrent(here);
    QVERIFY(!opened);
    QCOMPARE(port.errorString(), "/dev/P7: there is no such device. Is it plugged in?");
}

void TestPortOpenFailure::holders_data() {
    QTest::addColumn<QByteArray>("lock");   // empty: no lock file
    QTest::addColumn<bool>("lockerRuns");   // the process the lock names
    QTest::addColumn<bool>("otherHoldsFd"); // process 77 "picocom" has the device open
    QTest::addColumn<qint64>("pid");        // 0: nobody found
    QTest::addColumn<QString>("name");
    // The process number stands on the first line. The second line holds another name than the one
    // expected, which is the name in the comm file of process 4242: the lock only leads to the
    // process.
    QTest::newRow("Qt lock file") << QByteArray("4242\nFlashmere\nbench\n") << true << false
                                  << qint64(4242) << "MarnelOrvia";
    // Here the number is padded with blanks to ten characters, which must be skipped to read 4242.
    QTest::newRow("UUCP lock file")
        << QByteArray("      4242\n") << true << false << qint64(4242) << "MarnelOrvia";
    // No process 4242 is set up, so the lock counts for nothing and the open file of process 77
    // decides.
    QTest::newRow("stale lock, open file found")
        << QByteArray("4242\n") << false << true << qint64(77) << "picocom";
    QTest::newRow("no lock, open file found")
        << QByteArray() << false << true << qint64(77) << "picocom";
    // Processes 77 and 1 run in this row too, but neither has the device open.
    QTest::newRow("nobody") << QByteArray() << false << false << qint64(0) << "";
}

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
    // Process 77 exists in each row; only its link to the device depends on the row. The last
    // checks of the test rely on it.
    system.process(77, "picocom", otherHoldsFd);
    system.process(1, "systemd");
    const std::optional<PortHolder> holder = findPortHolder(system.device(), system.folders);
    // The pid 0 in a row stands for an empty result, not for a process.
    QCOMPARE(holder.has_value(), pid != 0);
    if (holder) {
        QCOMPARE(holder->pid, pid);
        QCOMPARE(holder->name, name);
    }
    QVERIFY(isProcessRunning("picocom", system.folders));
    QVERIFY(!isProcessRunning("ModemManager", system.folders));
}

// Qt SerialPort locks the device; a second opening in the same process is
// refused as busy, and the loader never names itself as the holder.
void TestPortOpenFailure::aPortOpenHereIsNotNamedAsItsHolder() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyUSB0", "usb-A"));
    // This port must stay open to the end of the test, since closing it would give up the lock
    // that makes the second opening fail.
    QSerialPort first(tree.node("ttyUSB0"));
    QVERIFY2(first.open(QIODevice::ReadWrite), qPrintable(first.errorString()));
    QSerialPort second(tree.node("ttyUSB0"));
    QVERIFY(!second.open(QIODevice::ReadWrite));
    QCOMPARE(explainOpenFailure(second.error(), second.errorString(), tree.node("ttyUSB0")),
             tree.node("ttyUSB0") + " is in use by another program.");
}

void TestPortOpenFailure::whatIsNoSerialDeviceSaysSo_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("serial");
    QTest::newRow("/dev/null") << "/dev/null" << false;
    QTest::newRow("/dev/zero") << "/dev/zero" << false;
    // The test replaces the words plain and pty with a path, as the file and the terminal exist
    // only while it runs.
    QTest::newRow("a plain file") << "plain" << false;
    QTest::newRow("a pseudo-terminal") << "pty" << true;
}

void TestPortOpenFailure::whatIsNoSerialDeviceSaysSo() {
    QFETCH(QString, device);
    QFETCH(bool, serial);
    QTemporaryDir dir;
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
    // A pseudo-terminal counts as a serial device, so there is no refusal to explain.
    if (serial)
        return;
    // What the real port makes of it.
    QSerialPort port(device);
    QVERIFY(!port.open(QIODevice::ReadWrite));
    // The error and its text come from the failed opening itself, so this also covers what Qt
    // reports for a path that is no terminal.
    QCOMPARE(explainOpenFailure(port.error(), port.errorString(), device),
             device + " is not a serial device.");
}

// Joining the group root is never the advice, for a real node either.
void TestPortOpenFailure::aNodeOfRootAloneNamesNoGroup() {
#ifdef Q_OS_UNIX
    if (geteuid() != 0)
        QSKIP("needs root to give the node to root and drop to another user");
    PseudoTerminal terminal;
    QVERIFY(terminal.open());
    const QByteArray node = QFile::encodeName(terminal.devicePath());
    // Mode 0600 gives the group nothing, and owner and group are both root, so no group membership
    // could help as things stand.
    QVERIFY(::chown(node.constData(), 0, 0) == 0 && ::chmod(node.constData(), 0600) == 0);
    const QString expected = terminal.devicePath() +
                             ": permission denied. The device belongs to root:root with mode "
                             "0600, which lets your user neither read nor write it; a udev rule "
                             "can give it to the group \"dialout\" with mode 0660, and your user "
                             "must also be in that group.";
    // A process that has given up root cannot take it back, so a child does it and the test
    // program keeps its rights for what follows.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: after setuid() the process would no longer be allowed to change
        // it.
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        const QString reason = explainOpenFailure(QSerialPort::PermissionError, "Permission denied",
                                                  terminal.devicePath());
        // _exit() ends the child at once, without the exit handlers and destructors it shares with
        // the parent. The exit code carries the result: 0 if the rights were dropped and the text
        // matches, otherwise 1.
        _exit(dropped && reason == expected ? 0 : 1);
    }
    int status = 0;
    // A failed fork() gives -1 and is caught by the first condition. A child that crashes has no
    // exit code, which is why WIFEXITED is asked before the code is read.
    QVERIFY(child > 0 && waitpid(child, &status, 0) == child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#else
    QSKIP("Unix permissions");
#endif
}

QTEST_GUILESS_MAIN(TestPortOpenFailure)
#include "tst_portopenfailure.moc"
