/*
 * Runs the rows of a shared table against three writers of the console. The row's writer column
 * decides how a WholeFileWriter is filled in, and checkWriteWholeRow then judges all three alike,
 * so a branch here only sets up a writer and asserts nothing about the outcome.
 */
#include "arvoredispositivos.h"
#include "link/arquivoconfiguracao.h"
#include "link/gravacaointeira.h"
#include "link/numeracaoportas.h"
#include "writewhole.h"

#include <QFileInfo>
#include <QTest>

// The console's side of write-whole.txt: the function itself, the INI and
// the port table.
class TestGravacaoInteira : public QObject {
    Q_OBJECT

private slots:
    void casos_data() { addTwinRows(QStringLiteral("write-whole.txt")); }
    void casos() {
        QFETCH(TwinRow, row);
        WholeFileWriter escritor;
        const QString tipo = row["writer"];
        if (tipo == u"function") {
            writewhole::useFunction(escritor, row, gravarArquivoInteiro);
        } else if (tipo == u"settings") {
            escritor.fileName = QLatin1String(configuracao::NomeArquivo);
            escritor.oldContents = configuracao::conteudoPara(5);
            escritor.newContents = configuracao::conteudoPara(7);
            // An empty result means the file was written; otherwise it holds the failure message,
            // built for the same path that was tried.
            escritor.write = [](const QString& caminho) -> std::optional<QString> {
                if (configuracao::gravarPorta(caminho, 7))
                    return std::nullopt;
                return configuracao::mensagemFalhaGravacao(caminho);
            };
        } else if (tipo == u"port table") {
            writewhole::usePortTable(
                escritor, QLatin1String(portas::NomeTabelaPortas), "lixo",
                [](const QString& pasta) {
                    QTemporaryDir raiz;
                    FontePortasFalsa nenhuma;
                    portas::NumeracaoPortas({pasta}, raiz.path(), &nenhuma).atualizar();
                },
                QStringLiteral("a tabela não foi regravada"));
        } else {
            // QFAIL returns from the slot, so a row with a writer unknown here fails instead of
            // reaching the check with an unfilled escritor.
            QFAIL(qPrintable(QStringLiteral("no writer '%1' in the console").arg(tipo)));
        }
        checkWriteWholeRow(row, escritor, QStringLiteral("motivo"));
    }
};

QTEST_GUILESS_MAIN(TestGravacaoInteira)
#include "tst_gravacaointeira.moc"
