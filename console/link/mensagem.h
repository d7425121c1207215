#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <variant>

// The messages the module sends, taken apart field by field. Pure: bytes in,
// a message or the conversion error that names the offending field out.
namespace mensagens {

// A whole field of decimal digits, with an optional sign, that fits an int.
// Blanks and anything else make it fail.
bool converterInteiro(QByteArrayView campo, int* valor);

// "6;n;T;": the text of line n. n is whatever the module sent; the caller
// decides which lines exist.
struct LinhaRecebida {
    int linha;
    QByteArray texto;
};

// "7;C;L;": the module's geometry.
struct TamanhoRecebido {
    int colunas;
    int linhas;
};

// A numeric code the console does not act on (version answer and others).
struct OutraMensagem {
    int codigo;
};

struct ErroConversao {
    QString campo;    // "código", "linha", "colunas" or "linhas"
    QByteArray valor; // the field as received; empty when it was missing
    // The report for the operator, without the closing full stop.
    QString texto() const;
};

using Mensagem = std::variant<LinhaRecebida, TamanhoRecebido, OutraMensagem, ErroConversao>;

// `texto` is one received message; what follows the last field taken
// (the closing CR, for one) is ignored.
Mensagem analisar(const QByteArray& texto);

} // namespace mensagens
