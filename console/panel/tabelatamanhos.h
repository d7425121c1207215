#pragma once

#include <QString>

#include <array>
#include <optional>

// One geometry of the display module. `Indice` is also the item index of the
// size radio group, so the rows stay in this order.
struct TamanhoDisplay {
    int Indice;
    const char* Legenda; // UTF-8
    int Colunas;
    int Linhas;
};

inline constexpr int QuantidadeTamanhos = 10;
inline constexpr int MaximoLinhasDisplay = 4;

// Row 0 keeps its three spaces and trailing blank: the captions are shown as they stand.
inline constexpr std::array<TamanhoDisplay, QuantidadeTamanhos> TabelaTamanhos{{
    {0, "8 x 1   (8 colunas x 1 linha) ", 8, 1},
    {1, "12 x 2 (12 colunas x 2 linhas)", 12, 2},
    {2, "12 x 3 (12 colunas x 3 linhas)", 12, 3},
    {3, "16 x 1 (16 colunas x 1 linha)", 16, 1},
    {4, "16 x 2 (16 colunas x 2 linhas)", 16, 2},
    {5, "16 x 4 (16 colunas x 4 linhas)", 16, 4},
    {6, "20 x 2 (20 colunas x 2 linhas)", 20, 2},
    {7, "20 x 4 (20 colunas x 4 linhas)", 20, 4},
    {8, "24 x 2 (24 colunas x 2 linhas)", 24, 2},
    {9, "40 x 2 (40 colunas x 2 linhas)", 40, 2},
}};

// The size the window selects when it is built.
inline constexpr int IndiceTamanhoInicial = 5;

// The row with index `indice`, or nullptr when no row has it (nothing selected).
const TamanhoDisplay* tamanhoPorIndice(int indice);

// The row for a geometry reported by the module. The column count decides;
// the lines only where several rows share it. No row: std::nullopt.
std::optional<int> BuscarTamanhoDisplay(int colunas, int linhas);

inline QString legendaDe(const TamanhoDisplay& tamanho) {
    return QString::fromUtf8(tamanho.Legenda);
}
