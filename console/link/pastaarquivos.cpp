#include "link/pastaarquivos.h"

#include <QDir>
#include <QFileInfo>

namespace pastaarquivos {

bool pastaGravavel(const QString& pasta) {
    const QFileInfo info(pasta);
    return info.isDir() && info.isWritable();
}

QString escolher(const QString& pastaPrograma, const QString& pastaUsuario,
                 const PastaGravavel& gravavel) {
    return pastaUsuario.isEmpty() || gravavel(pastaPrograma) ? pastaPrograma : pastaUsuario;
}

void preparar(const QString& pastaArquivos, const QString& pastaPrograma) {
    if (QDir(pastaArquivos) != QDir(pastaPrograma))
        QDir().mkpath(pastaArquivos);
}

} // namespace pastaarquivos
