#pragma once

#include <QString>

// Which device a port number opens. On Windows port n is "COMn". Elsewhere a
// link named COMn in the program's folder points at the device (as the
// Windows compatibility layers arrange their COM ports); without one, port n
// is /dev/ttyS<n-1>.
namespace portas {

inline constexpr int PrimeiraPorta = 1;
inline constexpr int UltimaPorta = 16;

// Empty for a number outside 1-16 (no entry selected), which no open accepts.
QString dispositivoDaPorta(int numero, const QString& pastaPrograma);

// For the selector's tooltip: the device, and where a link leads.
QString descricaoDispositivo(int numero, const QString& pastaPrograma);

// "COM 7", as the selector shows it.
QString nomePorta(int numero);

} // namespace portas
