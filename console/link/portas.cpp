#include "link/portas.h"

#include <QDir>
#include <QFileInfo>

namespace portas {

QString dispositivoDaPorta(int numero, const QString& pastaPrograma) {
    if (numero < PrimeiraPorta || numero > UltimaPorta)
        return {};
#ifdef Q_OS_WIN
    Q_UNUSED(pastaPrograma);
    return QStringLiteral("COM%1").arg(numero);
#else
    const QString link = QDir(pastaPrograma).filePath(QStringLiteral("COM%1").arg(numero));
    // A dangling link still names the port the user meant; opening it gives the clearer error.
    const QFileInfo info(link);
    if (info.isSymLink() || info.exists())
        return link;
    return QStringLiteral("/dev/ttyS%1").arg(numero - 1);
#endif
}

QString descricaoDispositivo(int numero, const QString& pastaPrograma) {
    const QString dispositivo = dispositivoDaPorta(numero, pastaPrograma);
    if (dispositivo.isEmpty())
        return QStringLiteral("Nenhuma porta selecionada");
    const QFileInfo info(dispositivo);
    if (info.isSymLink()) {
        const QString destino = info.symLinkTarget();
        return QStringLiteral("%1 → %2%3")
            .arg(QDir::toNativeSeparators(dispositivo), destino,
                 info.exists() ? QString() : QStringLiteral(" (inexistente)"));
    }
    return QDir::toNativeSeparators(dispositivo);
}

QString nomePorta(int numero) {
    return QStringLiteral("COM %1").arg(numero);
}

} // namespace portas
