/*
 * Builds the text frames for the display module. Each builder hands its code and arguments to one
 * helper, which ends every field with ";", and returns the frame without a CR so that the session
 * can log it as it stands. paraEnvio adds the CR just before the write.
 */
#include "link/quadros.h"

#include "panel/tabelatamanhos.h"

#include <initializer_list>

namespace {

QByteArray quadro(std::initializer_list<QByteArray> campos) {
    QByteArray bytes;
    for (const QByteArray& campo : campos)
        bytes += campo + ';';
    return bytes;
}

QByteArray numero(int n) {
    return QByteArray::number(n);
}

} // namespace

namespace quadros {

QByteArray tamanho(int indiceTamanho) {
    const TamanhoDisplay* t = tamanhoPorIndice(indiceTamanho);
    if (!t)
        return {};
    // Columns go before lines: index 4, the 16 x 2 row, gives "0;16;2;".
    return quadro({"0", numero(t->Colunas), numero(t->Linhas)});
}

QByteArray linha(int linha, const QByteArray& texto, int colunas) {
    QByteArray preenchido = texto;
    if (preenchido.size() < colunas)
        preenchido.append(colunas - preenchido.size(), ' ');
    return quadro({"1", numero(linha), preenchido});
}

QByteArray limpar(int linha) {
    return quadro({"2", numero(linha)});
}

QByteArray backlight(bool aceso) {
    return quadro({"3", aceso ? "1" : "0"});
}

QByteArray cursor(ModoCursor modo) {
    return quadro({"4", numero(static_cast<int>(modo))});
}

QByteArray versao() {
    return quadro({"5"});
}

QByteArray pedirLinha(int linha) {
    return quadro({"6", numero(linha)});
}

QByteArray pedirTamanho() {
    return quadro({"7"});
}

QByteArray paraEnvio(const QByteArray& quadro) {
    return quadro + FimDeQuadro;
}

} // namespace quadros
