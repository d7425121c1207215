#pragma once

#include <QString>

// Where the console keeps "MarnelOrvia.INI" and looks first for its COMn links.
namespace pastaarquivos {

// What the install lays beside the program, relative to the program's
// folder. A build tree or a portable copy has none of it.
QString marcaInstalacao();

// What the choice looks at in the program's folder.
struct Situacao {
    bool instalado = false;     // the install's files lie beside the program
    bool pastaGravavel = false; // the console may create files there
    bool iniGravavel = false;   // its settings file is there, a file, and writable
};

// The facts, from the file system, for the user running the console. For
// root every folder is writable, which is why an install is looked for first.
Situacao examinar(const QString& pastaPrograma);

// An installed program uses the user's folder, for root too. Otherwise the
// program's own folder while it may write there, or while its settings file
// there may be rewritten in place; otherwise the user's folder. With no user
// folder known, the program's folder still serves.
QString escolher(const QString& pastaPrograma, const QString& pastaUsuario,
                 const Situacao& situacao);
inline QString escolher(const QString& pastaPrograma, const QString& pastaUsuario) {
    return escolher(pastaPrograma, pastaUsuario, examinar(pastaPrograma));
}

// Creates the user's folder on first use, so the settings can be written
// there at exit. The program's own folder is left alone.
void preparar(const QString& pastaArquivos, const QString& pastaPrograma);

} // namespace pastaarquivos
