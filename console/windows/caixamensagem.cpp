/*
 * Describes an error box as data and shows such boxes through a function bound to a parent window.
 */
#include "windows/caixamensagem.h"

#include <QPointer>
#include <QWidget>

ExibirCaixa caixaModal(QWidget* pai) {
    // A window destroyed before a later call leaves null here, so the box is built without a
    // parent.
    QPointer<QWidget> janela(pai);
    return [janela](const CaixaMensagem& caixa, AoFecharCaixa aoFechar) {
        auto* box =
            new QMessageBox(caixa.icone, caixa.titulo, caixa.texto, QMessageBox::Ok, janela.data());
        box->setObjectName(QStringLiteral("caixaMensagem"));
        // Nothing here keeps the pointer, so closing must delete the box.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        if (!caixa.detalhe.isEmpty())
            box->setDetailedText(caixa.detalhe);
        QObject::connect(box, &QMessageBox::finished, box, [aoFechar = std::move(aoFechar)] {
            if (aoFechar)
                aoFechar();
        });
        box->show();
    };
}

CaixaMensagem caixaDeErro(const QString& texto, const QString& detalhe) {
    QString frase = texto;
    if (!frase.endsWith(u'.'))
        frase += u'.';
    return {QMessageBox::Critical, QString::fromUtf8(TituloAplicacao), frase, detalhe};
}
