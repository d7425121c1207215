/*
 * Reads and writes a port number kept in a small INI file. lerPorta() settles whether there is a
 * file and whether it opens, then leaves its bytes to lerPortaDeConteudo(), which goes through
 * them line by line. conteudoPara() builds the text gravarPorta() writes, in the form the parser
 * looks for.
 */
#include "link/arquivoconfiguracao.h"

#include "link/cp1252.h"
#include "link/gravacaointeira.h"
#include "link/mensagem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace configuracao {

QString caminhoArquivo(const QString& pastaPrograma) {
    return QDir(pastaPrograma).filePath(QString::fromLatin1(NomeArquivo));
}

LeituraPorta lerPortaDeConteudo(const QByteArray& conteudo) {
    const QString secao = QString::fromUtf8(Secao);
    const QString chave = QString::fromUtf8(Chave);
    bool naSecao = false;
    for (const QString& bruta : cp1252::paraTexto(conteudo).split(u'\n')) {
        // Trimming also removes the CR that splitting at LF leaves behind.
        const QString linha = bruta.trimmed();
        if (linha.startsWith(u'[')) {
            const qsizetype fim = linha.indexOf(u']');
            // For "[AB]" the bracket is at 3 and two characters are taken; without a closing
            // bracket the length of -1 takes the rest of the line.
            const QString nome = linha.mid(1, fim < 0 ? -1 : fim - 1).trimmed();
            naSecao = nome.compare(secao, Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype igual = linha.indexOf(u'=');
        if (!naSecao || igual < 0 || linha.startsWith(u';'))
            continue;
        if (linha.left(igual).trimmed().compare(chave, Qt::CaseInsensitive) != 0)
            continue;
        int porta = 0;
        if (mensagens::converterInteiro(cp1252::paraBytes(linha.mid(igual + 1).trimmed()), &porta))
            return {true, porta};
        // The first matching key decides even when its value is no integer; a later duplicate is
        // not looked at.
        return {true, std::nullopt};
    }
    return {true, std::nullopt};
}

LeituraPorta lerPorta(const QString& caminho) {
    // A folder (or anything but a file) in its place counts as no file.
    if (!QFileInfo(caminho).isFile())
        return {};
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        return {true, std::nullopt};
    return lerPortaDeConteudo(arquivo.readAll());
}

QByteArray conteudoPara(int porta) {
    return '[' + cp1252::paraBytes(QString::fromUtf8(Secao)) + "]\r\n" + Chave + '=' +
           QByteArray::number(porta) + "\r\n";
}

bool gravarPorta(const QString& caminho, int porta) {
    // The call returns a reason on failure and nothing on success, hence the negation; the reason
    // itself is dropped.
    return !gravarArquivoInteiro(caminho, conteudoPara(porta));
}

QString mensagemFalhaGravacao(const QString& caminho) {
    return QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(caminho));
}

} // namespace configuracao
