// The console's serial port on a real pseudo-terminal: when its device counts
// as lost, and what the loss report says.
#include "common/pseudoterminal.h"
#include "link/portaserialqt.h"
#include "secondreader.h"
#include "twintable.h"

#include <QSignalSpy>
#include <QTest>

class TestPortaSerialQt : public QObject {
    Q_OBJECT
private slots:
    // The rule both programs hold, from the table they share.
    void perdaDoDispositivo_data() { addTwinRows(QStringLiteral("lost-device.txt")); }
    void perdaDoDispositivo() {
        QFETCH(TwinRow, row);
        PseudoTerminal terminal;
        QVERIFY(terminal.open());
        std::unique_ptr<SecondReader> outro;
        if (row["happens"] == QLatin1String("second reader")) {
            outro = std::make_unique<SecondReader>(terminal.devicePath());
            QVERIFY(outro->isOpen());
        }
        PortaSerialQt porta;
        QSignalSpy perdas(&porta, &PortaSerial::dispositivoPerdido);
        PortaSerial::FalhaAbertura falha;
        QVERIFY2(porta.abrir(terminal.devicePath(), 9600, &falha), qPrintable(falha.motivo));
        if (outro) {
            for (int i = 0; i < 20; ++i) {
                terminal.write("5;1;\r");
                QTest::qWait(10);
            }
            QTRY_VERIFY(!outro->taken.isEmpty());
            QTest::qWait(50);
        } else {
            terminal.close();
            QTRY_COMPARE(perdas.size(), 1);
        }
        const QString esperado = row["console"];
        if (esperado.isEmpty()) {
            QCOMPARE(perdas.size(), 0);
            QVERIFY(porta.estaAberta());
        } else {
            QCOMPARE(perdas.first().first().toString(), esperado);
            QVERIFY(!porta.estaAberta());
        }
    }
};

QTEST_GUILESS_MAIN(TestPortaSerialQt)
#include "tst_portaserialqt.moc"
