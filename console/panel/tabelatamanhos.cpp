#include "panel/tabelatamanhos.h"

const TamanhoDisplay* tamanhoPorIndice(int indice) {
    if (indice < 0 || indice >= QuantidadeTamanhos)
        return nullptr;
    return &TabelaTamanhos[static_cast<std::size_t>(indice)];
}

std::optional<int> BuscarTamanhoDisplay(int colunas, int linhas) {
    int candidatos = 0;
    std::optional<int> unico;
    for (const TamanhoDisplay& t : TabelaTamanhos) {
        if (t.Colunas != colunas)
            continue;
        ++candidatos;
        unico = t.Indice;
    }
    // A column count that only one row has decides alone (8 x 2 is taken as 8 x 1).
    if (candidatos == 1)
        return unico;
    for (const TamanhoDisplay& t : TabelaTamanhos) {
        if (t.Colunas == colunas && t.Linhas == linhas)
            return t.Indice;
    }
    return std::nullopt;
}
