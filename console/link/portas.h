#pragma once

#include <QString>

// The console knows its ports by number, 1 to 16; which device a number
// opens is the port numbering's (link/numeracaoportas.h).
namespace portas {

inline constexpr int PrimeiraPorta = 1;
inline constexpr int UltimaPorta = 16;

// "COM 7", as the selector shows it.
QString nomePorta(int numero);

} // namespace portas
