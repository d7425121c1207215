/*
 * Builds a fresh splash window in each test and judges it from outside: label texts, logo and
 * window flags in one test, visibility after simulated input in the others. The key and click
 * tests are table driven, so Qt Test runs each once per row of its _data method. Both wait until
 * the window is exposed before sending input, because a window not yet shown would look the same
 * as one the input had closed.
 */
#include "frmsplash.h"

#include <QGroupBox>
#include <QLabel>
#include <QTest>

namespace {

// A point on the frame's own surface, not on any text or the logo.
QPoint BareFramePoint(QWidget* frame) {
    // Probes a 4-pixel grid row by row; in a frame 10 wide, x takes 4 and 8. Bare gaps narrower
    // than the step can be missed.
    for (int y = 4; y < frame->height(); y += 4) {
        for (int x = 4; x < frame->width(); x += 4) {
            if (frame->childAt(x, y) == nullptr)
                return {x, y};
        }
    }
    // The null point means no bare spot; it can't be a hit, since probing starts at (4, 4).
    return {};
}

} // namespace

class TestFrmSplash : public QObject {
    Q_OBJECT

private slots:
    void showsTitleAndVersion();
    void keys_data();
    void keys();
    void clicks_data();
    void clicks();
};

void TestFrmSplash::showsTitleAndVersion() {
    frmSplash splash(ProgramVersion{2, 0, 1});
    QCOMPARE(splash.lblProductName->text(), QStringLiteral("Flashmere"));
    QCOMPARE(splash.lblVersion->text(), QStringLiteral("Version 2.0.1"));
    QCOMPARE(splash.lblPlatform->text(), QStringLiteral("Windows 95, 98, NT, 2000"));
    QVERIFY(!splash.imgLogo->pixmap().isNull());
    QVERIFY(splash.lblWarning->text().contains(splash.lblCompanyProduct->text()));
    QVERIFY(!(splash.windowFlags() & Qt::WindowTitleHint));
}

void TestFrmSplash::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("letter") << int(Qt::Key_A) << true;
    QTest::newRow("digit") << int(Qt::Key_5) << true;
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << true;
    QTest::newRow("arrow") << int(Qt::Key_Left) << false;
    QTest::newRow("function key") << int(Qt::Key_F1) << false;
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << false;
}

void TestFrmSplash::keys() {
    QFETCH(int, key);
    QFETCH(bool, closes);
    frmSplash splash(ProgramVersion{1, 0, 0});
    splash.open();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QTest::keyClick(&splash, Qt::Key(key));
    QCOMPARE(splash.isVisible(), !closes);
}

void TestFrmSplash::clicks_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("closes");
    QTest::newRow("frame") << "Frame1" << true;
    QTest::newRow("title") << "lblProductName" << false;
    QTest::newRow("disclaimer") << "lblWarning" << false;
    QTest::newRow("logo") << "imgLogo" << false;
}

void TestFrmSplash::clicks() {
    QFETCH(QString, target);
    QFETCH(bool, closes);
    frmSplash splash(ProgramVersion{1, 0, 0});
    splash.open();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    auto* widget = splash.findChild<QWidget*>(target);
    QVERIFY(widget);
    // The frame's centre may lie under a child, so the frame gets a searched point while the
    // labels take their centre.
    const QPoint at = widget == splash.Frame1 ? BareFramePoint(widget) : widget->rect().center();
    // mouseClick takes a null point as the widget's centre, so a failed search must stop here.
    QVERIFY(!at.isNull());
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QCOMPARE(splash.isVisible(), !closes);
}

QTEST_MAIN(TestFrmSplash)
#include "tst_frmsplash.moc"
