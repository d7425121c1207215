/*
 * Checks that the port list tells the operator in its tooltips what an entry opens, and shows
 * connected entries in bold. Seletor ties a private device tree, a combo box and the selector
 * together. A test plugs and unplugs devices in the tree, then has the selector look again with
 * atualizar() or waits for its atualizado signal.
 */
#include "arvoredispositivos.h"
#include "windows/seletorportas.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

namespace {

// The console's port selector on a device tree of the test's own.
struct Seletor {
    ArvoreDispositivos arvore;
    QComboBox combo;
    std::unique_ptr<SeletorPortas> seletor;

    // Kept apart from construction so a test can connect devices before the selector exists, as
    // itensDizemOQueAbrem does, or after it, as aListaSegueOsDispositivos does.
    void iniciar() {
        combo.addItems({"COM 1", "COM 2", "COM 3"});
        seletor = std::make_unique<SeletorPortas>(
            &combo, std::make_unique<portas::NumeracaoPortas>(arvore.pastasLinks(), arvore.raiz(),
                                                              &arvore.fonte));
    }
    QString dica(int indice) const { return combo.itemData(indice, Qt::ToolTipRole).toString(); }
    bool marcado(int indice) const {
        // An item with no font of its own yields a default QFont, which counts as not bold.
        return combo.itemData(indice, Qt::FontRole).value<QFont>().bold();
    }
};

} // namespace

class TestSeletorPortas : public QObject {
    Q_OBJECT
private slots:
    void itensDizemOQueAbrem() {
        Seletor s;
        QVERIFY(s.arvore.conectar("ttyUSB0", "usb-A", {{}, "FTDI", "FT232R USB UART", "A1"}));
        QVERIFY(s.arvore.conectar("ttyUSB1", "usb-B"));
        s.iniciar();
        // Unplugged after the selector was built, so entry 1 still names usb-B, while entry 2 had
        // no device at all.
        s.arvore.desconectar("ttyUSB1");
        s.seletor->atualizar();

        QCOMPARE(s.dica(0), s.arvore.no("ttyUSB0") + ": FTDI FT232R USB UART, número de série A1");
        QCOMPARE(s.dica(1), s.arvore.porId("usb-B") + " (desconectado)");
        QCOMPARE(s.dica(2), "Nenhum dispositivo tem este número");
        QVERIFY(s.marcado(0));
        QVERIFY(!s.marcado(1));
        QVERIFY(!s.marcado(2));
        QCOMPARE(s.combo.itemText(0), "COM 1");

        s.combo.setCurrentIndex(1);
        QCOMPARE(s.combo.toolTip(), s.dica(1));
        s.combo.setCurrentIndex(-1);
        QCOMPARE(s.combo.toolTip(), "Nenhuma porta selecionada");
    }

    void aListaSegueOsDispositivos() {
        Seletor s;
        s.iniciar();
        // Spied before the first change, so the single signal expected below covers the whole
        // burst of three.
        QSignalSpy atualizado(s.seletor.get(), &SeletorPortas::atualizado);
        s.seletor->definirEspera(50);

        // Several changes close together are taken in one look.
        QVERIFY(s.arvore.conectar("ttyACM0", "usb-Marnel"));
        QVERIFY(s.arvore.conectar("ttyUSB0", "usb-A"));
        QVERIFY(QFile::link("/dev/null", QDir(s.arvore.arquivos()).filePath("COM3")));
        QVERIFY(atualizado.wait());
        QCOMPARE(atualizado.size(), 1);
        QCOMPARE(s.dica(0), s.arvore.no("ttyACM0"));
        QCOMPARE(s.dica(1), s.arvore.no("ttyUSB0"));
        QVERIFY(s.marcado(0) && s.marcado(1) && s.marcado(2));
        QCOMPARE(s.combo.toolTip(), s.dica(0));

        s.arvore.desconectar("ttyACM0");
        QVERIFY(atualizado.wait());
        QVERIFY(!s.marcado(0));
        QCOMPARE(s.dica(0), s.arvore.porId("usb-Marnel") + " (desconectado)");
    }
};

QTEST_MAIN(TestSeletorPortas)
#include "tst_seletorportas.moc"
