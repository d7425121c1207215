/*
 * Splits a received message at its semicolons and turns it into one of the Mensagem alternatives.
 * analisar() reads the numeric code first, which decides what fields follow; LeitorCampos hands
 * them out in order, and the first that does not convert ends the work with an ErroConversao.
 */
#include "link/mensagem.h"

#include "link/cp1252.h"

namespace {

// Takes the fields of one message from the front. A field runs up to the
// next ";", which is passed over; with no ";" left the field is empty and the
// position stays.
class LeitorCampos {
public:
    explicit LeitorCampos(const QByteArray& texto) : m_texto(texto) {}

    // "6;2;AB;" gives 6, 2 and AB; in "6;2;AB" the third field has no ";" and comes back empty.
    QByteArray proximo() {
        const qsizetype fim = m_texto.indexOf(';', m_posicao);
        if (fim < 0)
            return {};
        QByteArray campo = m_texto.mid(m_posicao, fim - m_posicao);
        m_posicao = fim + 1;
        return campo;
    }

    // A numeric field; on failure `erro` names it.
    bool proximoInteiro(const char* nome, int* valor, mensagens::ErroConversao* erro) {
        const QByteArray campo = proximo();
        if (mensagens::converterInteiro(campo, valor))
            return true;
        *erro = {QString::fromUtf8(nome), campo};
        return false;
    }

private:
    // A reference, not a copy: the bytes must outlive the reader.
    const QByteArray& m_texto;
    qsizetype m_posicao = 0;
};

} // namespace

namespace mensagens {

bool converterInteiro(QByteArrayView campo, int* valor) {
    qsizetype inicio = 0;
    if (!campo.isEmpty() && (campo.front() == '-' || campo.front() == '+'))
        inicio = 1;
    // Catches both an empty field and a lone sign.
    if (inicio == campo.size())
        return false;
    for (qsizetype i = inicio; i < campo.size(); ++i) {
        if (campo[i] < '0' || campo[i] > '9')
            return false;
    }
    bool ok = false;
    // Only the range is left to refuse here: 2147483648 passes the digit check and fails now,
    // leaving `valor` untouched.
    const int convertido = campo.toInt(&ok, 10);
    if (ok)
        *valor = convertido;
    return ok;
}

QString ErroConversao::texto() const {
    if (valor.isEmpty())
        return QStringLiteral("Mensagem recebida inválida: o campo \"%1\" está vazio e não é "
                              "um número inteiro válido")
            .arg(campo);
    // Both values go in with one arg() call, so a "%2" among the received bytes is not taken for a
    // place marker.
    return QStringLiteral("Mensagem recebida inválida: '%1' no campo \"%2\" não é um número "
                          "inteiro válido")
        .arg(cp1252::paraTextoVisivel(valor), campo);
}

Mensagem analisar(const QByteArray& texto) {
    LeitorCampos campos(texto);
    ErroConversao erro;
    int codigo = 0;
    if (!campos.proximoInteiro("código", &codigo, &erro))
        return erro;
    switch (codigo) {
    case 6: {
        int linha = 0;
        if (!campos.proximoInteiro("linha", &linha, &erro))
            return erro;
        return LinhaRecebida{linha, campos.proximo()};
    }
    case 7: {
        int colunas = 0;
        int linhas = 0;
        if (!campos.proximoInteiro("colunas", &colunas, &erro) ||
            !campos.proximoInteiro("linhas", &linhas, &erro))
            return erro;
        return TamanhoRecebido{colunas, linhas};
    }
    default:
        return OutraMensagem{codigo};
    }
}

} // namespace mensagens
