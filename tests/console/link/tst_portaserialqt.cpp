// The console's serial port on a real pseudo-terminal: when its device counts
// as lost, and what the loss report says.
#include "common/pseudoterminal.h"
#include "link/portaserialqt.h"
#include "lostdevicescene.h"
#include "twintable.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

class TestPortaSerialQt : public QObject {
    Q_OBJECT
private slots:
    // The rule both programs hold, from the table they share.
    void perdaDoDispositivo_data() { addTwinRows(QStringLiteral("lost-device.txt")); }
    void perdaDoDispositivo() {
        QFETCH(TwinRow, row);
        LostDeviceScene cena(row);
        QVERIFY(cena.open());
        PortaSerialQt porta;
        QSignalSpy perdas(&porta, &PortaSerial::dispositivoPerdido);
        PortaSerial::FalhaAbertura falha;
        QVERIFY2(porta.abrir(cena.device(), 9600, &falha), qPrintable(falha.motivo));
        QVERIFY(cena.happen("5;1;\r", [&] { return perdas.size() == 1; }));
        const QString esperado = row["console"];
        if (esperado.isEmpty()) {
            QCOMPARE(perdas.size(), 0);
            QVERIFY(porta.estaAberta());
        } else {
            QCOMPARE(perdas.first().first().toString(), esperado);
            QVERIFY(!porta.estaAberta());
        }
    }

    // On a real UART the open raises DTR and RTS; the open port has both low.
    // It needs the machine's UART at /dev/ttyS0, as the reset pulse's test
    // does; the kernel tier checks the adapters' drivers too.
    void linhasDeModemBaixasDepoisDaAbertura() {
#ifdef Q_OS_LINUX
        const QString uart = QStringLiteral("/dev/ttyS0");
        const int fd = ::open(QFile::encodeName(uart).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        serial_struct serial{};
        const bool temUart =
            fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type != PORT_UNKNOWN;
        if (fd >= 0)
            ::close(fd);
        if (!temUart)
            QFAIL("this test needs a UART at /dev/ttyS0 that this user may open");
        PortaSerialQt porta;
        PortaSerial::FalhaAbertura falha;
        QVERIFY2(porta.abrir(uart, 9600, &falha), qPrintable(falha.motivo));
        // The port's own descriptor: a second opener would raise the lines itself.
        int linhas = 0;
        bool lidas = false;
        const QDir descritores(QStringLiteral("/proc/self/fd"));
        for (const QString& fd : descritores.entryList(QDir::System | QDir::NoDotAndDotDot))
            if (QFileInfo(descritores.filePath(fd)).symLinkTarget() == uart)
                lidas = ::ioctl(fd.toInt(), TIOCMGET, &linhas) == 0;
        QVERIFY(lidas);
        QCOMPARE(linhas & (TIOCM_DTR | TIOCM_RTS), 0);
#else
        QSKIP("Linux serial drivers");
#endif
    }
};

QTEST_GUILESS_MAIN(TestPortaSerialQt)
#include "tst_portaserialqt.moc"
