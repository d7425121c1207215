/*
 * Checks what the port list tells about each port number, through item tool tips and bold type,
 * while devices come and go in a tree the test controls. Selector ties the tree, the combo box and
 * the PortSelector together, and start() must run before the selector is used. One test refreshes
 * by hand, the other waits for the refreshed signal.
 */
#include "portfakes.h"
#include "portselector.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

namespace {

// The loader's port list on a device tree of the test's own.
struct Selector {
    // Members are destroyed in reverse order, so the selector goes before the combo box and tree
    // it was given pointers to.
    DeviceTree tree;
    QComboBox combo;
    std::unique_ptr<PortSelector> selector;

    void start() {
        combo.addItems({"Com 1", "Com 2", "Com 3"});
        selector = std::make_unique<PortSelector>(
            &combo, std::make_unique<PortNumbering>(tree.linkFolders(), tree.root(), &tree.source));
    }
    QString toolTip(int index) const { return combo.itemData(index, Qt::ToolTipRole).toString(); }
    bool marked(int index) const {
        // An item without a font role yields a default QFont, which is not bold and so counts as
        // unmarked.
        return combo.itemData(index, Qt::FontRole).value<QFont>().bold();
    }
};

} // namespace

class TestPortSelector : public QObject {
    Q_OBJECT
private slots:
    void itemsTellWhatTheyOpen();
    void theListFollowsDevicesComingAndGoing();
};

void TestPortSelector::itemsTellWhatTheyOpen() {
    Selector s;
    QVERIFY(s.tree.plug("ttyUSB0", "usb-A", {{}, "FTDI", "FT232R USB UART", "A1"}));
    QVERIFY(s.tree.plug("ttyUSB1", "usb-B"));
    s.start();
    // Unplugged only after start(), so number 2 still names its by-id path, unlike number 3, which
    // never had a device.
    s.tree.unplug("ttyUSB1");
    s.selector->refresh();

    QCOMPARE(s.toolTip(0), s.tree.node("ttyUSB0") + ": FTDI FT232R USB UART, serial number A1");
    QCOMPARE(s.toolTip(1), s.tree.byId("usb-B") + " (not connected)");
    QCOMPARE(s.toolTip(2), "No device has this number");
    QVERIFY(s.marked(0));
    QVERIFY(!s.marked(1));
    QVERIFY(!s.marked(2));
    QCOMPARE(s.combo.itemText(0), "Com 1");

    s.combo.setCurrentIndex(1);
    QCOMPARE(s.combo.toolTip(), s.toolTip(1));
}

void TestPortSelector::theListFollowsDevicesComingAndGoing() {
    Selector s;
    s.start();
    // The spy is attached before the first change so that no signal is missed.
    QSignalSpy refreshed(s.selector.get(), &PortSelector::refreshed);
    s.selector->setRefreshDelay(50);

    // Several changes close together are taken in one look.
    QVERIFY(s.tree.plug("ttyACM0", "usb-Board"));
    QVERIFY(s.tree.plug("ttyUSB0", "usb-A"));
    QVERIFY(QFile::link("/dev/null", QDir(s.tree.files()).filePath("COM3")));
    QVERIFY(refreshed.wait());
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(s.toolTip(0), s.tree.node("ttyACM0"));
    QCOMPARE(s.toolTip(1), s.tree.node("ttyUSB0"));
    QVERIFY(s.marked(0) && s.marked(1) && s.marked(2));
    // Filling an empty combo box selects its first item, so its own tool tip must match item 0.
    QCOMPARE(s.combo.toolTip(), s.toolTip(0));

    s.tree.unplug("ttyACM0");
    QVERIFY(refreshed.wait());
    QVERIFY(!s.marked(0));
    QCOMPARE(s.toolTip(0), s.tree.byId("usb-Board") + " (not connected)");
}

QTEST_MAIN(TestPortSelector)
#include "tst_portselector.moc"
