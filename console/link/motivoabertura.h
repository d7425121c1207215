#pragma once

#include "link/portaserial.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace portas {

// The process that holds a serial device open.
struct TitularPorta {
    qint64 pid = 0;
    QString nome; // its program's name, in full
};

// Where the system is looked at; tests point these at fake trees.
struct PastasSistema {
    QStringList travas{QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
    QString proc = QStringLiteral("/proc");
};

// What a device name means: a path that starts at the root or with "./" or
// "../" is taken as it stands, any other name below /dev ("ttyUSB0",
// "pts/2"), as the serial port itself takes it. Opening, the reasons and
// every comparison of devices use this one meaning.
QString caminhoDoDispositivo(const QString& nome);

// Whether `dispositivo` (a node, or a link to one) is a serial device: a
// character device of a serial or pseudo-terminal driver in the kernel's list
// of terminal drivers. /dev/null, a console or a plain file is not.
bool ehDispositivoSerial(const QString& dispositivo,
                         const QString& driversTty = QStringLiteral("/proc/tty/drivers"));

// Who else holds `dispositivo` (a node, or a link to one): the lock file names
// the process, and failing that the open files of the processes we may look
// at. This process is never its own holder.
std::optional<TitularPorta> encontrarTitular(const QString& dispositivo,
                                             const PastasSistema& pastas = {});

// Whether a process of that command name runs.
bool processoEmExecucao(const QString& nome, const PastasSistema& pastas = {});

enum class TipoFalha {
    Inexistente,  // no device behind the name
    SemPermissao, // Qt's PermissionError: no access, or the device is busy
    Configuracao, // the driver refused the line settings
    Outra,
};

// The system's text for an errno (strerror's, which Qt's error texts are), in
// the console's words.
QString textoDoSistemaEmPortugues(const QString& textoSistema);

// What is known about a failed opening.
struct DadosFalha {
    TipoFalha tipo = TipoFalha::Outra;
    QString textoSistema; // the port's own error text
    QString dispositivo;
    int taxa = 9600;
    bool dispositivoSerial = true;
    bool pasta = false;
    std::optional<TitularPorta> titular;
    bool podeUsar = true;       // the user has read and write access to the node
    QString grupo;              // the group that owns the node, "dialout" on Debian
    bool grupoPodeUsar = false; // that group may read and write the node
    QString dono;               // the user that owns the node
    QString modo;               // its permissions in octal, "0660"
    bool cdc = false;           // a ttyACM node, which ModemManager probes
    bool modemManagerRodando = false;
};

// Why the device could not be opened, in words for the operator, all of them
// Portuguese. Qt reports a permission problem, a device already open elsewhere
// and a held lock file all as PermissionError, so the access and the holder
// tell them apart; a holder is named only for a busy device, since any process
// may have /dev/null open.
QString motivoFalhaAbertura(const DadosFalha& dados);

// The line the console writes to standard error when port `numero` did not
// open: it gathers the facts about the device and gives the reason.
QString explicarFalhaAbertura(int numero, const QString& dispositivo,
                              const PortaSerial::FalhaAbertura& falha,
                              const PastasSistema& pastas = {});

} // namespace portas
