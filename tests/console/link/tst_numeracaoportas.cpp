/*
 * Checks how the console gives the numbers 1 to 16 to serial devices and keeps them in a table
 * file. The assignment rule is first tested alone, on plain tables; the other slots plug
 * pseudo-terminals into a made-up device tree, ask it for a numbering and look at what each number
 * opens, its hint and the table written. Asking for the numbering again plays a restart of the
 * program, so the tree, links and stored table must be ready before that call.
 */
#include "arvoredispositivos.h"
#include "link/numeracaoportas.h"
#include "link/portas.h"
#include "portnumberingrows.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

using portas::DispositivoPresente;
using portas::TabelaPortas;
using Presentes = QList<DispositivoPresente>;

class TestNumeracaoPortas : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the stored table, the devices present and the numbers that may not be handed
    // out, then the table that must result.
    void atribuicao_data() {
        QTest::addColumn<TabelaPortas>("tabela");
        QTest::addColumn<Presentes>("presentes");
        QTest::addColumn<QList<int>>("bloqueados");
        QTest::addColumn<TabelaPortas>("esperada");

        const DispositivoPresente a{"usb-A", "ttyUSB0"};
        const DispositivoPresente b{"usb-B", "ttyUSB1"};
        const DispositivoPresente c{"usb-C", "ttyACM0"};
        TabelaPortas cheiaDeAusentes;
        TabelaPortas cheiaDePresentes;
        Presentes dezesseis;
        // Fills all 16 numbers twice, once with devices that are gone and once with devices that
        // are present, to test a table without a free number.
        for (int n = 1; n <= 16; ++n) {
            cheiaDeAusentes[n] = QStringLiteral("sumiu-%1").arg(n);
            cheiaDePresentes[n] = QStringLiteral("usb-%1").arg(n);
            dezesseis.append({cheiaDePresentes[n], QStringLiteral("ttyUSB%1").arg(n)});
        }
        // Number 1 will be blocked in the row that uses this table, so the lowest absent entry
        // that may be replaced is 2.
        TabelaPortas ausenteTrocado = cheiaDeAusentes;
        ausenteTrocado[2] = "usb-A";

        QTest::newRow("primeiro início") << TabelaPortas{} << Presentes{a, b} << QList<int>{}
                                         << TabelaPortas{{1, "usb-A"}, {2, "usb-B"}};
        QTest::newRow("conhecidos mantêm o número")
            << TabelaPortas{{4, "usb-B"}, {16, "usb-A"}} << Presentes{a, b} << QList<int>{}
            << TabelaPortas{{4, "usb-B"}, {16, "usb-A"}};
        // usb-A keeps 3 and the absent device keeps 1, so usb-C gets 2, the gap between them.
        QTest::newRow("menor número livre, ausentes mantidos")
            << TabelaPortas{{1, "usb-sumiu"}, {3, "usb-A"}} << Presentes{a, c} << QList<int>{}
            << TabelaPortas{{1, "usb-sumiu"}, {2, "usb-C"}, {3, "usb-A"}};
        // With 1 and 3 blocked, the two devices get 2 and 4.
        QTest::newRow("número de um link não é dado")
            << TabelaPortas{} << Presentes{a, b} << QList<int>{1, 3}
            << TabelaPortas{{2, "usb-A"}, {4, "usb-B"}};
        QTest::newRow("sem número livre: o menor ausente")
            << cheiaDeAusentes << Presentes{a} << QList<int>{1} << ausenteTrocado;
        // Here usb-A is a seventeenth device. It gets no number, and no present device loses its
        // own to make room.
        QTest::newRow("todos em uso: nenhum sobra")
            << cheiaDePresentes << Presentes(dezesseis) + Presentes{a} << QList<int>{}
            << cheiaDePresentes;
        // The table knows the device by its node, ttyUSB0, from a time without a by-id name.
        // Number 2 stays and only the key changes to usb-A; treating it as new would have given it
        // 3.
        QTest::newRow("nome by-id depois do nó mantém o número do nó")
            << TabelaPortas{{1, "ttyS0"}, {2, "ttyUSB0"}} << Presentes{a} << QList<int>{}
            << TabelaPortas{{1, "ttyS0"}, {2, "usb-A"}};
    }
    void atribuicao() {
        QFETCH(TabelaPortas, tabela);
        QFETCH(Presentes, presentes);
        QFETCH(QList<int>, bloqueados);
        QFETCH(TabelaPortas, esperada);
        QCOMPARE(portas::atribuirNumeros(tabela, presentes, bloqueados, portas::PrimeiraPorta,
                                         portas::UltimaPorta),
                 esperada);
    }

    // The rule both programs hold, from the table they share.
    void tabelaGemea_data() { addTwinRows(QStringLiteral("port-numbering.txt")); }
    void tabelaGemea() {
        QFETCH(TwinRow, row);
        ArvoreDispositivos arvore;
        const auto noDe = [&](const QString& no) { return arvore.no(no); };
        // The by-id name, serial number and by-path name all come from the row, as they decide
        // which key a device is stored under.
        QVERIFY(twins::plugDevices(row, noDe, [&](const twins::PluggedDevice& d) {
            return arvore.conectar(d.node, d.byId, {{}, {}, {}, d.serialNumber}, d.byPath);
        }));
        const QDir arquivos(arvore.arquivos());
        QVERIFY(twins::makePortLinks(row, arquivos));
        // The links and the stored table are laid down before the numbering is made, since they
        // are part of what it starts from.
        QVERIFY(twins::writeStoredTable(row, arvore.arquivoTabela()));
        auto numeracao = arvore.numeracao();
        const auto aberturas = twins::openings(row);
        for (auto it = aberturas.cbegin(); it != aberturas.cend(); ++it) {
            const twins::ExpectedOpening esperado =
                twins::expectedOpening(*it, noDe, arvore.raiz(), arquivos);
            QCOMPARE(numeracao->dispositivo(it.key()), esperado.device);
            QCOMPARE(numeracao->presente(it.key()), esperado.present);
        }
        QCOMPARE(arvore.tabela(), twins::portTableText(row["after"]));
        // The column reads "number=node": "2=ttyUSB0" would ask that the hint of number 2 mention
        // the path of ttyUSB0.
        if (const QString oculto = row["hidden"]; !oculto.isEmpty()) {
            const int n = oculto.section(u'=', 0, 0).toInt();
            const QString dica = numeracao->dica(n);
            QVERIFY2(dica.contains(arvore.no(oculto.section(u'=', 1))), qPrintable(dica));
        }
    }

    void dispositivosDeTodoTipoRecebemNumero() {
        ArvoreDispositivos arvore;
        // The USB adapter is plugged first yet expected at number 3: new devices are numbered
        // ttyS, then ttyACM, then ttyUSB, not in the order they were plugged.
        QVERIFY(arvore.conectar("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
        QVERIFY(arvore.conectar("ttyACM0", "usb-Marnel_Display_16x4-if00"));
        QVERIFY(arvore.conectar("ttyS0"));
        // Nodes with no UART behind them, which the system does not list.
        for (const char* ocioso : {"ttyS1", "ttyS2"}) {
            // A file in the device folder is not enough to get a number. Were these two counted,
            // number 5 below would not be empty.
            QFile no(arvore.no(ocioso));
            QVERIFY(no.open(QIODevice::WriteOnly));
        }
        QVERIFY(arvore.conectar("ttyUSB1")); // no by-id name
        auto numeracao = arvore.numeracao();
        QCOMPARE(numeracao->dispositivo(1), arvore.no("ttyS0"));
        QCOMPARE(numeracao->dispositivo(2), arvore.no("ttyACM0"));
        QCOMPARE(numeracao->dispositivo(3), arvore.no("ttyUSB0"));
        QCOMPARE(numeracao->dispositivo(4), arvore.no("ttyUSB1"));
        QCOMPARE(numeracao->dispositivo(5), QString());
        // Numbers outside 1 to 16 answer with an empty path, the same as a number nobody holds.
        QCOMPARE(numeracao->dispositivo(0), QString());
        QCOMPARE(numeracao->dispositivo(17), QString());
        QCOMPARE(arvore.tabela(), "1 ttyS0\n"
                                  "2 usb-Marnel_Display_16x4-if00\n"
                                  "3 usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
                                  "4 ttyUSB1\n");
    }

    void oDispositivoMantemONumeroAoReconectarEReiniciar() {
        ArvoreDispositivos arvore;
        QVERIFY(arvore.conectar("ttyUSB0", "usb-A"));
        QVERIFY(arvore.conectar("ttyUSB1", "usb-B"));
        // This numbering is dropped at once, but the table it wrote remains, and the steps below
        // depend on that.
        QCOMPARE(arvore.numeracao()->dispositivo(2), arvore.no("ttyUSB1"));

        // A is unplugged: its number stays its own and opens nothing.
        arvore.desconectar("ttyUSB0");
        auto numeracao = arvore.numeracao();
        QVERIFY(!numeracao->presente(1));
        // An absent device answers with its by-id path instead of a node, since a node name may
        // pass to another device, as happens to ttyUSB0 below.
        QCOMPARE(numeracao->dispositivo(1), arvore.porId("usb-A"));
        QCOMPARE(numeracao->dica(1), arvore.porId("usb-A") + " (desconectado)");

        // B comes back under another node, then a new device and A again, in
        // the order the kernel happens to name them.
        arvore.desconectar("ttyUSB1");
        // usb-C takes the node usb-A had. It must still get 3, because 1 and 2 belong to the
        // stored names and not to the nodes.
        QVERIFY(arvore.conectar("ttyUSB0", "usb-C"));
        QVERIFY(arvore.conectar("ttyUSB2", "usb-B"));
        QVERIFY(arvore.conectar("ttyUSB3", "usb-A"));
        numeracao = arvore.numeracao();
        QCOMPARE(numeracao->dispositivo(1), arvore.no("ttyUSB3"));
        QCOMPARE(numeracao->dispositivo(2), arvore.no("ttyUSB2"));
        QCOMPARE(numeracao->dispositivo(3), arvore.no("ttyUSB0"));
        QVERIFY(numeracao->presente(1) && numeracao->presente(2) && numeracao->presente(3));
    }

    // Two identical adapters without a serial number: udev gives both the
    // same by-id name, so the USB port each sits in keys it. Each keeps its
    // number across an unplug and a replug on another node, the table does
    // not grow, and an absent number opens nothing that has another number.
    void adaptadoresIguaisSemNumeroDeSerie() {
        ArvoreDispositivos arvore;
        const QString porId = "usb-FTDI_FT232R_USB_UART-if00-port0";
        const QString portaA = "pci-0000:00:14.0-usb-0:1:1.0-port0";
        const QString portaB = "pci-0000:00:14.0-usb-0:2:1.0-port0";
        // Only the first adapter creates the shared by-id link, as one name can lead to one node
        // at a time. The by-path names differ in the port digit, 0:1 against 0:2, and that is what
        // tells the two apart.
        QVERIFY(arvore.conectar("ttyUSB0", porId, {}, portaA));
        QVERIFY(arvore.conectar("ttyUSB1", {}, {}, portaB));
        // The name now leads to the adapter udev saw last.
        QVERIFY(QFile::remove(arvore.porId(porId)));
        QVERIFY(QFile::link("../../ttyUSB1", arvore.porId(porId)));
        {
            auto numeracao = arvore.numeracao();
            QCOMPARE(numeracao->dispositivo(1), arvore.no("ttyUSB0"));
            QCOMPARE(numeracao->dispositivo(2), arvore.no("ttyUSB1"));
        }

        arvore.desconectar("ttyUSB0");
        {
            auto numeracao = arvore.numeracao();
            QVERIFY(!numeracao->presente(1));
            QVERIFY(numeracao->dica(1).endsWith("(desconectado)"));
            // The shared by-id name still exists and leads to ttyUSB1. If number 1 answered with
            // it, opening 1 would reach the other adapter, so the path given must be one that does
            // not exist.
            QVERIFY(!QFileInfo::exists(numeracao->dispositivo(1)));
            QCOMPARE(numeracao->dispositivo(2), arvore.no("ttyUSB1"));
        }

        // Same USB port, new node: the by-path name matches the stored key, so the adapter gets
        // number 1 back.
        QVERIFY(arvore.conectar("ttyUSB2", {}, {}, portaA));
        auto numeracao = arvore.numeracao();
        QCOMPARE(numeracao->dispositivo(1), arvore.no("ttyUSB2"));
        QCOMPARE(numeracao->dispositivo(2), arvore.no("ttyUSB1"));
        // Two lines, one for each adapter; a third would mean the replugged one had been taken for
        // a new device.
        QCOMPARE(arvore.tabela().count('\n'), 2);
    }

    // A name kept for an absent number that now leads to a present device
    // (here a by-id name shared with an adapter keyed by its USB port)
    // opens nothing.
    void numeroAusenteNaoAbreOutroDispositivo() {
        ArvoreDispositivos arvore;
        const QString porId = "usb-FTDI_FT232R_USB_UART-if00-port0";
        QVERIFY(arvore.conectar("ttyUSB0", porId, {}, "pci-0000:00:14.0-usb-0:1:1.0-port0"));
        QFile tabela(arvore.arquivoTabela());
        QVERIFY(tabela.open(QIODevice::WriteOnly));
        // The adapter has a by-path name and is keyed by it, so this entry does not match it. It
        // gets the free number 1 as a new device, while 3 stays with the old name.
        tabela.write("3 " + porId.toUtf8() + "\n");
        tabela.close();
        auto numeracao = arvore.numeracao();
        QCOMPARE(numeracao->dispositivo(1), arvore.no("ttyUSB0"));
        QVERIFY(!numeracao->presente(3));
        // An unplugged device normally answers with its by-id path, but here that path leads to
        // the device of number 1, so the answer must be empty.
        QCOMPARE(numeracao->dispositivo(3), QString());
    }

    void linksVencem() {
        ArvoreDispositivos arvore;
        const QDir arquivos(arvore.arquivos());
        const QDir programa(arvore.programa());
        QVERIFY(QFile::link("/dev/null", programa.filePath("COM1")));
        // COM3 exists in both folders. The one in the program folder leads nowhere, so the working
        // one in the files folder is expected to be used.
        QVERIFY(QFile::link("/nao/existe", programa.filePath("COM3")));
        QVERIFY(QFile::link("/dev/null", arquivos.filePath("COM3")));
        QVERIFY(arvore.conectar("ttyUSB0", "usb-A"));
        auto numeracao = arvore.numeracao();
        QCOMPARE(numeracao->dispositivo(1), programa.filePath("COM1"));
        // The links take 1 and 3, which leaves 2 as the lowest number for the adapter.
        QCOMPARE(numeracao->dispositivo(2), arvore.no("ttyUSB0"));
        QCOMPARE(numeracao->dispositivo(3), arquivos.filePath("COM3"));
        QVERIFY(numeracao->presente(1));
        QCOMPARE(numeracao->dica(3), arquivos.filePath("COM3") + " → /dev/null");

        // A link made over a numbered device hides it, and a dangling one is
        // still what the number opens.
        QVERIFY(QFile::link("/nao/existe", arquivos.filePath("COM2")));
        // The link was made after the numbering, which has to look at the folders again to see it.
        numeracao->atualizar();
        // The number does not fall back to the adapter underneath: it names the dangling link and
        // counts as not present, and only the hint tells what is hidden.
        QCOMPARE(numeracao->dispositivo(2), arquivos.filePath("COM2"));
        QVERIFY(!numeracao->presente(2));
        QCOMPARE(numeracao->dica(2),
                 arquivos.filePath("COM2") + " → /nao/existe (inexistente); encobre " +
                     arvore.no("ttyUSB0") + ", que volta a ter este número quando o link sair");
    }

    void tabelaDanificadaEhRefeita_data() {
        QTest::addColumn<QByteArray>("gravada");
        QTest::addColumn<QByteArray>("refeita");
        // The size is given because the bytes begin with a zero, at which a plain C string would
        // end and leave the array empty.
        QTest::newRow("não é texto")
            << QByteArray("\x00\xff\x13lixo\n", 8) << QByteArray("1 usb-A\n2 usb-B\n");
        QTest::newRow("número fora da faixa")
            << QByteArray("17 usb-A\n0 usb-B\n") << QByteArray("1 usb-A\n2 usb-B\n");
        // The first line to use a number keeps it: usb-A stays at 2, and usb-B, its line dropped,
        // gets the free 1.
        QTest::newRow("um número duas vezes")
            << QByteArray("2 usb-A\n2 usb-B\n") << QByteArray("1 usb-B\n2 usb-A\n");
        // The first line wins here too: usb-A stays at 3, its entry at 4 goes, and usb-B gets 1.
        QTest::newRow("um dispositivo duas vezes")
            << QByteArray("3 usb-A\n4 usb-A\n") << QByteArray("1 usb-B\n3 usb-A\n");
        // "x" has no device, one line is blank and "7 a b" has a word too many. Those three are
        // dropped without harming the entry at 15.
        QTest::newRow("linhas boas ficam")
            << QByteArray("x\n15 usb-B\n\n7 a b\n") << QByteArray("1 usb-A\n15 usb-B\n");
    }
    void tabelaDanificadaEhRefeita() {
        QFETCH(QByteArray, gravada);
        QFETCH(QByteArray, refeita);
        ArvoreDispositivos arvore;
        QVERIFY(arvore.conectar("ttyUSB0", "usb-A"));
        QVERIFY(arvore.conectar("ttyUSB1", "usb-B"));
        QFile arquivo(arvore.arquivoTabela());
        QVERIFY(arquivo.open(QIODevice::WriteOnly));
        arquivo.write(gravada);
        arquivo.close();
        // The result is not needed: making the numbering is what reads the damaged file and writes
        // it anew.
        arvore.numeracao();
        QCOMPARE(arvore.tabela(), refeita);
    }

    void dicas() {
        ArvoreDispositivos arvore;
        QVERIFY(arvore.conectar("ttyS0"));
        // The maker is put before the product name, but not for the next device, whose product
        // name already begins with it. A missing serial number leaves out that part of the hint,
        // and ttyS0, with no details, shows its path alone.
        QVERIFY(arvore.conectar("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                {{}, "FTDI", "FT232R USB UART", "A50285BI"}));
        QVERIFY(arvore.conectar("ttyACM0", "usb-Marnel", {{}, "Marnel", "Marnel Display", {}}));
        auto numeracao = arvore.numeracao();
        QCOMPARE(numeracao->dica(1), arvore.no("ttyS0"));
        QCOMPARE(numeracao->dica(2), arvore.no("ttyACM0") + ": Marnel Display");
        QCOMPARE(numeracao->dica(3),
                 arvore.no("ttyUSB0") + ": FTDI FT232R USB UART, número de série A50285BI");
        QCOMPARE(numeracao->dica(4), "Nenhum dispositivo tem este número");
        QCOMPARE(numeracao->dica(0), "Nenhuma porta selecionada");
    }

    // Follows a number all the way to the bytes: the path it gives is opened as a real serial
    // port, and what is written must come out at the other end of the pseudo-terminal.
    void oNumeroAbreOTerminalAtras() {
        ArvoreDispositivos arvore;
        QVERIFY(arvore.conectar("ttyACM0", "usb-Marnel"));
        QSerialPort porta(arvore.numeracao()->dispositivo(1));
        QVERIFY2(porta.open(QIODevice::ReadWrite), qPrintable(porta.errorString()));
        QByteArray recebido;
        connect(arvore.terminais.front().get(), &PseudoTerminal::received, this,
                [&](const QByteArray& bytes) { recebido += bytes; });
        // The write is only queued here. QTRY_COMPARE runs the event loop, which sends the bytes
        // and delivers them to recebido; a plain comparison would find it still empty.
        porta.write("2;\r");
        QTRY_COMPARE(recebido, "2;\r");
    }
};

QTEST_GUILESS_MAIN(TestNumeracaoPortas)
#include "tst_numeracaoportas.moc"
