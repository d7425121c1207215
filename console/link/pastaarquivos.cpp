/*
 * Chooses the folder for the console's files: examinar gathers the facts, escolher decides from
 * them without touching the disk, and preparar creates the result.
 */
#include "link/pastaarquivos.h"

#include "link/arquivoconfiguracao.h"

#include <QDir>
#include <QFileInfo>

namespace pastaarquivos {

QString marcaInstalacao() {
    return QStringLiteral("../share/applications/" MARNELORVIA_DESKTOP_ID ".desktop");
}

Situacao examinar(const QString& pastaPrograma) {
    const QFileInfo pasta(pastaPrograma);
    const QFileInfo ini(configuracao::caminhoArquivo(pastaPrograma));
    return {QFileInfo(QDir(pastaPrograma).filePath(marcaInstalacao())).isFile(),
            pasta.isDir() && pasta.isWritable(), ini.isFile() && ini.isWritable()};
}

QString escolher(const QString& pastaPrograma, const QString& pastaUsuario,
                 const Situacao& situacao) {
    if (pastaUsuario.isEmpty())
        return pastaPrograma;
    if (situacao.instalado)
        return pastaUsuario;
    // A writable settings file is enough even in a read-only folder.
    return situacao.pastaGravavel || situacao.iniGravavel ? pastaPrograma : pastaUsuario;
}

void preparar(const QString& pastaArquivos, const QString& pastaPrograma) {
    // mkpath also creates missing parents and accepts an existing folder; its failure is not
    // reported.
    if (QDir(pastaArquivos) != QDir(pastaPrograma))
        QDir().mkpath(pastaArquivos);
}

} // namespace pastaarquivos
