#include "windows/caixamensagem.h"

#include <QPointer>
#include <QWidget>

ExibirCaixa caixaModal(QWidget* pai) {
    QPointer<QWidget> janela(pai);
    return [janela](const CaixaMensagem& caixa) {
        QMessageBox box(caixa.icone, caixa.titulo, caixa.texto, QMessageBox::Ok, janela.data());
        if (!caixa.detalhe.isEmpty())
            box.setDetailedText(caixa.detalhe);
        box.exec();
    };
}

CaixaMensagem caixaDeErro(const QString& texto, const QString& detalhe) {
    QString frase = texto;
    if (!frase.endsWith(u'.'))
        frase += u'.';
    return {QMessageBox::Critical, QString::fromUtf8(TituloAplicacao), frase, detalhe};
}
