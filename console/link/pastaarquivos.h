#pragma once

#include <QString>

#include <functional>

// Where the console keeps "MarnelOrvia.INI" and looks first for its COMn links.
namespace pastaarquivos {

// Whether the console may create and replace files in a folder. A seam for
// tests: the real check says yes to root for any folder.
using PastaGravavel = std::function<bool(const QString& pasta)>;
bool pastaGravavel(const QString& pasta);

// The program's own folder while the console may write there (a build or a
// portable copy); otherwise, as under /usr, the user's configuration folder.
// With no user folder known, the program's folder still serves.
QString escolher(const QString& pastaPrograma, const QString& pastaUsuario,
                 const PastaGravavel& gravavel = pastaGravavel);

// Creates the user's folder on first use, so the settings can be written
// there at exit. The program's own folder is left alone.
void preparar(const QString& pastaArquivos, const QString& pastaPrograma);

} // namespace pastaarquivos
