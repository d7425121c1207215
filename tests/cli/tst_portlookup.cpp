// Which device each port choice opens, and two choices of one device.

#include "portlookup.h"
#include "twintable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks that sameDeviceTwice finds two port choices leading to one device, and what its message
// says. A choice is a number, looked up as a COM link in the given folder, or a device path. Each
// test makes its own temporary folder, so links on the machine play no part.
class TestPortLookup : public QObject {
    Q_OBJECT

private slots:
    void sameDeviceTwice_data() {
        QTest::addColumn<QList<PortChoice>>("ports");
        QTest::addColumn<QString>("error"); // "%1": the files folder
        // COM1 is a link to /dev/zero. The message names the choices in the order given, then the
        // device they share.
        QTest::newRow("a number and the device its link leads to")
            << QList<PortChoice>{{1, {}}, {0, "/dev/zero"}}
            << "COM1 and /dev/zero are the same device (/dev/zero)";
        QTest::newRow("a number and its link")
            << QList<PortChoice>{{0, "%1/COM1"}, {1, {}}}
            << "%1/COM1 and COM1 are the same device (/dev/zero)";
        QTest::newRow("two devices") << QList<PortChoice>{{1, {}}, {0, "/dev/null"}} << "";
        // Numbers without a link must not count as equal merely because both lead nowhere.
        QTest::newRow("two numbers that name nothing")
            << QList<PortChoice>{{200, {}}, {201, {}}} << "";
        // A device need not exist to clash: both spellings reduce to /dev/nothing-here.
        QTest::newRow("one missing device, two spellings")
            << QList<PortChoice>{{0, "/dev/nothing-here"}, {0, "/dev/../dev/nothing-here"}}
            << "/dev/nothing-here and /dev/../dev/nothing-here are the same device "
               "(/dev/nothing-here)";
    }
    void sameDeviceTwice() {
        QFETCH(QList<PortChoice>, ports);
        QFETCH(QString, error);
        QTemporaryDir files;
        QVERIFY(QFile::link("/dev/zero", QDir(files.path()).filePath("COM1")));
        for (PortChoice& port : ports)
            port.device.replace("%1", files.path());
        // The leading :: reaches the free function, which the slot of the same name hides.
        QCOMPARE(::sameDeviceTwice(ports, files.path()), error.replace("%1", files.path()));
    }

    // A name and what it means, given together, are one device: the check
    // reads a name as the port opens it.
    void aNameAndItsMeaningAreOneDevice_data() { addTwinRows(QStringLiteral("device-path.txt")); }
    void aNameAndItsMeaningAreOneDevice() {
        QFETCH(TwinRow, row);
        // A name that means itself offers no second spelling to compare.
        if (row["name"] == row["means"])
            return;
        QTemporaryDir files;
        const QList<PortChoice> ports{{0, row["name"]}, {0, row["means"]}};
        // Only the start is compared, leaving the device in brackets open.
        QVERIFY(::sameDeviceTwice(ports, files.path())
                    .startsWith(row["name"] + " and " + row["means"] + " are the same device"));
    }
};

QTEST_GUILESS_MAIN(TestPortLookup)
#include "tst_portlookup.moc"
