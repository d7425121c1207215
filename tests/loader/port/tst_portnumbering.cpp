/*
 * Checks how serial devices and COM links get their port numbers and keep them. One test calls
 * assignPortNumbers with tables held in memory; the others build a DeviceTree, a temporary device
 * folder, and compare the names, presence, tool tips and table file that a PortNumbering gives for
 * it. A call of tree.numbering() makes a new object, so it stands for a restart, and what two such
 * calls share has passed through the table file. Devices, links and a stored table must be in
 * place before that call, or be followed by refresh().
 */
#include "portfakes.h"
#include "portnumbering.h"
#include "portnumberingrows.h"

#include <QSerialPort>
#include <QTest>

using Present = QList<PresentDevice>;

class TestPortNumbering : public QObject {
    Q_OBJECT
private slots:
    void assignment_data();
    void assignment();
    void twinTable_data();
    void twinTable();
    void devicesOfEveryKindAreNumbered();
    void aDeviceKeepsItsNumberAcrossReplugsAndRestarts();
    void linksWin();
    void aLinkNeverRenumbersADevice();
    void identicalAdaptersWithoutSerialNumbersKeepTheirSockets();
    void damagedTableIsRebuilt_data();
    void damagedTableIsRebuilt();
    void toolTipsAndListing();
    void theNumberOpensTheTerminalBehindIt();
};

// A row holds the stored table, the devices present, the numbers taken by links and the table that
// must come out.
void TestPortNumbering::assignment_data() {
    QTest::addColumn<PortTable>("table");
    QTest::addColumn<Present>("present");
    QTest::addColumn<QList<int>>("blocked");
    QTest::addColumn<PortTable>("expected");

    // The first text is the name the table stores, the second the node the device has at the
    // moment. The last row needs both.
    const PresentDevice a{"usb-A", "ttyUSB0"};
    const PresentDevice b{"usb-B", "ttyUSB1"};
    const PresentDevice c{"usb-C", "ttyACM0"};
    // All eight numbers are held by devices that are not present, so a newcomer can only get one
    // by displacing an entry.
    PortTable full;
    for (int n = 1; n <= 8; ++n)
        full[n] = QStringLiteral("gone-%1").arg(n);

    QTest::newRow("first start") << PortTable{} << Present{a, b} << QList<int>{}
                                 << PortTable{{1, "usb-A"}, {2, "usb-B"}};
    // A and B stay at 6 and 4 although 1, 2 and 3 are free: a stored number is not moved down to
    // close a gap.
    QTest::newRow("known devices keep their numbers")
        << PortTable{{4, "usb-B"}, {6, "usb-A"}} << Present{a, b} << QList<int>{}
        << PortTable{{4, "usb-B"}, {6, "usb-A"}};
    // 1 belongs to a device that is away and 3 to A, so C gets 2.
    QTest::newRow("lowest free number, gone ones kept")
        << PortTable{{1, "usb-gone"}, {3, "usb-A"}} << Present{a, c} << QList<int>{}
        << PortTable{{1, "usb-gone"}, {2, "usb-C"}, {3, "usb-A"}};
    // With 1 and 3 blocked, A gets 2 and B gets 4.
    QTest::newRow("a link's number is not given out")
        << PortTable{} << Present{a, b} << QList<int>{1, 3}
        << PortTable{{2, "usb-A"}, {4, "usb-B"}};
    // Blocking stops a number from being given out but does not take it from a device that holds
    // it: A stays at 1 and is not moved to 3.
    QTest::newRow("a device under a link's number keeps its claim")
        << PortTable{{1, "usb-A"}, {2, "usb-gone"}} << Present{a} << QList<int>{1}
        << PortTable{{1, "usb-A"}, {2, "usb-gone"}};
    // 1 is the lowest number of a gone device but is blocked, so gone-2 gives way to A and the
    // other seven entries stay. The lambda builds the expected table from a copy, which leaves the
    // input of the row unchanged.
    QTest::newRow("no free number: the lowest gone one is taken, not the link's")
        << full << Present{a} << QList<int>{1} << [&] {
               auto t = full;
               t[2] = "usb-A";
               return t;
           }();
    // Present devices hold 1 to 8 here. A comes as a ninth and goes without a number, because only
    // the entry of an absent device may be displaced.
    PortTable allPresent;
    Present eight;
    for (int n = 1; n <= 8; ++n) {
        allPresent[n] = QStringLiteral("usb-%1").arg(n);
        eight.append({allPresent[n], QStringLiteral("ttyUSB%1").arg(n)});
    }
    QTest::newRow("every number in use: none left")
        << allPresent << Present(eight) + Present{a} << QList<int>{} << allPresent;
    // The table knows the device as ttyUSB0, from a time when it had no by-id name. A now sits on
    // that node, so entry 2 takes the name usb-A in place and A does not get 3 as a new device
    // would.
    QTest::newRow("by-id name arriving after the node keeps the node's number")
        << PortTable{{1, "ttyS0"}, {2, "ttyUSB0"}} << Present{a} << QList<int>{}
        << PortTable{{1, "ttyS0"}, {2, "usb-A"}};
}

void TestPortNumbering::assignment() {
    QFETCH(PortTable, table);
    QFETCH(Present, present);
    QFETCH(QList<int>, blocked);
    QFETCH(PortTable, expected);
    // Eight numbers, so that the rows can fill them all.
    QCOMPARE(assignPortNumbers(table, present, blocked, 1, 8), expected);
}

// The rule both programs hold, from the table they share.
void TestPortNumbering::twinTable_data() {
    addTwinRows(QStringLiteral("port-numbering.txt"));
}

// Replays one row: devices, links and the stored table are set up first, then a single numbering
// reads them, and its answers and the table it writes are compared with the row.
void TestPortNumbering::twinTable() {
    QFETCH(TwinRow, row);
    DeviceTree tree;
    const auto nodeOf = [&](const QString& node) { return tree.node(node); };
    // A false from plug() makes plugDevices fail the test. Only the serial number is filled into
    // the details, since plug() sets the node itself.
    QVERIFY(twins::plugDevices(row, nodeOf, [&](const twins::PluggedDevice& d) {
        return tree.plug(d.node, d.byId, {{}, {}, {}, d.serialNumber}, d.byPath);
    }));
    const QDir files(tree.files());
    QVERIFY(twins::makePortLinks(row, files));
    // The table has to be on disk before numbering() is called, or the devices would be numbered
    // as on a first start.
    QVERIFY(twins::writeStoredTable(row, tree.tableFile()));
    auto numbering = tree.numbering();
    const auto openings = twins::openings(row);
    for (auto it = openings.cbegin(); it != openings.cend(); ++it) {
        const twins::ExpectedOpening expected =
            twins::expectedOpening(*it, nodeOf, tree.root(), files);
        QCOMPARE(numbering->deviceName(it.key()), expected.device);
        QCOMPARE(numbering->isPresent(it.key()), expected.present);
    }
    QCOMPARE(tree.table(), twins::portTableText(row["after"]));
    // The cell has the form number=node. With 2=ttyUSB0, the tool tip of 2 must contain the path
    // of ttyUSB0 in this tree, though a link hides that device.
    if (const QString hidden = row["hidden"]; !hidden.isEmpty()) {
        const int n = hidden.section(u'=', 0, 0).toInt();
        const QString toolTip = numbering->toolTip(n);
        QVERIFY2(toolTip.contains(tree.node(hidden.section(u'=', 1))), qPrintable(toolTip));
    }
}

// The devices are plugged in as ttyUSB0, ttyACM0, ttyS0, ttyUSB1 but numbered ttyS0, ttyACM0,
// ttyUSB0, ttyUSB1: the order on a first start is not the order of plugging.
void TestPortNumbering::devicesOfEveryKindAreNumbered() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    QVERIFY(tree.plug("ttyACM0", "usb-Arduino_Uno_7563-if00"));
    QVERIFY(tree.plug("ttyS0"));
    // Nodes with no UART behind them, which the system does not list.
    for (const char* idle : {"ttyS1", "ttyS2"}) {
        // An empty file is enough for an idle node. It is not added to tree.source, the list of
        // system ports, and so must get no number.
        QFile node(tree.node(idle));
        QVERIFY(node.open(QIODevice::WriteOnly));
    }
    QVERIFY(tree.plug("ttyUSB1")); // no by-id name
    auto numbering = tree.numbering();
    QCOMPARE(numbering->deviceName(1), tree.node("ttyS0"));
    QCOMPARE(numbering->deviceName(2), tree.node("ttyACM0"));
    QCOMPARE(numbering->deviceName(3), tree.node("ttyUSB0"));
    QCOMPARE(numbering->deviceName(4), tree.node("ttyUSB1"));
    // Four devices took 1 to 4. If the idle nodes were counted, 5 would have a name.
    QCOMPARE(numbering->deviceName(5), QString());
    // A device is stored under its by-id name where it has one and under its node name otherwise,
    // as 1 and 4 are.
    QCOMPARE(tree.table(), "1 ttyS0\n"
                           "2 usb-Arduino_Uno_7563-if00\n"
                           "3 usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                           "4 ttyUSB1\n");
}

void TestPortNumbering::aDeviceKeepsItsNumberAcrossReplugsAndRestarts() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyUSB0", "usb-A"));
    QVERIFY(tree.plug("ttyUSB1", "usb-B"));
    // This numbering is gone at the end of the statement. What it leaves is the table file with
    // usb-A at 1 and usb-B at 2, from which the later ones start.
    QCOMPARE(tree.numbering()->deviceName(2), tree.node("ttyUSB1"));

    // A is unplugged: its number stays its own and opens nothing.
    tree.unplug("ttyUSB0");
    auto numbering = tree.numbering();
    QVERIFY(!numbering->isPresent(1));
    // An absent device has no node to name, so its number gives the by-id path it would have. That
    // path does not exist now, as unplug() removed the link.
    QCOMPARE(numbering->deviceName(1), tree.byId("usb-A"));
    QVERIFY(numbering->toolTip(1).endsWith("(not connected)"));

    // B comes back under another node, then a new device and A again, in
    // the order the kernel happens to name them.
    tree.unplug("ttyUSB1");
    // C gets the node that A had at first. The by-id names must decide: A is found again at
    // ttyUSB3 under 1, B at ttyUSB2 under 2, and C takes 3, the lowest free number.
    QVERIFY(tree.plug("ttyUSB0", "usb-C"));
    QVERIFY(tree.plug("ttyUSB2", "usb-B"));
    QVERIFY(tree.plug("ttyUSB3", "usb-A"));
    numbering = tree.numbering();
    QCOMPARE(numbering->deviceName(1), tree.node("ttyUSB3"));
    QCOMPARE(numbering->deviceName(2), tree.node("ttyUSB2"));
    QCOMPARE(numbering->deviceName(3), tree.node("ttyUSB0"));
    QVERIFY(numbering->isPresent(1) && numbering->isPresent(2) && numbering->isPresent(3));
}

void TestPortNumbering::linksWin() {
    DeviceTree tree;
    QVERIFY(QFile::link("/dev/null", QDir(tree.program()).filePath("COM1")));
    // COM3 is in both folders, and the one in the files folder must win because linkFolders()
    // names that folder first.
    QVERIFY(QFile::link("/nonexistent", QDir(tree.program()).filePath("COM3")));
    QVERIFY(QFile::link("/dev/null", QDir(tree.files()).filePath("COM3")));
    QVERIFY(tree.plug("ttyUSB0", "usb-A"));
    auto numbering = tree.numbering();
    QCOMPARE(numbering->deviceName(1), QDir(tree.program()).filePath("COM1"));
    // Links take 1 and 3, so the only device gets 2.
    QCOMPARE(numbering->deviceName(2), tree.node("ttyUSB0"));
    QCOMPARE(numbering->deviceName(3), QDir(tree.files()).filePath("COM3"));
    QVERIFY(numbering->isPresent(1));

    // A link made over a numbered device hides it, and a dangling one is
    // still what the number opens.
    QVERIFY(QFile::link("/nonexistent", QDir(tree.files()).filePath("COM2")));
    // The same object looks again, so a link made while the program runs counts from the next
    // refresh() on, without a restart.
    numbering->refresh();
    QCOMPARE(numbering->deviceName(2), QDir(tree.files()).filePath("COM2"));
    QVERIFY(!numbering->isPresent(2));
    // The device keeps its claim on 2 while it is hidden, so the tool tip names the link, its
    // missing target and the device that comes back.
    QCOMPARE(numbering->toolTip(2),
             QDir(tree.files()).filePath("COM2") + " → /nonexistent (missing); it hides " +
                 tree.node("ttyUSB0") + ", which keeps this number once the link is gone");
}

// A UART numbered 1 before a COM1 link came (a virtual device started on
// port 1) keeps its claim: while the link is there 1 opens the link, and once
// it is removed 1 is the UART's again. No device is renumbered for a link.
void TestPortNumbering::aLinkNeverRenumbersADevice() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyS0"));
    // This start has to come before the link is made: it stores ttyS0 as 1, and that claim is what
    // the rest of the test is about.
    QCOMPARE(tree.numbering()->deviceName(1), tree.node("ttyS0"));

    const QString link = QDir(tree.files()).filePath("COM1");
    QVERIFY(QFile::link("/dev/null", link));
    auto numbering = tree.numbering();
    QCOMPARE(numbering->deviceName(1), link);
    // The UART is hidden by the link, not moved to the next free number.
    QCOMPARE(numbering->deviceName(2), QString());

    QVERIFY(QFile::remove(link));
    numbering = tree.numbering();
    QCOMPARE(numbering->deviceName(1), tree.node("ttyS0"));
    // The link has left no trace in the table.
    QCOMPARE(tree.table(), "1 ttyS0\n");

    // Numbers past the window's eight are links' and the table's alike.
    QVERIFY(QFile::link("/dev/null", QDir(tree.files()).filePath("COM12")));
    numbering->refresh();
    QCOMPARE(numbering->deviceName(12), QDir(tree.files()).filePath("COM12"));
    // The two entries are ttyS0 at 1 and the link at 12. The numbers between them lead nowhere and
    // are not listed.
    QCOMPARE(numbering->listPorts().size(), 2);
}

// Two adapters of one make without serial numbers share their by-id name
// (the link goes to whichever came last); the socket each is plugged into
// tells them apart.
void TestPortNumbering::identicalAdaptersWithoutSerialNumbersKeepTheirSockets() {
    DeviceTree tree;
    const QString sameId = "usb-FTDI_FT232R_USB_UART-if00-port0";
    const QString left = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    const QString right = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    // Both calls use one by-id name, so the second takes the link over and it then leads to
    // ttyUSB1 alone. Only the by-path names still differ.
    QVERIFY(tree.plug("ttyUSB0", sameId, {}, left));
    QVERIFY(tree.plug("ttyUSB1", sameId, {}, right));
    QCOMPARE(tree.numbering()->deviceName(1), tree.node("ttyUSB0"));

    // Both replugged, the right one first: the kernel names them the other way.
    tree.unplug("ttyUSB0");
    tree.unplug("ttyUSB1");
    // The nodes are now swapped between the sockets. Numbering by node would give 1 to the right
    // adapter.
    QVERIFY(tree.plug("ttyUSB0", sameId, {}, right));
    QVERIFY(tree.plug("ttyUSB1", sameId, {}, left));
    auto numbering = tree.numbering();
    QCOMPARE(numbering->deviceName(1), tree.node("ttyUSB1"));
    QCOMPARE(numbering->deviceName(2), tree.node("ttyUSB0"));
    // A name from the by-path folder is stored with the prefix by-path/, which sets it apart from
    // by-id and node names. 1 stays with the left socket and 2 with the right.
    QCOMPARE(tree.table(), ("1 by-path/" + left + "\n2 by-path/" + right + "\n").toUtf8());

    // One with a serial number keeps its by-id name wherever it is plugged.
    QVERIFY(tree.plug("ttyUSB2", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                      {{}, "FTDI", "FT232R USB UART", "A50285BI"}, "pci-0000:00:14.0-usb-0:3:1.0"));
    // This adapter has a by-path name as well, but with a serial number the by-id name is the one
    // stored, so its number would follow it to another socket.
    QCOMPARE(tree.numbering()->deviceName(3), tree.node("ttyUSB2"));
    QVERIFY(tree.table().endsWith("3 usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"));
}

void TestPortNumbering::damagedTableIsRebuilt_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("rebuilt");
    // The length is given because the bytes begin with a zero, at which a plain C string would
    // end.
    QTest::newRow("not text") << QByteArray("\x00\xff\x13junk\n", 8)
                              << QByteArray("1 usb-A\n2 usb-B\n");
    // 257 and 0 are both outside the range of port numbers, so neither line counts and the devices
    // are numbered afresh.
    QTest::newRow("number out of range")
        << QByteArray("257 usb-A\n0 usb-B\n") << QByteArray("1 usb-A\n2 usb-B\n");
    // The first line wins: A keeps 2, and B, whose line is dropped, gets the lowest free number,
    // 1.
    QTest::newRow("one number twice")
        << QByteArray("2 usb-A\n2 usb-B\n") << QByteArray("1 usb-B\n2 usb-A\n");
    // Again the first line wins: A keeps 3, its second entry goes, and B gets 1.
    QTest::newRow("one device twice")
        << QByteArray("3 usb-A\n4 usb-A\n") << QByteArray("1 usb-B\n3 usb-A\n");
    // The line x has no number and 7 a b has a blank inside the name, so only 5 usb-B is kept. A
    // gets 1.
    QTest::newRow("good lines are kept")
        << QByteArray("x\n5 usb-B\n\n7 a b\n") << QByteArray("1 usb-A\n5 usb-B\n");
}

void TestPortNumbering::damagedTableIsRebuilt() {
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, rebuilt);
    DeviceTree tree;
    QVERIFY(tree.plug("ttyUSB0", "usb-A"));
    QVERIFY(tree.plug("ttyUSB1", "usb-B"));
    QFile file(tree.tableFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(stored);
    // The bytes must be written out before the numbering reads the file, and the QFile object
    // lives on to the end of the test.
    file.close();
    // The returned object is not needed; the test is about the table file that the refresh inside
    // leaves behind.
    tree.numbering();
    QCOMPARE(tree.table(), rebuilt);
}

void TestPortNumbering::toolTipsAndListing() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyS0"));
    QVERIFY(tree.plug("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                      {{}, "FTDI", "FT232R USB UART", "A50285BI"}));
    QVERIFY(tree.plug("ttyACM0", "usb-Arduino_Uno", {{}, "Arduino", "Arduino Uno", {}}));
    QVERIFY(QFile::link("/dev/null", QDir(tree.files()).filePath("COM5")));
    auto numbering = tree.numbering();

    QCOMPARE(numbering->toolTip(1), tree.node("ttyS0"));
    // The maker, Arduino, already begins the product name and is not said twice. For number 3 the
    // maker FTDI is put in front, and the serial number follows because there is one.
    QCOMPARE(numbering->toolTip(2), tree.node("ttyACM0") + ": Arduino Uno");
    QCOMPARE(numbering->toolTip(3),
             tree.node("ttyUSB0") + ": FTDI FT232R USB UART, serial number A50285BI");
    QCOMPARE(numbering->toolTip(4), "No device has this number");
    QCOMPARE(numbering->toolTip(5), QDir(tree.files()).filePath("COM5") + " → /dev/null");

    const QList<PortListing> ports = numbering->listPorts();
    // Nothing has the number 4, so it is left out, and position and number differ from there on:
    // ports[3] is number 5.
    QCOMPARE(ports.size(), 4);
    QCOMPARE(ports[0].device, tree.node("ttyS0"));
    QCOMPARE(ports[1].usbName, "Arduino Uno");
    QCOMPARE(ports[2].number, 3);
    QCOMPARE(ports[2].usbName, "FTDI FT232R USB UART");
    QCOMPARE(ports[2].serialNumber, "A50285BI");
    QCOMPARE(ports[3].number, 5);
    QCOMPARE(ports[3].device, QDir(tree.files()).filePath("COM5"));
}

void TestPortNumbering::theNumberOpensTheTerminalBehindIt() {
    DeviceTree tree;
    QVERIFY(tree.plug("ttyACM0", "usb-Board"));
    QSerialPort port(tree.numbering()->deviceName(1));
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    QByteArray received;
    // The bytes may come in several pieces, so they are gathered here, and QTRY_COMPARE runs the
    // event loop until the whole line is there.
    connect(tree.terminals.front().get(), &PseudoTerminal::received, this,
            [&](const QByteArray& bytes) { received += bytes; });
    port.write(":00000001FF\r");
    QTRY_COMPARE(received, ":00000001FF\r");
}

QTEST_GUILESS_MAIN(TestPortNumbering)
#include "tst_portnumbering.moc"
