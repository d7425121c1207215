#include "programicon.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

class TestProgramIcon : public QObject {
    Q_OBJECT

private slots:
    void drawnWithoutAnIconTheme();
};

// Run from the build tree, offscreen, no theme knows the program: the window
// still gets the program's own picture, drawn (not just named).
void TestProgramIcon::drawnWithoutAnIconTheme() {
    QApplication::setWindowIcon(ProgramIcon());
    QWidget window;
    QVERIFY(!window.windowIcon().isNull());
    const QImage picture = window.windowIcon().pixmap(48, 48).toImage();
    QVERIFY(!picture.isNull());
    int opaque = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x)
            opaque += qAlpha(picture.pixel(x, y)) > 0;
    }
    QVERIFY2(opaque > 0, "nothing drawn");
}

QTEST_MAIN(TestProgramIcon)
#include "tst_programicon.moc"
