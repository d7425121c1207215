#pragma once

#include <QByteArray>

// The frames the console sends to the module, without their closing CR:
// a decimal code, each field followed by ";".
namespace quadros {

inline constexpr char FimDeQuadro = '\r';

enum class ModoCursor { Desligado = 0, Ligado = 2, Piscando = 3 };

// "0;C;L;" for the row `indiceTamanho` of the size table; empty for no row.
QByteArray tamanho(int indiceTamanho);
// "1;n;T;" with T padded with spaces to `colunas`; a longer text goes whole.
QByteArray linha(int linha, const QByteArray& texto, int colunas);
// "2;n;": n = 0 clears the whole display, 1-4 one line.
QByteArray limpar(int linha);
QByteArray backlight(bool aceso);
QByteArray cursor(ModoCursor modo);
QByteArray versao();
QByteArray pedirLinha(int linha);
QByteArray pedirTamanho();

// The bytes that go onto the wire for `quadro`: the frame and its CR.
QByteArray paraEnvio(const QByteArray& quadro);

} // namespace quadros
