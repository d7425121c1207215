/*
 * Gives serial devices small stable port numbers and turns a number back into the path to open. A
 * refresh reads the saved table, scans the device folder, sorts what it found and lets
 * atribuirNumeros fill in the numbers, writing the table back when it changed. The queries then
 * work from the table and the device map which that refresh left in memory, so atualizar has to
 * run before they can know any device. COM links are the exception: they are looked up on disk at
 * each query and come before the table.
 */
#include "link/numeracaoportas.h"

#include "link/gravacaointeira.h"
#include "link/portas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <utility>

namespace portas {

namespace {

// The first group is the driver family and the second the unit number. The anchors keep out names
// such as "tty0" or "ttyS0x".
const QRegularExpression& padraoNo() {
    static const QRegularExpression padrao(QStringLiteral("^tty(S|ACM|USB)(\\d+)$"));
    return padrao;
}

// UARTs first, as on a PC's own COM1 and COM2, then the plug-in devices.
std::pair<int, int> ordemDoNo(const QString& no) {
    const QRegularExpressionMatch partes = padraoNo().match(no);
    // A family's position in this list is its rank. With the unit compared as an integer, ttyS1 is
    // (0, 1) and ttyUSB2 is (2, 2), which sorts before ttyUSB10 at (2, 10); as text the last two
    // would swap.
    static const QStringList familias{QStringLiteral("S"), QStringLiteral("ACM"),
                                      QStringLiteral("USB")};
    return {int(familias.indexOf(partes.captured(1))), partes.captured(2).toInt()};
}

// The maker's name is put in front only when the product text doesn't already begin with it:
// "Acme" and "UART" give "Acme UART", while "Acme" and "Acme UART" stay "Acme UART".
QString nomeUsb(const PortaDoSistema& porta) {
    if (porta.produto.isEmpty() || porta.produto.startsWith(porta.fabricante))
        return porta.produto.isEmpty() ? porta.fabricante : porta.produto;
    if (porta.fabricante.isEmpty())
        return porta.produto;
    return porta.fabricante + u' ' + porta.produto;
}

// A key taken from /dev/serial/by-path starts with this; by-id keys and node
// names are written bare, as before.
const QString PrefixoPorPath = QStringLiteral("by-path/");

// Node name -> the first link (by name) in `pasta` that leads to it.
QHash<QString, QString> linksPorNo(const QString& pasta) {
    QHash<QString, QString> links;
    const QDir dir(pasta);
    // The links lead to device nodes, which QDir lists only with the System flag. Sorting by name
    // makes the choice between two links to one node the same on every run. A folder that doesn't
    // exist gives an empty result, and callers then fall back to the node name.
    for (const QString& nome :
         dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString no = QFileInfo(QFileInfo(dir.filePath(nome)).symLinkTarget()).fileName();
        if (!links.contains(no))
            links.insert(no, nome);
    }
    return links;
}

// Makes two spellings of a folder comparable, relative or with "..". It works on the text of the
// path, so symbolic links are not resolved.
QString chaveDaPasta(const QString& pasta) {
    return QDir::cleanPath(QFileInfo(pasta).absoluteFilePath());
}

} // namespace

QList<PortaDoSistema> FontePortasQt::portasDoSistema() const {
    QList<PortaDoSistema> portas;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        portas.append(
            {info.portName(), info.manufacturer(), info.description(), info.serialNumber()});
    return portas;
}

// The order matters: linkDe takes the first folder that has the link, and arquivoTabela puts the
// table in the first folder.
QStringList pastasDosLinks(const QString& pastaArquivos) {
    QStringList pastas{pastaArquivos};
    // Qt can tell the program's folder only once an application object exists.
    if (QCoreApplication::instance()) {
        const QString pastaPrograma = QCoreApplication::applicationDirPath();
        if (chaveDaPasta(pastaPrograma) != chaveDaPasta(pastaArquivos))
            pastas.append(pastaPrograma);
    }
    return pastas;
}

// The table is taken by value, so the caller can compare the result with what it passed in. A
// device that finds no number is simply left out of the table.
TabelaPortas atribuirNumeros(TabelaPortas tabela, const QList<DispositivoPresente>& presentes,
                             const QList<int>& bloqueados, int primeiro, int ultimo) {
    // Collected before any number is given out, so a new device early in the list can't take the
    // number of a present one that comes later.
    QSet<QString> chavesPresentes;
    for (const DispositivoPresente& dispositivo : presentes)
        chavesPresentes.insert(dispositivo.chave);
    // Zero stands for "no number", which needs `primeiro` to be above zero.
    const auto numeroDe = [&tabela](const QString& chave) {
        for (auto it = tabela.cbegin(); it != tabela.cend(); ++it)
            if (it.value() == chave)
                return it.key();
        return 0;
    };
    for (const DispositivoPresente& dispositivo : presentes) {
        if (numeroDe(dispositivo.chave) != 0)
            continue;
        // udev makes the by-id link a moment after the node: the number the
        // node got meanwhile is the device's own.
        if (const int anterior = numeroDe(dispositivo.no);
            anterior != 0 && dispositivo.no != dispositivo.chave) {
            // Only the key changes: {3: "ttyUSB0"} becomes {3: by-id name}, and the device stays
            // on 3.
            tabela[anterior] = dispositivo.chave;
            continue;
        }
        int escolhido = 0;
        // Example with range 1 to 4, 1 held by an absent device, 2 by a present one and 3 blocked:
        // the first new device gets 4, the second finds nothing free and takes 1 from the absent
        // device in the loop below, and a third gets none.
        for (int n = primeiro; n <= ultimo && escolhido == 0; ++n)
            if (!tabela.contains(n) && !bloqueados.contains(n))
                escolhido = n;
        for (int n = primeiro; n <= ultimo && escolhido == 0; ++n)
            if (tabela.contains(n) && !chavesPresentes.contains(tabela[n]) &&
                !bloqueados.contains(n))
                escolhido = n;
        if (escolhido != 0)
            tabela[escolhido] = dispositivo.chave;
    }
    return tabela;
}

// m_fontePropria is declared before m_fonte and so is initialised first, which lets m_fonte point
// into it. A source passed in is only borrowed and must outlive this object.
NumeracaoPortas::NumeracaoPortas(QStringList pastasLinks, QString raizDispositivos,
                                 const FonteDePortas* fonte)
    : m_pastasLinks(std::move(pastasLinks)), m_raiz(std::move(raizDispositivos)),
      m_fontePropria(fonte ? nullptr : std::make_unique<FontePortasQt>()),
      m_fonte(fonte ? fonte : m_fontePropria.get()) {}

NumeracaoPortas::~NumeracaoPortas() = default;

QString NumeracaoPortas::arquivoTabela() const {
    return QDir(m_pastasLinks.value(0)).filePath(QLatin1String(NomeTabelaPortas));
}

void NumeracaoPortas::atualizar() {
#ifndef Q_OS_WIN
    bool danificada = false;
    const TabelaPortas gravada = lerTabela(danificada);
    // Must be filled before the sort below, whose comparison looks up each key's node here.
    m_presentes = examinarDispositivos();

    // The map yields keys in text order; sorting by node decides who gets the lower number when
    // several devices are new at once.
    QList<QString> chaves = m_presentes.keys();
    std::sort(chaves.begin(), chaves.end(), [this](const QString& a, const QString& b) {
        return ordemDoNo(m_presentes[a].no) < ordemDoNo(m_presentes[b].no);
    });
    QList<DispositivoPresente> presentes;
    for (const QString& chave : chaves)
        presentes.append({chave, m_presentes[chave].no});
    // A device that already holds one of these numbers keeps it; the block only stops the number
    // from going to another device.
    QList<int> bloqueados;
    for (int n = PrimeiraPorta; n <= UltimaPorta; ++n)
        if (!linkDe(n).isEmpty())
            bloqueados.append(n);

    m_tabela = atribuirNumeros(gravada, presentes, bloqueados, PrimeiraPorta, UltimaPorta);
    // A damaged file is rewritten even if the numbers came out equal, which clears its rejected
    // lines.
    if (m_tabela != gravada || danificada)
        gravarTabela();
#endif
}

QMap<QString, NumeracaoPortas::Dispositivo> NumeracaoPortas::examinarDispositivos() const {
    QHash<QString, PortaDoSistema> listadas;
    for (const PortaDoSistema& porta : m_fonte->portasDoSistema())
        listadas.insert(porta.no, porta);

    const QDir raiz(m_raiz);
    const QHash<QString, QString> porIdDoNo =
        linksPorNo(raiz.filePath(QStringLiteral("serial/by-id")));
    const QHash<QString, QString> porPathDoNo =
        linksPorNo(raiz.filePath(QStringLiteral("serial/by-path")));

    QMap<QString, Dispositivo> dispositivos;
    // Device nodes are not regular files, so they need the System flag. The wildcard also lets
    // through consoles such as tty1, which the pattern below drops.
    for (const QString& no : raiz.entryList({QStringLiteral("tty*")},
                                            QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch partes = padraoNo().match(no);
        if (!partes.hasMatch())
            continue;
        // Every ttyS node exists whether or not a UART is behind it.
        const bool presente = partes.captured(1) == u'S' ? listadas.contains(no)
                                                         : QFileInfo::exists(raiz.filePath(no));
        if (!presente)
            continue;
        // A ttyUSB or ttyACM node that the source doesn't list still counts as present, with
        // nothing known but its name.
        const PortaDoSistema dados = listadas.value(no, {no, {}, {}, {}});
        // Identical adapters without a serial number share one by-id name;
        // the USB port each sits in tells them apart.
        QString chave = porIdDoNo.value(no, no);
        // A node the source doesn't list has an empty serial number too, so it also gets the
        // by-path key when there is such a link.
        if (dados.numeroSerie.isEmpty() && porPathDoNo.contains(no))
            chave = PrefixoPorPath + porPathDoNo[no];
        dispositivos.insert(chave, {no, dados});
    }
    return dispositivos;
}

// A file that can't be opened reads as an empty table and leaves `danificada` untouched, as on a
// first run.
TabelaPortas NumeracaoPortas::lerTabela(bool& danificada) const {
    TabelaPortas tabela;
    QFile arquivo(arquivoTabela());
    if (!arquivo.open(QIODevice::ReadOnly))
        return tabela;
    QSet<QString> chaves;
    while (!arquivo.atEnd()) {
        const QString linha = QString::fromUtf8(arquivo.readLine()).trimmed();
        if (linha.isEmpty())
            continue;
        const QStringList campos = linha.split(u' ', Qt::SkipEmptyParts);
        bool ehNumero = false;
        const int numero = campos.value(0).toInt(&ehNumero);
        // Numbers and keys must both be unique, and the earlier line wins. After "3 ttyUSB0", both
        // "3 ttyACM0" and "5 ttyUSB0" are rejected, as is any line without exactly two fields.
        const bool valida = campos.size() == 2 && ehNumero && numero >= PrimeiraPorta &&
                            numero <= UltimaPorta && !tabela.contains(numero) &&
                            !chaves.contains(campos[1]);
        if (!valida) {
            danificada = true;
            continue;
        }
        tabela.insert(numero, campos[1]);
        chaves.insert(campos[1]);
    }
    return tabela;
}

void NumeracaoPortas::gravarTabela() const {
    QByteArray conteudo;
    // One "number key" line per entry in ascending order, the form lerTabela splits at the space.
    for (auto it = m_tabela.cbegin(); it != m_tabela.cend(); ++it)
        conteudo += QStringLiteral("%1 %2\n").arg(it.key()).arg(it.value()).toUtf8();
    // A table that cannot be written whole keeps the old one, and with it the
    // numbers of the devices that are away.
    (void)gravarArquivoInteiro(arquivoTabela(), conteudo);
}

QString NumeracaoPortas::linkDe(int numero) const {
    for (const QString& pasta : m_pastasLinks) {
        const QFileInfo link(QDir(pasta).filePath(QStringLiteral("COM%1").arg(numero)));
        // A dangling link still names the port the user meant; opening it
        // gives the plain reason instead of silently reaching another device.
        if (link.isSymLink() || link.exists())
            return link.filePath();
    }
    return {};
}

// Undoes the key choice of examinarDispositivos: "ttyUSB0" leads to the node itself, a key with
// the by-path prefix already names its folder under "serial", and anything else is a by-id name.
QString NumeracaoPortas::caminhoDaChave(const QString& chave) const {
    const QDir raiz(m_raiz);
    if (padraoNo().match(chave).hasMatch())
        return raiz.filePath(chave);
    if (chave.startsWith(PrefixoPorPath))
        return raiz.filePath(QStringLiteral("serial/") + chave);
    return raiz.filePath(QStringLiteral("serial/by-id/") + chave);
}

// An unnumbered port looks up an empty key, which no device has. The pointer is into m_presentes
// and holds only until the next atualizar.
const NumeracaoPortas::Dispositivo* NumeracaoPortas::dispositivoPresente(int numero) const {
    const auto it = m_presentes.constFind(m_tabela.value(numero));
    return it == m_presentes.cend() ? nullptr : &it.value();
}

QString NumeracaoPortas::dispositivo(int numero) const {
    if (numero < PrimeiraPorta || numero > UltimaPorta)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(numero);
#else
    if (const QString link = linkDe(numero); !link.isEmpty())
        return link;
    if (const Dispositivo* presente = dispositivoPresente(numero))
        return QDir(m_raiz).filePath(presente->no);
    if (!m_tabela.contains(numero))
        return {};
    // The device is gone, but its name may lead elsewhere now (a node name
    // given to another device, a by-id name two adapters share): a number
    // never opens a device that has another number.
    const QString caminho = caminhoDaChave(m_tabela[numero]);
    // Empty when the path leads nowhere, the usual case for an unplugged device; the path is then
    // returned as it is. If number 2 holds "ttyUSB0" and that node now belongs to the device on
    // number 3, number 2 gives nothing.
    const QString destino = QFileInfo(caminho).canonicalFilePath();
    for (const Dispositivo& outro : m_presentes)
        if (!destino.isEmpty() &&
            QFileInfo(QDir(m_raiz).filePath(outro.no)).canonicalFilePath() == destino)
            return {};
    return caminho;
#endif
}

// Stricter than a non-empty dispositivo: an unplugged device and a dangling link both have a path
// but are not present. A link decides alone, even when the device it hides is plugged in.
bool NumeracaoPortas::presente(int numero) const {
    if (const QString link = linkDe(numero); !link.isEmpty())
        return QFileInfo::exists(link);
    return dispositivoPresente(numero) != nullptr;
}

QString NumeracaoPortas::dica(int numero) const {
    if (numero < PrimeiraPorta || numero > UltimaPorta)
        return QStringLiteral("Nenhuma porta selecionada");
    const QString caminho = dispositivo(numero);
    if (caminho.isEmpty())
        return QStringLiteral("Nenhum dispositivo tem este número");
    const QFileInfo info(caminho);
    // The path alone doesn't say where it came from; being equal to the link's path shows that a
    // link supplied it.
    if (caminho == linkDe(numero)) {
        QString dica = info.isSymLink()
                           ? QStringLiteral("%1 → %2%3")
                                 .arg(QDir::toNativeSeparators(caminho), info.symLinkTarget(),
                                      info.exists() ? QString() : QStringLiteral(" (inexistente)"))
                           : QDir::toNativeSeparators(caminho);
        // The device stored under the number keeps it, for when the link goes.
        if (m_tabela.contains(numero)) {
            const Dispositivo* oculto = dispositivoPresente(numero);
            dica += QStringLiteral("; encobre %1, que volta a ter este número quando o link sair")
                        .arg(oculto ? QDir(m_raiz).filePath(oculto->no)
                                    : caminhoDaChave(m_tabela[numero]));
        }
        return dica;
    }
    // Past this point the path came from the table, so without a present device it is the
    // remembered path of an absent one.
    const Dispositivo* presente = dispositivoPresente(numero);
    if (!presente)
        return QStringLiteral("%1 (desconectado)").arg(caminho);
    const QString nome = nomeUsb(presente->dados);
    QStringList sobre;
    if (!nome.isEmpty())
        sobre.append(nome);
    if (!presente->dados.numeroSerie.isEmpty())
        sobre.append(QStringLiteral("número de série %1").arg(presente->dados.numeroSerie));
    // A full hint reads "/dev/ttyUSB0: Acme UART, número de série 123"; a plain UART with no
    // details shows just its path.
    return sobre.isEmpty() ? caminho : QStringLiteral("%1: %2").arg(caminho, sobre.join(u", "));
}

} // namespace portas
