#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace portas {

// A serial port as the operating system lists it, with what USB tells of it.
struct PortaDoSistema {
    QString no; // "ttyUSB0"
    QString fabricante;
    QString produto;
    QString numeroSerie;
};

// Which serial ports the system has. The real one asks Qt SerialPort, which
// also leaves out the ttyS nodes that have no UART behind them.
class FonteDePortas {
public:
    virtual ~FonteDePortas() = default;
    virtual QList<PortaDoSistema> portasDoSistema() const = 0;
};

class FontePortasQt : public FonteDePortas {
public:
    QList<PortaDoSistema> portasDoSistema() const override;
};

inline constexpr char NomeTabelaPortas[] = "MarnelOrvia-portas.txt";

// Where "COM<n>" links are looked for: the folder of the console's files
// first, then the folder of the program itself.
QStringList pastasDosLinks(const QString& pastaArquivos);

// number -> the device's key: its /dev/serial/by-id name where it has one
// (stable across replugs); for a device without a serial number, whose by-id
// name an identical adapter shares, "by-path/" and its /dev/serial/by-path
// name (the USB port it sits in); else its node name ("ttyS0").
using TabelaPortas = QMap<int, QString>;

struct DispositivoPresente {
    QString chave;
    QString no; // the key the device had before udev gave it a by-id name
};

// Gives every present device a number: the one it had, else the lowest number
// nobody holds, else the lowest one held by a device that is gone. Numbers in
// `bloqueados` (taken by a "COM<n>" link) are never given out.
TabelaPortas atribuirNumeros(TabelaPortas tabela, const QList<DispositivoPresente>& presentes,
                             const QList<int>& bloqueados, int primeiro, int ultimo);

// Numbers the serial devices the way Windows numbers its COM ports: every
// USB adapter (ttyUSB), CDC device (ttyACM) and real UART (ttyS) gets one, and
// keeps it across replugs and restarts through a small table in the files
// folder. A "COM<n>" link in one of the folders wins over the table.
class NumeracaoPortas {
public:
    // `raizDispositivos` is "/dev" but for tests; a null `fonte` is the real one.
    explicit NumeracaoPortas(QStringList pastasLinks,
                             QString raizDispositivos = QStringLiteral("/dev"),
                             const FonteDePortas* fonte = nullptr);
    ~NumeracaoPortas();
    NumeracaoPortas(const NumeracaoPortas&) = delete;
    NumeracaoPortas& operator=(const NumeracaoPortas&) = delete;

    // Looks at the devices and the table again, numbers new devices and saves
    // the table when it changed. A table that cannot be saved only costs the
    // numbers their stability.
    void atualizar();

    // What opening port `numero` opens: a link, a device (possibly gone), or
    // empty when nothing has that number.
    QString dispositivo(int numero) const;
    QString dica(int numero) const;
    bool presente(int numero) const;

    QString arquivoTabela() const;
    QString raizDispositivos() const { return m_raiz; }
    const QStringList& pastasLinks() const { return m_pastasLinks; }

private:
    struct Dispositivo {
        QString no;
        PortaDoSistema dados;
    };

    QString linkDe(int numero) const;
    QString caminhoDaChave(const QString& chave) const;
    const Dispositivo* dispositivoPresente(int numero) const;
    QMap<QString, Dispositivo> examinarDispositivos() const;
    TabelaPortas lerTabela(bool& danificada) const;
    void gravarTabela() const;

    QStringList m_pastasLinks;
    QString m_raiz;
    std::unique_ptr<FonteDePortas> m_fontePropria;
    const FonteDePortas* m_fonte;
    TabelaPortas m_tabela;
    QMap<QString, Dispositivo> m_presentes; // by key
};

} // namespace portas
