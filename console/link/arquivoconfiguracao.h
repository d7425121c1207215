#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// "MarnelOrvia.INI" beside the program: one section, one key, the port number.
// Windows-1252 text with CR LF line ends.
namespace configuracao {

inline constexpr const char* NomeArquivo = "MarnelOrvia.INI";
inline constexpr const char* Secao = "CONFIGURAÇÕES"; // UTF-8 here, 13 bytes on disk
inline constexpr const char* Chave = "Porta serial - COM";

QString caminhoArquivo(const QString& pastaPrograma);

struct LeituraPorta {
    bool arquivoExiste = false;
    // The key's value as an integer; nothing when the key is missing, empty
    // or not an integer (or the file could not be read).
    std::optional<int> porta;
};

// Section and key names match without regard to case; the first match counts.
LeituraPorta lerPorta(const QString& caminho);
LeituraPorta lerPortaDeConteudo(const QByteArray& conteudo);

// The whole file the console writes: exactly the two lines.
QByteArray conteudoPara(int porta);

// Writes the file whole with the two lines (see gravarArquivoInteiro): a
// failed write leaves the old file as it was. False when it could not be
// written.
bool gravarPorta(const QString& caminho, int porta);

// The report for a failed write, without the closing full stop.
QString mensagemFalhaGravacao(const QString& caminho);

} // namespace configuracao
