/*
 * Formats a number for display; link names omit the space.
 */
#include "link/portas.h"

namespace portas {

QString nomePorta(int numero) {
    return QStringLiteral("COM %1").arg(numero);
}

} // namespace portas
